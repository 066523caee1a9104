/*
 * Runs a test body as a FreeRTOS task on a freshly reset simulated core. The core is configured
 * and reset first, then the caller's before_start hook runs, then the body's task is created and
 * the scheduler starts; the body's return ends the scheduler. In the forked form, the child's exit
 * status carries GoogleTest failures, halts and simulator errors back to the parent, which turns
 * each into a failure of its own.
 */
#include "sim_test.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "sim/cortex_m.h"
#include "task.h"

namespace sim_test {
namespace {

struct FunctionTask {
  std::function<void()> fn;
};

void function_entry(void* arg) { static_cast<FunctionTask*>(arg)->fn(); }

void body_entry(void* arg) {
  static_cast<FunctionTask*>(arg)->fn();
  // Makes vTaskStartScheduler return in run_in_this_process, so that its caller can flush and
  // exit.
  vTaskEndScheduler();
}

void run_in_this_process(const std::function<void()>& body, const Options& options) {
  sim::CoreConfig config;
  config.time_mode = options.real_time ? sim::TimeMode::Real : sim::TimeMode::Virtual;
  config.halt_policy = options.stay_halted ? sim::HaltPolicy::Stay : sim::HaltPolicy::Exit;
  config.halt_exit_code = kHaltExitCode;
  config.stall_timeout_ms = options.stall_timeout_ms;
  sim::core_reset(config);
  if (options.start_cycle_counter) {
    // TRCENA has to be set before CYCCNTENA, because it enables the DWT unit that holds the
    // counter.
    hw_write32(COREDEBUG_DEMCR, hw_read32(COREDEBUG_DEMCR) | COREDEBUG_DEMCR_TRCENA);
    hw_write32(DWT_CTRL, hw_read32(DWT_CTRL) | DWT_CTRL_CYCCNTENA);
  }
  if (options.before_start) options.before_start();
  auto* task = new FunctionTask{body};
  create_task(body_entry, task, options.task_name, options.priority);
  vTaskStartScheduler();
}

}  // namespace

void* create_task(void (*fn)(void*), void* arg, const char* name, unsigned priority, uint32_t stack_words) {
  sim::HostScope host;
  auto* tcb = new StaticTask_t();
  auto* stack = new StackType_t[stack_words]();
  return xTaskCreateStatic(fn, name, stack_words, arg, priority, stack, tcb);
}

void* create_task(std::function<void()> fn, const char* name, unsigned priority) {
  FunctionTask* task;
  {
    sim::HostScope host;
    task = new FunctionTask{std::move(fn)};
  }
  return create_task(function_entry, task, name, priority);
}

void run(const std::function<void()>& body, const Options& options) {
  // Output still buffered at the fork would be copied into the child and printed twice.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    run_in_this_process(body, options);
    fflush(stdout);
    fflush(stderr);
    // Leaves without running the exit handlers and static destructors inherited from the parent; a
    // recorded failure becomes status 1.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // The exit status is only meaningful after a normal exit, so death by a signal is tested first.
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the simulated run was killed by signal " << WTERMSIG(status);
  } else if (WEXITSTATUS(status) == kHaltExitCode) {
    ADD_FAILURE() << "the firmware halted (its output is above)";
  } else if (WEXITSTATUS(status) == 70) {
    ADD_FAILURE() << "the simulation stopped with an error (above)";
  } else if (WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the simulated run failed (above), exit status " << WEXITSTATUS(status);
  }
}

void run_here(const std::function<void()>& body, const Options& options) {
  run_in_this_process(body, options);
  fflush(stdout);
  fflush(stderr);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace sim_test
