# Quick start: `make demo` (build the library and the tool, then turn
# samples/*.tif into PNG pictures in build/demo/) and `make test` (build, then
# the whole test suite, then the same suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, the threads test under ThreadSanitizer, and the
# fuzz targets over their corpora). `make install PREFIX=DIR` installs the
# library, its header, the tool, the pkg-config file and the CMake package.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
MEMCHECK_BUILD ?= build-memcheck
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# The codec targets exist only where the build found their libraries; a
# missing one is skipped.
FUZZ_TARGETS := fuzz_stream fuzz_resume fuzz_tiles fuzz_packbits fuzz_lzw fuzz_ccitt \
  fuzz_deflate fuzz_jpeg fuzz_zstd fuzz_lzma fuzz_webp
# Fuzzing for a bounded time runs when FUZZ_SECONDS is set, or in CI (CI=true)
# for 60 seconds per target; otherwise `make test` only replays the corpora.
ifeq ($(CI),true)
FUZZ_SECONDS ?= 60
endif

# The compression libraries are optional to the build (one not installed
# leaves its compression unread), but make installs them all.
CODEC_PACKAGES := libdeflate-dev zlib1g-dev libjpeg62-turbo-dev libzstd-dev liblzma-dev libwebp-dev
DEMO_PACKAGES := cmake g++ make pkg-config libpng-dev $(CODEC_PACKAGES)
TEST_PACKAGES := $(DEMO_PACKAGES) libgtest-dev libtiff-dev libtiff-tools clang libclang-rt-14-dev
BENCH_PACKAGES := cmake g++ make libtiff-dev libbenchmark-dev
BENCH_PASSES ?= 9
MEMCHECK_PACKAGES := cmake g++ make libpng-dev libtiff-tools valgrind python3

# The stages of `make test`, in order; each is the target stage-NAME, and
# records its counts with tests/tally.sh (a stage added later does the same
# and joins this list). Fuzzing for a time is a stage when FUZZ_SECONDS is set.
TEST_STAGES := plain asan tsan fuzz-replay $(if $(FUZZ_SECONDS),fuzzing)
export PXTIFF_TALLY ?= $(abspath $(BUILD))/test-tally

# Installs the Debian packages named when any is missing: with apt-get when run
# as root (waiting up to two minutes for another apt-get or dpkg that holds
# the lock), otherwise prints the exact command and stops.
define ensure_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get -o DPkg::Lock::Timeout=120 update -qq && \
	      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 install -y -qq $$missing || exit 1; \
	  else \
	    echo "pxtiff needs these Debian packages:$$missing"; \
	    echo "install them with:"; \
	    echo "  sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi
endef

# Runs the stages named one after another whatever each gives, then prints the
# line "pxtiff: N passed, N failed" over all of them; fails when any failed.
# With TALLY_KEEP=1 the stages join the tally of an earlier run instead (the
# line then counts that run's stages too), as `.ci/run` does.
define run_stages
	@$(if $(TALLY_KEEP),,sh tests/tally.sh start;) \
	for s in $(1); do \
	  $(MAKE) --no-print-directory stage-$$s || sh tests/tally.sh stopped $$s; \
	done; \
	sh tests/tally.sh total
endef

.PHONY: all build build-lib demo install bench memcheck test test-asan test-tsan test-fuzz deps-demo deps-test deps-bench \
	clean $(addprefix stage-,plain asan tsan fuzz-replay fuzzing) fuzz-build

all: build

deps-demo:
	$(call ensure_packages,$(DEMO_PACKAGES))

deps-test:
	$(call ensure_packages,$(TEST_PACKAGES))

deps-bench:
	$(call ensure_packages,$(BENCH_PACKAGES))

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only the library and the tool (no tests, no examples).
build-lib:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target pxtiff_shared pxtiff_tool

demo: deps-demo
	$(MAKE) --no-print-directory build-lib
	@sh host/demo.sh $(BUILD)

install: deps-demo
	$(MAKE) --no-print-directory build-lib
	cmake --install $(BUILD) --prefix $(PREFIX)

test: deps-test
	$(call run_stages,$(TEST_STAGES))

# Each stage alone, with its own total line.
test-asan: deps-test
	$(call run_stages,asan)

test-tsan: deps-test
	$(call run_stages,tsan)

test-fuzz: deps-test
	$(call run_stages,fuzz-replay $(if $(FUZZ_SECONDS),fuzzing))

stage-plain:
	$(MAKE) --no-print-directory build
	@sh tests/tally.sh ctest plain $(BUILD) -j $(JOBS)

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer:
# any read or write outside a block, leak or undefined behaviour fails it.
stage-asan:
	cmake -S . -B $(ASAN_BUILD) -DPXTIFF_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  sh tests/tally.sh ctest asan $(ASAN_BUILD) -j $(JOBS)

# Many streams on many threads under ThreadSanitizer.
stage-tsan:
	cmake -S . -B $(TSAN_BUILD) -DPXTIFF_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threads_test
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  sh tests/tally.sh ctest tsan $(TSAN_BUILD) -j $(JOBS) -R '^Threads\.'

# The libFuzzer targets (clang): every committed seed and reproducer is run
# through its target, one input at a time, each a test of the replay; with
# FUZZ_SECONDS each target then fuzzes for that long (new inputs go to
# $(FUZZ_BUILD)/run/<target>/; a finding fails the stage with the input saved
# there: add it to fuzz/reproducers/<target>/ once it is fixed).
fuzz-build:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DPXTIFF_BUILD_FUZZ=ON -DPXTIFF_BUILD_TESTS=OFF \
	  -DPXTIFF_BUILD_EXAMPLES=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

stage-fuzz-replay: fuzz-build
	@passed=0; failed=0; \
	for t in $(FUZZ_TARGETS); do \
	  [ -x $(FUZZ_BUILD)/$$t ] || continue; \
	  for f in $$(find fuzz/corpus/$$t fuzz/reproducers/$$t -type f 2>/dev/null | sort); do \
	    if $(FUZZ_BUILD)/$$t -rss_limit_mb=2048 -timeout=10 "$$f" > $(FUZZ_BUILD)/$$t-replay.log 2>&1; then \
	      passed=$$((passed + 1)); \
	    else \
	      failed=$$((failed + 1)); tail -n 40 $(FUZZ_BUILD)/$$t-replay.log; echo "$$t: $$f fails"; \
	    fi; \
	  done; \
	done; \
	sh tests/tally.sh add fuzz-replay $$passed $$failed

stage-fuzzing: fuzz-build
	@passed=0; failed=0; \
	for t in $(FUZZ_TARGETS); do \
	  [ -x $(FUZZ_BUILD)/$$t ] || continue; \
	  dir=$(FUZZ_BUILD)/run/$$t; mkdir -p $$dir/corpus; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  if $(FUZZ_BUILD)/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
	    -artifact_prefix=$$dir/ -print_final_stats=1 $$dir/corpus fuzz/corpus/$$t \
	    $$( [ -d fuzz/reproducers/$$t ] && echo fuzz/reproducers/$$t ) > $$dir/fuzz.log 2>&1; then \
	    passed=$$((passed + 1)); grep -E '^stat::number_of_executed_units' $$dir/fuzz.log || true; \
	  else \
	    failed=$$((failed + 1)); tail -n 60 $$dir/fuzz.log; echo "$$t found a failing input, saved in $$dir/"; \
	  fi; \
	done; \
	sh tests/tally.sh add fuzzing $$passed $$failed

# The filter against libtiff on the bench set (bench/README.md): a Release
# build without sanitizers and with the default (portable) flags, the set
# written anew by make_bench_set, then the table. BENCH_PASSES sets the passes
# per file (at least 9 for a table worth keeping), BENCH_ONLY a name filter.
bench: deps-bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DPXTIFF_BUILD_BENCH=ON -DPXTIFF_BUILD_TESTS=OFF \
	  -DPXTIFF_SANITIZE= $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target make_bench_set decode_bench convert_bench
	@mkdir -p $(BENCH_BUILD)/bench-set
	$(BENCH_BUILD)/make_bench_set $(BENCH_BUILD)/bench-set
	$(BENCH_BUILD)/decode_bench --passes $(BENCH_PASSES) $(if $(BENCH_ONLY),--only $(BENCH_ONLY)) \
	  $$(cat $(BENCH_BUILD)/bench-set/files.txt)
	$(BENCH_BUILD)/convert_bench

# Every compression streamed through the library build under valgrind's
# memcheck: no row may carry a byte the filter never wrote (tests/memcheck.sh).
memcheck:
	$(call ensure_packages,$(MEMCHECK_PACKAGES))
	sh tests/memcheck.sh $(MEMCHECK_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(MEMCHECK_BUILD)

# ---- 32-bit Windows: pxtiff.dll (mingw-w64) and the suite under Wine ----
# `make dll` cross-builds $(W32_BUILD)/pxtiff.dll (with its import library
# lib/pxtiff.dll.a and the tool pxtiff.exe); `make test-wine` builds the Linux
# library first, writes the table of its rows (and the Linux tool's `info` of
# the samples) that the Win32 suite compares pxtiff.dll (and pxtiff.exe) with,
# then builds the GoogleTest suite for Win32 and runs it under Wine (a 32-bit
# prefix in $(W32_BUILD)/wine-prefix, made on first use), with its own total
# line. Each Win32 test program counts as one test there.
W32_BUILD ?= build-w32
W32_TOOLCHAIN := cmake/i686-w64-mingw32.cmake
W32_PACKAGES := cmake make mingw-w64 g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest wine wine32:i386

.PHONY: dll test-wine deps-w32 w32-configure stage-wine clean-w32

# wine32 is an i386 package: the architecture is added first when missing.
deps-w32:
	@if ! dpkg --print-foreign-architectures | grep -qx i386 && [ "$$(dpkg --print-architecture)" != i386 ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "adding the i386 architecture (for wine32)"; dpkg --add-architecture i386 || exit 1; \
	  else \
	    echo "wine32 needs the i386 architecture: sudo dpkg --add-architecture i386"; exit 1; \
	  fi; \
	fi
	$(call ensure_packages,$(W32_PACKAGES))

w32-configure:
	cmake -S . -B $(W32_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(W32_TOOLCHAIN) $(W32_CMAKE_FLAGS)

dll: deps-w32
	$(MAKE) --no-print-directory w32-configure
	cmake --build $(W32_BUILD) -j $(JOBS) --target pxtiff_shared pxtiff_tool

test-wine: deps-w32 deps-test
	$(call run_stages,wine)

stage-wine:
	$(MAKE) --no-print-directory build
	$(MAKE) --no-print-directory w32-configure
	sh cmake/wine-run.sh --make-prefix $(W32_BUILD)
	$(BUILD)/write_row_table $(W32_BUILD)/linux-row-table.txt
	cd samples && $(abspath $(BUILD))/pxtiff info *.tif > $(abspath $(W32_BUILD))/linux-info.txt
	cmake --build $(W32_BUILD) -j $(JOBS)
	@sh tests/tally.sh ctest wine $(W32_BUILD) -j $(JOBS)

clean-w32:
	rm -rf $(W32_BUILD)

clean: clean-w32
