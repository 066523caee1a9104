// The generic parts of the platform manager, the connectivity front and the
// lock check.
#include "platform/internal/GenericPlatformManagerImpl.h"

#include "app/EventLogging.h"
#include "app/util/attribute-storage.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"
#include "platform/ConfigurationManager.h"
#include "platform/ConnectivityManager.h"
#include "platform/PlatformManager.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// Holds the platform-independent half of the platform manager: the handler list, the set-up of the
// stack, and the dispatch of events. GenericScheduleWork wraps a function in an event and posts
// it; GenericDispatchEvent later runs it, or passes a public event first to the connectivity
// manager and then to the handlers in the order they were added. Handlers are kept in a linked
// list of entries allocated one by one. PostEventOrDie and the lock check end the program on
// failure, because their callers get no error to handle.
CHIP_ERROR EventHandlerList::Add(EventHandlerFunct handler, intptr_t arg) {
  auto* entry = static_cast<Entry*>(Platform::MemoryAlloc(sizeof(Entry)));
  if (entry == nullptr) return CHIP_ERROR_NO_MEMORY;
  *entry = {nullptr, handler, arg};
  // Walks the links themselves, so an empty list needs no case of its own, and appending keeps the
  // order of registration.
  Entry** at = &mFirst;
  while (*at != nullptr) at = &(*at)->next;
  *at = entry;
  return CHIP_NO_ERROR;
}

void EventHandlerList::CallAll(const ChipDeviceEvent* event) const {
  for (const Entry* e = mFirst; e != nullptr;) {
    const Entry* next = e->next;  // a handler may remove itself
    e->handler(event, e->arg);
    e = next;
  }
}

CHIP_ERROR GenericInitChipStack() {
  CHIP_ERROR err = CHIP_NO_ERROR;  // entropy: the platform's random source needs no set-up
  if (err != CHIP_NO_ERROR) {
    ChipLogError(DeviceLayer, "Entropy initialization failed: %lx", err.Format());
    return err;
  }
  // Set-up runs in this order and stops at the first failure; steps already done are not undone
  // here.
  err = SystemLayer().Init();
  if (err != CHIP_NO_ERROR) {
    ChipLogError(DeviceLayer, "SystemLayer initialization failed: %lx", err.Format());
    return err;
  }
  err = ConfigurationMgr().Init();
  if (err != CHIP_NO_ERROR) {
    ChipLogError(DeviceLayer, "Configuration Manager initialization failed: %lx", err.Format());
    return err;
  }
  // UDP end points: the simulated stack has no Matter transport to bind.
  err = CHIP_NO_ERROR;
  if (err != CHIP_NO_ERROR) {
    ChipLogError(DeviceLayer, "UDP initialization failed: %lx", err.Format());
    return err;
  }
  err = ConnectivityMgr().Init();
  if (err != CHIP_NO_ERROR) {
    ChipLogError(DeviceLayer, "Connectivity Manager initialization failed: %lx", err.Format());
    return err;
  }
  return CHIP_NO_ERROR;
}

// Returns before the work has run. Whatever arg points to must stay valid until the event is
// dispatched, and a failed post means that the function will not run.
CHIP_ERROR GenericScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
  ChipDeviceEvent event{};
  event.Type = DeviceEventType::kCallWorkFunct;
  event.CallWorkFunct.WorkFunct = workFunct;
  event.CallWorkFunct.Arg = arg;
  const CHIP_ERROR err = PlatformMgr().PostEvent(&event);
  if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Failed to schedule work: %lx", err.Format());
  return err;
}

void GenericDispatchEvent(const ChipDeviceEvent* event, const EventHandlerList& handlers) {
  switch (event->Type) {
    case DeviceEventType::kNoOp: break;
    case DeviceEventType::kCallWorkFunct: event->CallWorkFunct.WorkFunct(event->CallWorkFunct.Arg); break;
    case DeviceEventType::kChipLambdaEvent: event->LambdaEvent(); break;
    default:
      // Other event types that have no case above and are not public end here without notice.
      if (DeviceEventType::IsPublic(event->Type)) {
        // Comes before the handlers, so they run after the connectivity manager has taken in the
        // event.
        ConnectivityMgr().OnPlatformEvent(event);
        handlers.CallAll(event);
      }
      break;
  }
}

void AssertChipStackLockedByCurrentThread(const char* file, int line) {
  // Checks that the calling thread holds the lock, not merely that some thread does; file and line
  // name the place that asked.
  if (!PlatformMgr().IsChipStackLockedByCurrentThread()) {
    ChipLogError(DeviceLayer, "Chip stack locking error at '%s:%d'. Code is unsafe/racy", file, line);
    chipDie();
  }
}

}  // namespace Internal

void PlatformManager::PostEventOrDie(const ChipDeviceEvent* event) {
  const CHIP_ERROR err = PostEvent(event);
  if (err != CHIP_NO_ERROR) {
    ChipLogError(DeviceLayer, "Failed to post event %d: %lx", static_cast<int>(event->Type), err.Format());
    chipDie();
  }
}

// The node tells of its start and its shut-down with events; a shut-down
// also ends the clusters' work.
void PlatformManager::HandleServerStarting() { app::LogStartUpEvents(); }
void PlatformManager::HandleServerShuttingDown() {
  // Logged first, while the attribute store is still running.
  app::LogShutDownEvent();
  app::AttributeStore::Instance().Shutdown();
}

}  // namespace DeviceLayer
}  // namespace chip
