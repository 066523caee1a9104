// The node's event log and the events the node raises itself.
#include "app/EventLogging.h"

#include <string.h>

#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"
#include "platform/DiagnosticDataProvider.h"
#include "system/SystemClock.h"

namespace chip {
namespace app {
namespace {

// Records events in a fixed ring in memory and gives them rising numbers that go on after a
// restart. Init must supply the storage first; without it LogEvent fails with an incorrect-state
// error. LogEvent has Reserve make sure that the next number lies in a block whose end is already
// stored, then fills a ring slot, overwriting the oldest record once the ring is full. The
// start-up and shut-down helpers log through LogOrComplain, which reports a failure in the text
// log and lets the node carry on.
constexpr const char* kEventNumberKey = "g/evt";

constexpr ClusterId kBasicInformation = 0x0028;
constexpr ClusterId kGeneralDiagnostics = 0x0033;
constexpr EventId kStartUp = 0x00;
constexpr EventId kShutDown = 0x01;
constexpr EventId kBootReason = 0x03;

void LogOrComplain(ClusterId cluster, EventId event, const uint64_t* fields, uint8_t count) {
  const CHIP_ERROR err =
      EventManagement::Instance().LogEvent(0, cluster, event, PriorityLevel::Critical, fields, count, nullptr);
  if (err != CHIP_NO_ERROR) {
    ChipLogError(AppServer, "Failed to log event %lx/%lx: %lx", static_cast<unsigned long>(cluster),
                 static_cast<unsigned long>(event), err.Format());
  }
}

}  // namespace

EventManagement& EventManagement::Instance() {
  static EventManagement sInstance;
  return sInstance;
}

void EventManagement::Init(PersistentStorageDelegate* storage) {
  mStorage = storage;
  mLoaded = false;
  mNext = 0;
  mLimit = 0;
  mFirst = 0;
  mCount = 0;
  // A failure here is not final: mLoaded stays false when loading failed, so the next LogEvent
  // calls Reserve again and retries.
  const CHIP_ERROR err = Reserve();
  if (err != CHIP_NO_ERROR) ChipLogError(AppServer, "Failed to reserve event numbers: %lx", err.Format());
}

// The stored number is where this start begins; the end of its block is
// stored before any number of the block is given out.
CHIP_ERROR EventManagement::Reserve() {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  if (!mLoaded) {
    uint8_t raw[8] = {};
    uint16_t size = sizeof raw;
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(kEventNumberKey, raw, size);
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
      mNext = 0;
    } else if (err != CHIP_NO_ERROR) {
      return err;
    } else if (size != sizeof raw) {
      // Not a number this log wrote: where the last run stopped is unknown.
      return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    } else {
      mNext = 0;
      // Low byte first, the reverse of the write below: stored bytes 00 01 and six zeros give 256.
      for (size_t i = 0; i < sizeof raw; ++i) mNext |= static_cast<EventNumber>(raw[i]) << (8 * i);
    }
    // An equal next and limit mean an empty block, so the test below falls through and a new block
    // is stored before use.
    mLimit = mNext;
    mLoaded = true;
  }
  if (mNext < mLimit) return CHIP_NO_ERROR;
  const EventNumber limit = mNext + kReservation;
  uint8_t raw[8];
  for (size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<uint8_t>(limit >> (8 * i));
  // When the store fails, mLimit keeps its old value and no number of the new block can be given
  // out.
  ReturnErrorOnFailure(mStorage->SyncSetKeyValue(kEventNumberKey, raw, sizeof raw));
  mLimit = limit;
  return CHIP_NO_ERROR;
}

CHIP_ERROR EventManagement::LogEvent(EndpointId endpoint, ClusterId cluster, EventId event, PriorityLevel priority,
                                     const uint64_t* fields, uint8_t fieldCount, EventNumber* number) {
  // Checked before Reserve, so a bad call neither touches storage nor uses up a number.
  if (fieldCount > kMaxFields || (fieldCount != 0 && fields == nullptr)) return CHIP_ERROR_INVALID_ARGUMENT;
  ReturnErrorOnFailure(Reserve());
  // In a full ring this is the oldest slot: with a capacity of 4, mFirst 1 and mCount 4 it is (1 +
  // 4) % 4 = 1. mFirst then moves on to 2.
  EventRecord& r = mRecords[(mFirst + mCount) % kCapacity];
  if (mCount == kCapacity) {
    mFirst = (mFirst + 1) % kCapacity;
  } else {
    ++mCount;
  }
  // Clears what an overwritten record left in the fields beyond fieldCount.
  r = EventRecord{};
  r.number = mNext++;
  r.priority = priority;
  r.systemTimeMs = System::SystemClock().GetMonotonicTimestamp().count();
  r.endpoint = endpoint;
  r.cluster = cluster;
  r.event = event;
  r.fieldCount = fieldCount;
  if (fieldCount != 0) memcpy(r.fields, fields, fieldCount * sizeof fields[0]);
  if (number != nullptr) *number = r.number;
  return CHIP_NO_ERROR;
}

void LogStartUpEvents() {
  uint32_t version = 0;
  (void)DeviceLayer::ConfigurationMgr().GetSoftwareVersion(version);
  const uint64_t startUp[] = {version};
  LogOrComplain(kBasicInformation, kStartUp, startUp, 1);
  DeviceLayer::BootReasonType reason = 0;  // unspecified, also when the platform cannot tell
  if (DeviceLayer::GetDiagnosticDataProvider().GetBootReason(reason) != CHIP_NO_ERROR) reason = 0;
  const uint64_t bootReason[] = {reason};
  LogOrComplain(kGeneralDiagnostics, kBootReason, bootReason, 1);
}

void LogShutDownEvent() { LogOrComplain(kBasicInformation, kShutDown, nullptr, 0); }

}  // namespace app
}  // namespace chip
