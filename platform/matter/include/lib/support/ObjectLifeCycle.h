// The life-cycle state of a stack object.
#pragma once

#include <stdint.h>

namespace chip {

// Guards an object's start and stop sequence with one state value. Each setter names the state it
// must come from and returns false, leaving the state alone, when the object is elsewhere, so
// callers have to check the result. The full path runs from Uninitialized through Initialized to
// Shutdown, and Destroyed has no way out.
class ObjectLifeCycle {
 public:
  enum class State : uint8_t {
    Uninitialized = 0,
    Initializing = 1,
    Initialized = 2,
    ShuttingDown = 3,
    Shutdown = 4,
    Destroyed = 5,
  };

  bool SetInitializing() { return Transition(State::Uninitialized, State::Initializing); }
  bool SetInitialized() { return Transition(State::Initializing, State::Initialized); }
  bool SetShuttingDown() { return Transition(State::Initialized, State::ShuttingDown); }
  bool SetShutdown() { return Transition(State::ShuttingDown, State::Shutdown); }
  // Skips the shutdown states, so the object can be initialised again; after SetShutdown() only
  // Destroy() succeeds.
  bool ResetFromInitialized() { return Transition(State::Initialized, State::Uninitialized); }
  bool Destroy() {
    if (mState != State::Uninitialized && mState != State::Shutdown) return false;
    mState = State::Destroyed;
    return true;
  }
  bool IsInitialized() const { return mState == State::Initialized; }
  bool IsUninitialized() const { return mState == State::Uninitialized; }
  State GetState() const { return mState; }

 private:
  bool Transition(State from, State to) {
    if (mState != from) return false;
    mState = to;
    return true;
  }
  State mState = State::Uninitialized;
};

}  // namespace chip
