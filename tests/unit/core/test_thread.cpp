/*
 * These tests drive threads through allocation, configuration, start, join and free, checking
 * state, names, appids, heap use and misuse. Test bodies run in a thread named "Test", since the
 * calls under test need a live scheduler. A thread that ends is only Stopping; the "Init" task
 * later reports it Stopped, which is when it may be joined, restarted or freed. Several results
 * therefore depend on priority: a High thread runs to its end before the test thread continues,
 * while the cleanup in "Init" waits until the test thread blocks. Misuse halts the whole program,
 * so those cases run as death tests in child processes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thread_test_support.h"
#include "task.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_isr;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

// One call of the state callback. The task name is copied into a string so that it can still be
// compared after the task has gone.
struct StateRecord {
  VexuThreadState state;
  std::string where;  // the task the state callback ran in
};

// Entries pile up and are never cleared here, and the life cycle test expects exactly four.
// Another test using record_state in the same process would have to empty the log first.
std::vector<StateRecord>& state_log() {
  static std::vector<StateRecord> log;
  return log;
}

// The setter is given no context, so null must arrive here. pcTaskGetName(nullptr) names the
// calling task, which shows who ran the callback, not which thread changed state.
void record_state(VexuThread*, VexuThreadState state, void* context) {
  EXPECT_EQ(context, nullptr);
  const char* where = pcTaskGetName(nullptr);
  state_log().push_back({state, where != nullptr ? where : ""});
}

// Counts its runs through the context, so the context must point to an int whenever this really
// runs. The tests that pass nullptr rely on failing before the thread starts.
int32_t return_five(void* context) {
  ++*static_cast<int*>(context);
  return 5;
}

TEST(Thread, LifeCycleRunsThroughEveryStateInTheRightTask) {
  run_in_thread([] {
    int runs = 0;
    VexuThread* thread = vexu_thread_alloc_ex("Worker", 1024, return_five, &runs);
    EXPECT_EQ(vexu_thread_get_state(thread), VexuThreadStateStopped);
    EXPECT_EQ(thread->priority, VexuThreadPriorityNormal);
    vexu_thread_set_state_callback(thread, record_state);
    vexu_thread_start(thread);
    EXPECT_TRUE(vexu_thread_join(thread));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(thread->ret, 5);
    // Stops the test on a wrong count, because the loop below indexes the log by the expected
    // positions.
    ASSERT_EQ(state_log().size(), 4u);
    // Starting is reported by the caller of start, Running and Stopping by the new thread's own
    // task. Stopped comes from "Init", as a task cannot report its own end once it is gone.
    const std::vector<std::pair<VexuThreadState, std::string>> expected = {
        {VexuThreadStateStarting, "Test"},
        {VexuThreadStateRunning, "Worker"},
        {VexuThreadStateStopping, "Worker"},
        {VexuThreadStateStopped, "Init"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(state_log()[i].state, expected[i].first) << i;
      EXPECT_EQ(state_log()[i].where, expected[i].second) << i;
    }
    vexu_thread_free(thread);
  });
}

TEST(Thread, RestartRunsAgainWithTheSameNameAndStack) {
  run_in_thread([] {
    int runs = 0;
    VexuThread* thread = vexu_thread_alloc_ex("Again", 2048, return_five, &runs);
    // Kept to prove that a restart reuses the same buffer instead of allocating another.
    uint32_t* stack = thread->stack_buffer;
    for (int i = 1; i <= 3; ++i) {
      vexu_thread_start(thread);
      // The join is what makes the next start legal: it returns once the thread is Stopped, and
      // starting a running thread halts the program.
      vexu_thread_join(thread);
      EXPECT_EQ(runs, i);
      EXPECT_STREQ(thread->name, "Again");
      EXPECT_EQ(thread->stack_buffer, stack);
      EXPECT_EQ(vexu_thread_get_state(thread), VexuThreadStateStopped);
    }
    vexu_thread_free(thread);
  });
}

TEST(Thread, ThreadWithoutNameRuns) {
  run_in_thread([] {
    int runs = 0;
    VexuThread* thread = vexu_thread_alloc_ex(nullptr, 1024, return_five, &runs);
    // A missing name stays null and is not replaced by an empty string.
    EXPECT_EQ(thread->name, nullptr);
    vexu_thread_start(thread);
    vexu_thread_join(thread);
    EXPECT_EQ(runs, 1);
    vexu_thread_free(thread);
  });
}

TEST(Thread, RecordsLeaveNothingOnTheHeap) {
  run_in_thread([] {
    // Taken before the first allocation, so the final comparison covers the record, its texts and
    // its stack. A stack kept from before the resize to 4096, or an appid replaced but not
    // released, would leave the two values unequal.
    const size_t before = xPortGetFreeHeapSize();
    int runs = 0;
    VexuThread* thread = vexu_thread_alloc_ex("Leak", 1024, return_five, &runs);
    vexu_thread_set_appid(thread, "some application");
    vexu_thread_set_stack_size(thread, 4096);
    vexu_thread_start(thread);
    vexu_thread_join(thread);
    vexu_thread_free(thread);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
  });
}

TEST(Thread, StackSizeLimits) {
  run_in_thread([] {
    VexuThread* thread = vexu_thread_alloc();
    // Accepted sizes are multiples of four up to 262140. Both 4 and 100000 qualify, and the stored
    // size stays in bytes.
    vexu_thread_set_stack_size(thread, 4);
    EXPECT_EQ(thread->stack_size, 4u);
    vexu_thread_set_stack_size(thread, 100000);
    EXPECT_EQ(thread->stack_size, 100000u);
    vexu_thread_free(thread);
  });
  // 6 is not a multiple of four, 0 is empty, 262144 is the next multiple after the largest size,
  // and 262141 is just one byte above it. EXPECT_EXIT runs each case in a child process, so the
  // halt does not end the test program.
  for (uint32_t size : {6u, 262144u, 0u, 262141u}) {
    EXPECT_EXIT(run_in_thread_here([size] { vexu_thread_alloc_ex("Bad", size, return_five, nullptr); }),
                ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] vexu_check failed")
        << size;
  }
  // The largest size passes the checks; this heap is smaller than that.
  EXPECT_EXIT(run_in_thread_here([] { vexu_thread_alloc_ex("Big", 262140, return_five, nullptr); }),
              ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] out of memory");
}

// Filled by the second function handed to run_in_thread and read by the first, so the second has
// to run first. A global links them because the two lambdas share no scope.
VexuThread* g_early_thread = nullptr;
VexuThread* g_orphan_child = nullptr;

void orphan_task(void*) {
  // A plain kernel task, not a VexuThread.
  g_orphan_child = vexu_thread_alloc();
  // A kernel task function must not return, so the task parks itself here once the child exists.
  vTaskSuspend(nullptr);
}

// Returns the appid that a thread gets when its creator has parent_appid. The parent would
// otherwise carry the appid of the test thread, so it is overwritten before the start; setters on
// a running thread halt the program. The join ensures that appid has been written and that fn is
// no longer in use when it is deleted.
std::string appid_of_child_created_by(const char* parent_appid) {
  std::string appid;
  VexuThread* parent = vexu_thread_alloc_ex("Parent", 2048, thread_test::fn_thread_entry, nullptr);
  auto* fn = new thread_test::FnThread{[&appid] {
    VexuThread* child = vexu_thread_alloc();
    // Copied into a string while the child still exists, since the pointer belongs to the child.
    appid = child->appid;
    vexu_thread_free(child);
  }};
  vexu_thread_set_context(parent, fn);
  vexu_thread_set_appid(parent, parent_appid);
  vexu_thread_start(parent);
  vexu_thread_join(parent);
  vexu_thread_free(parent);
  delete fn;
  return appid;
}

// A new thread copies the appid of the thread that creates it. Without a scheduler it gets
// "driver"; a creator that has no appid, or is no VexuThread at all, gives "unknown".
TEST(Thread, AppIdComesFromTheCreator) {
  run_in_thread(
      [] {
        ASSERT_NE(g_early_thread, nullptr);
        EXPECT_STREQ(g_early_thread->appid, "driver");
        vexu_thread_free(g_early_thread);
        EXPECT_EQ(appid_of_child_created_by("cli"), "cli");
        EXPECT_EQ(appid_of_child_created_by(nullptr), "unknown");
        // Blocks for a tick so that the orphan task has had its turn before its result is read.
        vexu_delay_tick(1);
        ASSERT_NE(g_orphan_child, nullptr);
        EXPECT_STREQ(g_orphan_child->appid, "unknown");
        vexu_thread_free(g_orphan_child);
      },
      [] {
        g_early_thread = vexu_thread_alloc();
        sim_test::create_task(orphan_task, nullptr, "Orphan", VexuThreadPriorityHigh);
      });
}

TEST(Thread, IdentityAndAppIdQueries) {
  run_in_thread([] {
    VexuThread* me = vexu_thread_get_current();
    ASSERT_NE(me, nullptr);
    EXPECT_STREQ(me->name, "Test");
    // The id of a thread is its own pointer under another type.
    EXPECT_EQ(vexu_thread_get_id(me), static_cast<VexuThreadId>(me));
    EXPECT_EQ(vexu_thread_get_current_id(), static_cast<VexuThreadId>(me));
    // "Init" was made before the scheduler ran and passed its appid on.
    EXPECT_STREQ(vexu_thread_get_appid(me), "driver");
    // The idle task has no VexuThread behind it and so falls back to "system", as does a null id.
    EXPECT_STREQ(vexu_thread_get_appid(xTaskGetIdleTaskHandle()), "system");
    EXPECT_STREQ(vexu_thread_get_appid(nullptr), "system");
    EXPECT_EQ(vexu_thread_get_stack_space(nullptr), 0u);
    // Inside an interrupt even a valid thread gets the fallback answers, "system" and 0.
    run_in_isr([me] {
      EXPECT_STREQ(vexu_thread_get_appid(me), "system");
      EXPECT_EQ(vexu_thread_get_stack_space(me), 0u);
    });
    // Thread code with interrupts masked is still that thread.
    __disable_irq();
    // Results are stored first and compared after interrupts are enabled again, which keeps the
    // test framework's own work out of the masked section.
    const std::string masked_appid = vexu_thread_get_appid(me);
    const uint32_t masked_stack = vexu_thread_get_stack_space(me);
    __enable_irq();
    EXPECT_EQ(masked_appid, "driver");
    EXPECT_GT(masked_stack, 0u);
    VexuThread* high = start_thread(
        "High", [] {}, static_cast<VexuThreadPriority>(20));
    join_and_free(high);
    // The thread asks the kernel for its own priority, showing that 20 reaches the scheduler
    // unchanged.
    VexuThread* probe = start_thread(
        "Probe", [] { EXPECT_EQ(uxTaskPriorityGet(nullptr), 20u); }, static_cast<VexuThreadPriority>(20));
    join_and_free(probe);
  });
}

// Nine threads are one more than the scrubber's queue takes. Each outranks the test thread and
// finishes inside start_thread, so all nine have ended before the scrubber gets a turn.
TEST(Thread, NinthThreadEndingBeforeTheScrubberWaitsItsTurn) {
  run_in_thread([] {
    std::vector<VexuThread*> threads;
    int ran = 0;
    for (int i = 0; i < 9; ++i) {
      threads.push_back(start_thread(
          "Quick", [&ran] { ++ran; }, VexuThreadPriorityHigh));
    }
    EXPECT_EQ(ran, 9);
    // The scrubber has not run yet: the ninth waits for room on the queue.
    EXPECT_EQ(vexu_thread_get_state(threads[0]), VexuThreadStateStopping);
    // Joining blocks this thread, which lets the scrubber run, make room for the ninth and move
    // the threads to Stopped.
    for (VexuThread* thread : threads) {
      join_and_free(thread);
    }
  });
}

// Acts on Stopped alone, because freeing in an earlier state halts the program. The callback's
// caller must not touch the thread again after this returns.
void free_on_stopped(VexuThread* thread, VexuThreadState state, void* context) {
  (void)context;
  if (state == VexuThreadStateStopped) {
    vexu_thread_free(thread);
  }
}

TEST(Thread, ThreadCanBeFreedFromItsStoppedCallback) {
  run_in_thread([] {
    const size_t before = xPortGetFreeHeapSize();
    int runs = 0;
    VexuThread* thread = vexu_thread_alloc_ex("Hook", 1024, return_five, &runs);
    vexu_thread_set_state_callback(thread, free_on_stopped);
    vexu_thread_start(thread);
    // The thread frees itself, so joining it would read released memory. The free heap returning
    // to its old size is the sign that it is gone.
    while (xPortGetFreeHeapSize() != before) {
      vexu_delay_tick(1);
    }
    EXPECT_EQ(runs, 1);
    // The scrubber goes on serving other threads.
    VexuThread* next = start_thread("Next", [] {});
    join_and_free(next);
  });
}

TEST(Thread, SignalCallbackMayBeSetByTheThreadItself) {
  run_in_thread([] {
    // A lambda without captures converts to a plain function pointer, and each conversion gives
    // the same address, so it can be compared with what the getter returns.
    auto callback = [](uint32_t, void*, void*) { return true; };
    VexuThread* me = vexu_thread_get_current();
    // Allowed while running because the thread sets its own callback; doing this to another
    // running thread is one of the misuse cases below.
    vexu_thread_set_signal_callback(me, callback, me);
    EXPECT_EQ(vexu_thread_get_signal_callback(me), callback);
    EXPECT_EQ(me->signal_context, me);
    vexu_thread_set_signal_callback(me, nullptr, nullptr);
    EXPECT_EQ(vexu_thread_get_signal_callback(me), nullptr);
  });
}

// Never returns, so a thread started with it stays in use while the misuse is tried.
int32_t wait_forever(void*) {
  for (;;) vexu_delay_tick(1000);
}

void task_that_returns(void*) {}

// Each case breaks one rule and names the text expected on stderr. The message tells a failed
// check apart from the two cases where a function returns that must not.
TEST(ThreadDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  // Hands out a started thread and never frees it; the misuse ends the child process that owns it.
  auto running = [] {
    VexuThread* t = vexu_thread_alloc_ex("Running", 1024, wait_forever, nullptr);
    vexu_thread_start(t);
    return t;
  };
  const std::vector<Case> cases = {
      {"free while running", [running] { vexu_thread_free(running()); }, "vexu_check failed"},
      {"setter while running", [running] { vexu_thread_set_name(running(), "x"); }, "vexu_check failed"},
      {"start while running", [running] { vexu_thread_start(running()); }, "vexu_check failed"},
      {"signal callback of another running thread",
       [running] { vexu_thread_set_signal_callback(running(), nullptr, nullptr); }, "vexu_check failed"},
      {"free while stopping",
       [] {
         // The High thread has already finished when start_thread returns, but the scrubber has
         // not run, so its state is still Stopping.
         VexuThread* t = start_thread(
             "Stopping", [] {}, VexuThreadPriorityHigh);
         vexu_thread_free(t);
       },
       "vexu_check failed"},
      {"free of a service", [] { vexu_thread_free(vexu_thread_alloc_service("Service", 1024, wait_forever, nullptr)); },
       "vexu_check failed"},
      {"join of a service", [] { vexu_thread_join(vexu_thread_alloc_service("Service", 1024, wait_forever, nullptr)); },
       "vexu_check failed"},
      {"stack size of a service",
       [] { vexu_thread_set_stack_size(vexu_thread_alloc_service("Service", 1024, wait_forever, nullptr), 64); },
       "vexu_check failed"},
      {"join of itself", [] { vexu_thread_join(vexu_thread_get_current()); }, "vexu_check failed"},
      {"start without callback", [] { vexu_thread_start(vexu_thread_alloc()); }, "vexu_check failed"},
      {"start without stack",
       [] {
         VexuThread* t = vexu_thread_alloc();
         // With the callback in place, the missing stack is what start objects to. The plain alloc
         // sets neither, as the case before this one shows.
         vexu_thread_set_callback(t, return_five);
         vexu_thread_start(t);
       },
       "vexu_check failed"},
      {"priority above 31", [] { vexu_thread_set_priority(vexu_thread_alloc(), static_cast<VexuThreadPriority>(32)); },
       "vexu_check failed"},
      {"NULL state", [] { vexu_thread_get_state(nullptr); }, "vexu_check failed"},
      {"suspend of NULL", [] { vexu_thread_suspend(nullptr); }, "vexu_check failed"},
      {"yield in an interrupt", [] { run_in_isr([] { vexu_thread_yield(); }); }, "vexu_check failed"},
      {"service that returns",
       [] {
         // return_five increments its context before it returns, so it needs a real int here for
         // the run to reach the return that is being tested.
         VexuThread* t = vexu_thread_alloc_service("Returning", 1024, return_five, new int(0));
         vexu_thread_start(t);
       },
       "\\[Returning\\] Service threads MUST NOT return"},
      {"task function that returns",
       [] {
         sim_test::create_task(task_that_returns, nullptr, "Raw", VexuThreadPriorityHigh);
         vexu_delay_tick(1);
       },
       "\\[Raw\\] You are doing it wrong"},
  };
  for (const auto& c : cases) {
    // Brackets in the messages are escaped because the text is a regular expression. The case name
    // is printed on failure, since all cases share this line.
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), c.message) << c.name;
  }
}

}  // namespace
