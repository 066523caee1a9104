// The node's events: a small log in RAM, oldest first, whose event numbers
// keep rising across restarts. Numbers are reserved a block at a time: the
// server's storage keeps, under "g/evt", the first number a later start may
// use (8 bytes, little-endian), and the log writes the next block's end there
// before it gives out a number past the present one. A start therefore never
// gives out a number an earlier run may have given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/util/attribute-storage.h"
#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"

namespace chip {
namespace app {

using EventNumber = uint64_t;

enum class PriorityLevel : uint8_t { Debug = 0, Info = 1, Critical = 2 };

struct EventRecord {
  EventNumber number;
  PriorityLevel priority;
  uint64_t systemTimeMs;  // since the start
  EndpointId endpoint;
  ClusterId cluster;
  EventId event;
  // The event's fields: unsigned values under context tags 0, 1, ...
  uint8_t fieldCount;
  uint64_t fields[2];
};

class EventManagement {
 public:
  static constexpr size_t kCapacity = 8;  // the oldest event goes first
  static constexpr EventNumber kReservation = 0x10000;
  static constexpr size_t kMaxFields = 2;

  static EventManagement& Instance();
  // Empties the log and reserves the start's numbers in `storage`. A failure
  // is logged; events are then refused until a later reservation succeeds.
  void Init(PersistentStorageDelegate* storage);
  // Records an event with `fieldCount` unsigned fields; its number in *number
  // (may be null). Refused (and nothing recorded) while no number can be
  // reserved, so a number is never given out twice.
  CHIP_ERROR LogEvent(EndpointId endpoint, ClusterId cluster, EventId event, PriorityLevel priority,
                      const uint64_t* fields, uint8_t fieldCount, EventNumber* number);
  size_t Count() const { return mCount; }
  // 0 is the oldest.
  const EventRecord& At(size_t i) const { return mRecords[(mFirst + i) % kCapacity]; }

 private:
  CHIP_ERROR Reserve();
  PersistentStorageDelegate* mStorage = nullptr;
  bool mLoaded = false;
  EventNumber mNext = 0;
  EventNumber mLimit = 0;  // reserved up to here (exclusive)
  EventRecord mRecords[kCapacity] = {};
  size_t mFirst = 0;
  size_t mCount = 0;
};

// The events the node raises itself: StartUp and BootReason as the server
// starts, ShutDown as it shuts down.
void LogStartUpEvents();
void LogShutDownEvent();

}  // namespace app
}  // namespace chip
