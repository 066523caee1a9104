// The state holder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "thread_test_support.h"
#include "vexu/core/kernel.h"
#include "vexu/core/state.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

// Every call of the subscribers: who, and the value they saw.
struct Seen {
  struct Call {
    int subscriber;
    uint8_t value;
    const void* item;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
};

struct StateSubscriber {
  Seen* seen;
  int id;
  static void callback(const void* item, void* context) {
    auto* self = static_cast<StateSubscriber*>(context);
    self->seen->calls.push_back({self->id, *static_cast<const uint8_t*>(item), item});
  }
};

TEST(State, ANewHolderIsAllZeros) {
  run_in_thread([] {
    for (size_t size : {size_t{1}, size_t{2}, size_t{37}}) {
      VexuState* state = vexu_state_alloc(size);
      std::array<uint8_t, 37> out;
      out.fill(0xAA);
      vexu_state_get(state, out.data());
      for (size_t i = 0; i < size; ++i) EXPECT_EQ(out[i], 0) << "size " << size << " byte " << i;
      // Nothing beyond the value is written.
      for (size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << "size " << size << " byte " << i;
    }
  });
}

// The intercom relies on this: it stores its first status, then subscribes,
// and the call made by the subscribe raises its first event.
TEST(State, SubscribeCallsTheNewSubscriberOnceWithTheCurrentValue) {
  run_in_thread([] {
    VexuState* state = vexu_state_alloc(1);
    Seen seen;
    StateSubscriber first{&seen, 1}, second{&seen, 2};
    auto* value = static_cast<uint8_t*>(vexu_state_acquire(state));
    *value = 5;
    vexu_state_release(state);

    vexu_state_subscribe(state, StateSubscriber::callback, &first);
    EXPECT_EQ(seen.calls, (std::vector<Seen::Call>{{1, 5, value}}));
    vexu_state_subscribe(state, StateSubscriber::callback, &second);
    // Only the new subscriber is called.
    EXPECT_EQ(seen.calls, (std::vector<Seen::Call>{{1, 5, value}, {2, 5, value}}));
  });
}

TEST(State, EveryReleaseCallsEverySubscriberOldestFirst) {
  run_in_thread([] {
    VexuState* state = vexu_state_alloc(1);
    Seen seen;
    StateSubscriber first{&seen, 1}, second{&seen, 2}, third{&seen, 3};
    vexu_state_subscribe(state, StateSubscriber::callback, &first);
    VexuStateSub* second_sub = vexu_state_subscribe(state, StateSubscriber::callback, &second);
    vexu_state_subscribe(state, StateSubscriber::callback, &third);
    seen.calls.clear();

    // Unchanged value: still one call each, in subscription order.
    void* item = vexu_state_acquire(state);
    vexu_state_release(state);
    EXPECT_EQ(seen.calls, (std::vector<Seen::Call>{{1, 0, item}, {2, 0, item}, {3, 0, item}}));

    seen.calls.clear();
    vexu_state_unsubscribe(second_sub);
    *static_cast<uint8_t*>(vexu_state_acquire(state)) = 9;
    vexu_state_release(state);
    EXPECT_EQ(seen.calls, (std::vector<Seen::Call>{{1, 9, item}, {3, 9, item}}));
  });
}

// A reader never sees a value half-way through an edit: it waits for the
// release and then sees the whole new value.
TEST(State, AReaderWaitsForTheWritersRelease) {
  run_in_thread([] {
    VexuState* state = vexu_state_alloc(4);
    VexuThread* writer = start_thread(
        "Writer",
        [state] {
          auto* value = static_cast<uint8_t*>(vexu_state_acquire(state));
          value[0] = value[1] = 0x11;
          vexu_delay_tick(20);
          value[2] = value[3] = 0x22;
          vexu_state_release(state);
        },
        VexuThreadPriorityHigh);
    // The writer now sleeps in the middle of its edit.
    uint8_t out[4] = {};
    vexu_state_get(state, out);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[1], 0x11);
    EXPECT_EQ(out[2], 0x22);
    EXPECT_EQ(out[3], 0x22);
    join_and_free(writer);
  });
}

void ignore_value(const void*, void*) {}

// Writes straight to stderr, where the death test's report goes as well.
void mark(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// A subscriber that reads its own holder waits on the mutex its thread holds:
// 5000 ms later the lock gives up and the system crashes.
TEST(StateDeathTest, ASubscriberReadingItsOwnHolderCrashesAfter5000Ms) {
  EXPECT_EXIT(run_in_thread_here([] {
                VexuState* state = vexu_state_alloc(1);
                VexuThread* watcher = start_thread(
                    "Watcher",
                    [] {
                      vexu_delay_tick(4990);
                      mark("<still waiting>");
                    },
                    VexuThreadPriorityHigh);
                (void)watcher;
                vexu_state_subscribe(
                    state,
                    [](const void*, void* context) {
                      uint8_t out = 0;
                      vexu_state_get(static_cast<VexuState*>(context), &out);
                    },
                    state);
              }),
              ExitedWithCode(sim_test::kHaltExitCode), "<still waiting>.*\\[Test\\] vexu_check failed");
}

// A release by anybody but the thread that acquired would show the
// subscribers a value the holder may be half-way through editing: it crashes
// before any subscriber runs.
TEST(StateDeathTest, ReleaseByAnyoneButTheAcquirerCrashesBeforeTheSubscribers) {
  struct Case {
    const char* name;
    std::function<void(VexuState*)> release;
    const char* origin;
  };
  const std::vector<Case> cases = {
      {"nobody holds it", [](VexuState* state) { vexu_state_release(state); }, "[Test] "},
      {"another thread holds it",
       [](VexuState* state) {
         start_thread(
             "Holder",
             [state] {
               vexu_state_acquire(state);
               vexu_delay_tick(1000);
             },
             VexuThreadPriorityHigh);
         // "Holder" holds it and sleeps.
         vexu_state_release(state);
       },
       "[Test] "},
      {"an interrupt of the holder",
       [](VexuState* state) {
         vexu_state_acquire(state);
         thread_test::run_in_isr([state] { vexu_state_release(state); });
       },
       "[ISR TIMER3] "},
  };
  static bool armed = false;
  for (const auto& c : cases) {
    EXPECT_EXIT(run_in_thread_here([&c] {
                  VexuState* state = vexu_state_alloc(1);
                  vexu_state_subscribe(
                      state,
                      [](const void*, void*) {
                        if (armed) mark("<subscriber called>");
                      },
                      nullptr);
                  armed = true;
                  c.release(state);
                }),
                ExitedWithCode(sim_test::kHaltExitCode),
                testing::AllOf(testing::HasSubstr(std::string(c.origin) + "vexu_check failed"),
                               testing::Not(testing::HasSubstr("<subscriber called>"))))
        << c.name;
  }
}

TEST(StateDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
  };
  const std::vector<Case> cases = {
      {"zero size", [] { vexu_state_alloc(0); }},
      {"acquire NULL", [] { vexu_state_acquire(nullptr); }},
      {"release NULL", [] { vexu_state_release(nullptr); }},
      {"get from NULL",
       [] {
         uint8_t out;
         vexu_state_get(nullptr, &out);
       }},
      {"get into NULL", [] { vexu_state_get(vexu_state_alloc(1), nullptr); }},
      {"subscribe to NULL", [] { vexu_state_subscribe(nullptr, ignore_value, nullptr); }},
      {"subscribe a NULL callback", [] { vexu_state_subscribe(vexu_state_alloc(1), nullptr, nullptr); }},
      {"unsubscribe NULL", [] { vexu_state_unsubscribe(nullptr); }},
      {"acquire from an interrupt",
       [] {
         VexuState* state = vexu_state_alloc(1);
         thread_test::run_in_isr([state] { vexu_state_acquire(state); });
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), "\\] vexu_check failed")
        << c.name;
  }
}

}  // namespace
