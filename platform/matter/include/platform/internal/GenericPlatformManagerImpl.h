// The generic part of a platform manager: the stack's initialisation order,
// the list of event handlers, work scheduling and event dispatch.
#pragma once

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"

namespace chip {
namespace DeviceLayer {

typedef void (*EventHandlerFunct)(const ChipDeviceEvent* event, intptr_t arg);

namespace Internal {

// Handlers in registration order; shared by every generic platform manager.
class EventHandlerList {
 public:
  CHIP_ERROR Add(EventHandlerFunct handler, intptr_t arg);
  void CallAll(const ChipDeviceEvent* event) const;

 private:
  struct Entry {
    Entry* next;
    EventHandlerFunct handler;
    intptr_t arg;
  };
  Entry* mFirst = nullptr;
};

// The stack's generic start-up: entropy, system layer, configuration
// manager, UDP end points, connectivity manager; the first failure is logged
// and returned.
CHIP_ERROR GenericInitChipStack();
// Posts kCallWorkFunct; a failure logs "Failed to schedule work: %lx".
CHIP_ERROR GenericScheduleWork(AsyncWorkFunct workFunct, intptr_t arg);
// kNoOp: nothing; kCallWorkFunct: the call; kChipLambdaEvent: the lambda;
// public events: the connectivity manager, then every handler.
void GenericDispatchEvent(const ChipDeviceEvent* event, const EventHandlerList& handlers);

template <class ImplClass>
class GenericPlatformManagerImpl {
 public:
  CHIP_ERROR _InitChipStack() { return GenericInitChipStack(); }
  CHIP_ERROR _AddEventHandler(EventHandlerFunct handler, intptr_t arg) { return mHandlers.Add(handler, arg); }
  CHIP_ERROR _ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) { return GenericScheduleWork(workFunct, arg); }
  void _DispatchEvent(const ChipDeviceEvent* event) { GenericDispatchEvent(event, mHandlers); }

 protected:
  EventHandlerList mHandlers;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
