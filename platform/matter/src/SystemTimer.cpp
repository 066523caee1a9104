/*
 * Keeps timers in a linked list sorted by awaken time, so the earliest is at the head. Nodes are
 * chained through their own mNextTimer, so the list allocates nothing and a node can be in only
 * one list at a time.
 */
#include "system/SystemTimer.h"

namespace chip {
namespace System {

TimerList::Node* TimerList::Add(Node* add) {
  // Walking the links themselves spares a special case for the head. Equal times go behind
  // existing ones, keeping their order.
  Node** at = &mEarliestTimer;
  while (*at != nullptr && (*at)->mAwakenTime <= add->mAwakenTime) at = &(*at)->mNextTimer;
  add->mNextTimer = *at;
  *at = add;
  return mEarliestTimer;
}

// A node not in the list changes nothing.
TimerList::Node* TimerList::Remove(Node* remove) {
  for (Node** at = &mEarliestTimer; *at != nullptr; at = &(*at)->mNextTimer) {
    if (*at == remove) {
      *at = remove->mNextTimer;
      remove->mNextTimer = nullptr;
      break;
    }
  }
  return mEarliestTimer;
}

// Unlinks only the first match.
TimerList::Node* TimerList::Remove(TimerCompleteCallback callback, void* appState) {
  for (Node** at = &mEarliestTimer; *at != nullptr; at = &(*at)->mNextTimer) {
    if ((*at)->IsFor(callback, appState)) {
      Node* found = *at;
      *at = found->mNextTimer;
      found->mNextTimer = nullptr;
      return found;
    }
  }
  return nullptr;
}

TimerList::Node* TimerList::PopEarliest() {
  Node* first = mEarliestTimer;
  if (first != nullptr) {
    mEarliestTimer = first->mNextTimer;
    first->mNextTimer = nullptr;
  }
  return first;
}

TimerList::Node* TimerList::PopIfEarlier(Clock::Timestamp t) {
  // A timer due exactly at t stays in the list.
  if (mEarliestTimer == nullptr || mEarliestTimer->mAwakenTime >= t) return nullptr;
  return PopEarliest();
}

Clock::Timeout TimerList::GetRemainingTime(TimerCompleteCallback callback, void* appState) const {
  for (const Node* n = mEarliestTimer; n != nullptr; n = n->mNextTimer) {
    if (n->IsFor(callback, appState)) {
      const Clock::Timestamp now = SystemClock().GetMonotonicTimestamp();
      if (n->mAwakenTime <= now) return Clock::kZero;
      const uint64_t left = (n->mAwakenTime - now).count();
      // Clamped to the 32-bit range. Zero means due or not found.
      return Clock::Timeout(left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left));
    }
  }
  return Clock::kZero;
}

}  // namespace System
}  // namespace chip
