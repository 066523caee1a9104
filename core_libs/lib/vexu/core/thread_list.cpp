// Thread list: snapshots of the kernel's tasks and their CPU shares.
#include "vexu/core/thread_list.h"

#include <math.h>
#include <string.h>

#include <new>
#include <unordered_map>
#include <vector>

#include "FreeRTOS.h"
#include "task.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu_hal/vexu_hal_interrupt.h"

// Keeps one heap item per kernel task between snapshots, so that a CPU share can be taken from two
// counter readings. vexu_thread_enumerate suspends the scheduler, reads the kernel's task table,
// finds or creates each task's item, shifts its counters and stamps it with the tick.
// vexu_thread_list_process then drops the items with another tick and computes shares for the
// rest. The vector and the dictionary hold the same pointers and must change together; an item
// pointer handed out dies when its item is dropped or the list is freed.
struct VexuThreadList {
  using Items = std::vector<VexuThreadListItem*, VexuHeapAllocator<VexuThreadListItem*>>;
  using Search =
      std::unordered_map<VexuThread*, VexuThreadListItem*, std::hash<VexuThread*>, std::equal_to<VexuThread*>,
                         VexuHeapAllocator<std::pair<VexuThread* const, VexuThreadListItem*>>>;

  Items items;    // in the order the tasks were first seen
  Search search;  // task handle -> item
  uint32_t runtime_previous = 0;
  uint32_t runtime_current = 0;
  uint32_t isr_previous = 0;
  uint32_t isr_current = 0;
};

namespace {

// A CPU share above this is a counter glitch, not a measurement.
constexpr float kMaxCpuPercent = 200.0f;

// A null source becomes an empty text, and a long one is cut so that the terminator still fits.
void copy_text(char (&destination)[VEXU_THREAD_LIST_TEXT_SIZE], const char* source) {
  if (source == nullptr) {
    source = "";
  }
  size_t length = 0;
  while (length < VEXU_THREAD_LIST_TEXT_SIZE - 1 && source[length] != '\0') {
    ++length;
  }
  memcpy(destination, source, length);
  destination[length] = '\0';
}

float cpu_share(const VexuThreadListItem* item, uint32_t runtime_delta) {
  uint32_t delta = item->counter_current - item->counter_previous;
  // A zero counter means there is no earlier reading to compare with, as for an item created in
  // this snapshot.
  if (delta == 0 || item->counter_previous == 0 || item->counter_current == 0) {
    return 0.0f;
  }
  // Counters 1000 and 3500 over a run time of 10000 give 2500 / 10000 * 100 = 25 %.
  float share = static_cast<float>(delta) / static_cast<float>(runtime_delta) * 100.0f;
  // A run-time difference of 0 divides to infinity and ends here. NaN cannot arise, because a zero
  // delta has already returned.
  if (isinf(share) || share > kMaxCpuPercent) {
    return 0.0f;
  }
  return share;
}

}  // namespace

VexuThreadList* vexu_thread_list_alloc(void) {
  void* memory = pvPortMalloc(sizeof(VexuThreadList));
  // The record has C++ members, so raw heap memory must be constructed before use.
  return new (memory) VexuThreadList();
}

void vexu_thread_list_free(VexuThreadList* list) {
  vexu_check(list != NULL);
  // The vector holds plain pointers, so its destructor would leave the items allocated. They go
  // first, then the containers, then the record's own block.
  for (VexuThreadListItem* item : list->items) {
    vPortFree(item);
  }
  list->~VexuThreadList();
  vPortFree(list);
}

size_t vexu_thread_list_size(VexuThreadList* list) {
  vexu_check(list != NULL);
  return list->items.size();
}

VexuThreadListItem* vexu_thread_list_get_at(VexuThreadList* list, size_t position) {
  vexu_check(list != NULL);
  vexu_check(position < list->items.size());
  return list->items[position];
}

VexuThreadListItem* vexu_thread_list_get_or_insert(VexuThreadList* list, VexuThread* thread) {
  vexu_check(list != NULL);
  auto found = list->search.find(thread);
  if (found != list->search.end()) {
    return found->second;
  }
  // Only the thread field is set here; vexu_thread_enumerate fills in the others and reads
  // counter_current before it first writes it, so it counts on zero-filled memory.
  auto* item = static_cast<VexuThreadListItem*>(pvPortMalloc(sizeof(VexuThreadListItem)));
  // The key is kept in the item, so that the item can leave the dictionary.
  item->thread = thread;
  list->items.push_back(item);
  list->search.emplace(thread, item);
  return item;
}

void vexu_thread_list_process(VexuThreadList* list, uint32_t runtime, uint32_t tick) {
  vexu_assert(list != NULL);
  // The old reading must move over before the new one is stored, or the interval would be 0.
  list->runtime_previous = list->runtime_current;
  list->runtime_current = runtime;
  list->isr_previous = list->isr_current;
  list->isr_current = vexu_hal_interrupt_get_time_in_isr_total();
  // Counters are processor cycles and wrap at 2^32: differences are taken
  // modulo 2^32, so an interval must stay below one wrap (about 23.8 s at
  // 180 MHz) for its shares to mean anything.
  const uint32_t runtime_delta = list->runtime_current - list->runtime_previous;

  // The index advances only past a kept item. When the second of three items is erased, the third
  // slides into position 1 and is looked at next.
  for (size_t i = 0; i < list->items.size();) {
    VexuThreadListItem* item = list->items[i];
    if (item->tick != tick) {
      // Not seen in this snapshot: the task has ended.
      list->search.erase(item->thread);
      list->items.erase(list->items.begin() + static_cast<std::ptrdiff_t>(i));
      vPortFree(item);
      continue;
    }
    item->cpu = cpu_share(item, runtime_delta);
    ++i;
  }
}

float vexu_thread_list_get_isr_time(VexuThreadList* list) {
  vexu_check(list != NULL);
  uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
  // Covers a list without a snapshot so far and two snapshots with the same run-time reading.
  // Otherwise 1800 interrupt cycles in 180000 give 0.01.
  if (runtime_delta == 0) {
    return 0.0f;
  }
  return static_cast<float>(list->isr_current - list->isr_previous) / static_cast<float>(runtime_delta);
}

bool vexu_thread_enumerate(VexuThreadList* list) {
  vexu_check(list != NULL);
  vexu_check(!vexu_kernel_is_irq_or_masked());
  // With the scheduler suspended no other task can run, so the count still fits the table and the
  // handles and name pointers stay valid while they are read.
  vTaskSuspendAll();
  const uint32_t tick = vexu_get_tick();

  UBaseType_t count = uxTaskGetNumberOfTasks();
  auto* status = static_cast<TaskStatus_t*>(pvPortMalloc(count * sizeof(TaskStatus_t)));
  configRUN_TIME_COUNTER_TYPE total_runtime = 0;
  count = uxTaskGetSystemState(status, count, &total_runtime);

  for (UBaseType_t i = 0; i < count; ++i) {
    const TaskStatus_t& task = status[i];
    auto* thread = reinterpret_cast<VexuThread*>(task.xHandle);
    VexuThreadListItem* item = vexu_thread_list_get_or_insert(list, thread);
    item->thread = thread;
    copy_text(item->app_id, vexu_thread_get_appid(task.xHandle));
    copy_text(item->name, task.pcTaskName);
    item->priority = static_cast<VexuThreadPriority>(task.uxCurrentPriority);
    item->stack_address = reinterpret_cast<uintptr_t>(task.pxStackBase);
    size_t heap = memmgr_heap_get_thread_memory(task.xHandle);
    // SIZE_MAX is turned into 0 here, so the item does not tell an untraced task from one that
    // holds no heap.
    item->heap = heap == SIZE_MAX ? 0 : heap;
    // pxEndOfStack is the address of the last stack word, so its own 4 bytes are added. Base
    // 0x20001000 and end 0x200013F8 give 1016 + 4 = 1020 bytes.
    item->stack_size = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(task.pxEndOfStack) -
                                             reinterpret_cast<uintptr_t>(task.pxStackBase) + 4);
    item->stack_min_free = vexu_thread_get_stack_space(task.xHandle);
    item->state = vexu_thread_state_name(task.eCurrentState);
    // The last snapshot's reading becomes the base of the new interval; this must happen before
    // counter_current is overwritten.
    item->counter_previous = item->counter_current;
    item->counter_current = task.ulRunTimeCounter;
    item->tick = tick;
  }

  vPortFree(status);
  // Runs after every task in the table has been stamped, since any item with an older tick is
  // freed.
  vexu_thread_list_process(list, total_runtime, tick);
  xTaskResumeAll();
  return true;
}

// The names are string literals, so an item may keep the pointer after its task has ended.
const char* vexu_thread_state_name(eTaskState state) {
  switch (state) {
    case eRunning: return "Running";
    case eReady: return "Ready";
    case eBlocked: return "Blocked";
    case eSuspended: return "Suspended";
    case eDeleted: return "Deleted";
    case eInvalid: return "Invalid";
    default: return "?";
  }
}
