# Two commands for a fresh machine: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)
# The sanitizer stage's own build (AddressSanitizer + UndefinedBehaviorSanitizer).
SANITIZE_BUILD ?= build-asan

.PHONY: all setup configure build test run clean fuzz-build fuzz-ci fuzz-gate test-sanitize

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
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(TARGET_CHECK),-DTARGET_CHECK=$(TARGET_CHECK)); fi

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The build's target graph must have no cycle (scripts/library-cycles), every
# test name must be one a person can type (scripts/test-names), and no source
# may include across the simulation's seams (scripts/include-boundaries).
test: build
	scripts/library-cycles $(BUILD)
	scripts/test-names $(BUILD)
	scripts/include-boundaries
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The simulated device with the terminal on its shell (leave with `exit` or Ctrl+]).
# Builds only the firmware and mainproc; the build's output goes to a log,
# shown when the build fails.
run: setup
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@echo "Building the firmware and mainproc (log: $(BUILD)/run-build.log)"
	@cmake --build $(BUILD) -j$(JOBS) --target firmware mainproc >$(BUILD)/run-build.log 2>&1 || \
	  { tail -n 40 $(BUILD)/run-build.log; exit 1; }
	@$(BUILD)/bin/mainproc shell

# Unit and end-to-end tests built with the sanitizers; any report fails a test.
test-sanitize: setup
	@test -f $(SANITIZE_BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j$(JOBS)

# libFuzzer targets in a clang build folder of their own; fuzz-gate runs each
# for a fixed number of inputs with a fixed seed (the same verdict for the same
# tree: CI runs it), fuzz-ci runs each at random for FUZZ_SECONDS; both fail on
# any crash (see docs/fuzzing.md).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 30

fuzz-build: setup
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || CC=clang-14 CXX=clang++-14 \
	  cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets

fuzz-gate: fuzz-build
	tests/fuzz/run --fixed $(FUZZ_BUILD)

fuzz-ci: fuzz-build
	tests/fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The build folders only: third_party/ keeps the fetched sources.
clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
