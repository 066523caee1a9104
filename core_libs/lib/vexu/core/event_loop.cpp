// The event loop: subscriptions, readiness signals, pending callbacks, custom
// events and the pass that dispatches them on the owner thread.
#include "vexu/core/event_loop.h"

#include <cstddef>
#include <new>

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "task.h"
#include "vexu/core/check.h"
#include "vexu/core/event_loop_private.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/stream_buffer.h"
#include "vexu/core/thread.h"

namespace {

// Notification slot of the owner task that wakes the loop (slot 1 carries the
// thread flags).
constexpr UBaseType_t kNotifySlot = 2;
constexpr uint32_t kAllFlags = VexuEventLoopFlagEvent | VexuEventLoopFlagStop | VexuEventLoopFlagTimer |
                               VexuEventLoopFlagPending | VexuEventLoopFlagCustom;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
constexpr const char* kLogTag = "VexuEventLoop";

TaskHandle_t task_of(const VexuEventLoop* instance) { return static_cast<TaskHandle_t>(instance->thread_id); }

VexuEventLoopItem* item_of(VexuListLinks* links) {
  return reinterpret_cast<VexuEventLoopItem*>(reinterpret_cast<char*>(links) - offsetof(VexuEventLoopItem, waiting));
}

VexuEventLoopEvent direction_of(const VexuEventLoopItem* item) {
  return static_cast<VexuEventLoopEvent>(item->event & VexuEventLoopEventMask);
}

// The link slot that follows `direction` of an object.
VexuEventLoopItem** link_slot(VexuEventLoopLink* link, VexuEventLoopEvent direction) {
  switch (direction) {
    case VexuEventLoopEventIn: return &link->item_in;
    case VexuEventLoopEventOut: return &link->item_out;
    default: vexu_crash(NULL);
  }
}

// stack: calls @event-loop-contract
bool is_ready(const VexuEventLoopItem* item) { return item->contract->get_level(item->object, direction_of(item)); }

// Takes an item whose entry has already left `tree` off its object and the
// waiting list. Runs in a critical section. Returns the item when it can be
// released now, NULL when it is being dispatched (the dispatch releases it).
VexuEventLoopItem* detach_item(VexuEventLoop* instance, VexuEventLoopItem* item) {
  vexu_check(item->owner == instance);
  // stack: calls @event-loop-contract
  VexuEventLoopLink* link = item->contract->get_link(item->object);
  vexu_assert(link != NULL);
  VexuEventLoopItem** slot = link_slot(link, direction_of(item));
  vexu_check(*slot == item);
  *slot = nullptr;
  if (vexu_list::linked(&item->waiting)) {
    vexu_list::remove(&item->waiting);
  }
  if (item == instance->current_item) {
    item->owner = nullptr;
    return nullptr;
  }
  return item;
}

VexuEventLoopProcessStatus dispatch(VexuEventLoop* instance, VexuEventLoopItem* item) {
  const bool edge = (item->event & VexuEventLoopEventFlagEdge) != 0;
  const bool once = (item->event & VexuEventLoopEventFlagOnce) != 0;
  // A level item whose object is no longer ready waits for the next signal.
  // This check comes before a one-shot subscription is ended, so that a
  // one-shot item signalled but drained meanwhile keeps its single callback.
  if (!edge && !is_ready(item)) {
    return VexuEventLoopProcessStatusComplete;
  }
  instance->current_item = item;
  if (once) {
    VexuCriticalSection section;
    // By position: erasing by key clears the whole tree when it is the last
    // entry, a recursion as deep as the tree on the loop's stack.
    auto found = instance->tree.find(item->object);
    if (found != instance->tree.end()) {
      instance->tree.erase(found);
    }
    (void)detach_item(instance, item);
  }
  // stack: calls @event-loop
  item->callback(item->object, item->callback_context);
  VexuEventLoopProcessStatus status = VexuEventLoopProcessStatusComplete;
  // A subscription removed by its own callback is not asked again.
  if (!edge && item->owner != nullptr && is_ready(item)) {
    status = VexuEventLoopProcessStatusIncomplete;
  }
  instance->current_item = nullptr;
  if (item->owner == nullptr) {
    status = VexuEventLoopProcessStatusFreeLater;
  }
  return status;
}

// Event flag: one waiting item per pass, taken from the front and queued again
// at the end while it stays ready, so ready objects are served in rotation.
void process_waiting_item(VexuEventLoop* instance) {
  VexuListLinks* links;
  {
    VexuCriticalSection section;
    links = vexu_list::pop_front(&instance->waiting_list);
  }
  if (links != nullptr) {
    VexuEventLoopItem* item = item_of(links);
    switch (dispatch(instance, item)) {
      case VexuEventLoopProcessStatusComplete: break;
      case VexuEventLoopProcessStatusIncomplete: vexu_event_loop_item_notify(item); break;
      case VexuEventLoopProcessStatusFreeLater: vPortFree(item); break;
      default: vexu_crash(NULL);
    }
  }
  VexuCriticalSection section;
  if (!vexu_list::empty(&instance->waiting_list)) {
    vexu_event_loop_notify(instance, VexuEventLoopFlagEvent);
  }
}

// Pending flag: every queued call, including those queued by these calls.
void process_pending(VexuEventLoop* instance) {
  while (instance->pending_head != nullptr) {
    VexuEventLoopPendingQueueItem* entry = instance->pending_head;
    instance->pending_head = entry->next;
    if (instance->pending_head == nullptr) {
      instance->pending_tail = nullptr;
    }
    // stack: calls @event-loop-pending
    entry->callback(entry->context);
    vPortFree(entry);
  }
}

// Custom flag: every bit collected so far, in one call.
void process_custom(VexuEventLoop* instance) {
  if (instance->custom.callback == nullptr) {
    return;
  }
  uint32_t events;
  {
    VexuCriticalSection section;
    events = instance->custom.events;
    instance->custom.events = 0;
  }
  // stack: calls @event-loop-custom
  instance->custom.callback(events, instance->custom.context);
}

uint32_t tick_wait_time(const VexuEventLoop* instance) {
  if (instance->tick.callback == nullptr) {
    return kWaitForever;
  }
  const uint32_t elapsed = vexu_get_tick() - instance->tick.prev_time;
  return elapsed >= instance->tick.interval ? 0 : instance->tick.interval - elapsed;
}

void process_tick(VexuEventLoop* instance) {
  VexuEventLoopTick& tick = instance->tick;
  if (tick.callback != nullptr && vexu_get_tick() - tick.prev_time >= tick.interval) {
    tick.prev_time += tick.interval;
    // stack: calls @event-loop-tick
    tick.callback(tick.callback_context);
  }
}

// A loop that is run again after a stop finds the work that stop left queued:
// raise the flags of that work so that it does not wait for an unrelated wake-up.
void raise_flags_of_queued_work(VexuEventLoop* instance) {
  uint32_t flags = 0;
  {
    VexuCriticalSection section;
    if (!vexu_list::empty(&instance->waiting_list)) {
      flags |= VexuEventLoopFlagEvent;
    }
    if (instance->custom.callback != nullptr && instance->custom.events != 0) {
      flags |= VexuEventLoopFlagCustom;
    }
  }
  if (!vexu_list::empty(&instance->timer_queue)) {
    flags |= VexuEventLoopFlagTimer;
  }
  if (instance->pending_head != nullptr) {
    flags |= VexuEventLoopFlagPending;
  }
  if (flags != 0) {
    vexu_event_loop_notify(instance, flags);
  }
}

VexuEventLoopItem* find_item(VexuEventLoop* instance, const void* object) {
  auto found = instance->tree.find(object);
  return found == instance->tree.end() ? nullptr : found->second;
}

}  // namespace

void vexu_event_loop_notify(VexuEventLoop* instance, uint32_t flag) {
  if (vexu_kernel_is_irq_or_masked()) {
    BaseType_t woken = pdFALSE;
    xTaskNotifyIndexedFromISR(task_of(instance), kNotifySlot, flag, eSetBits, &woken);
    portYIELD_FROM_ISR(woken);
  } else {
    xTaskNotifyIndexed(task_of(instance), kNotifySlot, flag, eSetBits);
  }
}

void vexu_event_loop_check_owner(const VexuEventLoop* instance) {
  // An interrupt runs on the interrupted task's handle: it is never the owner.
  vexu_check(__get_IPSR() == 0);
  vexu_check(instance->thread_id == vexu_thread_get_current_id());
}

void vexu_event_loop_item_notify(VexuEventLoopItem* item) {
  vexu_assert(item != NULL);
  VexuEventLoop* instance;
  {
    VexuCriticalSection section;
    instance = item->owner;
    vexu_assert(instance != NULL);
    if (!vexu_list::linked(&item->waiting)) {
      vexu_list::push_back(&instance->waiting_list, &item->waiting);
    }
  }
  vexu_event_loop_notify(instance, VexuEventLoopFlagEvent);
}

VexuEventLoop* vexu_event_loop_alloc(void) {
  vexu_check(!vexu_kernel_is_irq_or_masked());
  VexuThread* thread = vexu_thread_get_current();
  // Crashes for a plain kernel task: a loop belongs to a VexuThread.
  VexuThreadId thread_id = vexu_thread_get_id(thread);

  auto* instance = new (pvPortMalloc(sizeof(VexuEventLoop))) VexuEventLoop();
  instance->thread_id = thread_id;
  instance->state = VexuEventLoopStateStopped;
  vexu_list::init(&instance->waiting_list);
  vexu_list::init(&instance->timer_list);
  vexu_list::init(&instance->timer_queue);

  // Whatever an earlier user of slot 2 left there must not wake this loop.
  xTaskNotifyStateClearIndexed(task_of(instance), kNotifySlot);
  ulTaskNotifyValueClearIndexed(task_of(instance), kNotifySlot, 0xFFFFFFFFu);

  if (vexu_thread_get_signal_callback(thread) == nullptr) {
    vexu_thread_set_signal_callback(thread, vexu_event_loop_signal_callback, instance);
  }
  return instance;
}

void vexu_event_loop_run(VexuEventLoop* instance) {
  vexu_check(instance != NULL);
  vexu_event_loop_check_owner(instance);
  if (instance->tick.callback != nullptr) {
    instance->tick.prev_time = vexu_get_tick();
  }
  instance->state = VexuEventLoopStateRunning;
  raise_flags_of_queued_work(instance);

  for (;;) {
    const uint32_t timer_wait = vexu_event_loop_timer_wait_time(instance);
    const uint32_t tick_wait = tick_wait_time(instance);
    const uint32_t wait = timer_wait < tick_wait ? timer_wait : tick_wait;

    uint32_t flags = 0;
    if (xTaskNotifyWaitIndexed(kNotifySlot, 0, kAllFlags, &flags, wait) == pdTRUE) {
      if ((flags & VexuEventLoopFlagStop) != 0) {
        // The rest of this wake-up's work stays queued.
        instance->state = VexuEventLoopStateStopped;
        return;
      }
      if ((flags & VexuEventLoopFlagEvent) != 0) {
        process_waiting_item(instance);
      }
      if ((flags & VexuEventLoopFlagTimer) != 0) {
        vexu_event_loop_timer_apply_requests(instance);
      }
      if ((flags & VexuEventLoopFlagPending) != 0) {
        process_pending(instance);
      }
      if ((flags & VexuEventLoopFlagCustom) != 0) {
        process_custom(instance);
      }
    }
    if (!vexu_event_loop_timer_handle_expiry(instance)) {
      process_tick(instance);
    }
  }
}

void vexu_event_loop_free(VexuEventLoop* instance) {
  vexu_check(instance != NULL);
  vexu_event_loop_check_owner(instance);
  vexu_check(instance->state == VexuEventLoopStateStopped);

  VexuThread* thread = vexu_thread_get_current();
  if (vexu_thread_get_signal_callback(thread) == vexu_event_loop_signal_callback) {
    vexu_thread_set_signal_callback(thread, nullptr, nullptr);
  }

  // Timers freed just before are released here.
  vexu_event_loop_timer_apply_requests(instance);
  vexu_check(vexu_list::empty(&instance->timer_list));
  // A timer that is merely inactive would be left pointing at a freed loop.
  vexu_check(instance->timer_count == 0);
  vexu_check(vexu_list::empty(&instance->waiting_list));
  // A subscribed object would keep a link to a freed item.
  vexu_check(instance->tree.empty());

  // Calls still queued are dropped without being made.
  while (instance->pending_head != nullptr) {
    VexuEventLoopPendingQueueItem* entry = instance->pending_head;
    instance->pending_head = entry->next;
    vPortFree(entry);
  }

  uint32_t flags = 0;
  if (xTaskNotifyWaitIndexed(kNotifySlot, 0, kAllFlags, &flags, 0) == pdTRUE && (flags & kAllFlags) != 0) {
    vexu_log_print_format(VexuLogLevelDebug, kLogTag, "Some events were not processed: 0x%lx",
                          static_cast<unsigned long>(flags & kAllFlags));
  }

  instance->~VexuEventLoop();
  vPortFree(instance);
}

void vexu_event_loop_object_subscribe(VexuEventLoop* instance, VexuEventLoopObject* object,
                                      const VexuEventLoopContract* contract, VexuEventLoopEvent event,
                                      VexuEventLoopEventCallback callback, void* context) {
  vexu_check(instance != NULL);
  vexu_event_loop_check_owner(instance);
  vexu_check(object != NULL);
  vexu_check(callback != NULL);
  vexu_assert(contract != NULL);

  auto* item = static_cast<VexuEventLoopItem*>(pvPortMalloc(sizeof(VexuEventLoopItem)));
  item->owner = instance;
  item->event = event;
  item->object = object;
  item->contract = contract;
  item->callback = callback;
  item->callback_context = context;

  VexuCriticalSection section;
  vexu_check(find_item(instance, object) == nullptr);
  instance->tree.emplace(object, item);
  // stack: calls @event-loop-contract
  VexuEventLoopLink* link = contract->get_link(object);
  vexu_assert(link != NULL);
  VexuEventLoopItem** slot = link_slot(link, direction_of(item));
  vexu_check(*slot == nullptr);
  *slot = item;
  // A level subscription to an object that is ready already is served on the
  // first pass; an edge one waits for the next signal.
  if ((event & VexuEventLoopEventFlagEdge) == 0 && is_ready(item)) {
    vexu_event_loop_item_notify(item);
  }
}

void vexu_event_loop_subscribe_message_queue(VexuEventLoop* instance, VexuMessageQueue* message_queue,
                                             VexuEventLoopEvent event, VexuEventLoopEventCallback callback,
                                             void* context) {
  vexu_event_loop_object_subscribe(instance, reinterpret_cast<VexuEventLoopObject*>(message_queue),
                                   &vexu_message_queue_event_loop_contract, event, callback, context);
}

void vexu_event_loop_subscribe_stream_buffer(VexuEventLoop* instance, VexuStreamBuffer* stream_buffer,
                                             VexuEventLoopEvent event, VexuEventLoopEventCallback callback,
                                             void* context) {
  vexu_event_loop_object_subscribe(instance, reinterpret_cast<VexuEventLoopObject*>(stream_buffer),
                                   &vexu_stream_buffer_event_loop_contract, event, callback, context);
}

void vexu_event_loop_subscribe_semaphore(VexuEventLoop* instance, VexuSemaphore* semaphore, VexuEventLoopEvent event,
                                         VexuEventLoopEventCallback callback, void* context) {
  vexu_event_loop_object_subscribe(instance, reinterpret_cast<VexuEventLoopObject*>(semaphore),
                                   &vexu_semaphore_event_loop_contract, event, callback, context);
}

void vexu_event_loop_unsubscribe(VexuEventLoop* instance, void* object) {
  vexu_check(instance != NULL);
  vexu_event_loop_check_owner(instance);
  VexuEventLoopItem* release;
  {
    VexuCriticalSection section;
    auto found = instance->tree.find(object);
    vexu_check(found != instance->tree.end());
    VexuEventLoopItem* item = found->second;
    instance->tree.erase(found);
    release = detach_item(instance, item);
  }
  if (release != nullptr) {
    vPortFree(release);
  }
}

bool vexu_event_loop_is_subscribed(VexuEventLoop* instance, void* object) {
  vexu_check(instance != NULL);
  vexu_event_loop_check_owner(instance);
  VexuCriticalSection section;
  return find_item(instance, object) != nullptr;
}

void vexu_event_loop_pend_callback(VexuEventLoop* instance, VexuEventLoopPendingCallback callback, void* context) {
  vexu_check(instance != NULL);
  vexu_event_loop_check_owner(instance);
  vexu_check(callback != NULL);
  auto* entry = static_cast<VexuEventLoopPendingQueueItem*>(pvPortMalloc(sizeof(VexuEventLoopPendingQueueItem)));
  entry->callback = callback;
  entry->context = context;
  entry->next = nullptr;
  if (instance->pending_tail != nullptr) {
    instance->pending_tail->next = entry;
  } else {
    instance->pending_head = entry;
  }
  instance->pending_tail = entry;
  vexu_event_loop_notify(instance, VexuEventLoopFlagPending);
}

void vexu_event_loop_set_custom_event_callback(VexuEventLoop* instance, VexuEventLoopCustomCallback callback,
                                               void* context) {
  vexu_check(instance != NULL);
  vexu_event_loop_check_owner(instance);
  vexu_check(callback != NULL);
  uint32_t collected;
  {
    VexuCriticalSection section;
    instance->custom.callback = callback;
    instance->custom.context = context;
    collected = instance->custom.events;
  }
  if (collected != 0) {
    vexu_event_loop_notify(instance, VexuEventLoopFlagCustom);
  }
}

void vexu_event_loop_tick_set(VexuEventLoop* instance, uint32_t interval, VexuEventLoopTickCallback callback,
                              void* context) {
  vexu_check(instance != NULL);
  vexu_event_loop_check_owner(instance);
  vexu_check(callback == NULL || interval != 0);
  instance->tick.interval = interval;
  instance->tick.callback = callback;
  instance->tick.callback_context = context;
  instance->tick.prev_time = vexu_get_tick();
}

void vexu_event_loop_stop(VexuEventLoop* instance) {
  vexu_check(instance != NULL);
  vexu_event_loop_notify(instance, VexuEventLoopFlagStop);
}

void vexu_event_loop_set_custom_event(VexuEventLoop* instance, uint32_t events) {
  vexu_check(instance != NULL);
  {
    VexuCriticalSection section;
    instance->custom.events = instance->custom.events | events;
  }
  vexu_event_loop_notify(instance, VexuEventLoopFlagCustom);
}

bool vexu_event_loop_signal_callback(uint32_t signal, void* argument, void* context) {
  (void)argument;
  vexu_assert(context != NULL);
  if (signal == 0) {
    vexu_event_loop_stop(static_cast<VexuEventLoop*>(context));
    return true;
  }
  return false;
}
