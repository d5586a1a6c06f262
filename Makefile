# Quick start: `make demo` (build, then turn samples/*.tif into PNG pictures in
# build/demo/) and `make test` (build, then the whole test suite, then the same
# suite under AddressSanitizer + UndefinedBehaviorSanitizer, the threads test
# under ThreadSanitizer, and the fuzz targets over their corpora).
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# The codec targets exist only where the build found their libraries; a
# missing one is skipped.
FUZZ_TARGETS := fuzz_stream fuzz_resume fuzz_packbits fuzz_lzw fuzz_ccitt \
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

# Installs the Debian packages named when any is missing: with apt-get when run
# as root, otherwise prints the exact command and stops.
define ensure_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing || exit 1; \
	  else \
	    echo "pxtiff needs these Debian packages:$$missing"; \
	    echo "install them with:"; \
	    echo "  sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi
endef

.PHONY: all build demo test test-asan test-tsan test-fuzz deps-demo deps-test clean

all: build

deps-demo:
	$(call ensure_packages,$(DEMO_PACKAGES))

deps-test:
	$(call ensure_packages,$(TEST_PACKAGES))

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: deps-demo
	$(MAKE) --no-print-directory build
	@sh host/demo.sh $(BUILD)

test: deps-test
	$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory test-fuzz

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer:
# any read or write outside a block, leak or undefined behaviour fails it.
test-asan: deps-test
	cmake -S . -B $(ASAN_BUILD) -DPXTIFF_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Many streams on many threads under ThreadSanitizer.
test-tsan: deps-test
	cmake -S . -B $(TSAN_BUILD) -DPXTIFF_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threads_test
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -R '^Threads\.'

# The libFuzzer targets (clang): every committed seed and reproducer is run
# through its target; with FUZZ_SECONDS each target then fuzzes for that long
# (new inputs go to $(FUZZ_BUILD)/run/<target>/, a finding stops make with the
# input saved there: add it to fuzz/reproducers/<target>/ once it is fixed).
test-fuzz: deps-test
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DPXTIFF_BUILD_FUZZ=ON -DPXTIFF_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	@set -e; for t in $(FUZZ_TARGETS); do \
	  [ -x $(FUZZ_BUILD)/$$t ] || continue; \
	  files=$$(find fuzz/corpus/$$t fuzz/reproducers/$$t -type f 2>/dev/null | sort); \
	  [ -n "$$files" ] || continue; \
	  echo "replaying $$(echo "$$files" | wc -l) inputs through $$t"; \
	  echo "$$files" | xargs $(FUZZ_BUILD)/$$t -rss_limit_mb=2048 -timeout=10 > $(FUZZ_BUILD)/$$t-replay.log 2>&1 \
	    || { tail -n 40 $(FUZZ_BUILD)/$$t-replay.log; echo "$$t: an input of the corpus fails"; exit 1; }; \
	done
ifneq ($(FUZZ_SECONDS),)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  [ -x $(FUZZ_BUILD)/$$t ] || continue; \
	  dir=$(FUZZ_BUILD)/run/$$t; mkdir -p $$dir/corpus; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
	    -artifact_prefix=$$dir/ -print_final_stats=1 $$dir/corpus fuzz/corpus/$$t \
	    $$( [ -d fuzz/reproducers/$$t ] && echo fuzz/reproducers/$$t ) > $$dir/fuzz.log 2>&1 \
	    || { tail -n 60 $$dir/fuzz.log; echo "$$t found a failing input, saved in $$dir/"; exit 1; }; \
	  grep -E '^stat::number_of_executed_units' $$dir/fuzz.log || true; \
	done
endif

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
