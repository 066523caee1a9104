// A snapshot of every kernel task with its figures and CPU share.
//
// The list is kept between snapshots: the CPU share of a task is computed over
// the interval since the previous snapshot, so the first one shows 0 %. Tasks
// that ended are dropped at the next snapshot. The list has no lock and
// belongs to one caller.
#pragma once

#include "task.h"
#include "vexu/core/base.h"
#include "vexu/core/thread.h"

VEXU_EXTERN_C_BEGIN

// Room for a task name or an application id, terminator included. The texts
// are copies: the task they came from may be gone when they are printed.
constexpr int VEXU_THREAD_LIST_TEXT_SIZE = configMAX_TASK_NAME_LEN + 1;

typedef struct {
  VexuThread* thread;  // the task handle (no VexuThread for kernel tasks)
  char app_id[VEXU_THREAD_LIST_TEXT_SIZE];
  char name[VEXU_THREAD_LIST_TEXT_SIZE];
  VexuThreadPriority priority;  // current kernel priority
  uintptr_t stack_address;      // lowest address of the stack
  size_t heap;                  // traced heap bytes, 0 when not traced
  uint32_t stack_size;          // bytes
  uint32_t stack_min_free;      // high-water mark, bytes
  const char* state;            // vexu_thread_state_name of the kernel state
  float cpu;                    // percent of the run time since the previous snapshot
  uint32_t counter_previous;
  uint32_t counter_current;
  uint32_t tick;  // tick of the snapshot that last saw the task
} VexuThreadListItem;

typedef struct VexuThreadList VexuThreadList;

VexuThreadList* vexu_thread_list_alloc(void);
void vexu_thread_list_free(VexuThreadList* list);
size_t vexu_thread_list_size(VexuThreadList* list);
VexuThreadListItem* vexu_thread_list_get_at(VexuThreadList* list, size_t position);
VexuThreadListItem* vexu_thread_list_get_or_insert(VexuThreadList* list, VexuThread* thread);
// Computes the CPU shares and drops the items not seen at `tick`.
void vexu_thread_list_process(VexuThreadList* list, uint32_t runtime, uint32_t tick);
// Time spent in interrupts over the last interval, as a fraction of 1.
float vexu_thread_list_get_isr_time(VexuThreadList* list);
// Takes a snapshot with the scheduler suspended; returns true.
bool vexu_thread_enumerate(VexuThreadList* list);
const char* vexu_thread_state_name(eTaskState state);

VEXU_EXTERN_C_END
