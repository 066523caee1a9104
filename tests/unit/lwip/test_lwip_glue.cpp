// lwIP's system port: mailboxes, the protection lock, the core lock and
// threads, as lwIP's tcpip thread uses them.
#include "lwip_glue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwip/tcpip.h"
#include "lwip/timeouts.h"
#include "runtime_test.h"
#include "sim_test.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/semaphore.h"

namespace {

using testing::ExitedWithCode;

// Exercises lwIP's system port on the real kernel, from single mailboxes up to lwIP's own thread.
// The ordinary tests run inside runtime_test::run and hand a struct on the test's stack to a
// second thread, which records what it saw there. Semaphores, blocking fetches or short delays
// then order the two threads before the results are read. The death tests run their bodies in a
// child process and expect the halt exit code together with the crash text.
int slot[8];

TEST(LwipMailbox, TrypostFailsWhenFullAndFetchKeepsOrder) {
  runtime_test::run([] {
    sys_mbox_t mbox = nullptr;
    ASSERT_EQ(sys_mbox_new(&mbox, 6), ERR_OK);
    // Messages are just addresses of slot elements; the ints behind them are never read, and
    // distinct addresses are enough to check the order.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sys_mbox_trypost(&mbox, &slot[i]), ERR_OK) << i;
    EXPECT_EQ(sys_mbox_trypost(&mbox, &slot[6]), ERR_MEM) << "a seventh message in a mailbox of 6";
    for (int i = 0; i < 6; ++i) {
      void* msg = nullptr;
      // A timeout of 0 means wait without limit in lwIP, but six messages are queued, so each
      // fetch returns at once.
      EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 0), 1u);
      EXPECT_EQ(msg, &slot[i]);
    }
    // Starts out non-null so that the check for nullptr proves the failed fetch overwrote it.
    void* msg = &slot[7];
    EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), SYS_MBOX_EMPTY);
    EXPECT_EQ(msg, nullptr);
    // A fetch without a place for the message still takes it.
    EXPECT_EQ(sys_mbox_trypost(&mbox, &slot[0]), ERR_OK);
    EXPECT_EQ(sys_arch_mbox_fetch(&mbox, nullptr, 10), 1u);
    EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, nullptr), SYS_MBOX_EMPTY);
    sys_mbox_free(&mbox);
    EXPECT_EQ(mbox, nullptr);
  });
}

TEST(LwipMailbox, FetchTimesOutOnAnEmptyMailbox) {
  runtime_test::run([] {
    sys_mbox_t mbox = nullptr;
    sys_mbox_new(&mbox, 6);
    void* msg = &slot[0];
    const uint32_t start = vexu_get_tick();
    EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 5), SYS_ARCH_TIMEOUT);
    // The unsigned difference stays right even if the tick counter wraps between the two readings.
    // Only a lower bound is checked, as the thread may be resumed later than it asked.
    EXPECT_GE(vexu_get_tick() - start, 5u);
    EXPECT_EQ(msg, nullptr);
  });
}

// Shared by the test and the posting thread. posted is set only after sys_mbox_post has returned,
// so false means that the post is still waiting or has not begun.
struct Poster {
  sys_mbox_t* mbox;
  bool posted = false;
};

// A post into a full mailbox waits until a reader makes room.
TEST(LwipMailbox, PostWaitsForRoom) {
  runtime_test::run([] {
    sys_mbox_t mbox = nullptr;
    // With room for one message, the single post below already fills the mailbox.
    sys_mbox_new(&mbox, 1);
    sys_mbox_post(&mbox, &slot[0]);
    Poster poster{&mbox};
    sys_thread_new(
        "Poster",
        [](void* arg) {
          auto* p = static_cast<Poster*>(arg);
          sys_mbox_post(p->mbox, &slot[1]);
          p->posted = true;
        },
        &poster, 1024, 0);
    // Gives the poster time to run into the full mailbox; without the pause, posted could be false
    // just because the thread had not run yet.
    vexu_delay_tick(20);
    EXPECT_FALSE(poster.posted) << "the post must wait while the mailbox is full";
    void* msg = nullptr;
    sys_arch_mbox_fetch(&mbox, &msg, 0);
    EXPECT_EQ(msg, &slot[0]);
    // Waits without limit for the second message, which the poster can deliver only after the
    // fetch above has made room.
    sys_arch_mbox_fetch(&mbox, &msg, 0);
    EXPECT_EQ(msg, &slot[1]);
    EXPECT_TRUE(poster.posted);
  });
}

// Filled in by the probed thread. The defaults differ from every expected value, so a thread that
// never ran fails the checks.
struct ThreadProbe {
  std::string name;
  VexuThreadPriority priority = VexuThreadPriorityIdle;
  size_t stack_size = 0;
  void* arg = nullptr;
};

// A thread runs at Normal whatever priority lwIP asks for, and once its
// function returns, its record, stack and wrapper go back to the heap.
TEST(LwipThread, RunsAtNormalAndIsFreedWhenItsFunctionReturns) {
  runtime_test::run([] {
    ThreadProbe probe;
    const size_t free_before = xPortGetFreeHeapSize();
    sys_thread_new(
        "LwipProbe",
        [](void* arg) {
          auto* p = static_cast<ThreadProbe*>(arg);
          VexuThread* self = vexu_thread_get_current();
          p->name = self->name;
          p->priority = self->priority;
          p->stack_size = self->stack_size;
          p->arg = arg;
        },
        &probe, 2048, 2);
    // The heap stays below free_before while the thread's memory is taken. Reaching that level
    // again therefore also means that the function has returned and the probe can be read. The
    // limit of 1000 rounds turns a leak into a failure instead of a hang.
    for (int i = 0; i < 1000 && xPortGetFreeHeapSize() != free_before; ++i) vexu_delay_tick(1);
    EXPECT_EQ(probe.name, "LwipProbe");
    EXPECT_EQ(probe.priority, VexuThreadPriorityNormal);
    EXPECT_EQ(probe.stack_size, 2048u);
    EXPECT_EQ(probe.arg, &probe);
    EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
  });
}

// Shared with the competing thread. The semaphore starts at 0, so acquiring it blocks until that
// thread has been through the protected section.
struct Contender {
  VexuSemaphore* done = vexu_semaphore_alloc(1, 0);
  bool entered = false;
};

// The protection nests on one thread and keeps every other thread out.
TEST(LwipProtect, NestsOnOneThreadAndExcludesOthers) {
  runtime_test::run([] {
    // tcpip_init, which would call this, is not used here. It may be called once only, as the
    // misuse cases below show.
    sys_init();
    Contender contender;
    sys_prot_t outer = sys_arch_protect();
    sys_prot_t inner = sys_arch_protect();
    EXPECT_EQ(outer, 1);
    sys_thread_new(
        "Contender",
        [](void* arg) {
          auto* c = static_cast<Contender*>(arg);
          sys_prot_t p = sys_arch_protect();
          c->entered = true;
          sys_arch_unprotect(p);
          vexu_semaphore_release(c->done);
        },
        &contender, 1024, 0);
    // Lets the contender reach sys_arch_protect and block there while two levels are held.
    vexu_delay_tick(20);
    // Drops from two levels to one; the contender must stay out until the outer level goes as
    // well.
    sys_arch_unprotect(inner);
    vexu_delay_tick(20);
    EXPECT_FALSE(contender.entered) << "still protected once";
    sys_arch_unprotect(outer);
    EXPECT_EQ(vexu_semaphore_acquire(contender.done, 1000), VexuStatusOk);
    EXPECT_TRUE(contender.entered);
  });
}

struct TcpipStart {
  VexuSemaphore* ready = vexu_semaphore_alloc(1, 0);
  std::string thread_name;
  VexuThreadPriority priority = VexuThreadPriorityIdle;
  size_t stack_size = 0;
};

// Starts lwIP and waits until its thread has reported in. The callback runs on that thread, so the
// current thread it inspects is lwIP's own. It writes through a pointer to start, which the caller
// must therefore keep alive. A failed ASSERT returns from this helper only, not from the calling
// test.
void start_tcpip(TcpipStart& start) {
  tcpip_init(
      [](void* arg) {
        auto* s = static_cast<TcpipStart*>(arg);
        VexuThread* self = vexu_thread_get_current();
        s->thread_name = self->name;
        s->priority = self->priority;
        s->stack_size = self->stack_size;
        vexu_semaphore_release(s->ready);
      },
      &start);
  ASSERT_EQ(vexu_semaphore_acquire(start.ready, 1000), VexuStatusOk);
}

TEST(LwipTcpip, ThreadStartsAsLwipWorkerAtNormal) {
  runtime_test::run([] {
    TcpipStart start;
    start_tcpip(start);
    EXPECT_EQ(start.thread_name, "LwipWorker");
    EXPECT_EQ(start.priority, VexuThreadPriorityNormal);
    EXPECT_EQ(start.stack_size, 2048u);
  });
}

struct Callback {
  VexuSemaphore* done = vexu_semaphore_alloc(1, 0);
  bool ran = false;
};

// While a thread holds the core lock, lwIP's own thread does not run work.
TEST(LwipTcpip, CoreLockKeepsLwipsThreadOut) {
  runtime_test::run([] {
    TcpipStart start;
    start_tcpip(start);
    Callback callback;
    // Taken before the callback is queued; otherwise lwIP's thread could run it before the check.
    LOCK_TCPIP_CORE();
    ASSERT_EQ(tcpip_callback(
                  [](void* arg) {
                    auto* c = static_cast<Callback*>(arg);
                    c->ran = true;
                    vexu_semaphore_release(c->done);
                  },
                  &callback),
              ERR_OK);
    // Long enough for lwIP's thread to pick up the message, so that ran being false shows the lock
    // at work.
    vexu_delay_tick(50);
    EXPECT_FALSE(callback.ran);
    UNLOCK_TCPIP_CORE();
    EXPECT_EQ(vexu_semaphore_acquire(callback.done, 1000), VexuStatusOk);
    EXPECT_TRUE(callback.ran);
  });
}

// Entering lwIP's core without the core lock, once lwIP's thread runs, stops
// the system instead of racing that thread.
TEST(LwipTcpipDeath, CoreEnteredWithoutTheLockCrashes) {
  EXPECT_EXIT(runtime_test::run_here([] {
                TcpipStart start;
                start_tcpip(start);
                LOCK_TCPIP_CORE();
                // The same call under the lock must pass, which leaves the missing lock as the
                // only difference when the next one crashes.
                sys_timeout(
                    10, [](void*) {}, nullptr);
                UNLOCK_TCPIP_CORE();
                sys_timeout(
                    10, [](void*) {}, nullptr);
              }),
              ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] vexu_check failed");
}

TEST(LwipTcpipDeath, FailedAssertionCrashesWithItsOwnText) {
  EXPECT_EXIT(runtime_test::run_here([] {
                TcpipStart start;
                start_tcpip(start);
                // Held so that the assertion on the time is what stops the system, not the check
                // for the core lock.
                LOCK_TCPIP_CORE();
                // 0x7FFFFFFF is 2147483647, above the limit of 4294967295 / 4 = 1073741823.
                sys_timeout(
                    0x7FFFFFFF, [](void*) {}, nullptr);
              }),
              ExitedWithCode(sim_test::kHaltExitCode),
              runtime_test::literal_regex("[Test] Timeout time too long, max is LWIP_UINT32_MAX/4 msecs"));
}

TEST(LwipGlueDeath, MisuseCrashes) {
  // None of the lambdas captures anything, so each converts to the plain function pointer in body.
  const struct {
    const char* name;
    void (*body)();
  } cases[] = {
      {"sys_init twice",
       [] {
         sys_init();
         sys_init();
       }},
      {"a mailbox of 0",
       [] {
         sys_mbox_t m = nullptr;
         sys_mbox_new(&m, 0);
       }},
      {"a NULL mailbox", [] { sys_mbox_new(nullptr, 6); }},
      {"a mutex created twice",
       [] {
         sys_mutex_t m = nullptr;
         sys_mutex_new(&m);
         sys_mutex_new(&m);
       }},
      {"unlocking a mutex not held",
       [] {
         sys_mutex_t m = nullptr;
         sys_mutex_new(&m);
         sys_mutex_unlock(&m);
       }},
      {"a NULL thread context", [] { sys_thread_wrapper(nullptr); }},
  };
  for (const auto& c : cases) {
    // Each body gets a child process of its own, so one crash does not end the loop and no case
    // sees what an earlier one initialised.
    EXPECT_EXIT(runtime_test::run_here(c.body), ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] vexu_check failed")
        << c.name;
  }
}

}  // namespace
