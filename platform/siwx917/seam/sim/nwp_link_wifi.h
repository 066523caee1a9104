// What the Wi-Fi radio's side of the link carries besides its calls: the ids
// of the events the SDK tells apart, and the layout of a statistics report.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::nwp::wifi {

// A received data frame: the event's data is the Ethernet frame.
constexpr uint32_t kDataFrameEvent = 0x7FFF0001;

}  // namespace sim::nwp::wifi

namespace sim::nwp::rf {

// The receive-statistics report event and its record's size.
constexpr uint32_t kStatsEvent = 0x20004;
constexpr size_t kStatsRecordSize = 64;

}  // namespace sim::nwp::rf
