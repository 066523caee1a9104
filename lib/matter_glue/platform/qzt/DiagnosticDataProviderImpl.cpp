/*
 * Answers the stack's diagnostic queries. Boot count, boot reason and operational hours come from
 * the configuration manager, with the first two narrowed to smaller types only after a range
 * check. Network interfaces are returned as a linked list of heap entries that the caller owns and
 * must hand back to the matching release method. Up time is reported as unsupported, and the list
 * of thread metrics is empty.
 */
#include "DiagnosticDataProviderImpl.h"

#include <string.h>

#include "inet/InetInterface.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"
#include "platform/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {

using app::Clusters::GeneralDiagnostics::InterfaceTypeEnum;

DiagnosticDataProviderImpl& DiagnosticDataProviderImpl::GetDefaultInstance() {
  static DiagnosticDataProviderImpl sInstance;
  return sInstance;
}

DiagnosticDataProvider& GetDiagnosticDataProviderImpl() { return DiagnosticDataProviderImpl::GetDefaultInstance(); }

CHIP_ERROR DiagnosticDataProviderImpl::GetRebootCount(uint16_t& rebootCount) {
  uint32_t count = 0;
  ReturnErrorOnFailure(ConfigurationMgr().GetRebootCount(count));
  // The store keeps 32 bits but the attribute has 16. A count of 65535 is returned, while 65536 is
  // an error instead of wrapping round to 0.
  VerifyOrReturnError(count <= UINT16_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
  rebootCount = static_cast<uint16_t>(count);
  return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetUpTime(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_UPTIME; }

CHIP_ERROR DiagnosticDataProviderImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
  return ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours);
}

CHIP_ERROR DiagnosticDataProviderImpl::GetBootReason(BootReasonType& bootReason) {
  uint32_t reason = 0;
  ReturnErrorOnFailure(ConfigurationMgr().GetBootReason(reason));
  // The reason has to fit in eight bits before it is cast to the enumeration.
  VerifyOrReturnError(reason <= UINT8_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
  bootReason = static_cast<BootReasonType>(reason);
  return CHIP_NO_ERROR;
}

// Builds one entry per interface, in the iterator's order. Spans in an entry point into buffers of
// that same entry, so entries must not be copied and then used without the original.
CHIP_ERROR DiagnosticDataProviderImpl::GetNetworkInterfaces(NetworkInterface** netifpp) {
  NetworkInterface* head = nullptr;
  // Points at the link to fill next: first the head itself, later the Next field of the last
  // entry. This appends without a special case for the first entry, and with no interfaces the
  // head stays null.
  NetworkInterface** tail = &head;
  for (Inet::InterfaceIterator it; it.HasCurrent(); it.Next()) {
    auto* entry = Platform::New<NetworkInterface>();
    // Running out of memory stops the system here, so no partly built list is ever returned.
    VerifyOrDie(entry != nullptr);
    (void)it.GetInterfaceName(entry->Name, sizeof entry->Name);
    entry->name = CharSpanFromCString(entry->Name);
    entry->isOperational = true;
    entry->offPremiseServicesReachableIPv4.SetNull();
    entry->offPremiseServicesReachableIPv6.SetNull();

    Inet::InterfaceType type;
    const CHIP_ERROR typeErr = it.GetInterfaceType(type);
    if (typeErr == CHIP_NO_ERROR) {
      // Values 0 to 4 are carried over by number; 5 and above are reported as Wi-Fi.
      entry->type = static_cast<uint8_t>(type) <= 4 ? static_cast<InterfaceTypeEnum>(type) : InterfaceTypeEnum::kWiFi;
    } else if (typeErr == CHIP_ERROR_NOT_IMPLEMENTED) {
      // lwIP cannot tell; the device's only link is Wi-Fi.
      entry->type = InterfaceTypeEnum::kWiFi;
    } else {
      // A type or hardware address that cannot be read is logged and the entry stays in the list.
      ChipLogError(DeviceLayer, "Failed to get interface type");
    }

    uint8_t hwLen = 0;
    if (it.GetHardwareAddress(entry->MacAddress, hwLen, sizeof entry->MacAddress) == CHIP_NO_ERROR) {
      entry->hardwareAddress = ByteSpan(entry->MacAddress, hwLen);
    } else {
      ChipLogError(DeviceLayer, "Failed to get network hardware address");
    }

    size_t count = 0;
    for (Inet::InterfaceAddressIterator addr; addr.HasCurrent() && count < kMaxIPv6AddrCount; addr.Next()) {
      // The address iterator walks the addresses of all interfaces, so those of the others are
      // skipped.
      if (!(addr.GetInterfaceId() == it.GetInterfaceId())) continue;
      Inet::IPAddress ip;
      if (addr.GetAddress(ip) != CHIP_NO_ERROR) continue;
      // The address object ends with this pass of the loop, so its bytes are copied into the entry
      // before a span is made over them.
      memcpy(entry->Ipv6AddressesBuffer[count], ip.Addr, kMaxIPv6AddrSize);
      entry->Ipv6AddressSpans[count] = ByteSpan(entry->Ipv6AddressesBuffer[count], kMaxIPv6AddrSize);
      // Counted only after a successful copy, so the filled spans are contiguous even when an
      // address is skipped.
      ++count;
    }
    entry->IPv6Addresses = Span<const ByteSpan>(entry->Ipv6AddressSpans, count);
    *tail = entry;
    tail = &entry->Next;
  }
  *netifpp = head;
  return CHIP_NO_ERROR;
}

void DiagnosticDataProviderImpl::ReleaseNetworkInterfaces(NetworkInterface* netifp) {
  while (netifp != nullptr) {
    // The link is read before the entry is deleted. A null list needs no work.
    NetworkInterface* next = netifp->Next;
    Platform::Delete(netifp);
    netifp = next;
  }
}

CHIP_ERROR DiagnosticDataProviderImpl::GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
  *threadMetricsOut = nullptr;
  // Success with a null list means no metrics, and ReleaseThreadMetrics() accepts that null.
  return CHIP_NO_ERROR;
}

void DiagnosticDataProviderImpl::ReleaseThreadMetrics(ThreadMetrics* threadMetrics) {
  while (threadMetrics != nullptr) {
    ThreadMetrics* next = threadMetrics->Next;
    Platform::Delete(threadMetrics);
    threadMetrics = next;
  }
}

}  // namespace DeviceLayer
}  // namespace chip
