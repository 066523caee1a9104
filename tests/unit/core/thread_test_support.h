// Helpers for the tests of threads, thread flags, standard streams and the
// synchronisation objects: runs of a body on the runtime (the thread "Test",
// see runtime_test.h) and short-lived helper threads.
#pragma once

#include <functional>
#include <utility>

#include "core_test_support.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim_test.h"
#include "vexu/core/kernel.h"
#include "vexu/core/thread.h"

namespace thread_test {

using core_test::run_in_isr;

inline void run_in_thread(const std::function<void()>& body, std::function<void()> before_start = nullptr) {
  runtime_test::Options options;
  options.before_start = std::move(before_start);
  runtime_test::run(body, options);
}

// For death tests: the crash report reaches stderr, the halt exits with
// sim_test::kHaltExitCode.
inline void run_in_thread_here(const std::function<void()>& body, std::function<void()> before_start = nullptr) {
  runtime_test::Options options;
  options.before_start = std::move(before_start);
  runtime_test::run_here(body, options);
}

using runtime_test::fn_thread_entry;
using runtime_test::FnThread;
using runtime_test::start_thread;

inline void join_and_free(VexuThread* thread) {
  auto* fn = static_cast<FnThread*>(thread->context);
  vexu_thread_join(thread);
  vexu_thread_free(thread);
  delete fn;
}

}  // namespace thread_test
