// The observer of the heap's trace hooks (the hooks are in port.cpp): apart,
// so that the simulation sets the observer without linking the kernel.
#include "sim/heap_trace.h"

#include <atomic>

namespace {

std::atomic<sim::HeapObserver*> observer{nullptr};

}  // namespace

void sim::set_heap_observer(HeapObserver* o) { observer.store(o); }

sim::HeapObserver* sim::heap_observer() { return observer.load(); }
