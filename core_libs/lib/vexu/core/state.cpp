// VexuState: one zero-filled heap block holding the header and, right behind
// it, the value itself; subscribers in a list, oldest first.
#include "vexu/core/state.h"

#include <cstring>
#include <list>
#include <new>

#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/mutex.h"
#include "vexu/core/thread.h"

struct VexuStateSub {
  VexuState* state;
  VexuStateCallback callback;
  void* context;
};

// Aligned so that the value behind the header suits any small struct.
struct alignas(8) VexuState {
  VexuMutex* mutex;
  std::list<VexuStateSub, VexuHeapAllocator<VexuStateSub>> sub_list;
  size_t item_size;
  // The value (item_size bytes) follows the header.
};

namespace {

// A lock that cannot be had within this time means a subscriber came back to
// its own holder, or a writer never released: both are fatal.
constexpr uint32_t kLockTimeoutMs = 5000;

uint8_t* item_of(VexuState* state) { return reinterpret_cast<uint8_t*>(state + 1); }

void lock(VexuState* state) {
  vexu_check(vexu_mutex_acquire(state->mutex, vexu_ms_to_ticks(kLockTimeoutMs)) == VexuStatusOk);
}

void unlock(VexuState* state) { vexu_check(vexu_mutex_release(state->mutex) == VexuStatusOk); }

}  // namespace

VexuState* vexu_state_alloc(size_t item_size) {
  vexu_check(item_size != 0);
  size_t block = 0;
  vexu_check(!__builtin_add_overflow(sizeof(VexuState), item_size, &block));
  // The heap hands out zero-filled blocks: the value starts as all zeros.
  auto* state = new (pvPortMalloc(block)) VexuState{};
  state->mutex = vexu_mutex_alloc(VexuMutexTypeNormal);
  state->item_size = item_size;
  return state;
}

void* vexu_state_acquire(VexuState* state) {
  vexu_check(state != NULL);
  lock(state);
  return item_of(state);
}

void vexu_state_release(VexuState* state) {
  vexu_check(state != NULL);
  // Only the thread that acquired may release: anyone else, an interrupt of
  // the holder included, would hand the subscribers a value the holder may be
  // half-way through editing.
  vexu_check(!vexu_kernel_is_irq_or_masked());
  vexu_check(vexu_mutex_get_owner(state->mutex) == vexu_thread_get_current_id());
  for (const VexuStateSub& sub : state->sub_list) {
    // stack: calls @state
    sub.callback(item_of(state), sub.context);
  }
  unlock(state);
}

void vexu_state_get(VexuState* state, void* item_out) {
  vexu_check(state != NULL);
  vexu_check(item_out != NULL);
  lock(state);
  std::memcpy(item_out, item_of(state), state->item_size);
  unlock(state);
}

VexuStateSub* vexu_state_subscribe(VexuState* state, VexuStateCallback callback, void* context) {
  vexu_check(state != NULL);
  vexu_check(callback != NULL);
  lock(state);
  VexuStateSub& sub = state->sub_list.emplace_back(VexuStateSub{state, callback, context});
  // stack: calls @state-subscribe
  sub.callback(item_of(state), sub.context);
  unlock(state);
  return &sub;
}

void vexu_state_unsubscribe(VexuStateSub* sub) {
  vexu_check(sub != NULL);
  VexuState* state = sub->state;
  vexu_check(state != NULL);
  // Taken out under the lock, released after it.
  decltype(VexuState::sub_list) removed;
  lock(state);
  auto& subs = state->sub_list;
  for (auto it = subs.begin(); it != subs.end(); ++it) {
    if (&*it == sub) {
      removed.splice(removed.end(), subs, it);
      break;
    }
  }
  unlock(state);
  vexu_check(!removed.empty());
}
