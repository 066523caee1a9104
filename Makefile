# Two commands for a fresh machine: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)
# The tests mostly wait for the simulated board (a firmware process, a link),
# so CTest runs more of them at once than there are cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# The sanitizer stage's own build (clang, AddressSanitizer +
# UndefinedBehaviorSanitizer), which also builds the fuzz targets.
SANITIZE_BUILD ?= build-asan
# The race detector's own build (clang, ThreadSanitizer): `make test-tsan`.
TSAN_BUILD ?= build-tsan
# A fresh build folder is generated for Ninja where it is installed (an
# existing folder keeps its generator).
NINJA := $(if $(shell command -v ninja),-G Ninja)
generator = $(if $(wildcard $(1)/CMakeCache.txt),,$(NINJA))

.PHONY: format format-check all setup configure build test run clean sanitize-build fuzz-build fuzz-random fuzz-ci fuzz-gate \
        test-sanitize setup-32 build-32 test-32 tsan-build test-tsan

all: build

# Packages and the pinned third-party sources (third_party/, shared by every
# build folder and kept by `make clean`).
SETUP_DONE := third_party/.setup-done

setup: $(SETUP_DONE)

$(SETUP_DONE): scripts/setup scripts/third-party scripts/third_party.pins
	scripts/setup

# TARGET_CHECK=required (CI) makes the chip's compile check of every firmware
# source fail the configure when arm-none-eabi-g++ is missing; by default the
# build checks when the compiler is present.
configure: setup
	@if test ! -f $(BUILD)/CMakeCache.txt || test -n "$(TARGET_CHECK)"; then \
	  cmake $(call generator,$(BUILD)) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(TARGET_CHECK),-DTARGET_CHECK=$(TARGET_CHECK)); fi

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The build's target graph must have no cycle and no edge the map
# (docs/architecture.md) does not allow, and the map must name the tree's
# folders (scripts/library-cycles); every test name must be one a person can
# type (scripts/test-names), no source may include across the simulation's
# seams (scripts/include-boundaries), and every setting of the kernel's
# configuration must be read by the kernel (scripts/kernel-settings).
test: build
	scripts/library-cycles $(BUILD)
	scripts/test-names $(BUILD)
	scripts/include-boundaries
	scripts/kernel-settings
	cd $(BUILD) && ctest --output-on-failure -j$(TEST_JOBS)

# The simulated device with the terminal on its shell (leave with `exit` or Ctrl+]).
# Builds only the firmware and mainproc; the build's output goes to a log,
# shown when the build fails.
run: setup
	@test -f $(BUILD)/CMakeCache.txt || cmake $(NINJA) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@echo "Building the firmware and mainproc (log: $(BUILD)/run-build.log)"
	@cmake --build $(BUILD) -j$(JOBS) --target firmware mainproc >$(BUILD)/run-build.log 2>&1 || \
	  { tail -n 40 $(BUILD)/run-build.log; exit 1; }
	@$(BUILD)/bin/mainproc shell

# The sanitizer build: every unit and end-to-end test and every fuzz target,
# built with clang, AddressSanitizer and UndefinedBehaviorSanitizer (and
# libFuzzer's coverage instrumentation, -DFUZZ=ON). A folder that an earlier
# GCC sanitizer build left is made again.
define sanitize_configure
	@if test -f $(SANITIZE_BUILD)/CMakeCache.txt && ! grep -q '^FUZZ:BOOL=ON' $(SANITIZE_BUILD)/CMakeCache.txt; then \
	  echo "$(SANITIZE_BUILD) is not a clang sanitizer build: making it again"; rm -rf $(SANITIZE_BUILD); fi
	@test -f $(SANITIZE_BUILD)/CMakeCache.txt || CC=clang-14 CXX=clang++-14 \
	  cmake $(NINJA) -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON
endef

sanitize-build: setup
	$(sanitize_configure)
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)

# Every unit and end-to-end test under the sanitizers; any report fails a test.
test-sanitize: sanitize-build
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j$(TEST_JOBS)

# Every unit and end-to-end test under ThreadSanitizer (not run by CI), which
# sees the firmware's tasks and interrupts as threads of their own; the first
# report stops the program and fails its test (see docs/build.md).
TSAN_OPTIONS_TEST ?= halt_on_error=1 second_deadlock_stack=1

tsan-build: setup
	@test -f $(TSAN_BUILD)/CMakeCache.txt || CC=clang-14 CXX=clang++-14 \
	  cmake $(NINJA) -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSAN=ON
	cmake --build $(TSAN_BUILD) -j$(JOBS)

test-tsan: tsan-build
	cd $(TSAN_BUILD) && TSAN_OPTIONS="$(TSAN_OPTIONS_TEST) $(TSAN_OPTIONS)" ctest --output-on-failure -j$(TEST_JOBS)

# The libFuzzer targets (in the sanitizer build's folder); fuzz-gate runs each
# for a fixed number of inputs with a fixed seed (the same verdict for the
# same tree: CI runs it), fuzz-random runs each at random for FUZZ_SECONDS
# (fuzz-ci is its old name); JOBS targets at a time; both fail on any crash
# (see docs/fuzzing.md).
FUZZ_SECONDS ?= 30

fuzz-build: setup
	$(sanitize_configure)
	cmake --build $(SANITIZE_BUILD) -j$(JOBS) --target fuzz_targets

fuzz-gate: fuzz-build
	tests/fuzz/run --fixed -j $(JOBS) $(SANITIZE_BUILD)

fuzz-random: fuzz-build
	tests/fuzz/run -j $(JOBS) $(SANITIZE_BUILD) $(FUZZ_SECONDS)

fuzz-ci: fuzz-random

# The simulated board in the chip's sizes: a 32-bit build (-m32,
# cmake/m32.cmake), whose heap figures (`free`, `top`, the heap census, the
# soak) are those of the chip's pointers and structures. It builds and runs
# the whole suite (unit tests, the end-to-end suite, the soak among them);
# GoogleTest is built -m32 from its sources, the benchmarks and the chip's
# compile check are left out (docs/build.md).
BUILD_32 ?= build-32
GTEST_32 := $(BUILD_32)/googletest

setup-32: setup
	scripts/setup-32

build-32: setup-32
	@test -f $(GTEST_32)/install/lib/libgtest.a || { \
	  cmake $(NINJA) -S /usr/src/googletest -B $(GTEST_32) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/m32.cmake \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(CURDIR)/$(GTEST_32)/install >/dev/null && \
	  cmake --build $(GTEST_32) -j$(JOBS) && cmake --install $(GTEST_32) >/dev/null; }
	@test -f $(BUILD_32)/CMakeCache.txt || cmake $(call generator,$(BUILD_32)) -S . -B $(BUILD_32) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/m32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_PREFIX_PATH=$(CURDIR)/$(GTEST_32)/install -DTARGET_CHECK=off -DEXCLUDE_FOLDERS=tests/bench
	cmake --build $(BUILD_32) -j$(JOBS)

test-32: build-32
	cd $(BUILD_32) && ctest --output-on-failure -j$(TEST_JOBS)

# The build folders only (build-fuzz: the fuzz targets' folder before they
# joined the sanitizer build): third_party/ keeps the fetched sources.
clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BUILD_32) $(TSAN_BUILD) build-fuzz

# The house style (.clang-format): format-check fails, naming the file and the
# line, where a tracked source is not formatted as it says (CI runs it);
# format rewrites them.
FORMAT_SOURCES = git ls-files '*.cpp' '*.h' '*.c'

format-check:
	$(FORMAT_SOURCES) | xargs clang-format --dry-run -Werror

format:
	$(FORMAT_SOURCES) | xargs clang-format -i
