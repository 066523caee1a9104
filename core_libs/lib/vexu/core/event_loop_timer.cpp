// Timers of an event loop: queued requests, the sorted list of active timers
// and the expiry handled once per loop pass.
#include "vexu/core/event_loop_timer.h"

#include <cstddef>

#include "vexu/core/check.h"
#include "vexu/core/event_loop_private.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"

namespace {

VexuEventLoopTimer* timer_of_list(VexuListLinks* links) {
  return reinterpret_cast<VexuEventLoopTimer*>(reinterpret_cast<char*>(links) - offsetof(VexuEventLoopTimer, list));
}

VexuEventLoopTimer* timer_of_queue(VexuListLinks* links) {
  return reinterpret_cast<VexuEventLoopTimer*>(reinterpret_cast<char*>(links) - offsetof(VexuEventLoopTimer, queue));
}

// Ticks left in the current period; unsigned arithmetic keeps this right
// across the wrap of the tick counter.
uint32_t remaining(const VexuEventLoopTimer* timer, uint32_t now) {
  const uint32_t elapsed = now - timer->start_time;
  return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

// Inserts an active timer into the list, which stays sorted by remaining
// time; a timer due at the same moment as others goes after them.
void schedule(VexuEventLoop* loop, VexuEventLoopTimer* timer) {
  const uint32_t now = vexu_get_tick();
  const uint32_t left = remaining(timer, now);
  VexuCriticalSection section;
  VexuListLinks* position = loop->timer_list.prev;
  while (position != &loop->timer_list && remaining(timer_of_list(position), now) > left) {
    position = position->prev;
  }
  vexu_list::insert_after(position, &timer->list);
}

void queue_request(VexuEventLoopTimer* timer, VexuEventLoopTimerRequest request) {
  VexuEventLoop* loop = timer->owner;
  if (timer->request != VexuEventLoopTimerRequestNone) {
    // The timer may be released once its free is applied: nothing may follow.
    vexu_check(timer->request != VexuEventLoopTimerRequestFree);
    vexu_list::remove(&timer->queue);
  }
  timer->request = request;
  vexu_list::push_back(&loop->timer_queue, &timer->queue);
  vexu_event_loop_notify(loop, VexuEventLoopFlagTimer);
}

void check_timer(const VexuEventLoopTimer* timer) {
  vexu_check(timer != NULL);
  vexu_event_loop_check_owner(timer->owner);
}

}  // namespace

VexuEventLoopTimer* vexu_event_loop_timer_alloc(VexuEventLoop* instance, VexuEventLoopTimerCallback callback,
                                                VexuEventLoopTimerType type, void* context) {
  vexu_check(instance != NULL);
  vexu_check(callback != NULL);
  vexu_check(type == VexuEventLoopTimerTypeOnce || type == VexuEventLoopTimerTypePeriodic);
  vexu_event_loop_check_owner(instance);
  auto* timer = static_cast<VexuEventLoopTimer*>(pvPortMalloc(sizeof(VexuEventLoopTimer)));
  timer->owner = instance;
  timer->callback = callback;
  timer->context = context;
  timer->periodic = type == VexuEventLoopTimerTypePeriodic;
  timer->request = VexuEventLoopTimerRequestNone;
  timer->active = false;
  instance->timer_count++;
  return timer;
}

void vexu_event_loop_timer_start(VexuEventLoopTimer* timer, uint32_t interval) {
  check_timer(timer);
  // A periodic timer advances by whole intervals: it needs at least one tick.
  vexu_check(!timer->periodic || interval != 0);
  timer->next_interval = interval;
  queue_request(timer, VexuEventLoopTimerRequestStart);
}

void vexu_event_loop_timer_stop(VexuEventLoopTimer* timer) {
  check_timer(timer);
  queue_request(timer, VexuEventLoopTimerRequestStop);
}

void vexu_event_loop_timer_free(VexuEventLoopTimer* timer) {
  check_timer(timer);
  queue_request(timer, VexuEventLoopTimerRequestFree);
}

bool vexu_event_loop_timer_is_running(VexuEventLoopTimer* timer) {
  vexu_check(timer != NULL);
  return timer->active;
}

uint32_t vexu_event_loop_timer_wait_time(VexuEventLoop* instance) {
  if (vexu_list::empty(&instance->timer_list)) {
    return 0xFFFFFFFFu;
  }
  const uint32_t left = remaining(timer_of_list(instance->timer_list.next), vexu_get_tick());
  // The kernel reads 0xFFFFFFFF as "for ever": a timer is always due some time.
  return left < 0xFFFFFFFEu ? left : 0xFFFFFFFEu;
}

void vexu_event_loop_timer_apply_requests(VexuEventLoop* instance) {
  while (VexuListLinks* links = vexu_list::pop_front(&instance->timer_queue)) {
    VexuEventLoopTimer* timer = timer_of_queue(links);
    if (vexu_list::linked(&timer->list)) {
      vexu_list::remove(&timer->list);
    }
    switch (timer->request) {
      case VexuEventLoopTimerRequestStart:
        timer->active = true;
        timer->interval = timer->next_interval;
        timer->start_time = vexu_get_tick();
        timer->request = VexuEventLoopTimerRequestNone;
        schedule(instance, timer);
        break;
      case VexuEventLoopTimerRequestStop:
        timer->active = false;
        timer->request = VexuEventLoopTimerRequestNone;
        break;
      case VexuEventLoopTimerRequestFree:
        instance->timer_count--;
        vPortFree(timer);
        break;
      default: vexu_crash(NULL);
    }
  }
}

bool vexu_event_loop_timer_handle_expiry(VexuEventLoop* instance) {
  if (vexu_list::empty(&instance->timer_list)) {
    return false;
  }
  VexuEventLoopTimer* timer = timer_of_list(instance->timer_list.next);
  const uint32_t now = vexu_get_tick();
  if (now - timer->start_time < timer->interval) {
    return false;
  }
  // A queued stop or free wins over an expiry; it is applied on a following pass.
  if (timer->request == VexuEventLoopTimerRequestStop || timer->request == VexuEventLoopTimerRequestFree) {
    return false;
  }
  vexu_list::remove(&timer->list);
  if (timer->periodic) {
    // Stay on the grid of the start; periods missed while the loop was busy
    // are skipped, not repeated.
    timer->start_time += timer->interval * ((now - timer->start_time) / timer->interval);
    schedule(instance, timer);
  } else {
    timer->active = false;
  }
  // stack: calls @event-loop-timer
  timer->callback(timer->context);
  return true;
}
