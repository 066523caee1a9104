// The heap's trace hooks (traceMALLOC, traceFREE in FreeRTOS.h) and their
// observer: the simulation hears of every block the firmware heap hands out
// and takes back, with the running task's name. The observer can be set
// without linking the kernel's other sources.
#include "sim/heap_trace.h"

#include <atomic>

#include "kernel_internal.h"
#include "sim/core.h"

namespace {

std::atomic<sim::HeapObserver*> observer{nullptr};

}  // namespace

void sim::set_heap_observer(HeapObserver* o) { observer.store(o); }

sim::HeapObserver* sim::heap_observer() { return observer.load(); }

void vPortHeapTraceMalloc(void* pvAddress, size_t uiSize) {
  if (sim::HeapObserver* o = sim::heap_observer()) {
    sim::HostScope host;
    o->allocated(pvAddress, uiSize, kernel::running_task_name());
  }
}

void vPortHeapTraceFree(void* pvAddress, size_t uiSize) {
  if (sim::HeapObserver* o = sim::heap_observer()) {
    sim::HostScope host;
    o->freed(pvAddress, uiSize);
  }
}
