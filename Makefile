# Wraps the CMake build. Everything is built in build/.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo test fuzz bench clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/rawbmp convert samples/n900_dog_512x302.pgm -o $(BUILD)/demo.bmp
	@echo "wrote $(BUILD)/demo.bmp"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	RAWBMP_PLAIN=1 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	RAWBMP_KERNELS=baseline ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	RAWBMP_LIBRARY=$(abspath $(BUILD))/librawbmp.so /usr/bin/python3 -B -m pytest -q -p no:cacheprovider python/tests
	tests/windows/run-windows-tests.sh $(BUILD)
	BUILD_DIR=$(BUILD)/asan JOBS=$(JOBS) tests/sanitize/run-sanitized-tests.sh
	BUILD_DIR=$(BUILD)/tsan JOBS=$(JOBS) tests/sanitize/run-thread-sanitized-tests.sh

fuzz:
	fuzz/run-fuzzers.sh

bench: $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DRAWBMP_BUILD_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/rawbmp_bench

clean:
	rm -rf $(BUILD)

# Installing and the Debian package (README, "Install").
PREFIX ?= /usr/local

.PHONY: install package test-install

# make install PREFIX=DIR (default /usr/local); DESTDIR=DIR stages it there.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# $(BUILD)/rawbmp_VERSION_ARCH.deb, the install under /usr.
package: build
	rm -f $(BUILD)/rawbmp_*.deb
	cpack --config $(BUILD)/CPackConfig.cmake

# Part of make test: the package, a staged install in $(BUILD)/stage and the
# examples built against both; nothing is installed on this machine.
test: test-install
test-install: package
	tests/install/run-install-tests.sh $(BUILD)
