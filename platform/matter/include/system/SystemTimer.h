// The system layer's timers: a sorted list of nodes and a fixed pool of them.
#pragma once

#include <stddef.h>

#include "system/SystemLayer.h"

namespace chip {
namespace System {

class TimerList {
 public:
  class Node {
   public:
    Node() = default;
    Node(Layer* layer, Clock::Timestamp awakenTime, TimerCompleteCallback callback, void* appState)
        : mLayer(layer), mAwakenTime(awakenTime), mCallback(callback), mAppState(appState) {}
    Clock::Timestamp AwakenTime() const { return mAwakenTime; }
    Layer* GetLayer() const { return mLayer; }
    TimerCompleteCallback GetCallback() const { return mCallback; }
    void* GetAppState() const { return mAppState; }
    bool IsFor(TimerCompleteCallback callback, void* appState) const {
      return mCallback == callback && mAppState == appState;
    }
    void Invoke() const { mCallback(mLayer, mAppState); }

   private:
    friend class TimerList;
    Layer* mLayer = nullptr;
    Clock::Timestamp mAwakenTime{0};
    TimerCompleteCallback mCallback = nullptr;
    void* mAppState = nullptr;
    Node* mNextTimer = nullptr;
  };

  // Inserts in awaken-time order (after equal times); returns the earliest node.
  Node* Add(Node* add);
  // Takes `remove` out of the list (when it is there); returns the earliest node.
  Node* Remove(Node* remove);
  // Takes the pair's node out; nullptr when it has none.
  Node* Remove(TimerCompleteCallback callback, void* appState);
  Node* PopEarliest();
  // The earliest node when its awaken time lies before `t`, taken off the list.
  Node* PopIfEarlier(Clock::Timestamp t);
  Node* Earliest() const { return mEarliestTimer; }
  bool Empty() const { return mEarliestTimer == nullptr; }
  // The pair's time left from now, 0 when it has no timer or is due.
  Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* appState) const;

 private:
  Node* mEarliestTimer = nullptr;
};

// A fixed pool of timer nodes.
template <class T = TimerList::Node, size_t kCount = 32>
class TimerPool {
 public:
  static constexpr size_t kSize = kCount;

  ~TimerPool() = default;
  T* Create(Layer& layer, Clock::Timestamp awakenTime, TimerCompleteCallback callback, void* appState) {
    for (size_t i = 0; i < kCount; ++i) {
      if (!mUsed[i]) {
        mUsed[i] = true;
        ++mAllocated;
        return new (&mNodes[i]) T(&layer, awakenTime, callback, appState);
      }
    }
    return nullptr;
  }
  void Release(T* node) {
    for (size_t i = 0; i < kCount; ++i) {
      if (&mNodes[i] == node && mUsed[i]) {
        mUsed[i] = false;
        --mAllocated;
        return;
      }
    }
  }
  // Frees the node, then calls its callback.
  void Invoke(T* node) {
    const T copy = *node;
    Release(node);
    copy.Invoke();
  }
  size_t Allocated() const { return mAllocated; }

 private:
  T mNodes[kCount];
  bool mUsed[kCount] = {};
  size_t mAllocated = 0;
};

}  // namespace System
}  // namespace chip
