// Queues, semaphores and mutexes.
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel_internal.h"
#include "queue.h"
#include "semphr.h"

namespace kernel {
namespace {

// Keeps fixed-size items in a ring over the caller's storage, and serves semaphores and mutexes
// with the same structure by setting `item_size` to 0, so that only the count `waiting` matters.
// The blocking calls loop: they act if they can, otherwise they join `senders` or `receivers` and
// look again once they run, since another task may have been quicker. A success wakes at most one
// waiter. The FromISR forms do not block and report a wake through `woken`. Deleting clears the
// magic, after which q_of asserts on the handle.
constexpr uint32_t kQueueMagic = 0x51E0E0E1u;

struct Queue {
  uint32_t magic;
  uint8_t type;
  uint8_t* storage;
  UBaseType_t length;
  UBaseType_t item_size;
  // Items stored, or the count of a semaphore; for a mutex 1 means free and 0 means held.
  UBaseType_t waiting;
  UBaseType_t head;  // next item to read
  UBaseType_t tail;  // next slot to write
  // Set only for mutexes; nullptr while free, and also when one is taken before any task exists.
  TCB* holder;
  UBaseType_t recursive_count;
  List senders;
  List receivers;
};
static_assert(sizeof(Queue) <= sizeof(StaticQueue_t), "StaticQueue_t too small for the queue");

Queue* q_of(QueueHandle_t handle) {
  auto* q = reinterpret_cast<Queue*>(handle);
  configASSERT(q != nullptr && q->magic == kQueueMagic);
  return q;
}

bool is_mutex(const Queue* q) { return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX; }

// Copies an item in; returns true when a mutex give asks for a context switch.
// A copy in gives the queue, a copy out takes it.
bool copy_in(Queue* q, const void* item, BaseType_t position) {
  portRACE_GIVE(q);
  UnseenCopies unseen;
  bool switch_needed = false;
  if (q->item_size == 0) {
    if (is_mutex(q)) {
      // Must run while `holder` still names the giver, whose inherited priority it may drop.
      switch_needed = priority_disinherit(q->holder);
      q->holder = nullptr;
    }
  } else if (position == queueSEND_TO_FRONT) {
    // Steps the read position back with wrap: at length 4, head 0 becomes (0 + 4 - 1) % 4 = 3.
    // Adding the length first keeps the unsigned value from going below 0.
    q->head = (q->head + q->length - 1) % q->length;
    memcpy(q->storage + q->head * q->item_size, item, q->item_size);
  } else if (position == queueOVERWRITE && q->waiting > 0) {
    // Overwrite replaces the item of a one-item queue.
    UBaseType_t last = (q->tail + q->length - 1) % q->length;
    memcpy(q->storage + last * q->item_size, item, q->item_size);
    // Leaves before the increment, as a replaced item does not raise the count.
    return false;
  } else {
    memcpy(q->storage + q->tail * q->item_size, item, q->item_size);
    q->tail = (q->tail + 1) % q->length;
  }
  ++q->waiting;
  return switch_needed;
}

// A peek leaves both head and count alone, so the next receive gets the same item. For semaphores
// and mutexes nothing is copied and only the count falls.
void copy_out(Queue* q, void* buffer, bool peek) {
  portRACE_TAKE(q);
  UnseenCopies unseen;
  if (q->item_size != 0 && buffer) memcpy(buffer, q->storage + q->head * q->item_size, q->item_size);
  if (!peek) {
    if (q->item_size != 0) q->head = (q->head + 1) % q->length;
    --q->waiting;
  }
}

UBaseType_t highest_waiting_priority(Queue* q) {
  if (list_empty(&q->receivers)) return tskIDLE_PRIORITY;
  // The event list is sorted by configMAX_PRIORITIES minus the priority, so its head is the most
  // urgent waiter and the same subtraction gives the priority back.
  return configMAX_PRIORITIES - list_head(&q->receivers)->value;
}

void reset(Queue* q) {
  q->waiting = 0;
  q->head = 0;
  q->tail = 0;
}

// Shared by queue receive and semaphore or mutex take. Each pass tests the count afresh, because
// being woken does not reserve the item: a task that runs earlier can take it, and this one then
// waits again for the ticks left.
BaseType_t receive(QueueHandle_t handle, void* buffer, TickType_t wait, bool peek, bool semaphore) {
  enter();
  Queue* q = q_of(handle);
  configASSERT(semaphore || buffer != nullptr || q->item_size == 0);
  configASSERT(!(scheduler_suspended() && wait != 0));
  TimeOut_t timeout;
  bool timeout_set = false;
  bool inherited = false;
  for (;;) {
    if (q->waiting > 0) {
      copy_out(q, buffer, peek);
      if (!peek) {
        if (is_mutex(q)) {
          // Recorded before any yield, so that a task which then finds the mutex taken can lend
          // its priority to the right holder.
          q->holder = current_tcb;
          increment_mutex_held_count();
        }
        // The slot just freed can let one blocked sender go on.
        if (remove_from_event_list(&q->senders)) yield();
      } else if (remove_from_event_list(&q->receivers)) {
        // The peeked item is still there, so another receiver can be served too.
        yield();
      }
      return pdPASS;
    }
    if (wait == 0) {
      // This task gives up, so the priority it lent must be reconsidered: the holder keeps only
      // what the remaining waiters justify.
      if (inherited) priority_disinherit_after_timeout(q->holder, highest_waiting_priority(q));
      return errQUEUE_EMPTY;
    }
    if (!timeout_set) {
      // Started once per call; later passes make xTaskCheckForTimeOut reduce `wait` by the time
      // gone, so repeated wakes do not lengthen the total wait.
      vTaskSetTimeOutState(&timeout);
      timeout_set = true;
    } else if (xTaskCheckForTimeOut(&timeout, &wait)) {
      if (inherited) priority_disinherit_after_timeout(q->holder, highest_waiting_priority(q));
      return errQUEUE_EMPTY;
    }
    // priority_inherit stands first in the expression so that it runs on each pass, even when an
    // earlier one already lent priority; `inherited` remembers that any of them did.
    if (is_mutex(q) && q->holder != nullptr) inherited = priority_inherit(q->holder) || inherited;
    place_on_event_list(&q->receivers, wait);
  }
}

}  // namespace
}  // namespace kernel

using namespace kernel;

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* buffer, uint8_t type) {
  enter();
  configASSERT(length > 0);
  configASSERT(buffer != nullptr);
  // Storage is required exactly when items have a size; semaphores and mutexes pass nullptr.
  configASSERT((storage != nullptr) == (item_size != 0));
  auto* q = new (buffer) Queue();
  q->magic = kQueueMagic;
  q->type = type;
  q->storage = storage;
  q->length = length;
  q->item_size = item_size;
  q->holder = nullptr;
  q->recursive_count = 0;
  list_init(&q->senders);
  list_init(&q->receivers);
  reset(q);
  return reinterpret_cast<QueueHandle_t>(q);
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* buffer) {
  QueueHandle_t h = xQueueGenericCreateStatic(1, 0, nullptr, buffer, type);
  // A new mutex is available: one "item" is waiting.
  q_of(h)->waiting = 1;
  return h;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max, UBaseType_t initial, StaticQueue_t* buffer) {
  configASSERT(max != 0 && initial <= max);
  QueueHandle_t h = xQueueGenericCreateStatic(max, 0, nullptr, buffer, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
  q_of(h)->waiting = initial;
  return h;
}

void vQueueDelete(QueueHandle_t handle) {
  enter();
  Queue* q = q_of(handle);
  // Waiters hold links into the queue's lists, so none may remain when its memory is given up.
  configASSERT(list_empty(&q->senders) && list_empty(&q->receivers));
  q->magic = 0;
}

BaseType_t xQueueGenericReset(QueueHandle_t handle, BaseType_t new_queue) {
  enter();
  Queue* q = q_of(handle);
  reset(q);
  if (!new_queue) {
    // The queue is now empty, so one blocked sender can go on, while receivers still have nothing
    // to take and stay listed.
    if (remove_from_event_list(&q->senders)) yield();
  } else {
    list_init(&q->senders);
    list_init(&q->receivers);
  }
  return pdPASS;
}

BaseType_t xQueueGenericSend(QueueHandle_t handle, const void* item, TickType_t wait, BaseType_t position) {
  enter();
  Queue* q = q_of(handle);
  configASSERT(item != nullptr || q->item_size == 0);
  configASSERT(position != queueOVERWRITE || q->length == 1);
  configASSERT(!(scheduler_suspended() && wait != 0));
  TimeOut_t timeout;
  bool timeout_set = false;
  for (;;) {
    // An overwrite goes ahead on a full queue and so never blocks; the assertion above limits it
    // to length 1.
    if (q->waiting < q->length || position == queueOVERWRITE) {
      bool switch_needed = copy_in(q, item, position);
      if (remove_from_event_list(&q->receivers)) switch_needed = true;
      if (switch_needed) yield();
      return pdPASS;
    }
    if (wait == 0) return errQUEUE_FULL;
    if (!timeout_set) {
      vTaskSetTimeOutState(&timeout);
      timeout_set = true;
    } else if (xTaskCheckForTimeOut(&timeout, &wait)) {
      return errQUEUE_FULL;
    }
    place_on_event_list(&q->senders, wait);
  }
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t handle, const void* item, BaseType_t* woken, BaseType_t position) {
  enter();
  Queue* q = q_of(handle);
  configASSERT(item != nullptr || q->item_size == 0);
  configASSERT(position != queueOVERWRITE || q->length == 1);
  if (q->waiting < q->length || position == queueOVERWRITE) {
    copy_in(q, item, position);
    // The removal stands first so that a receiver is woken even if the caller passes no `woken`.
    // The flag is only ever set, so one variable can serve several calls.
    if (remove_from_event_list(&q->receivers) && woken) *woken = pdTRUE;
    return pdPASS;
  }
  return errQUEUE_FULL;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t handle, BaseType_t* woken) {
  Queue* q = q_of(handle);
  configASSERT(q->item_size == 0);
  // A mutex has a holder task; giving it from an interrupt makes no sense.
  configASSERT(!(is_mutex(q) && q->holder != nullptr));
  return xQueueGenericSendFromISR(handle, nullptr, woken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t handle, void* buffer, TickType_t wait) {
  return receive(handle, buffer, wait, false, false);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t handle, TickType_t wait) {
  configASSERT(q_of(handle)->item_size == 0);
  return receive(handle, nullptr, wait, false, true);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t handle, void* buffer, BaseType_t* woken) {
  enter();
  Queue* q = q_of(handle);
  if (q->waiting == 0) return pdFAIL;
  copy_out(q, buffer, false);
  if (remove_from_event_list(&q->senders) && woken) *woken = pdTRUE;
  return pdPASS;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t handle, TickType_t wait) {
  enter();
  Queue* q = q_of(handle);
  configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
  // Before any task exists the current task is NULL, as is the holder of a
  // mutex taken then: it still nests and gives back.
  if (q->holder == current_tcb) {
    // Nesting leaves the underlying mutex alone: three takes by one task lower `waiting` once and
    // bring this count to 3.
    ++q->recursive_count;
    return pdPASS;
  }
  BaseType_t r = xQueueSemaphoreTake(handle, wait);
  if (r == pdPASS) ++q->recursive_count;
  return r;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t handle) {
  enter();
  Queue* q = q_of(handle);
  configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
  if (q->holder != current_tcb) return pdFAIL;
  // Only the give that matches the first take releases the mutex. It cannot block, as a held mutex
  // has its one slot empty.
  if (--q->recursive_count == 0) xQueueGenericSend(handle, nullptr, 0, queueSEND_TO_BACK);
  return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(const QueueHandle_t handle) {
  enter();
  return q_of(handle)->waiting;
}

UBaseType_t uxQueueMessagesWaitingFromISR(const QueueHandle_t handle) { return q_of(handle)->waiting; }

UBaseType_t uxQueueSpacesAvailable(const QueueHandle_t handle) {
  Queue* q = q_of(handle);
  return q->length - q->waiting;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t handle) {
  Queue* q = q_of(handle);
  return is_mutex(q) ? reinterpret_cast<TaskHandle_t>(q->holder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t handle) { return xQueueGetMutexHolder(handle); }

uint8_t ucQueueGetQueueType(QueueHandle_t handle) { return q_of(handle)->type; }

}  // extern "C"
