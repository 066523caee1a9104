// Records of the event loop and its timers, shared by the loop's two source
// files only. Nothing outside the event loop includes this header.
#pragma once

#include <cstddef>
#include <map>

#include "vexu/core/event_loop.h"
#include "vexu/core/memmgr.h"

// Links of an intrusive, circular, doubly linked list. The list's head is a
// links record of its own, so a node is on a list exactly when its links are
// non-NULL, and taking it off sets both to NULL.
struct VexuListLinks {
  VexuListLinks* next;
  VexuListLinks* prev;
};

namespace vexu_list {

inline void init(VexuListLinks* head) { head->next = head->prev = head; }
inline bool empty(const VexuListLinks* head) { return head->next == head; }
inline bool linked(const VexuListLinks* node) { return node->next != nullptr || node->prev != nullptr; }

inline void insert_after(VexuListLinks* position, VexuListLinks* node) {
  node->prev = position;
  node->next = position->next;
  position->next->prev = node;
  position->next = node;
}

inline void push_back(VexuListLinks* head, VexuListLinks* node) { insert_after(head->prev, node); }

inline void remove(VexuListLinks* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = nullptr;
  node->prev = nullptr;
}

// The first node, taken off the list; NULL when the list is empty.
inline VexuListLinks* pop_front(VexuListLinks* head) {
  if (empty(head)) {
    return nullptr;
  }
  VexuListLinks* node = head->next;
  remove(node);
  return node;
}

}  // namespace vexu_list

// One subscription of a loop to one direction of an object.
struct VexuEventLoopItem {
  VexuEventLoop* owner;  // NULL: release the item when its dispatch ends
  VexuEventLoopEvent event;
  VexuEventLoopObject* object;
  const VexuEventLoopContract* contract;
  VexuEventLoopEventCallback callback;
  void* callback_context;
  VexuListLinks waiting;  // place on the loop's waiting list
};

struct VexuEventLoopTimer {
  VexuEventLoop* owner;
  VexuEventLoopTimerCallback callback;
  void* context;
  uint32_t interval;       // ticks of the current run
  uint32_t start_time;     // tick count at the start of the current period
  uint32_t next_interval;  // given by the last start request
  VexuListLinks list;      // place in the loop's timer_list while active
  VexuListLinks queue;     // place in the loop's timer_queue while a request is queued
  VexuEventLoopTimerRequest request;
  volatile bool active;
  bool periodic;
};

struct VexuEventLoopPendingQueueItem {
  VexuEventLoopPendingQueueItem* next;
  VexuEventLoopPendingCallback callback;
  void* context;
};

struct VexuEventLoopTick {
  uint32_t interval;
  uint32_t prev_time;
  VexuEventLoopTickCallback callback;
  void* callback_context;
};

struct VexuEventLoopCustom {
  volatile uint32_t events;
  VexuEventLoopCustomCallback callback;
  void* context;
};

using VexuEventLoopTree = std::map<const void*, VexuEventLoopItem*, std::less<const void*>,
                                   VexuHeapAllocator<std::pair<const void* const, VexuEventLoopItem*>>>;

struct VexuEventLoop {
  VexuThreadId thread_id;
  volatile VexuEventLoopState state;
  VexuEventLoopItem* volatile current_item;
  VexuEventLoopTree tree;      // object -> its subscription
  VexuListLinks waiting_list;  // items that signalled readiness, oldest first
  VexuListLinks timer_list;    // active timers, first due first
  VexuListLinks timer_queue;   // timers with a queued request, oldest first
  uint32_t timer_count;        // timers allocated and not yet released
  VexuEventLoopPendingQueueItem* pending_head;
  VexuEventLoopPendingQueueItem* pending_tail;
  VexuEventLoopTick tick;
  VexuEventLoopCustom custom;
};

// Sets `flag` in slot 2 of the owner task (interrupt variant in an interrupt
// or with interrupts masked).
void vexu_event_loop_notify(VexuEventLoop* instance, uint32_t flag);
// Crashes unless the caller is the owner thread (and not an interrupt).
void vexu_event_loop_check_owner(const VexuEventLoop* instance);

// Timer side of a loop pass.
// Ticks until the first timer is due; 0xFFFFFFFF without an active timer.
uint32_t vexu_event_loop_timer_wait_time(VexuEventLoop* instance);
// Applies every queued timer request.
void vexu_event_loop_timer_apply_requests(VexuEventLoop* instance);
// Fires at most one expired timer; true when one fired.
bool vexu_event_loop_timer_handle_expiry(VexuEventLoop* instance);
