// The connectivity manager's events for each published Wi-Fi state, and
// the diagnostics.
#include <vector>

#include "ConnectivityManagerImpl.h"
#include "DiagnosticDataProviderImpl.h"
#include "matter_test_support.h"
#include "nvm3.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using matter_test::MatterThread;
using matter_test::on_matter_thread;
using matter_test::wifi_hub;

std::vector<ChipDeviceEvent>* g_events = nullptr;

void record_event(const ChipDeviceEvent* event, intptr_t) { g_events->push_back(*event); }

void publish(uint8_t state) {
  static uint8_t value;
  value = state;
  vexu_pubsub_publish(wifi_hub(), &value);
}

// Each published state gives the four events in order; Reconnecting is a
// loss like Disconnected; the same state twice gives the events twice.
TEST(MatterConnectivity, EveryPublishedStateGivesFourEventsInOrder) {
  matter_test::run([] {
    runtime_test::LogCapture log;
    vexu_log_set_level(VexuLogLevelDebug);
    std::vector<ChipDeviceEvent> events;
    g_events = &events;
    MatterThread matter;
    on_matter_thread([] { PlatformMgr().AddEventHandler(record_event); });
    EXPECT_FALSE(ConnectivityMgrImpl().IsConnected()) << "nothing is published at subscription";
    struct Case {
      uint8_t state;
      ConnectivityChange change;
    } cases[] = {{1, kConnectivity_Established}, {1, kConnectivity_Established}, {2, kConnectivity_Lost},
                 {0, kConnectivity_Lost}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.state);
      events.clear();
      publish(c.state);
      on_matter_thread([] {});
      EXPECT_EQ(ConnectivityMgrImpl().IsConnected(), c.state == 1);
      ASSERT_EQ(events.size(), 4u);
      EXPECT_EQ(events[0].Type, DeviceEventType::kWiFiConnectivityChange);
      EXPECT_EQ(events[0].WiFiConnectivityChange.Result, c.change);
      EXPECT_EQ(events[1].Type, DeviceEventType::kInternetConnectivityChange);
      EXPECT_EQ(events[1].InternetConnectivityChange.IPv4, kConnectivity_NoChange);
      EXPECT_EQ(events[1].InternetConnectivityChange.IPv6, c.change);
      EXPECT_EQ(events[2].Type, DeviceEventType::kInterfaceIpAddressChanged);
      EXPECT_EQ(events[2].InterfaceIpAddressChanged.Type,
                c.state == 1 ? InterfaceIpChangeType::kIpV6_Assigned : InterfaceIpChangeType::kIpV6_Lost);
      EXPECT_EQ(events[3].Type, DeviceEventType::kDnssdRestartNeeded);
    }
    EXPECT_TRUE(log.has("\b[DL] ConnectivityManagerImpl::WifiEvent(2)"));
    EXPECT_TRUE(log.has("\b[DL] Platform event of type 32787"));
  });
}

// With nobody draining the queue (Matter failed to start after the stack
// came up), Wi-Fi changes are logged as lost events: the Wi-Fi service's
// thread, and with it the device, goes on.
TEST(MatterConnectivity, AFullQueueDoesNotStopTheWifiService) {
  matter_test::run([] {
    runtime_test::LogCapture log;
    ASSERT_EQ(PlatformMgr().InitChipStack(), CHIP_NO_ERROR);  // no event loop
    for (int i = 0; i < 20; ++i) publish(i % 2);
    EXPECT_EQ(vexu_message_queue_get_count(PlatformMgrImpl().EventQueue()), 64u);
    EXPECT_TRUE(log.has("\b[DL] Failed to post event 32769: 1fffffe"));
  });
}

TEST(MatterDiagnostics, CountsComeFromTheConfigurationAndLargeOnesAreRefused) {
  matter_test::run([] {
    MatterThread matter;
    auto& diag = GetDiagnosticDataProvider();
    uint16_t reboots = 0;
    uint32_t hours = 99;
    BootReasonType reason = 9;
    uint64_t value = 0;
    EXPECT_EQ(diag.GetRebootCount(reboots), CHIP_NO_ERROR);
    EXPECT_EQ(reboots, 1);
    EXPECT_EQ(diag.GetTotalOperationalHours(hours), CHIP_NO_ERROR);
    EXPECT_EQ(hours, 0u);
    EXPECT_EQ(diag.GetBootReason(reason), CHIP_NO_ERROR);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(diag.GetUpTime(value), CHIP_ERROR_UNSUPPORTED_UPTIME);
    EXPECT_EQ(diag.GetCurrentHeapFree(value), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
    EXPECT_TRUE(diag.SupportsWatermarks());
    ThreadMetrics* threads = reinterpret_cast<ThreadMetrics*>(1);
    EXPECT_EQ(diag.GetThreadMetrics(&threads), CHIP_NO_ERROR);
    EXPECT_EQ(threads, nullptr);
    sim::nvm3_host_write(0x87321, {NVM3_OBJECTTYPE_DATA, matter_test::le32(70000)});
    EXPECT_EQ(diag.GetRebootCount(reboots), CHIP_ERROR_INVALID_INTEGER_VALUE);
    NetworkInterface* list = nullptr;
    EXPECT_EQ(diag.GetNetworkInterfaces(&list), CHIP_NO_ERROR);
    diag.ReleaseNetworkInterfaces(list);
  });
}

}  // namespace
