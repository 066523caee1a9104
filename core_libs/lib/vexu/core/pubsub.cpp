// VexuPubSub: a list of subscriptions, newest first, behind a normal mutex.
#include "vexu/core/pubsub.h"

#include <forward_list>
#include <new>

#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/mutex.h"
#include "vexu/core/thread.h"

// One list node each; its address is the subscriber's handle.
struct VexuPubSubSubscription {
  VexuPubSubCallback callback;
  void* callback_context;
};

struct VexuPubSub {
  VexuMutex* mutex;
  std::forward_list<VexuPubSubSubscription, VexuHeapAllocator<VexuPubSubSubscription>> items;
};

namespace {

// Holds the hub's mutex for a scope. The mutex is not recursive: a subscriber
// that comes back to its own hub would wait on itself for ever, so that is
// refused as the contract violation it is.
class HubLock {
 public:
  explicit HubLock(VexuPubSub* pubsub) : mutex_(pubsub->mutex) {
    vexu_check(vexu_mutex_get_owner(mutex_) != vexu_thread_get_current_id());
    vexu_check(vexu_mutex_acquire(mutex_, VexuWaitForever) == VexuStatusOk);
  }
  ~HubLock() { vexu_check(vexu_mutex_release(mutex_) == VexuStatusOk); }
  HubLock(const HubLock&) = delete;
  HubLock& operator=(const HubLock&) = delete;

 private:
  VexuMutex* mutex_;
};

}  // namespace

VexuPubSub* vexu_pubsub_alloc(void) {
  auto* pubsub = new (pvPortMalloc(sizeof(VexuPubSub))) VexuPubSub{};
  pubsub->mutex = vexu_mutex_alloc(VexuMutexTypeNormal);
  return pubsub;
}

VexuPubSubSubscription* vexu_pubsub_subscribe(VexuPubSub* pubsub, VexuPubSubCallback callback, void* callback_context) {
  vexu_check(pubsub != NULL);
  vexu_check(callback != NULL);
  HubLock lock(pubsub);
  pubsub->items.push_front(VexuPubSubSubscription{callback, callback_context});
  return &pubsub->items.front();
}

void vexu_pubsub_unsubscribe(VexuPubSub* pubsub, VexuPubSubSubscription* pubsub_subscription) {
  vexu_assert(pubsub != NULL);
  vexu_assert(pubsub_subscription != NULL);
  bool found = false;
  {
    HubLock lock(pubsub);
    auto& items = pubsub->items;
    for (auto previous = items.before_begin(), it = items.begin(); it != items.end(); previous = it++) {
      if (&*it == pubsub_subscription) {
        items.erase_after(previous);
        found = true;
        break;
      }
    }
  }
  vexu_check(found);
}

void vexu_pubsub_publish(VexuPubSub* pubsub, void* message) {
  vexu_check(pubsub != NULL);
  HubLock lock(pubsub);
  for (const VexuPubSubSubscription& subscription : pubsub->items) {
    // stack: calls @pubsub
    subscription.callback(message, subscription.callback_context);
  }
}
