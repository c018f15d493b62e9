# Front door to the CMake presets. `make test` and `make run` set up a fresh Debian 12 machine first.
# The Wine suites run the 32-bit build, the program users download, wherever 32-bit Wine runs (natively
# or emulated); the 64-bit twin of the same sources is always built, and WINE_TEST_ARCH=x86_64 runs it.
SHELL := /bin/bash
WINE_ARCH = $(shell source scripts/wine-env.sh 2>/dev/null && echo $$WINE_TEST_ARCH)
# Builds and the native tests use every core (JOBS=4 to share a machine); the Wine suites run one at a time,
# since they share a display and a Wine prefix.
JOBS ?= $(shell nproc)
export JOBS

.PHONY: all deps native windows test fuzz soak stress-e2e screenshots run dist bench bench-accuracy clean

all: test

deps:
	@scripts/install-deps.sh

native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

windows: deps
	cmake --preset win-i686 >/dev/null
	cmake --build --preset win-i686 -j $(JOBS)
	cmake --preset win-x86_64 >/dev/null
	cmake --build --preset win-x86_64 -j $(JOBS)

# dist first: the native tests read the downloaded program and its 64-bit twin as files.
test: native windows dist
	ctest --preset native -j $(JOBS)
	@source scripts/wine-env.sh 2>/dev/null; \
	  echo "Wine suites on build/win-$$WINE_TEST_ARCH$${WINE_EMULATED:+ (32-bit Wine emulated by qemu-i386)}"
	scripts/with-wine-session.sh ctest --preset win-$(WINE_ARCH)
	fuzz/run.sh corpus

# Each fuzz target for FUZZ_SECONDS, then a table of the executions.
FUZZ_SECONDS ?= 60
fuzz: deps
	fuzz/run.sh fuzz $(FUZZ_SECONDS)

# The Wine suites STRESS_ROUNDS times beside busy processes (scripts/stress-e2e.sh), and a table of what failed.
stress-e2e: windows
	scripts/stress-e2e.sh

# The README's pictures: the screenshot tests and scripts/dpi-screenshots.sh take them into the build tree,
# and only this copies them into docs/.
SCREENSHOT_TESTS = WindowTest.ThreeClicksMakeThreeNumberedCopiesListedAndNotedAtTheCaret:*ScreenshotTest.*
screenshots: windows
	rm -rf build/win-$(WINE_ARCH)/screenshots
	scripts/with-wine-session.sh scripts/wine-run build/win-$(WINE_ARCH)/tests/e2e/e2e_tests.exe \
	  --gtest_filter='$(SCREENSHOT_TESTS)' --gtest_color=no | tee build/screenshots.log
	grep -q '^\[  PASSED  \]' build/screenshots.log && ! grep -q '^\[  FAILED  \]' build/screenshots.log
	SCREENSHOT_DIR=build/win-$(WINE_ARCH)/screenshots scripts/dpi-screenshots.sh \
	  build/win-$(WINE_ARCH)/src/app/Project1.exe
	cp build/win-$(WINE_ARCH)/screenshots/*.png docs/
	@git status --short docs/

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
	cmake --build --preset win-i686 -j $(JOBS) --target Project1 package_zip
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
