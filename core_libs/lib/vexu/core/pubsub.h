// VexuPubSub: a hub that hands a pointer to a message to every subscriber,
// synchronously, on the publisher's thread.
//
// The hub carries no type: message layout and lifetime are agreed between the
// publisher and its subscribers, and a subscriber may read the message only
// during its call. Subscribers are called newest first. They run with the
// hub's mutex held, so they must be short and must not publish to, subscribe
// to or unsubscribe from the same hub (that crashes with "vexu_check failed").
// A subscription made after a publication never sees it: nothing is replayed.
// Threads only; misuse crashes.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuPubSub VexuPubSub;
typedef struct VexuPubSubSubscription VexuPubSubSubscription;

typedef void (*VexuPubSubCallback)(const void* message, void* context);

// An empty hub. Hubs live as long as the system: there is no free.
VexuPubSub* vexu_pubsub_alloc(void);
// Adds a subscriber in front of all others; the result is its handle.
VexuPubSubSubscription* vexu_pubsub_subscribe(VexuPubSub* pubsub, VexuPubSubCallback callback, void* callback_context);
// Removes a subscription of this hub and releases it.
void vexu_pubsub_unsubscribe(VexuPubSub* pubsub, VexuPubSubSubscription* pubsub_subscription);
// Calls every subscriber with `message`; returns when the last has returned.
void vexu_pubsub_publish(VexuPubSub* pubsub, void* message);

VEXU_EXTERN_C_END
