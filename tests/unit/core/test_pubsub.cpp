// The publish/subscribe hub.
#include <gtest/gtest.h>

#include <vector>

#include "thread_test_support.h"
#include "vexu/core/kernel.h"
#include "vexu/core/pubsub.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

// Every call any subscriber received, in order.
struct Calls {
  // One delivery: who was called and with which pointer. The message is kept as an address and not
  // read, so an entry matches only when the hub handed on the very pointer that was published.
  struct Call {
    int subscriber;
    const void* message;
    // Compares both fields, so EXPECT_EQ on two vectors checks the number and the order of the
    // calls as well as their content.
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
};

// The hub gets a pointer to this object as context, so the object and the Calls it points to must
// outlive every publish made while it is subscribed.
struct Subscriber {
  Calls* calls;
  int id;
  // Static because the hub takes a plain function pointer; the context brings the object back.
  static void callback(const void* message, void* context) {
    auto* self = static_cast<Subscriber*>(context);
    self->calls->calls.push_back({self->id, message});
  }
};

TEST(PubSub, PublishCallsNewestFirstWithTheMessageUnchanged) {
  run_in_thread([] {
    VexuPubSub* hub = vexu_pubsub_alloc();
    Calls calls;
    int payload = 42;
    // No subscriber yet: nothing is called and publish returns.
    vexu_pubsub_publish(hub, &payload);
    EXPECT_TRUE(calls.calls.empty());

    // The ids follow the order of subscribing, so newest first shows up as falling ids.
    Subscriber first{&calls, 1}, second{&calls, 2}, third{&calls, 3};
    vexu_pubsub_subscribe(hub, Subscriber::callback, &first);
    // Only the middle handle is kept, because only that subscription is removed later.
    VexuPubSubSubscription* second_sub = vexu_pubsub_subscribe(hub, Subscriber::callback, &second);
    vexu_pubsub_subscribe(hub, Subscriber::callback, &third);

    vexu_pubsub_publish(hub, &payload);
    EXPECT_EQ(calls.calls, (std::vector<Calls::Call>{{3, &payload}, {2, &payload}, {1, &payload}}));

    // Dropping the earlier entries leaves the next comparison with the calls made after the
    // unsubscribe.
    calls.calls.clear();
    vexu_pubsub_unsubscribe(hub, second_sub);
    // A NULL message is a valid one and reaches the subscribers as NULL. With 2 gone, the order 3,
    // 1 is kept.
    vexu_pubsub_publish(hub, nullptr);
    EXPECT_EQ(calls.calls, (std::vector<Calls::Call>{{3, nullptr}, {1, nullptr}}));
  });
}

// A subscription is the caller's to remove, whatever else is on the hub, and a
// subscriber may use other hubs from its call.
TEST(PubSub, UnsubscribingTheNewestAndOldestLeavesTheMiddle) {
  run_in_thread([] {
    VexuPubSub* hub = vexu_pubsub_alloc();
    VexuPubSub* relay = vexu_pubsub_alloc();
    Calls calls;
    Subscriber first{&calls, 1}, second{&calls, 2}, third{&calls, 3}, on_relay{&calls, 9};
    VexuPubSubSubscription* first_sub = vexu_pubsub_subscribe(hub, Subscriber::callback, &first);
    // This subscriber's context is the second hub, so a publish on the first runs a nested publish
    // on the relay before it returns. That works because the two hubs are locked separately; the
    // same call back into its own hub crashes.
    vexu_pubsub_subscribe(
        hub,
        [](const void* message, void* context) {
          // Publish takes a non-const pointer while a callback receives a const one. The cast only
          // bridges the two; the message is not written.
          vexu_pubsub_publish(static_cast<VexuPubSub*>(context), const_cast<void*>(message));
        },
        relay);
    vexu_pubsub_subscribe(hub, Subscriber::callback, &second);
    VexuPubSubSubscription* third_sub = vexu_pubsub_subscribe(hub, Subscriber::callback, &third);
    vexu_pubsub_subscribe(relay, Subscriber::callback, &on_relay);

    // The list, newest first, is third, second, forwarder, first. Taking off both ends leaves
    // second and the forwarder.
    vexu_pubsub_unsubscribe(hub, third_sub);
    vexu_pubsub_unsubscribe(hub, first_sub);
    int payload = 7;
    vexu_pubsub_publish(hub, &payload);
    // Second is newer than the forwarder, so 2 is recorded first. The forwarder then publishes on
    // the relay, which records 9 with the same pointer.
    EXPECT_EQ(calls.calls, (std::vector<Calls::Call>{{2, &payload}, {9, &payload}}));
  });
}

// A publish that is still walking its subscribers holds the hub: a second
// publisher waits, so each message reaches everybody before the next starts.
TEST(PubSub, ConcurrentPublishesDoNotInterleave) {
  run_in_thread([] {
    VexuPubSub* hub = vexu_pubsub_alloc();
    // A member function of a local struct cannot use the enclosing function's automatic variables.
    // Static storage lets Slow::callback compare against the address of the first message.
    static int first_message = 1;
    static int second_message = 2;
    Calls calls;
    Subscriber oldest{&calls, 1};
    struct Slow {
      Calls* calls;
      static void callback(const void* message, void* context) {
        auto* self = static_cast<Slow*>(context);
        self->calls->calls.push_back({2, message});
        // Only the first message sleeps, after it is recorded and before the older subscriber has
        // it. This is the gap in which a second publisher could cut in.
        if (message == &first_message) {
          vexu_delay_tick(10);
        }
      }
    } slow{&calls};
    // Slow must be subscribed last. Being the newest it runs first, which puts its sleep between
    // the two calls of one publish; the other way round the delay would come after both.
    vexu_pubsub_subscribe(hub, Subscriber::callback, &oldest);
    vexu_pubsub_subscribe(hub, Slow::callback, &slow);

    VexuThread* one = start_thread(
        "PubOne", [&] { vexu_pubsub_publish(hub, &first_message); }, VexuThreadPriorityHigh);
    // "PubOne" now sleeps inside its publish.
    VexuThread* two = start_thread(
        "PubTwo", [&] { vexu_pubsub_publish(hub, &second_message); }, VexuThreadPriorityHigh);
    // The threads use locals of this function by reference, so both must end before the calls are
    // compared and the locals go away.
    join_and_free(one);
    join_and_free(two);
    // If the hub were not held during the sleep, the second message would overtake: 2 and 1 would
    // both get it before 1 got the first message.
    EXPECT_EQ(calls.calls, (std::vector<Calls::Call>{
                               {2, &first_message}, {1, &first_message}, {2, &second_message}, {1, &second_message}}));
  });
}

void noop(const void*, void*) {}

// A subscriber's own thread holds the hub's mutex: coming back to the same hub
// would wait on itself for ever, so it crashes instead.
void reenter_publish(const void*, void* context) { vexu_pubsub_publish(static_cast<VexuPubSub*>(context), nullptr); }
// Passes a valid callback, so that coming back to the same hub is the only thing wrong with the
// call.
void reenter_subscribe(const void*, void* context) {
  vexu_pubsub_subscribe(static_cast<VexuPubSub*>(context), noop, nullptr);
}

TEST(PubSubDeathTest, MisuseCrashes) {
  // The name labels a failed case, and the message is the text that must appear on stderr after
  // the bracketed tag.
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"unsubscribe twice",
       [] {
         VexuPubSub* hub = vexu_pubsub_alloc();
         VexuPubSubSubscription* sub = vexu_pubsub_subscribe(hub, noop, nullptr);
         // A second subscription keeps the hub from being empty when the stale handle is passed in
         // again.
         vexu_pubsub_subscribe(hub, noop, nullptr);
         vexu_pubsub_unsubscribe(hub, sub);
         vexu_pubsub_unsubscribe(hub, sub);
       },
       "vexu_check failed"},
      {"unsubscribe from another hub",
       [] {
         VexuPubSub* hub = vexu_pubsub_alloc();
         VexuPubSub* other = vexu_pubsub_alloc();
         // The handle is live, but it belongs to the first hub, so the other one must refuse it.
         vexu_pubsub_unsubscribe(other, vexu_pubsub_subscribe(hub, noop, nullptr));
       },
       "vexu_check failed"},
      {"subscribe to a NULL hub", [] { vexu_pubsub_subscribe(nullptr, noop, nullptr); }, "vexu_check failed"},
      {"subscribe a NULL callback", [] { vexu_pubsub_subscribe(vexu_pubsub_alloc(), nullptr, nullptr); },
       "vexu_check failed"},
      {"publish to a NULL hub", [] { vexu_pubsub_publish(nullptr, nullptr); }, "vexu_check failed"},
      {"unsubscribe from a NULL hub",
       [] { vexu_pubsub_unsubscribe(nullptr, vexu_pubsub_subscribe(vexu_pubsub_alloc(), noop, nullptr)); },
       "vexu_assert failed"},
      {"unsubscribe NULL", [] { vexu_pubsub_unsubscribe(vexu_pubsub_alloc(), nullptr); }, "vexu_assert failed"},
      {"publish from a subscriber",
       [] {
         VexuPubSub* hub = vexu_pubsub_alloc();
         // The hub is its own subscriber's context, which is how the callback gets back to it
         // during the publish.
         vexu_pubsub_subscribe(hub, reenter_publish, hub);
         vexu_pubsub_publish(hub, nullptr);
       },
       "vexu_check failed"},
      {"subscribe from a subscriber",
       [] {
         VexuPubSub* hub = vexu_pubsub_alloc();
         vexu_pubsub_subscribe(hub, reenter_subscribe, hub);
         vexu_pubsub_publish(hub, nullptr);
       },
       "vexu_check failed"},
      {"use from an interrupt",
       [] {
         VexuPubSub* hub = vexu_pubsub_alloc();
         // The hub has no subscribers, so the crash comes from the publish call itself and not
         // from a callback.
         thread_test::run_in_isr([hub] { vexu_pubsub_publish(hub, nullptr); });
       },
       "vexu_check failed"},
  };
  for (const auto& c : cases) {
    // EXPECT_EXIT runs each case in a child process, so one crash does not stop the loop. The
    // pattern starts at the closing bracket because the tag names the context that crashed, and
    // that is not the same in an interrupt.
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), std::string("\\] ") + c.message)
        << c.name;
  }
}

// Unsubscribing from inside a subscriber: same hub, same crash.
TEST(PubSubDeathTest, UnsubscribeFromASubscriberCrashes) {
  EXPECT_EXIT(run_in_thread_here([] {
                // Both are static because a lambda that becomes a plain function pointer cannot
                // capture, yet the callback needs the hub and its own handle.
                static VexuPubSub* hub = vexu_pubsub_alloc();
                static VexuPubSubSubscription* self = nullptr;
                // The handle is stored once subscribe returns, which is before the publish, so the
                // callback passes a real handle and not NULL.
                self = vexu_pubsub_subscribe(
                    hub, [](const void*, void*) { vexu_pubsub_unsubscribe(hub, self); }, nullptr);
                vexu_pubsub_publish(hub, nullptr);
              }),
              ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] vexu_check failed");
}

}  // namespace
