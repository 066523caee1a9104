// The diagnostics of this system: reboot count, operational hours, boot
// reason and the network interfaces; heap, thread and uptime figures are
// not provided.
#pragma once

#include "platform/DiagnosticDataProvider.h"

namespace chip {
namespace DeviceLayer {

class DiagnosticDataProviderImpl : public DiagnosticDataProvider {
 public:
  static DiagnosticDataProviderImpl& GetDefaultInstance();

  CHIP_ERROR GetRebootCount(uint16_t& rebootCount) override;
  CHIP_ERROR GetUpTime(uint64_t& upTime) override;
  CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
  CHIP_ERROR GetBootReason(BootReasonType& bootReason) override;
  CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) override;
  void ReleaseNetworkInterfaces(NetworkInterface* netifp) override;
  bool SupportsWatermarks() override { return true; }
  CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) override;
  void ReleaseThreadMetrics(ThreadMetrics* threadMetrics) override;
};

}  // namespace DeviceLayer
}  // namespace chip
