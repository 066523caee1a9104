// Tasks, the scheduler, ticks and task notifications.
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel_internal.h"
#include "timers.h"

namespace kernel {

// ---- kernel state ----

TCB* current_tcb = nullptr;

namespace {

// One list per priority, indexed by it; vTaskSwitchContext scans from high to low, so a larger
// number is more urgent.
List ready_lists[configMAX_PRIORITIES];
List delayed_a, delayed_b;
// Holds tasks whose wake tick lies before the next wrap of the tick count; overflow_delayed holds
// those that wake after it. The two pointers trade places when ticks wraps to 0.
List* delayed = &delayed_a;
List* overflow_delayed = &delayed_b;
// Links tasks through event_item, while their state_item stays on the old blocked list until
// xTaskResumeAll moves them.
List pending_ready;
// Holds suspended tasks and also tasks that block without a timeout; eTaskGetState tells them
// apart.
List suspended_list;
bool lists_ready = false;

TickType_t ticks = 0;
// Upper bound for the highest non-empty ready list. add_to_ready raises it; only
// vTaskSwitchContext lowers it, after scanning past empty lists.
UBaseType_t top_ready_priority = 0;
BaseType_t running = pdFALSE;
BaseType_t started = pdFALSE;
// Ticks that arrived while the scheduler was suspended; xTaskResumeAll replays them.
TickType_t pended_ticks = 0;
BaseType_t yield_pending = pdFALSE;
BaseType_t num_overflows = 0;
// Earliest wake tick on the delayed list, or portMAX_DELAY when that is empty. It can be too early
// after make_ready took a task off the list; xTaskIncrementTick then finds nothing due and
// corrects it.
TickType_t next_unblock = portMAX_DELAY;
UBaseType_t scheduler_suspend_count = 0;
UBaseType_t number_of_tasks = 0;
UBaseType_t task_number = 0;
TCB* idle_tcb = nullptr;
TCB* all_tasks = nullptr;
configRUN_TIME_COUNTER_TYPE switched_in_time = 0;
PortContext_t* main_context = nullptr;

void init_lists() {
  if (lists_ready) return;
  for (auto& l : ready_lists) list_init(&l);
  list_init(&delayed_a);
  list_init(&delayed_b);
  list_init(&pending_ready);
  list_init(&suspended_list);
  lists_ready = true;
}

configRUN_TIME_COUNTER_TYPE run_time_counter() { return ulPortGetRunTimeCounterValue(); }

void add_to_ready(TCB* t) {
  if (t->priority > top_ready_priority) top_ready_priority = t->priority;
  list_insert_end(&ready_lists[t->priority], &t->state_item);
}

// Makes a task ready; while the scheduler is suspended it waits on the
// pending-ready list (through its event item) until xTaskResumeAll.
void make_ready(TCB* t) {
  if (scheduler_suspend_count == 0) {
    list_remove(&t->state_item);
    add_to_ready(t);
  } else {
    list_insert_end(&pending_ready, &t->event_item);
  }
}

void reset_next_unblock() { next_unblock = list_empty(delayed) ? portMAX_DELAY : list_head(delayed)->value; }

// With can_block_indefinitely, portMAX_DELAY means no timeout and the task goes on no delayed
// list. Without it, portMAX_DELAY is an ordinary, very long delay.
void add_current_to_delayed(TickType_t wait, bool can_block_indefinitely) {
  TCB* t = current_tcb;
  list_remove(&t->state_item);
  if (wait == portMAX_DELAY && can_block_indefinitely) {
    list_insert_end(&suspended_list, &t->state_item);
    return;
  }
  TickType_t wake = ticks + wait;
  t->state_item.value = wake;
  // The unsigned sum wraps: at tick 0xFFFFFFF0 a wait of 0x20 gives wake tick 0x10, which is
  // smaller than ticks and so belongs to the round after the wrap. next_unblock stays as it is
  // there, because that list is not examined before the swap.
  if (wake < ticks) {
    list_insert_sorted(overflow_delayed, &t->state_item);
  } else {
    list_insert_sorted(delayed, &t->state_item);
    if (wake < next_unblock) next_unblock = wake;
  }
}

// Must run exactly when ticks becomes 0: the wake ticks on the overflow list are only comparable
// with ticks from then on. next_unblock has to follow the new delayed list.
void swap_delayed_lists() {
  std::swap(delayed, overflow_delayed);
  ++num_overflows;
  reset_next_unblock();
}

bool is_ready_list(const List* l) { return l >= &ready_lists[0] && l < &ready_lists[configMAX_PRIORITIES]; }

// Blocking only makes sense once the scheduler runs; then the yield below must
// switch the task out, which it cannot do while something masks PendSV.
void block_and_yield() {
  if (!running) vPortFatal("a task blocked before the scheduler started");
  if (scheduler_suspend_count != 0) vPortFatal("a task blocked while the scheduler was suspended");
  TCB* self = current_tcb;
  yield();
  // A task that was switched out and woken again is back on a ready list here. If it is still
  // current and on none, the requested switch did not happen, and going on would let a blocked
  // task run.
  if (current_tcb == self && !is_ready_list(self->state_item.container) &&
      self->state_item.container != &pending_ready) {
    vPortFatal("task \"%s\" blocked while interrupts were masked", self->name);
  }
}

// What the creator did before the task was created, and what ran before the
// scheduler started, happens before the task's first instruction.
void task_trampoline(void* arg) {
  auto* t = static_cast<TCB*>(arg);
  // Pairs with the portRACE_GIVE in xTaskCreateStatic; the next one pairs with that in
  // vTaskStartScheduler.
  portRACE_TAKE(t);
  portRACE_TAKE(&started);
  t->fn(t->param);
  configTASK_RETURN_ADDRESS();
  vPortFatal("task \"%s\" returned from its function", t->name);
}

// Walks the address of each link rather than the nodes, so removing the first task needs no
// special case. A task that is not on the list changes nothing.
void unlink_from_all(TCB* t) {
  for (TCB** p = &all_tasks; *p; p = &(*p)->all_next) {
    if (*p == t) {
      *p = t->all_next;
      return;
    }
  }
}

// Ticks during which no delayed task wakes up (UINT32_MAX: none is delayed).
uint32_t expected_idle_ticks() {
  if (scheduler_suspend_count != 0 || yield_pending || !list_empty(&pending_ready)) return 0;
  // With ticks at 100 and next_unblock at 130 the answer is 30. If only the overflow list has
  // entries, the answer is the distance to the wrap, 16 at tick 0xFFFFFFF0, because the lists must
  // be swapped there.
  if (!list_empty(delayed)) return next_unblock - ticks;
  if (!list_empty(overflow_delayed)) return static_cast<TickType_t>(0u - ticks);
  return UINT32_MAX;
}

// The simulated port's tickless idle: the core skipped `count` tick interrupts
// during which nothing could wake up.
void step_ticks(uint32_t count) { ticks += count; }

void idle_task(void*) {
  for (;;) {
    // The count includes the idle task itself, so more than one means another task of idle
    // priority wants to run.
    if (ready_lists[tskIDLE_PRIORITY].count > 1) yield();
    vPortIdleWait(expected_idle_ticks(), step_ticks);
  }
}

}  // namespace

// A null handle means the calling task. Deleted tasks still pass, since vTaskDelete leaves the
// magic in place and only sets the deleted flag.
TCB* tcb_of(TaskHandle_t handle) {
  TCB* t = handle ? reinterpret_cast<TCB*>(handle) : current_tcb;
  configASSERT(t != nullptr && t->magic == kTaskMagic);
  return t;
}

bool scheduler_running() { return running; }
bool scheduler_suspended() { return scheduler_suspend_count != 0; }
TickType_t tick_count() { return ticks; }
BaseType_t overflow_count() { return num_overflows; }

void enter() { vPortPreemptionPoint(); }

// Only requests the switch by pending PendSV. The barriers make the write take effect before the
// next instruction, so unless the exception is masked the caller is switched out here. Before the
// scheduler runs this does nothing.
void yield() {
  if (!running) return;
  hw_write32(SCB_ICSR, SCB_ICSR_PENDSVSET);
  __DSB();
  __ISB();
}

void place_on_event_list(List* list, TickType_t wait) {
  TCB* t = current_tcb;
  // Lists sort by ascending value, so the priority is inverted to put the most urgent waiter at
  // the head. With 8 priorities, priority 5 gets value 3 and goes before priority 2 with value 6.
  t->event_item.value = configMAX_PRIORITIES - t->priority;
  list_insert_sorted(list, &t->event_item);
  add_current_to_delayed(wait, true);
  block_and_yield();
}

// Waiters queue in order of arrival, whatever their priority, and the event item's value is left
// alone.
void place_on_unordered_event_list(List* list, TickType_t wait) {
  TCB* t = current_tcb;
  list_insert_end(list, &t->event_item);
  add_current_to_delayed(wait, true);
  block_and_yield();
}

bool unblock_task(TCB* t) {
  // The event item must be free before make_ready, which may need it to link the task into
  // pending_ready.
  list_remove(&t->event_item);
  make_ready(t);
  // Only a strictly more urgent task asks for a switch. yield_pending keeps the request for the
  // next tick or xTaskResumeAll, even if the caller ignores the result.
  if (current_tcb && t->priority > current_tcb->priority) {
    yield_pending = pdTRUE;
    return true;
  }
  return false;
}

// Wakes the head, which on a sorted list is the most urgent waiter. False means either that nobody
// waited or that the woken task needs no switch.
bool remove_from_event_list(List* list) {
  if (list_empty(list)) return false;
  auto* t = static_cast<TCB*>(list_head(list)->owner);
  return unblock_task(t);
}

void increment_mutex_held_count() {
  if (current_tcb) ++current_tcb->mutexes_held;
}

// Lends the current task's priority to a less urgent mutex holder. True means that the holder runs
// on a priority above its base on behalf of waiters like this one, including when an earlier
// waiter had already raised it: with base 1 raised to 4, a new waiter of priority 3 changes
// nothing but still gets true.
bool priority_inherit(TCB* holder) {
  if (holder == nullptr || current_tcb == nullptr) return false;
  if (holder->priority < current_tcb->priority) {
    if (holder->event_item.container != nullptr) {
      // Re-sort the holder in the event list it waits on.
      List* l = holder->event_item.container;
      list_remove(&holder->event_item);
      holder->event_item.value = configMAX_PRIORITIES - current_tcb->priority;
      list_insert_sorted(l, &holder->event_item);
    }
    if (is_ready_list(holder->state_item.container)) {
      // Ready lists are indexed by priority, so the holder has to leave its old list and enter the
      // one for its new priority.
      list_remove(&holder->state_item);
      holder->priority = current_tcb->priority;
      add_to_ready(holder);
    } else {
      holder->priority = current_tcb->priority;
    }
    return true;
  }
  return holder->base_priority < current_tcb->priority;
}

bool priority_disinherit(TCB* holder) {
  if (holder == nullptr) return false;
  // Only the holder itself may give a mutex back. As the current task it sits on a ready list,
  // which is why it can be requeued below without a check.
  configASSERT(holder == current_tcb);
  configASSERT(holder->mutexes_held > 0);
  --holder->mutexes_held;
  // The raised priority is kept until the last mutex is returned, because it is not recorded which
  // mutex caused the raise. A task holding two mutexes drops to its base priority on the second
  // give.
  if (holder->priority != holder->base_priority && holder->mutexes_held == 0) {
    list_remove(&holder->state_item);
    holder->priority = holder->base_priority;
    holder->event_item.value = configMAX_PRIORITIES - holder->priority;
    add_to_ready(holder);
    return true;
  }
  return false;
}

// For a waiter that gave up: the holder falls back to the higher of its base priority and the most
// urgent remaining waiter. With base 1, raised to 5 and a waiter of priority 3 left, it ends at 3.
// If it holds further mutexes the priority stays, as one of those may need it.
void priority_disinherit_after_timeout(TCB* holder, UBaseType_t highest_waiting) {
  if (holder == nullptr) return;
  UBaseType_t target = std::max(holder->base_priority, highest_waiting);
  if (holder->priority != target && holder->mutexes_held == 1) {
    configASSERT(holder != current_tcb);
    // The value is the sort key, so it is not changed while the item is linked into an event list.
    if (holder->event_item.container == nullptr) holder->event_item.value = configMAX_PRIORITIES - target;
    bool ready = is_ready_list(holder->state_item.container);
    if (ready) list_remove(&holder->state_item);
    holder->priority = target;
    if (ready) add_to_ready(holder);
  }
}

}  // namespace kernel

using namespace kernel;

extern "C" {

// ---- creation and deletion ----

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t depth, void* parameters,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* buffer) {
  enter();
  // Tasks may be created before vTaskStartScheduler, so whichever call comes first sets up the
  // lists.
  init_lists();
  configASSERT(stack != nullptr);
  configASSERT(buffer != nullptr);
  configASSERT(priority < configMAX_PRIORITIES);
  auto* t = reinterpret_cast<TCB*>(buffer);
  // A buffer may be reused once its previous task has been deleted.
  configASSERT(t->magic != kTaskMagic || t->deleted);
  // Starts from a fresh TCB, so no notification state, list link or thread-local pointer of an
  // earlier task in this buffer survives.
  new (t) TCB();
  t->magic = kTaskMagic;
  t->state_item.owner = t;
  t->event_item.owner = t;
  t->priority = t->base_priority = priority;
  t->event_item.value = configMAX_PRIORITIES - priority;
  if (name) {
    UnseenCopies unseen;
    // Longer names are cut to configMAX_TASK_NAME_LEN - 1 characters, and xTaskGetHandle does not
    // find such a task by its full name.
    strncpy(t->name, name, configMAX_TASK_NAME_LEN - 1);
  }
  t->stack = stack;
  t->stack_depth = depth;
  t->fn = code;
  t->param = parameters;
  t->number = ++task_number;
  portRACE_GIVE(t);
  // The trampoline receives t and reads fn and param from it, so these are filled in before the
  // context exists.
  t->context = pxPortContextCreate(t->name, task_trampoline, t);
  t->all_next = nullptr;
  // Appending keeps the list in creation order, which the searches for a new current task in
  // vTaskDelete and vTaskSuspend rely on for ties.
  TCB** tail = &all_tasks;
  while (*tail) tail = &(*tail)->all_next;
  *tail = t;
  ++number_of_tasks;
  if (current_tcb == nullptr) {
    current_tcb = t;
  } else if (!running && current_tcb->priority <= t->priority) {
    current_tcb = t;
  }
  add_to_ready(t);
  if (running && t->priority > current_tcb->priority) yield();
  return reinterpret_cast<TaskHandle_t>(t);
}

void vTaskDelete(TaskHandle_t handle) {
  enter();
  TCB* t = tcb_of(handle);
  list_remove(&t->state_item);
  list_remove(&t->event_item);
  unlink_from_all(t);
  --number_of_tasks;
  // The magic stays valid, so eTaskGetState can report eDeleted and xTaskCreateStatic accepts the
  // buffer again.
  t->deleted = 1;
  // A leftover Waiting would make a later notification put the deleted task on a ready list.
  for (auto& s : t->notify_state) s = NotifyState::NotWaiting;
  reset_next_unblock();
  if (t == current_tcb && running) {
    // With the scheduler suspended, vTaskSwitchContext would merely set yield_pending and leave
    // the deleted task current.
    configASSERT(scheduler_suspend_count == 0);
    // A task that deletes itself leaves its own context instead of having it killed. It is already
    // off the ready lists, so the switch picks another task, whose context takes over.
    t->context = nullptr;
    vTaskSwitchContext();
    vPortContextExitSelf(current_tcb->context);
  }
  if (t->context) vPortContextKill(t->context);
  t->context = nullptr;
  if (t == current_tcb) {
    // Before the scheduler starts: the most urgent remaining task becomes current.
    current_tcb = nullptr;
    for (TCB* o = all_tasks; o; o = o->all_next) {
      if (current_tcb == nullptr || o->priority >= current_tcb->priority) current_tcb = o;
    }
  }
}

// ---- control ----

void vTaskDelay(TickType_t wait) {
  enter();
  if (wait > 0) {
    configASSERT(scheduler_suspend_count == 0);
    // Passing false makes even portMAX_DELAY a finite delay. A delay of 0 just yields to ready
    // tasks of the same priority.
    add_current_to_delayed(wait, false);
    block_and_yield();
  } else {
    yield();
  }
}

BaseType_t xTaskDelayUntil(TickType_t* previous, TickType_t increment) {
  enter();
  configASSERT(previous && increment > 0);
  configASSERT(scheduler_suspend_count == 0);
  const TickType_t now = ticks;
  const TickType_t wake = *previous + increment;
  bool should_delay;
  // The tick count has wrapped since *previous, so the wake tick is ahead only if it wrapped too
  // and is still greater than now. With *previous 0xFFFFFFF0, increment 0x20 and now 5, the wake
  // tick is 0x10 and the delay 11.
  if (now < *previous) {
    should_delay = wake < *previous && wake > now;
  } else {
    // Without a wrap of the tick count, a wake tick that wrapped is certainly ahead. From 100 with
    // increment 10, the task waits 5 ticks at tick 105 and none at 112; *previous becomes 110 both
    // times, so a late task keeps its original rhythm.
    should_delay = wake < *previous || wake > now;
  }
  *previous = wake;
  if (should_delay) {
    add_current_to_delayed(wake - now, false);
    block_and_yield();
  } else {
    yield();
  }
  return should_delay ? pdTRUE : pdFALSE;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t handle) {
  enter();
  return tcb_of(handle)->priority;
}

eTaskState eTaskGetState(TaskHandle_t handle) {
  TCB* t = reinterpret_cast<TCB*>(handle);
  // Null is invalid here and does not stand for the calling task, unlike in tcb_of.
  if (t == nullptr || t->magic != kTaskMagic) return eInvalid;
  if (t->deleted) return eDeleted;
  if (t == current_tcb && running) return eRunning;
  // Tested before the state item, which still sits on the blocked list until the scheduler
  // resumes.
  if (t->event_item.container == &pending_ready) return eReady;
  List* l = t->state_item.container;
  if (l == delayed || l == overflow_delayed) return eBlocked;
  if (l == &suspended_list) {
    // A task on the suspended list that waits for an event or a notification is blocked without a
    // timeout. vTaskSuspend ends both kinds of wait, so a task it suspended gets past these tests.
    if (t->event_item.container != nullptr) return eBlocked;
    for (auto s : t->notify_state) {
      if (s == NotifyState::Waiting) return eBlocked;
    }
    return eSuspended;
  }
  if (is_ready_list(l)) return eReady;
  return eInvalid;
}

static uint16_t high_water_words(TCB* t);

void vTaskGetInfo(TaskHandle_t handle, TaskStatus_t* status, BaseType_t free_stack, eTaskState state) {
  TCB* t = tcb_of(handle);
  status->xHandle = reinterpret_cast<TaskHandle_t>(t);
  status->pcTaskName = t->name;
  status->xTaskNumber = t->number;
  // Passing eInvalid asks for the state to be looked up; another value is reported as given.
  status->eCurrentState = state == eInvalid ? eTaskGetState(status->xHandle) : state;
  status->uxCurrentPriority = t->priority;
  status->uxBasePriority = t->base_priority;
  status->ulRunTimeCounter = t->run_time;
  status->pxStackBase = t->stack;
  status->pxEndOfStack = t->stack + (t->stack_depth ? t->stack_depth - 1 : 0);
  status->usStackHighWaterMark = free_stack ? high_water_words(t) : 0;
}

void vTaskSuspend(TaskHandle_t handle) {
  enter();
  TCB* t = tcb_of(handle);
  list_remove(&t->state_item);
  list_remove(&t->event_item);
  list_insert_end(&suspended_list, &t->state_item);
  // Ends a notification wait, so that a later notification is recorded but does not put the
  // suspended task back on a ready list.
  for (auto& s : t->notify_state) {
    if (s == NotifyState::Waiting) s = NotifyState::NotWaiting;
  }
  reset_next_unblock();
  if (t == current_tcb) {
    if (running) {
      configASSERT(scheduler_suspend_count == 0);
      block_and_yield();
    } else {
      current_tcb = nullptr;
      for (TCB* o = all_tasks; o; o = o->all_next) {
        // Not yet running: pick the most urgent task that is still ready, the latest one among
        // equals. If none is ready, current_tcb stays null.
        if (is_ready_list(o->state_item.container) && (current_tcb == nullptr || o->priority >= current_tcb->priority))
          current_tcb = o;
      }
    }
  }
}

// ---- scheduler ----

void vTaskStartScheduler(void) {
  enter();
  init_lists();
  StaticTask_t* tcb_buffer = nullptr;
  StackType_t* stack = nullptr;
  uint32_t depth = 0;
  vApplicationGetIdleTaskMemory(&tcb_buffer, &stack, &depth);
  // The idle task is ready at the lowest priority and does not block through the kernel's lists,
  // so the downward scan in vTaskSwitchContext has a task to end on.
  idle_tcb = reinterpret_cast<TCB*>(
      xTaskCreateStatic(idle_task, "(-_-)", depth, nullptr, tskIDLE_PRIORITY, stack, tcb_buffer));
  xTimerCreateTimerTask();

  next_unblock = portMAX_DELAY;
  ticks = 0;
  started = pdTRUE;
  portRACE_GIVE(&started);
  // Where vTaskEndScheduler switches back to, so that this function then returns to its caller.
  main_context = pxPortContextSelf();

  port_start_scheduler();
  // Must be set before the first task runs: until then yield does nothing and block_and_yield is
  // fatal.
  running = pdTRUE;
  switched_in_time = run_time_counter();
  vPortContextSwitchTo(current_tcb->context);
  // Back here only when the scheduler was ended.
}

void vTaskEndScheduler(void) {
  enter();
  hw_write32(SYSTICK_CTRL, 0);
  running = pdFALSE;
  if (main_context == nullptr) vPortFatal("the scheduler ended without having started");
  vPortContextSwitchTo(main_context);
  vPortFatal("a task ran after the scheduler ended");
}

// Scheduler suspension is a lock for the race detector: taken by the
// outermost suspension, given back when the scheduler resumes.
void vTaskSuspendAll(void) {
  enter();
  if (scheduler_suspend_count++ == 0) portRACE_TAKE(&scheduler_suspend_count);
}

BaseType_t xTaskResumeAll(void) {
  enter();
  configASSERT(scheduler_suspend_count > 0);
  BaseType_t already_yielded = pdFALSE;
  --scheduler_suspend_count;
  if (scheduler_suspend_count == 0) portRACE_GIVE(&scheduler_suspend_count);
  if (scheduler_suspend_count == 0 && number_of_tasks > 0) {
    // Each task here is linked twice, by its event item on this list and by its state item on the
    // list it was blocked on; both links go before it becomes ready.
    while (!list_empty(&pending_ready)) {
      auto* t = static_cast<TCB*>(list_head(&pending_ready)->owner);
      list_remove(&t->event_item);
      list_remove(&t->state_item);
      add_to_ready(t);
      if (t->priority > current_tcb->priority) yield_pending = pdTRUE;
    }
    // Tasks may just have left the delayed list, and the jumps below depend on an exact
    // next_unblock.
    reset_next_unblock();
    while (pended_ticks > 0) {
      // Ticks during which nothing wakes up are counted in one step.
      TickType_t quiet = next_unblock > ticks ? next_unblock - ticks - 1 : 0;
      // At least one pended tick is left for xTaskIncrementTick, which does the waking. With ticks
      // 100, next_unblock 110 and 50 pended ticks, quiet is 9: ticks jumps to 109, the increment
      // reaches 110 and wakes the task, and 40 ticks remain.
      TickType_t jump = std::min<TickType_t>(quiet, pended_ticks - 1);
      ticks += jump;
      pended_ticks -= jump;
      --pended_ticks;
      if (xTaskIncrementTick()) yield_pending = pdTRUE;
    }
    if (yield_pending && running) {
      // Tells the caller that the switch has already been requested, so it need not yield itself.
      already_yielded = pdTRUE;
      yield();
    }
  }
  return already_yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
  if (!running) return taskSCHEDULER_NOT_STARTED;
  return scheduler_suspend_count == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}

// ---- utilities ----

TickType_t xTaskGetTickCount(void) {
  enter();
  return ticks;
}

TickType_t xTaskGetTickCountFromISR(void) { return ticks; }

UBaseType_t uxTaskGetNumberOfTasks(void) { return number_of_tasks; }

char* pcTaskGetName(TaskHandle_t handle) { return tcb_of(handle)->name; }

TaskHandle_t xTaskGetHandle(const char* name) {
  for (TCB* t = all_tasks; t; t = t->all_next) {
    UnseenCopies unseen;
    // The search runs in creation order, so of several tasks with the same name the oldest is
    // returned.
    if (strncmp(t->name, name, configMAX_TASK_NAME_LEN) == 0) return reinterpret_cast<TaskHandle_t>(t);
  }
  return nullptr;
}

// The task's stack runs on a host stack of its own: the port says how much of
// the declared stack the task uses on the chip at most.
static uint16_t high_water_words(TCB* t) {
  size_t used_bytes = xPortTaskStackUsed(t->name, t->stack_depth * sizeof(StackType_t), t->context);
  // Rounds up to whole words: with 4-byte words, 101 used bytes count as 26 words, leaving 102 of
  // 128. Use beyond the declared depth gives 0, and the result is capped to fit 16 bits.
  size_t used_words = (used_bytes + sizeof(StackType_t) - 1) / sizeof(StackType_t);
  size_t free_words = t->stack_depth > used_words ? t->stack_depth - used_words : 0;
  return static_cast<uint16_t>(std::min<size_t>(free_words, 0xFFFF));
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t handle) { return high_water_words(tcb_of(handle)); }

void vTaskSetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index, void* value) {
  configASSERT(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
  TCB* t = handle ? reinterpret_cast<TCB*>(handle) : current_tcb;
  configASSERT(t != nullptr && t->magic == kTaskMagic);
  t->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index) {
  configASSERT(index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
  TCB* t = handle ? reinterpret_cast<TCB*>(handle) : current_tcb;
  // A deleted task's storage stays readable: its owner may still look at it.
  configASSERT(t != nullptr && t->magic == kTaskMagic);
  return t->tls[index];
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* array, UBaseType_t size, configRUN_TIME_COUNTER_TYPE* total) {
  enter();
  // An array that is too small yields 0 and no entries instead of a partial list.
  if (size < number_of_tasks) return 0;
  UBaseType_t n = 0;
  for (TCB* t = all_tasks; t && n < size; t = t->all_next) {
    vTaskGetInfo(reinterpret_cast<TaskHandle_t>(t), &array[n++], pdTRUE, eInvalid);
  }
  if (total) *total = run_time_counter();
  return n;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return reinterpret_cast<TaskHandle_t>(current_tcb); }

TaskHandle_t xTaskGetIdleTaskHandle(void) { return reinterpret_cast<TaskHandle_t>(idle_tcb); }

void vTaskSetTimeOutState(TimeOut_t* timeout) {
  configASSERT(timeout);
  // The overflow count is stored with the tick so that xTaskCheckForTimeOut can recognise a full
  // round of the tick counter.
  timeout->xOverflowCount = num_overflows;
  timeout->xTimeOnEntering = ticks;
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* remaining) {
  configASSERT(timeout && remaining);
  const TickType_t now = ticks;
  const TickType_t elapsed = now - timeout->xTimeOnEntering;
  if (*remaining == portMAX_DELAY) return pdFALSE;
  // The counter wrapped and has reached the entry tick again, so at least one full round has
  // passed although elapsed looks small: entered at 100 and checked at 120 after a wrap, it would
  // be 20.
  if (num_overflows != timeout->xOverflowCount && now >= timeout->xTimeOnEntering) {
    *remaining = 0;
    return pdTRUE;
  }
  if (elapsed < *remaining) {
    *remaining -= elapsed;
    // Restarts the measurement so that a repeated check does not subtract the same ticks twice.
    // Entered at 100 with 50 remaining, a check at 130 leaves 20, counted from 130.
    vTaskSetTimeOutState(timeout);
    return pdFALSE;
  }
  *remaining = 0;
  return pdTRUE;
}

// Feeds the ticks through the pended count so that xTaskResumeAll wakes every task due on the way.
// Under an outer suspension they wait until that one ends.
BaseType_t xTaskCatchUpTicks(TickType_t count) {
  vTaskSuspendAll();
  pended_ticks += count;
  return xTaskResumeAll();
}

// ---- notifications ----

static void notify_check_index(UBaseType_t index) { configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES); }

// Applies a notification; returns pdFAIL only for a refused overwrite.
static BaseType_t notify_apply(TCB* t, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous,
                               NotifyState* original) {
  // A notification gives the task's entry; a wait or take that receives it takes it.
  portRACE_GIVE(&t->notify_value[index]);
  if (previous) *previous = t->notify_value[index];
  *original = t->notify_state[index];
  // Set for every action, even eNoAction, so a waiting task wakes although its value did not
  // change.
  t->notify_state[index] = NotifyState::Received;
  switch (action) {
    case eSetBits: t->notify_value[index] |= value; break;
    case eIncrement: ++t->notify_value[index]; break;
    case eSetValueWithOverwrite: t->notify_value[index] = value; break;
    case eSetValueWithoutOverwrite:
      // The previous notification has not been consumed, so its value is kept and the new one
      // refused.
      if (*original == NotifyState::Received) return pdFAIL;
      t->notify_value[index] = value;
      break;
    case eNoAction: break;
  }
  return pdPASS;
}

BaseType_t xTaskGenericNotify(TaskHandle_t handle, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous) {
  enter();
  notify_check_index(index);
  TCB* t = tcb_of(handle);
  NotifyState original;
  BaseType_t result = notify_apply(t, index, value, action, previous, &original);
  if (original == NotifyState::Waiting) {
    configASSERT(t->event_item.container == nullptr);
    // The task may have timed out already and be ready without having run; removing its state item
    // from whichever list holds it covers both cases.
    list_remove(&t->state_item);
    add_to_ready(t);
    reset_next_unblock();
    if (current_tcb && t->priority > current_tcb->priority) yield();
  }
  return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t handle, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous, BaseType_t* woken) {
  enter();
  notify_check_index(index);
  TCB* t = tcb_of(handle);
  NotifyState original;
  BaseType_t result = notify_apply(t, index, value, action, previous, &original);
  if (original == NotifyState::Waiting) {
    configASSERT(t->event_item.container == nullptr);
    // Unlike the task version this goes through make_ready, which defers the move while the
    // scheduler is suspended.
    make_ready(t);
    if (current_tcb && t->priority > current_tcb->priority) {
      // Only ever set, not cleared, so the caller must initialise the flag. The switch itself is
      // left to the caller or to the next tick.
      if (woken) *woken = pdTRUE;
      yield_pending = pdTRUE;
    }
  }
  return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t handle, UBaseType_t index, BaseType_t* woken) {
  xTaskGenericNotifyFromISR(handle, index, 0, eIncrement, nullptr, woken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                                  TickType_t wait) {
  enter();
  notify_check_index(index);
  TCB* t = current_tcb;
  // A notification that is already pending skips both the clearing on entry and the wait, so its
  // bits are not lost.
  if (t->notify_state[index] != NotifyState::Received) {
    t->notify_value[index] &= ~clear_on_entry;
    t->notify_state[index] = NotifyState::Waiting;
    if (wait > 0) {
      add_current_to_delayed(wait, true);
      block_and_yield();
    }
  }
  if (value) *value = t->notify_value[index];
  BaseType_t result;
  // Waiting still being set here means that the wait timed out or was zero. The value is handed
  // out above in either case, before clear_on_exit is applied.
  if (t->notify_state[index] != NotifyState::Received) {
    result = pdFALSE;
  } else {
    t->notify_value[index] &= ~clear_on_exit;
    result = pdTRUE;
    portRACE_TAKE(&t->notify_value[index]);
  }
  t->notify_state[index] = NotifyState::NotWaiting;
  return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_on_exit, TickType_t wait) {
  enter();
  notify_check_index(index);
  TCB* t = current_tcb;
  // Tests the value, not the state, so it works like a semaphore: with value 3 it returns 3 at
  // once and leaves 2, or 0 with clear_on_exit. A result of 0 means nothing was taken.
  if (t->notify_value[index] == 0) {
    t->notify_state[index] = NotifyState::Waiting;
    if (wait > 0) {
      add_current_to_delayed(wait, true);
      block_and_yield();
    }
  }
  uint32_t v = t->notify_value[index];
  if (v != 0) {
    t->notify_value[index] = clear_on_exit ? 0 : v - 1;
    portRACE_TAKE(&t->notify_value[index]);
  }
  t->notify_state[index] = NotifyState::NotWaiting;
  return v;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t handle, UBaseType_t index) {
  enter();
  notify_check_index(index);
  TCB* t = tcb_of(handle);
  // Drops only the pending mark and keeps the value. Waiting is left alone, since a blocked task
  // would otherwise miss its wake-up.
  if (t->notify_state[index] == NotifyState::Received) {
    t->notify_state[index] = NotifyState::NotWaiting;
    return pdPASS;
  }
  return pdFAIL;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t handle, UBaseType_t index, uint32_t bits) {
  enter();
  notify_check_index(index);
  TCB* t = tcb_of(handle);
  uint32_t v = t->notify_value[index];
  t->notify_value[index] &= ~bits;
  return v;
}

// ---- tick and switch ----

BaseType_t xTaskIncrementTick(void) {
  BaseType_t switch_required = pdFALSE;
  if (scheduler_suspend_count != 0) {
    ++pended_ticks;
    return pdFALSE;
  }
  const TickType_t now = ++ticks;
  if (now == 0) swap_delayed_lists();
  // Most of the work is skipped until the earliest wake tick is reached.
  if (now >= next_unblock) {
    for (;;) {
      if (list_empty(delayed)) {
        next_unblock = portMAX_DELAY;
        break;
      }
      auto* t = static_cast<TCB*>(list_head(delayed)->owner);
      // The list is sorted by wake tick, so the first task that is not yet due ends the search and
      // gives the next wake tick.
      if (now < t->state_item.value) {
        next_unblock = t->state_item.value;
        break;
      }
      list_remove(&t->state_item);
      // A waiter that timed out must also leave its event list, or a later event would be spent on
      // it.
      list_remove(&t->event_item);
      add_to_ready(t);
      if (current_tcb && t->priority > current_tcb->priority) switch_required = pdTRUE;
    }
  }
  // Time slicing: the count includes the running task, so more than one means another task of
  // equal priority is due a turn.
  if (current_tcb && ready_lists[current_tcb->priority].count > 1) switch_required = pdTRUE;
  if (yield_pending) switch_required = pdTRUE;
  return switch_required;
}

void vTaskSwitchContext(void) {
  if (scheduler_suspend_count != 0) {
    // The current task stays; xTaskResumeAll makes up for the switch.
    yield_pending = pdTRUE;
    return;
  }
  yield_pending = pdFALSE;
  configRUN_TIME_COUNTER_TYPE now = run_time_counter();
  // Charges the time since the last switch to the outgoing task, before current_tcb changes.
  if (current_tcb) current_tcb->run_time += now - switched_in_time;
  switched_in_time = now;
  UBaseType_t top = top_ready_priority;
  while (list_empty(&ready_lists[top])) {
    configASSERT(top > 0);
    --top;
  }
  // Moves on through the list instead of taking its head, so ready tasks of equal priority take
  // turns.
  current_tcb = static_cast<TCB*>(list_next_owner(&ready_lists[top]));
  top_ready_priority = top;
}

}  // extern "C"

const char* kernel::running_task_name() { return running && current_tcb != nullptr ? current_tcb->name : ""; }
