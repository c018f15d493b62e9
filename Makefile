# Front door to the CMake presets. `make test` and `make run` set up a fresh Debian 12 machine first.
# The Wine suites run the 32-bit build, the program users download, wherever 32-bit Wine runs (natively
# or emulated); the 64-bit twin of the same sources is always built, and WINE_TEST_ARCH=x86_64 runs it.
SHELL := /bin/bash
WINE_ARCH = $(shell source scripts/wine-env.sh 2>/dev/null && echo $$WINE_TEST_ARCH)

.PHONY: all deps native windows test fuzz soak run dist bench bench-accuracy clean

all: test

deps:
	@scripts/install-deps.sh

native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native

windows: deps
	cmake --preset win-i686 >/dev/null
	cmake --build --preset win-i686
	cmake --preset win-x86_64 >/dev/null
	cmake --build --preset win-x86_64

# dist first: the native tests read the downloaded program and its 64-bit twin as files.
test: native windows dist
	ctest --preset native
	@source scripts/wine-env.sh 2>/dev/null; \
	  echo "Wine suites on build/win-$$WINE_TEST_ARCH$${WINE_EMULATED:+ (32-bit Wine emulated by qemu-i386)}"
	scripts/with-wine-session.sh ctest --preset win-$(WINE_ARCH)
	fuzz/run.sh corpus

# Each fuzz target for FUZZ_SECONDS, then a table of the executions.
FUZZ_SECONDS ?= 60
fuzz: deps
	fuzz/run.sh fuzz $(FUZZ_SECONDS)

# The soak's long form: SOAK_ROUNDS rounds within SOAK_SECONDS; `make test` runs a short form.
soak: windows
	tests/e2e/soak.sh

run: deps
	cmake --preset win-$(WINE_ARCH) >/dev/null
	cmake --build --preset win-$(WINE_ARCH) --target Project1
	scripts/run-program.sh build/win-$(WINE_ARCH)/src/app/Project1.exe

# The zip is named by CMake after project(VERSION), and holds the program and its readme.
dist: deps
	cmake --preset win-i686 >/dev/null
	cmake --build --preset win-i686 --target Project1 package_zip
	mkdir -p dist
	rm -f dist/Quorlen-*.zip
	cp build/win-i686/src/app/Project1.exe dist/Project1.exe
	cp build/win-i686/package/Quorlen-*.zip dist/
	@ls dist/Project1.exe dist/Quorlen-*.zip

bench: deps
	bench/run.sh

# Only the port-accuracy table of docs/benchmarks.md: native, a few minutes.
bench-accuracy: deps
	bench/run.sh accuracy

clean:
	rm -rf build dist
