#include "runtime_test.h"

#include <unistd.h>

#include "FreeRTOS.h"
#include "semphr.h"
#include "sim/core.h"
#include "task.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/thread.h"
#include "vexu/vexu.h"

namespace runtime_test {
namespace {

// Shared between the harness's threads of one run (each run is a fresh process
// or a death-test child).
struct RunState {
  std::function<void()> body;
  const char* thread_name = "Test";
  StaticSemaphore_t done_buffer;
  SemaphoreHandle_t done = nullptr;
};
RunState* g_run = nullptr;

int32_t test_thread(void*) {
  g_run->body();
  xSemaphoreGive(g_run->done);
  return 0;
}

// The "Init" thread: starts the body's thread, then scrubs finished threads.
int32_t init_thread(void*) {
  VexuThread* test = vexu_thread_alloc_ex(g_run->thread_name, 8192, test_thread, nullptr);
  vexu_thread_start(test);
  vexu_background();
}

sim_test::Options make_options(const std::function<void()>& body, const Options& options) {
  sim_test::Options sim;
  // The runner waits, below everything the runtime starts, until the body is
  // done; its return ends the scheduler.
  sim.task_name = "TestRunner";
  sim.priority = 1;
  sim.stall_timeout_ms = options.stall_timeout_ms;
  // Runs in `main` of the simulated run (the forked child for `run`).
  sim.before_start = [body, options] {
    {
      sim::HostScope host;
      g_run = new RunState();
    }
    g_run->body = body;
    g_run->thread_name = options.thread_name;
    g_run->done = xSemaphoreCreateBinaryStatic(&g_run->done_buffer);
    vexu_init();
    if (options.log_to_stderr) {
      vexu_log_add_handler(VexuLogHandler{stderr_log_handler, nullptr});
    }
    if (options.before_start) {
      options.before_start();
    }
    VexuThread* init = vexu_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    vexu_thread_set_priority(init, VexuThreadPriorityInit);
    vexu_thread_start(init);
  };
  return sim;
}

void wait_for_body() { xSemaphoreTake(g_run->done, portMAX_DELAY); }

}  // namespace

void stderr_log_handler(const uint8_t* data, size_t size, void*) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written <= 0) {
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void run(const std::function<void()>& body, const Options& options) {
  sim_test::run(wait_for_body, make_options(body, options));
}

void run_here(const std::function<void()>& body, const Options& options) {
  sim_test::run_here(wait_for_body, make_options(body, options));
}

std::string literal_regex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace runtime_test
