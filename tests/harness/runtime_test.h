// Test harness for firmware modules that need the core runtime up.
//
// `runtime_test::run(body)` does what `main` does for the runtime, on a fresh
// simulated core and kernel in a forked child (virtual time): vexu_init, a log
// handler that writes every log byte to stderr, the "Init" thread (which runs
// the thread scrubber), then vexu_run. The body runs on its own VexuThread
// "Test" (priority Normal); when it returns, the scheduler ends and the run
// reports like sim_test::run.
//
// `runtime_test::run_here(body)` is the same in the calling process, for death
// tests: a crash report reaches stderr, and the halt exits with
// sim_test::kHaltExitCode, so
//   EXPECT_EXIT(runtime_test::run_here([] { ... }), testing::ExitedWithCode(sim_test::kHaltExitCode),
//               "\\[Test\\] vexu_check failed");
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim_test.h"

namespace runtime_test {

struct Options {
  // Name of the thread that runs the body.
  const char* thread_name = "Test";
  // Runs in `main` after vexu_init, before the "Init" thread exists.
  std::function<void()> before_start;
  // Write the log to stderr (crash reports included).
  bool log_to_stderr = true;
  uint32_t stall_timeout_ms = 5000;
};

void run(const std::function<void()>& body, const Options& options = Options());
void run_here(const std::function<void()>& body, const Options& options = Options());

// The log handler the harness installs: every byte to stderr.
void stderr_log_handler(const uint8_t* data, size_t size, void* context);

// A regular expression (POSIX extended, as death tests use) that matches
// `text` literally.
std::string literal_regex(const std::string& text);

}  // namespace runtime_test
