// Helpers for tests that run an event loop: callbacks written as lambdas.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vexu/core/event_loop.h"

namespace loop_test {

using Fn = std::function<void()>;
using ObjectFn = std::function<void(VexuEventLoopObject*)>;
using CustomFn = std::function<void(uint32_t)>;

// Context trampolines: the context is a Fn/ObjectFn/CustomFn the test keeps alive.
inline void call_fn(void* context) { (*static_cast<Fn*>(context))(); }
inline void call_object_fn(VexuEventLoopObject* object, void* context) { (*static_cast<ObjectFn*>(context))(object); }
inline void call_custom_fn(uint32_t events, void* context) { (*static_cast<CustomFn*>(context))(events); }

// Queues `fn` as a pending callback of `loop` (owner thread only).
inline void pend(VexuEventLoop* loop, Fn fn) {
  vexu_event_loop_pend_callback(
      loop,
      [](void* context) {
        auto* held = static_cast<Fn*>(context);
        (*held)();
        delete held;
      },
      new Fn(std::move(fn)));
}

// Queues a stop request from the loop's next pass.
inline void pend_stop(VexuEventLoop* loop) {
  vexu_event_loop_pend_callback(
      loop, [](void* context) { vexu_event_loop_stop(static_cast<VexuEventLoop*>(context)); }, loop);
}

// Stops a loop after a number of passes, so that a test sees everything the
// loop would still do in them. The passes are counted with custom events: a
// test that uses the countdown does not use custom events otherwise.
struct PassCountdown {
  VexuEventLoop* loop;
  int passes;
};

inline void countdown_pass(uint32_t, void* context) {
  auto* countdown = static_cast<PassCountdown*>(context);
  if (--countdown->passes <= 0) {
    vexu_event_loop_stop(countdown->loop);
  } else {
    vexu_event_loop_set_custom_event(countdown->loop, 1);
  }
}

// The loop stops after its next `countdown->passes` passes.
inline void stop_after_passes(PassCountdown* countdown) {
  vexu_event_loop_set_custom_event_callback(countdown->loop, countdown_pass, countdown);
  vexu_event_loop_set_custom_event(countdown->loop, 1);
}

inline VexuEventLoopEvent event(uint32_t bits) { return static_cast<VexuEventLoopEvent>(bits); }

// What callbacks saw, in order.
struct Trace {
  std::vector<std::string> events;
  void add(std::string text) { events.push_back(std::move(text)); }
};

}  // namespace loop_test
