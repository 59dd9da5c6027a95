# Wraps the CMake build. Everything is built in build/.
# make demo, test, bench, fuzz and wasm first install what they need from the
# distribution's packages with scripts/setup.sh (SETUP=no leaves that out).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
SETUP ?= scripts/setup.sh
# Ninja where it is installed, CMake's Makefiles otherwise. Exported, so the
# scripts below configure their builds with the same generator.
CMAKE_GENERATOR ?= $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
export CMAKE_GENERATOR

# The machine's processor: the Windows DLLs' tests (MinGW-w64 and Wine) and
# the cross-built aarch64 tests run on x86-64 only.
HOST_ARCH := $(shell uname -m)
X86_64_HOST := $(filter x86_64 amd64,$(HOST_ARCH))

# $(call setup,GROUP): installs what GROUP needs, or stops saying what is missing.
setup = $(if $(filter no,$(SETUP)),@true,$(SETUP) $(1))

.PHONY: all build demo test fuzz bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo:
	$(call setup,demo)
	@$(MAKE) --no-print-directory build
	$(BUILD)/rawbmp convert samples/n900_dog_512x302.pgm -o $(BUILD)/demo.bmp
	@echo "wrote $(BUILD)/demo.bmp"

test:
	$(call setup,test)
	@# Configured again, so that a build configured without GoogleTest (make
	@# demo's packages) gets its tests.
	@$(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) >/dev/null
	@$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	RAWBMP_PLAIN=1 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	RAWBMP_KERNELS=baseline ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@# With AVX-512 the best set, the AVX2 set once more on its own; without it,
	@# its tests are not listed, and one line says so.
	@if ctest --test-dir $(BUILD) -N -R Avx512 | grep -q "Total Tests: 0"; then \
	  echo "AVX-512 kernels: not tested, this CPU lacks AVX-512 (F, BW, VL)"; \
	else \
	  echo "RAWBMP_KERNELS=avx2 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)"; \
	  RAWBMP_KERNELS=avx2 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS); \
	fi
	RAWBMP_LIBRARY=$(abspath $(BUILD))/librawbmp.so /usr/bin/python3 -B -m pytest -q -p no:cacheprovider python/tests
	@$(MAKE) --no-print-directory SETUP=no test-wasm
	@$(MAKE) --no-print-directory test-install
	$(if $(X86_64_HOST),JOBS=$(JOBS) tests/windows/run-windows-tests.sh $(BUILD),@echo "Windows tests: skipped, they run on x86-64 (this machine is $(HOST_ARCH))")
	JOBS=$(JOBS) tests/aarch64/run-aarch64-tests.sh $(BUILD)
	BUILD_DIR=$(BUILD)/asan JOBS=$(JOBS) tests/sanitize/run-sanitized-tests.sh
	BUILD_DIR=$(BUILD)/tsan JOBS=$(JOBS) tests/sanitize/run-thread-sanitized-tests.sh

fuzz:
	$(call setup,fuzz)
	JOBS=$(JOBS) fuzz/run-fuzzers.sh

bench:
	$(call setup,bench)
	@$(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DRAWBMP_BUILD_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/rawbmp_bench

clean:
	rm -rf $(BUILD)

# The WebAssembly module (wasm/README.md): $(WASM_BUILD)/rawbmp.wasm, the ES
# module rawbmp.mjs beside it and the npm package rawbmp-VERSION.tgz, built
# with Emscripten; and the tuning page (docs/web.md), $(WEB_BUILD)/index.html. Emscripten runs its JavaScript tools under Node.js with
# Debian's modules (acorn) from /usr/share/nodejs, where a Node.js from
# outside Debian does not look unless NODE_PATH says so.
WASM_BUILD ?= $(BUILD)/wasm
WEB_BUILD ?= $(BUILD)/web
WEB_PORT ?= 8026
WASM_ENV = NODE_PATH=/usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))

.PHONY: wasm test-wasm serve-web

wasm:
	$(call setup,wasm)
	$(WASM_ENV) emcmake cmake -S wasm -B $(WASM_BUILD)/cmake -G "$(CMAKE_GENERATOR)" \
	  -DCMAKE_BUILD_TYPE=Release -DRAWBMP_WASM_OUTPUT_DIR=$(abspath $(WASM_BUILD)) \
	  -DRAWBMP_WEB_OUTPUT_DIR=$(abspath $(WEB_BUILD))
	$(WASM_ENV) cmake --build $(WASM_BUILD)/cmake -j $(JOBS)

# Part of make test: the module against the native library (the reference
# runner of the native build), and the page in headless Chromium, under
# Node.js's test runner.
test-wasm: wasm
	@$(MAKE) --no-print-directory build
	RAWBMP_BUILD_DIR=$(abspath $(BUILD)) RAWBMP_WASM_DIR=$(abspath $(WASM_BUILD)) \
	  RAWBMP_WEB_DIR=$(abspath $(WEB_BUILD)) node --test tests/wasm/

# The tuning page on http://127.0.0.1:$(WEB_PORT)/ (only this machine can
# reach it); Ctrl-C stops it. The page works opened from the file as well.
serve-web: wasm
	@echo "rawbmp tuning page: http://127.0.0.1:$(WEB_PORT)/"
	python3 -m http.server --bind 127.0.0.1 --directory $(WEB_BUILD) $(WEB_PORT)

# The Windows zips (docs/windows.md): $(BUILD)/rawbmp-VERSION-win32.zip and
# -win64.zip, cross-built with MinGW-w64 in $(BUILD)/win32 and $(BUILD)/win64
# (the folders the Windows tests build in too).
.PHONY: windows-package

windows-package:
	$(call setup,windows)
	for arch in i686:win32 x86_64:win64; do \
	  cmake -S . -B $(BUILD)/$${arch##*:} -G "$(CMAKE_GENERATOR)" \
	    --toolchain cmake/mingw-w64-$${arch%%:*}.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DRAWBMP_WINDOWS_PACKAGE_DIR=$(abspath $(BUILD)) >/dev/null && \
	  cmake --build $(BUILD)/$${arch##*:} -j $(JOBS) --target windows_package || exit 1; \
	done

# Installing and the Debian package (README, "Install").
PREFIX ?= /usr/local

.PHONY: install package test-install wheel

# make install PREFIX=DIR (default /usr/local); DESTDIR=DIR stages it there.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# $(BUILD)/rawbmp_VERSION_ARCH.deb, the install under /usr.
package: build
	rm -f $(BUILD)/rawbmp_*.deb
	cpack --config $(BUILD)/CPackConfig.cmake

# $(BUILD)/rawbmp-VERSION-py3-none-linux_MACHINE.whl: the Python package with
# librawbmp.so and the binding's helper inside; `pip install --no-index` it.
wheel: build
	rm -f $(BUILD)/rawbmp-*.whl
	/usr/bin/python3 python/make_wheel.py $(BUILD)

# Part of make test: the package, a staged install in $(BUILD)/stage and the
# examples built against both; nothing is installed on this machine.
test-install: package
	tests/install/run-install-tests.sh $(BUILD)
