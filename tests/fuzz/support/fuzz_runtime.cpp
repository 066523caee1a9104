/*
 * Drives a simulated firmware system from libFuzzer's two entry points. Initialisation starts the
 * board on a detached host thread and waits until the firmware thread has finished the set-up.
 * Each input then becomes a job pointer placed in the shared Harness, and the host thread blocks
 * until the firmware thread reports it done; one mutex and condition variable carry both
 * handovers. A failure reported by a target and a firmware halt both print the log tail and abort.
 */
#include "fuzz_runtime.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "core_cm4.h"
#include "fuzz_fail.h"
#include "sim/cortex_m.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread.h"
#include "vexu/vexu.h"

#include "FreeRTOS.h"
#include "task.h"

namespace fuzz_runtime {
namespace {

// The serial log's last bytes, shown when an input fails.
constexpr size_t kLogTail = 16384;

struct Harness {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> setup;
  // Points at the caller's own function object, which stays alive because run does not return
  // before job_done is set.
  const std::function<void()>* job = nullptr;
  bool job_done = false;
  bool ready = false;
  std::string log;  // host memory: the log handler is host code
};

Harness& harness() {
  // Allocated once and never destroyed, so the detached board thread can still use it while the
  // process exits.
  static Harness* h = new Harness();
  return *h;
}

void log_handler(const uint8_t* data, size_t size, void*) {
  std::string& log = harness().log;
  log.append(reinterpret_cast<const char*>(data), size);
  // Trims only once the log exceeds 32768 bytes, then keeps the last 16384, so that the costly
  // erase does not happen on every write.
  if (log.size() > 2 * kLogTail) log.erase(0, log.size() - kLogTail);
}

void print_log_tail() {
  const std::string& log = harness().log;
  const size_t from = log.size() > kLogTail ? log.size() - kLogTail : 0;
  fprintf(stderr, "\n---- serial log (tail) ----\n%s\n---- end of serial log ----\n", log.c_str() + from);
  fflush(stderr);
}

// "Fuzz": the set-up, then one job after another.
int32_t fuzz_thread(void*) {
  Harness& h = harness();
  h.setup();
  for (;;) {
    const std::function<void()>* job;
    {
      std::unique_lock lock(h.mutex);
      // First reached after setup has returned, and this is what lets start return; later passes
      // set it again without effect.
      h.ready = true;
      h.changed.notify_all();
      h.changed.wait(lock, [&] { return h.job != nullptr; });
      job = h.job;
    }
    (*job)();
    std::lock_guard lock(h.mutex);
    // Cleared before the loop comes round again; otherwise the wait above would find the old
    // pointer and run the finished job a second time.
    h.job = nullptr;
    h.job_done = true;
    h.changed.notify_all();
  }
}

int32_t init_thread(void*) {
  VexuThread* fuzz = vexu_thread_alloc_ex("Fuzz", 8192, fuzz_thread, nullptr);
  vexu_thread_start(fuzz);
  vexu_background();
}

void board_main() {
  sim::CoreConfig config;
  config.time_mode = sim::TimeMode::Virtual;
  config.halt_policy = sim::HaltPolicy::Exit;
  // A stall (every task waits, nothing scheduled) is a fault of the input.
  config.stall_timeout_ms = 10000;
  sim::core_reset(config);
  hw_write32(COREDEBUG_DEMCR, hw_read32(COREDEBUG_DEMCR) | COREDEBUG_DEMCR_TRCENA);
  hw_write32(DWT_CTRL, hw_read32(DWT_CTRL) | DWT_CTRL_CYCCNTENA);
  // The firmware's crash routine ends in the halt: the input is a crash.
  sim::add_halt_flush([] {
    fprintf(stderr, "\n==== the firmware halted (crash report in the log below) ====\n");
    print_log_tail();
    abort();
  });
  vexu_init();
  vexu_log_add_handler(VexuLogHandler{log_handler, nullptr});
  VexuThread* init = vexu_thread_alloc_ex("Init", 4096, init_thread, nullptr);
  vexu_thread_set_priority(init, VexuThreadPriorityInit);
  vexu_thread_start(init);
  vTaskStartScheduler();
}

}  // namespace

void start(const std::function<void()>& setup) {
  Harness& h = harness();
  h.setup = setup;
  std::thread(board_main).detach();
  std::unique_lock lock(h.mutex);
  h.changed.wait(lock, [&] { return h.ready; });
}

void run(const std::function<void()>& job) {
  Harness& h = harness();
  std::unique_lock lock(h.mutex);
  // Reset before the job is posted, or the wait below would see the previous input's true and
  // return at once.
  h.job_done = false;
  h.job = &job;
  h.changed.notify_all();
  h.changed.wait(lock, [&] { return h.job_done; });
}

bool settle(const std::function<bool()>& done, uint32_t limit_ms, uint32_t step_ms) {
  // The condition is tested before the limit, so it gets a last try when the time is up: with a
  // limit of 1000 and a step of 10 it is tested up to 101 times, at 0, 10 and so on to 1000.
  for (uint32_t waited = 0; !done(); waited += step_ms) {
    if (waited >= limit_ms) return false;
    vexu_delay_ms(step_ms);
  }
  return true;
}

namespace {
size_t heap_baseline = 0;  // 0: not set
}  // namespace

void set_heap_baseline() {
  vexu_delay_ms(100);
  heap_baseline = memmgr_get_free_heap();
}

void check_heap() {
  if (heap_baseline == 0) return;
  if (!settle([] { return memmgr_get_free_heap() == heap_baseline; }, 1000, 10)) {
    fail("firmware heap: %zu bytes free after the input, %zu before", memmgr_get_free_heap(), heap_baseline);
  }
}

void fail(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Bounded by the buffer: a message longer than 1023 characters is cut, not written past the end.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fuzz::print_failure(text);
  print_log_tail();
  abort();
}

}  // namespace fuzz_runtime

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_runtime::start(fuzz_target_setup);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_runtime::run([&] { fuzz_target_input(data, size); });
  return 0;
}
