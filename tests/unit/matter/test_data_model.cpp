// The data model's event log: event numbers reserved in the server's storage
// so that no start reuses one, and events refused while no number can be
// reserved; the clusters' callbacks in the generated tables.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/EventLogging.h"
#include "app/clusters/identify-server.h"
#include "app/clusters/on-off-server.h"
#include "matter_test_support.h"

namespace {

using namespace chip;
using app::EventManagement;
using app::EventNumber;
using app::PriorityLevel;

constexpr const char* kKey = "g/evt";

// The server's storage in host memory, with failures to order.
class FakeStorage : public PersistentStorageDelegate {
 public:
  CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
    if (read_error != CHIP_NO_ERROR) return read_error;
    auto it = items.find(key);
    if (it == items.end()) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(it->second.size(), size));
    if (n != 0) memcpy(buffer, it->second.data(), n);
    const bool whole = n == it->second.size();
    size = n;
    return whole ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
  }
  CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
    if (failed_writes > 0) {
      --failed_writes;
      return CHIP_ERROR_INTERNAL;
    }
    const auto* p = static_cast<const uint8_t*>(value);
    items[key].assign(p, p + size);
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
    return items.erase(key) != 0 ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  }

  std::optional<uint64_t> stored() const {
    auto it = items.find(kKey);
    if (it == items.end() || it->second.size() != 8) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(it->second[i]) << (8 * i);
    return v;
  }
  void store(uint64_t v) {
    std::vector<uint8_t>& bytes = items[kKey];
    bytes.resize(8);
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::map<std::string, std::vector<uint8_t>> items;
  CHIP_ERROR read_error = CHIP_NO_ERROR;
  int failed_writes = 0;
};

CHIP_ERROR log_one(EventNumber* number, uint64_t field = 7) {
  return EventManagement::Instance().LogEvent(0, 0x28, 0, PriorityLevel::Critical, &field, 1, number);
}

// Where a start's numbers begin, what it stores, and when it refuses events.
TEST(MatterEvents, EachStartBeginsWhereTheStoredReservationEnds) {
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> stored;  // the value under the key at start
    CHIP_ERROR read_error;
    int failed_writes;
    std::optional<EventNumber> first;  // nullopt: events refused
    std::optional<uint64_t> stored_after;
  };
  const std::vector<uint8_t> at_0x20000 = {0, 0, 2, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {"a fresh store", std::nullopt, CHIP_NO_ERROR, 0, 0, 0x10000},
      {"a later start", at_0x20000, CHIP_NO_ERROR, 0, 0x20000, 0x30000},
      {"a value of another size", std::vector<uint8_t>{1, 2, 3}, CHIP_NO_ERROR, 0, std::nullopt, std::nullopt},
      {"an unreadable store", at_0x20000, CHIP_ERROR_INTERNAL, 0, std::nullopt, 0x20000},
      {"the reservation not written", at_0x20000, CHIP_NO_ERROR, 2, std::nullopt, 0x20000},
  };
  matter_test::run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      FakeStorage storage;
      if (c.stored) storage.items[kKey] = *c.stored;
      storage.read_error = c.read_error;
      storage.failed_writes = c.failed_writes;
      EventManagement::Instance().Init(&storage);
      EventNumber number = 99;
      const CHIP_ERROR err = log_one(&number);
      if (c.first) {
        ASSERT_EQ(err, CHIP_NO_ERROR);
        EXPECT_EQ(number, *c.first);
        EXPECT_EQ(EventManagement::Instance().Count(), 1u);
      } else {
        EXPECT_NE(err, CHIP_NO_ERROR);
        EXPECT_EQ(EventManagement::Instance().Count(), 0u) << "a refused event is not recorded";
      }
      EXPECT_EQ(storage.stored(), c.stored_after);
    }
  });
}

// A refused reservation is tried again at the next event; a block used up
// is extended in the store before its next number is given out.
TEST(MatterEvents, NumbersGoOnRisingThroughFailuresAndReservations) {
  matter_test::run([] {
    FakeStorage storage;
    storage.failed_writes = 1;
    EventManagement& log = EventManagement::Instance();
    log.Init(&storage);
    EventNumber number = 0;
    ASSERT_EQ(log_one(&number), CHIP_NO_ERROR) << "the second attempt at the reservation";
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(storage.stored(), 0x10000u);
    for (EventNumber expected = 1; expected < EventManagement::kReservation; ++expected) {
      ASSERT_EQ(log_one(&number), CHIP_NO_ERROR);
      ASSERT_EQ(number, expected);
    }
    EXPECT_EQ(storage.stored(), 0x10000u) << "the block lasts to its end";
    storage.failed_writes = 1;
    EXPECT_NE(log_one(&number), CHIP_NO_ERROR) << "no number past the stored end";
    ASSERT_EQ(log_one(&number, 8), CHIP_NO_ERROR);
    EXPECT_EQ(number, 0x10000u);
    EXPECT_EQ(storage.stored(), 0x20000u);
    // The log keeps the newest events, oldest first.
    ASSERT_EQ(log.Count(), EventManagement::kCapacity);
    EXPECT_EQ(log.At(log.Count() - 1).number, 0x10000u);
    EXPECT_EQ(log.At(log.Count() - 1).fields[0], 8u);
    EXPECT_EQ(log.At(0).number, 0x10000u - (EventManagement::kCapacity - 1));
    // A restart on the same store begins past everything given out.
    log.Init(&storage);
    ASSERT_EQ(log_one(&number), CHIP_NO_ERROR);
    EXPECT_EQ(number, 0x20000u);
    EXPECT_EQ(log.Count(), 1u);
  });
}

// The clusters whose servers have callbacks in the tables.
TEST(MatterDataModel, ClustersCarryTheirServersCallbacks) {
  using app::FindCluster;
  struct Case {
    EndpointId endpoint;
    ClusterId cluster;
    void (*init)(EndpointId);
    void (*changed)(const app::ConcreteAttributePath&);
    void (*shutdown)(EndpointId);
  };
  const Case cases[] = {
      {1, 0x0003, emberAfIdentifyClusterServerInitCallback, MatterIdentifyClusterServerAttributeChangedCallback,
       nullptr},
      {1, 0x0006, emberAfOnOffClusterServerInitCallback, nullptr, MatterOnOffClusterServerShutdownCallback},
      {0, 0x0028, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const app::ClusterMetadata* m = FindCluster(c.endpoint, c.cluster);
    ASSERT_NE(m, nullptr) << c.cluster;
    EXPECT_EQ(m->initCallback, c.init) << c.cluster;
    EXPECT_EQ(m->attributeChangedCallback, c.changed) << c.cluster;
    EXPECT_EQ(m->shutdownCallback, c.shutdown) << c.cluster;
  }
  EXPECT_NE(FindCluster(1, 0x0004)->initCallback, nullptr) << "Groups has its init callback";
}

}  // namespace
