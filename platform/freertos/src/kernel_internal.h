// Internal structures shared by the kernel's source files.
//
// Kernel operations run on the simulated CPU. Interrupts are taken only at
// preemption points, and the kernel places those at the entry of each
// operation and at its yields, never in the middle of a list update, so each
// operation is atomic with respect to interrupts and other tasks. The kernel
// reaches the core only through its port (portmacro.h, and port_race.h for
// the race detector).
#pragma once

#include <cstdint>

#include "FreeRTOS.h"
#include "port_race.h"
#include "task.h"

namespace kernel {

struct List;

struct ListItem {
  TickType_t value = 0;
  ListItem* next = nullptr;
  ListItem* prev = nullptr;
  void* owner = nullptr;
  List* container = nullptr;
};

// A circular list with a sentinel; `index` walks it for round-robin selection.
struct List {
  UBaseType_t count = 0;
  ListItem* index = nullptr;
  ListItem end;
};

void list_init(List* list);
// Inserts so that the item is the last one `list_next_owner` reaches.
void list_insert_end(List* list, ListItem* item);
// Inserts in ascending value order, after items of equal value.
void list_insert_sorted(List* list, ListItem* item);
UBaseType_t list_remove(ListItem* item);
inline bool list_empty(const List* list) { return list->count == 0; }
inline ListItem* list_head(List* list) { return list->end.next; }
void* list_next_owner(List* list);

enum class NotifyState : uint8_t { NotWaiting = 0, Waiting = 1, Received = 2 };

constexpr uint32_t kTaskMagic = 0x7A5C0B1Fu;

struct TCB {
  uint32_t magic;
  ListItem state_item;
  ListItem event_item;
  UBaseType_t priority;
  UBaseType_t base_priority;
  UBaseType_t mutexes_held;
  void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
  uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
  NotifyState notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
  uint8_t deleted;
  char name[configMAX_TASK_NAME_LEN];
  StackType_t* stack;
  uint32_t stack_depth;
  TaskFunction_t fn;
  void* param;
  configRUN_TIME_COUNTER_TYPE run_time;
  UBaseType_t number;
  PortContext_t* context;
  // Event group wait state.
  uint32_t eg_wait_bits;
  uint8_t eg_clear_on_exit;
  uint8_t eg_wait_all;
  uint8_t eg_unblocked;
  uint32_t eg_result;
  TCB* all_next;  // every live task, in creation order
};
static_assert(sizeof(TCB) == sizeof(StaticTask_t), "StaticTask_t does not follow the task control block");

extern TCB* current_tcb;

TCB* tcb_of(TaskHandle_t handle);
bool scheduler_running();
// The running task's name; "" while `main` starts the system (no kernel call:
// the heap's trace hooks ask it inside the heap's suspended section).
const char* running_task_name();
bool scheduler_suspended();
TickType_t tick_count();
BaseType_t overflow_count();

// Operations used by the queue, event group, stream buffer and timer code.
// Places the current task on an event list ordered by priority and blocks it
// for at most `ticks` (portMAX_DELAY: for ever), then yields.
void place_on_event_list(List* list, TickType_t ticks);
// The same, without priority order (event groups).
void place_on_unordered_event_list(List* list, TickType_t ticks);
// Takes the most urgent waiter off an event list and makes it ready. Returns
// true when it has a higher priority than the current task.
bool remove_from_event_list(List* list);
// Makes a task waiting on an event list ready (event groups).
bool unblock_task(TCB* tcb);
// Requests a context switch from thread code (taken at once when nothing masks PendSV).
void yield();

// Priority inheritance for mutexes.
bool priority_inherit(TCB* holder);
bool priority_disinherit(TCB* holder);
void priority_disinherit_after_timeout(TCB* holder, UBaseType_t highest_waiting_priority);
void increment_mutex_held_count();

// Entry of every kernel operation: a preemption point.
void enter();

// The race detector does not see the kernel's copies into and out of its
// objects while one lives (a give and a take of the object order them), nor
// its copies and compares of task names (the kernel's own bookkeeping).
struct UnseenCopies {
  UnseenCopies() { portRACE_UNSEEN_BEGIN(); }
  ~UnseenCopies() { portRACE_UNSEEN_END(); }
  UnseenCopies(const UnseenCopies&) = delete;
  UnseenCopies& operator=(const UnseenCopies&) = delete;
};

// The port's part of starting the scheduler: the kernel's interrupt
// priorities and handlers, the tick timer, no critical section open.
void port_start_scheduler();

// Timer task command queue creation (called at scheduler start).
void timers_init();

}  // namespace kernel
