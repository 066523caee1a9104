// Event groups.
#include <new>

#include "event_groups.h"
#include "kernel_internal.h"

namespace kernel {
namespace {

// Keeps a word of event bits per group and lets tasks block until some or all of the bits they
// want are set. A waiter records its wish in its own TCB and joins `waiters`; xEventGroupSetBits
// walks that list, stores the result in the TCB of each match and makes it ready. The waiter then
// learns from `eg_unblocked` whether it was released or timed out. The FromISR setters and
// clearers hand the work to the timer task through the callbacks.
constexpr uint32_t kEventGroupMagic = 0xE7E7C0DEu;
// Set, clear and wait assert that callers stay within the low 24 bits.
constexpr EventBits_t kUsableBits = 0x00FFFFFFu;

struct EventGroup {
  uint32_t magic;
  EventBits_t bits;
  List waiters;
};
static_assert(sizeof(EventGroup) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small for the event group");

EventGroup* eg_of(EventGroupHandle_t handle) {
  auto* g = reinterpret_cast<EventGroup*>(handle);
  configASSERT(g != nullptr && g->magic == kEventGroupMagic);
  return g;
}

// With current 0x5 and wanted 0x6, "any" matches on 0x4, while "all" fails because 0x2 is missing.
bool satisfied(EventBits_t current, EventBits_t wanted, bool all) {
  return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

}  // namespace
}  // namespace kernel

using namespace kernel;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
  enter();
  configASSERT(buffer != nullptr);
  auto* g = new (buffer) EventGroup();
  g->magic = kEventGroupMagic;
  g->bits = 0;
  list_init(&g->waiters);
  return reinterpret_cast<EventGroupHandle_t>(g);
}

void vEventGroupDelete(EventGroupHandle_t handle) {
  enter();
  EventGroup* g = eg_of(handle);
  bool switch_needed = false;
  // Waiters are released with no bits.
  while (!list_empty(&g->waiters)) {
    auto* t = static_cast<TCB*>(list_head(&g->waiters)->owner);
    t->eg_unblocked = 1;
    t->eg_result = 0;
    // This must unlink the waiter, or the loop would meet the same head for ever.
    if (unblock_task(t)) switch_needed = true;
  }
  g->magic = 0;
  if (switch_needed) yield();
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t handle, const EventBits_t wanted, const BaseType_t clear_on_exit,
                                const BaseType_t wait_all, TickType_t wait) {
  enter();
  EventGroup* g = eg_of(handle);
  configASSERT((wanted & ~kUsableBits) == 0);
  configASSERT(wanted != 0);
  configASSERT(!(scheduler_suspended() && wait != 0));
  EventBits_t current = g->bits;
  if (satisfied(current, wanted, wait_all)) {
    if (clear_on_exit) g->bits &= ~wanted;
    portRACE_TAKE(g);
    return current;
  }
  if (wait == 0) return current;
  TCB* t = current_tcb;
  // The wish and the cleared result must be in the TCB before the task blocks, because the setter
  // reads and writes them while it sleeps.
  t->eg_wait_bits = wanted;
  t->eg_clear_on_exit = clear_on_exit ? 1 : 0;
  t->eg_wait_all = wait_all ? 1 : 0;
  t->eg_unblocked = 0;
  t->eg_result = 0;
  place_on_unordered_event_list(&g->waiters, wait);
  if (t->eg_unblocked) {
    portRACE_TAKE(g);
    return t->eg_result;
  }
  // Timed out: report the bits as they are now, clearing them if they match after all.
  current = g->bits;
  if (satisfied(current, wanted, wait_all)) {
    if (clear_on_exit) g->bits &= ~wanted;
    portRACE_TAKE(g);
  }
  return current;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t handle, const EventBits_t clear) {
  enter();
  EventGroup* g = eg_of(handle);
  configASSERT((clear & ~kUsableBits) == 0);
  EventBits_t before = g->bits;
  g->bits &= ~clear;
  return before;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t handle, const EventBits_t set) {
  enter();
  EventGroup* g = eg_of(handle);
  configASSERT((set & ~kUsableBits) == 0);
  // Setting bits gives the group; a wait that sees its bits takes it.
  portRACE_GIVE(g);
  g->bits |= set;
  EventBits_t to_clear = 0;
  bool switch_needed = false;
  ListItem* item = list_head(&g->waiters);
  while (item != &g->waiters.end) {
    // Fetched first because unblocking takes the item off the list, and list_remove nulls its
    // links.
    ListItem* next = item->next;
    auto* t = static_cast<TCB*>(item->owner);
    if (satisfied(g->bits, t->eg_wait_bits, t->eg_wait_all)) {
      if (t->eg_clear_on_exit) to_clear |= t->eg_wait_bits;
      t->eg_unblocked = 1;
      t->eg_result = g->bits;
      if (unblock_task(t)) switch_needed = true;
    }
    item = next;
  }
  // Clearing waits until every waiter was tested against the same bits. If two tasks wait for 0x1
  // and the first clears on exit, setting 0x1 still wakes both with 0x1, and only then does the
  // bit go.
  g->bits &= ~to_clear;
  // Read before the yield, so it shows the bits after the waiters' clears but before other tasks
  // change them.
  EventBits_t result = g->bits;
  if (switch_needed) yield();
  return result;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t handle) { return eg_of(handle)->bits; }

void vEventGroupSetBitsCallback(void* group, uint32_t bits) {
  xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

void vEventGroupClearBitsCallback(void* group, uint32_t bits) {
  xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t handle, const EventBits_t set, BaseType_t* woken) {
  // Checks the handle in the caller; the bits change later, so the return value tells only whether
  // the request was queued.
  eg_of(handle);
  return xTimerPendFunctionCallFromISR(vEventGroupSetBitsCallback, handle, set, woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t handle, const EventBits_t clear) {
  eg_of(handle);
  return xTimerPendFunctionCallFromISR(vEventGroupClearBitsCallback, handle, clear, nullptr);
}

}  // extern "C"
