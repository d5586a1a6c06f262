# Quick start: `make demo` (build, then turn samples/*.tif into PNG pictures in
# build/demo/) and `make test` (build, then the whole test suite).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

DEMO_PACKAGES := cmake g++ make pkg-config libpng-dev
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

.PHONY: all build demo test deps-demo deps-test clean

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

clean:
	rm -rf $(BUILD) build-*
