// The diagnostics the General Diagnostics cluster reads: every value the
// platform does not give is CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/data-model/Nullable.h"
#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralDiagnostics {
// kUnspecified is 0 and is also the starting value of NetworkInterface::type, so an entry nobody
// classified reports as unspecified.
enum class InterfaceTypeEnum : uint8_t {
  kUnspecified = 0,
  kWiFi = 1,
  kEthernet = 2,
  kCellular = 3,
  kThread = 4,
};
}  // namespace GeneralDiagnostics
}  // namespace Clusters
}  // namespace app

namespace DeviceLayer {

// The name limits leave out the terminator; the buffers below add one byte for it, so a thread
// name of 8 characters needs a NameBuf of 9.
constexpr size_t kMaxThreadNameLength = 8;
constexpr size_t kMaxIPv6AddrCount = 8;
constexpr size_t kMaxIPv6AddrSize = 16;
constexpr size_t kMaxHardwareAddrSize = 8;
constexpr size_t kMaxInterfaceNameLength = 13;

using BootReasonType = uint8_t;

// One node of a singly linked list: GetThreadMetrics hands out the head, and a null Next ends the
// list.
struct ThreadMetrics {
  uint64_t id = 0;
  char NameBuf[kMaxThreadNameLength + 1] = {};
  ThreadMetrics* Next = nullptr;
};

// A list node that holds both the spans the cluster reads and the buffers they can point into.
// Once a span refers to the entry's own buffer, a copy of the struct would still point into the
// original, so pass entries by pointer and keep them alive while the view is in use.
struct NetworkInterface {
  // The cluster's view of the entry.
  CharSpan name;
  bool isOperational = false;
  // Nullable adds a third state to true and false: null means that reachability is not known.
  app::DataModel::Nullable<bool> offPremiseServicesReachableIPv4;
  app::DataModel::Nullable<bool> offPremiseServicesReachableIPv6;
  ByteSpan hardwareAddress;
  // Unlike IPv6, IPv4 has no buffer in this struct, so whatever this span refers to must be kept
  // alive elsewhere.
  Span<const ByteSpan> IPv4Addresses;
  Span<const ByteSpan> IPv6Addresses;
  app::Clusters::GeneralDiagnostics::InterfaceTypeEnum type =
      app::Clusters::GeneralDiagnostics::InterfaceTypeEnum::kUnspecified;
  // The entry's own storage.
  char Name[kMaxInterfaceNameLength + 1] = {};
  uint8_t MacAddress[kMaxHardwareAddrSize] = {};
  uint8_t Ipv6AddressesBuffer[kMaxIPv6AddrCount][kMaxIPv6AddrSize] = {};
  // IPv6Addresses is a span of spans, so it needs this array as backing. With three addresses,
  // elements 0 to 2 each cover one 16-byte row of the buffer, and IPv6Addresses covers those three
  // elements.
  ByteSpan Ipv6AddressSpans[kMaxIPv6AddrCount];
  NetworkInterface* Next = nullptr;
};

// A platform overrides just the values it can supply. Getters that hand out a list are paired with
// a release method, and the two should be overridden together, since the default release frees
// nothing.
class DiagnosticDataProvider {
 public:
  virtual ~DiagnosticDataProvider() = default;
  virtual CHIP_ERROR GetRebootCount(uint16_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  virtual CHIP_ERROR GetUpTime(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  virtual CHIP_ERROR GetTotalOperationalHours(uint32_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  virtual CHIP_ERROR GetBootReason(BootReasonType&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  virtual CHIP_ERROR GetActiveHardwareFaults(uint8_t* faults, size_t& count) { return NoFaults(faults, count); }
  virtual CHIP_ERROR GetActiveRadioFaults(uint8_t* faults, size_t& count) { return NoFaults(faults, count); }
  virtual CHIP_ERROR GetActiveNetworkFaults(uint8_t* faults, size_t& count) { return NoFaults(faults, count); }
  // The pointer is cleared before the error is returned, so a caller that walks or releases the
  // list regardless of the result sees an empty one.
  virtual CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) {
    *netifpp = nullptr;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
  }
  virtual void ReleaseNetworkInterfaces(NetworkInterface*) {}
  // False agrees with the defaults of the high watermark getter and ResetWatermarks; a platform
  // that implements those should override this too.
  virtual bool SupportsWatermarks() { return false; }
  virtual CHIP_ERROR GetCurrentHeapFree(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  virtual CHIP_ERROR GetCurrentHeapUsed(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  virtual CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  virtual CHIP_ERROR ResetWatermarks() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
  // Clears the output on failure for the same reason as GetNetworkInterfaces.
  virtual CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
    *threadMetricsOut = nullptr;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
  }
  virtual void ReleaseThreadMetrics(ThreadMetrics*) {}

 private:
  // Having no faults is a valid answer, so the three fault getters succeed with an empty list
  // instead of reporting the feature as unsupported. The fault buffer is not touched.
  static CHIP_ERROR NoFaults(uint8_t*, size_t& count) {
    count = 0;
    return CHIP_NO_ERROR;
  }
};

DiagnosticDataProvider& GetDiagnosticDataProvider();
// The platform's own instance.
DiagnosticDataProvider& GetDiagnosticDataProviderImpl();

}  // namespace DeviceLayer
}  // namespace chip
