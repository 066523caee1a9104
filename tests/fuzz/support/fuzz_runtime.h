// The simulated board for fuzz targets that run firmware modules on the core
// runtime.
//
// A fuzz process runs thousands of inputs a second, so the simulated system is
// started once (virtual time, the runtime up as `main` brings it up) and
// every input runs as a job on one firmware thread, "Fuzz". Between jobs that
// thread keeps the simulated CPU while it waits in host code for the next
// input, so the whole simulated system stands still: no time passes and no
// other task runs until the next job.
//
// A firmware crash or any failure the target reports ends the process with
// abort() after the tail of the serial log, so that libFuzzer keeps the input
// as a crash artifact.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>

// Defined by each target that links this harness: the set-up, run once on
// the thread "Fuzz" before the first input, and the body run for each input
// on the same thread. The harness provides libFuzzer's entry points.
void fuzz_target_setup();
void fuzz_target_input(const uint8_t* data, size_t size);

namespace fuzz_runtime {

// Starts the core, the kernel and the runtime, runs `setup` on the thread
// "Fuzz" (priority Normal, as the link's receive thread) and returns when it
// has returned. Once per process.
void start(const std::function<void()>& setup);

// Runs `job` on the thread "Fuzz" and returns when it has returned.
void run(const std::function<void()>& job);

// Lets simulated time pass in steps of `step_ms` until `done()` holds; false
// when `limit_ms` of simulated time passed first. Firmware threads only.
bool settle(const std::function<bool()>& done, uint32_t limit_ms, uint32_t step_ms = 1);

// The firmware heap must come back to what it was after a warm-up input.
// set_heap_baseline lets 100 ms of simulated time pass, then records the free
// heap; check_heap (a no-op before that) waits up to 1 s of simulated time for
// the heap to return to it and fails the input otherwise.
void set_heap_baseline();
void check_heap();

// Ends the process as a failure of the current input: the message, the
// tail of the serial log, then abort().
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fuzz_runtime
