// Test harness: runs a body as a task on a fresh simulated core and kernel.
//
// `sim_test::run` forks: the child resets the simulated core (virtual time),
// creates one task that runs the body, starts the scheduler and ends when the
// body returns. Every run therefore starts from fresh global state, also for
// modules that initialise once. GoogleTest failures inside the body are
// printed by the child and make the parent's test fail.
//
// `sim_test::run_here` does the same in the calling process and is meant for
// death tests: when the firmware halts (crash routine, kernel assertion) the
// process exits with kHaltExitCode after flushing its output, so
//   EXPECT_EXIT(sim_test::run_here([] { ... }), testing::ExitedWithCode(sim_test::kHaltExitCode), "message");
// checks the crash message written to stderr.
#pragma once

#include <cstdint>
#include <functional>

namespace sim_test {

constexpr int kHaltExitCode = 3;

struct Options {
  const char* task_name = "Test";
  unsigned priority = 4;
  // Before the scheduler starts, on the "main" context (like `main` would).
  std::function<void()> before_start;
  // Virtual time unless a test needs the wall clock.
  bool real_time = false;
  // What the core does when the firmware halts: exit with kHaltExitCode, or stay halted.
  bool stay_halted = false;
  // Start the cycle counter before the body, as the firmware's early start-up does.
  bool start_cycle_counter = true;
  // Wall-clock limit for a virtual-time stall (every task blocked, nothing scheduled).
  uint32_t stall_timeout_ms = 5000;
};

void run(const std::function<void()>& body, const Options& options = Options());
void run_here(const std::function<void()>& body, const Options& options = Options());

// Host-allocated storage for a test task (never in the firmware heap).
struct TaskStorage;
// Creates a task with host-allocated control block and stack.
void* create_task(void (*fn)(void*), void* arg, const char* name, unsigned priority, uint32_t stack_words = 1024);
void* create_task(std::function<void()> fn, const char* name, unsigned priority);

}  // namespace sim_test
