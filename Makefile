# Two commands for a fresh machine: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all setup configure build test run clean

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

clean:
	rm -rf $(BUILD)
