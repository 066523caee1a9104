// The link between an object and the event loops that follow it.
//
// Every object an event loop can follow (message queue, stream buffer,
// semaphore; mutex and event flag carry one too) embeds a VexuEventLoopLink.
// Each direction of an object is followed by at most one loop item at a time;
// after every operation that can make the object ready, the object's module
// calls vexu_event_loop_link_notify, which does nothing while no loop follows
// that direction. The loop then asks the object's contract whether it is ready.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Direction and flags of a subscription or a readiness signal.
typedef enum : uint32_t {
  VexuEventLoopEventIn = 1,        // the object became readable
  VexuEventLoopEventOut = 2,       // the object has room again
  VexuEventLoopEventMask = 3,      // the direction bits
  VexuEventLoopEventFlagEdge = 4,  // one callback per signal instead of level
  VexuEventLoopEventFlagOnce = 8,  // the subscription ends with its first dispatch
  VexuEventLoopEventFlagMask = 0xFFFFFFFCu,
  VexuEventLoopEventReserved = 0xFFFFFFFFu,
} VexuEventLoopEvent;

// Any object a loop can follow; the contract knows its real type.
typedef struct VexuEventLoopObject VexuEventLoopObject;
// One subscription of a loop to one direction of an object (owned by the loop).
typedef struct VexuEventLoopItem VexuEventLoopItem;

typedef struct {
  VexuEventLoopItem* item_in;
  VexuEventLoopItem* item_out;
} VexuEventLoopLink;

// Per object kind: where its link is and whether it is ready in a direction.
typedef struct {
  VexuEventLoopLink* (*get_link)(VexuEventLoopObject* object);
  bool (*get_level)(VexuEventLoopObject* object, VexuEventLoopEvent event);
} VexuEventLoopContract;

// Signals readiness in the direction of `event` (In, else Out) to the item that
// follows it. Safe from any thread and from interrupts; no allocation.
void vexu_event_loop_link_notify(VexuEventLoopLink* instance, VexuEventLoopEvent event);

// Queues one item on its loop's waiting list and wakes the loop. Provided by
// the event loop; called by vexu_event_loop_link_notify inside its critical
// section.
void vexu_event_loop_item_notify(VexuEventLoopItem* item);

VEXU_EXTERN_C_END
