// The simulation's side of the heap's trace hooks (traceMALLOC, traceFREE in
// FreeRTOS.h): one observer at a time hears of every block the firmware heap
// hands out and takes back, with the task that does it.
#pragma once

#include <cstddef>

namespace sim {

class HeapObserver {
 public:
  virtual ~HeapObserver() = default;
  // Run on the CPU holder's thread inside the heap's suspended section: no
  // kernel call, no firmware code; host memory only (a sim::HostScope is
  // open). `task` is the running task's name ("" before the scheduler runs).
  virtual void allocated(void* block, size_t size, const char* task) = 0;
  virtual void freed(void* block, size_t size) = 0;
};

// nullptr stops the reports.
void set_heap_observer(HeapObserver* observer);
HeapObserver* heap_observer();

}  // namespace sim
