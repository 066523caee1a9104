# Two commands for a fresh machine: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all setup configure build test run clean fuzz-build fuzz-ci

all: build

setup: $(BUILD)/.setup-done

$(BUILD)/.setup-done: scripts/setup
	scripts/setup

configure: setup
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The simulated device with the terminal on its shell (leave with `exit` or Ctrl+]).
run: build
	$(BUILD)/bin/mainproc shell

# libFuzzer targets in a clang build folder of their own; fuzz-ci runs each
# for FUZZ_SECONDS and fails on any crash (see README, "Fuzzing").
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 30

fuzz-build: setup
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || CC=clang-14 CXX=clang++-14 \
	  cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets

fuzz-ci: fuzz-build
	tests/fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
