// The connectivity manager's events for each published Wi-Fi state, and
// the diagnostics.
#include <map>
#include <string>
#include <vector>

#include "ConnectivityManagerImpl.h"
#include "DiagnosticDataProviderImpl.h"
#include "matter_test_support.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "nvm3.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using matter_test::MatterThread;
using matter_test::on_matter_thread;
using matter_test::wifi_hub;

// Points at the vector of the running test, which must set it before record_event is registered,
// since the handler uses it unchecked. The Matter thread appends while the test thread clears and
// reads; only the wait in on_matter_thread keeps the two apart.
std::vector<ChipDeviceEvent>* g_events = nullptr;

void record_event(const ChipDeviceEvent* event, intptr_t) { g_events->push_back(*event); }

void publish(uint8_t state) {
  // Static, so that the address given to the hub stays valid after the call returns; the next
  // publish overwrites the byte.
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
    } cases[] = {{1, kConnectivity_Established},
                 {1, kConnectivity_Established},
                 {2, kConnectivity_Lost},
                 {0, kConnectivity_Lost}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.state);
      events.clear();
      publish(c.state);
      // The empty call is a barrier. It is queued behind the events of this publish, so once it
      // has run, the handler has seen them and the connection state is settled. Without it the
      // checks would race the Matter thread.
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
    // Twenty publishes at four events each make 80 posts, more than the 64 the queue holds, and
    // nothing takes any out. The loop must still come to its end: a post that blocked on the full
    // queue would hang the test here.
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
    // A non-null marker that is never dereferenced; only the getter's own write can turn it into
    // nullptr. The values 99 and 9 above serve the same purpose.
    ThreadMetrics* threads = reinterpret_cast<ThreadMetrics*>(1);
    EXPECT_EQ(diag.GetThreadMetrics(&threads), CHIP_NO_ERROR);
    EXPECT_EQ(threads, nullptr);
    // Written straight into the simulated store, behind the provider. 70000 exceeds the 65535 of
    // the uint16_t result and would come out as 4464 if it were cut to 16 bits; the getter must
    // refuse it.
    sim::nvm3_host_write(0x87321, {NVM3_OBJECTTYPE_DATA, matter_test::le32(70000)});
    EXPECT_EQ(diag.GetRebootCount(reboots), CHIP_ERROR_INVALID_INTEGER_VALUE);
    NetworkInterface* list = nullptr;
    EXPECT_EQ(diag.GetNetworkInterfaces(&list), CHIP_NO_ERROR);
    diag.ReleaseNetworkInterfaces(list);
  });
}

}  // namespace

namespace {

using namespace chip;
using namespace chip::DeviceLayer;

// lwIP calls this from netif_add_noaddr. The hardware address follows from the interface number,
// so that entries can be told apart: number 1 gives 10 11 12 13 14 15 in hex. The first byte
// matches 0x10 * num only up to number 15.
err_t test_netif_init(struct netif* n) {
  n->name[0] = 't';
  n->name[1] = 'n';
  n->hwaddr_len = 6;
  for (uint8_t i = 0; i < 6; ++i) n->hwaddr[i] = static_cast<uint8_t>(0x10 * n->num + i);
  n->mtu = 1280;
  return ERR_OK;
}

void add_address(struct netif* n, int index, uint8_t last) {
  ip6_addr_t a;
  // Puts the interface number in byte 11 and `last` in byte 15, the bytes the test checks: number
  // 1 with last 3 is fe80::1:0:3.
  IP6_ADDR(&a, PP_HTONL(0xfe800000), 0, PP_HTONL(0x00000000u | n->num), PP_HTONL(last));
  netif_ip6_addr_set(n, index, &a);
  netif_ip6_addr_set_state(n, index, IP6_ADDR_PREFERRED);
}

// Two interfaces give two entries, each with its own name, hardware address
// and only its own IPv6 addresses; the type is Wi-Fi, the device's only link.
TEST(MatterDiagnostics, NetworkInterfacesListEachInterfaceWithItsOwnAddresses) {
  matter_test::run([] {
    // lwIP links these structs into its own list and nothing here removes them, so they must
    // outlive the test body.
    static struct netif first, second;
    LOCK_TCPIP_CORE();
    ASSERT_NE(netif_add_noaddr(&first, nullptr, test_netif_init, tcpip_input), nullptr);
    ASSERT_NE(netif_add_noaddr(&second, nullptr, test_netif_init, tcpip_input), nullptr);
    add_address(&first, 0, 1);
    add_address(&second, 1, 2);  // its first slot empty: the walk starts past it
    add_address(&second, 2, 3);
    UNLOCK_TCPIP_CORE();
    NetworkInterface* list = nullptr;
    ASSERT_EQ(GetDiagnosticDataProvider().GetNetworkInterfaces(&list), CHIP_NO_ERROR);
    // Keyed by name because the order of the list is not part of the test. Equal names would
    // collapse to one entry and fail the size check.
    std::map<std::string, const NetworkInterface*> byName;
    for (const NetworkInterface* n = list; n != nullptr; n = n->Next) byName[n->Name] = n;
    ASSERT_EQ(byName.size(), 2u);
    for (const struct netif* n : {&first, &second}) {
      const std::string name = std::string("tn") + std::to_string(n->num);
      ASSERT_TRUE(byName.count(name)) << name;
      const NetworkInterface* e = byName[name];
      EXPECT_TRUE(e->isOperational);
      EXPECT_TRUE(e->offPremiseServicesReachableIPv6.IsNull());
      EXPECT_EQ(e->type, app::Clusters::GeneralDiagnostics::InterfaceTypeEnum::kWiFi);
      ASSERT_EQ(e->hardwareAddress.size(), 6u);
      EXPECT_EQ(e->hardwareAddress[0], 0x10 * n->num);
      const size_t expected = n == &first ? 1 : 2;
      ASSERT_EQ(e->IPv6Addresses.size(), expected);
      for (size_t i = 0; i < expected; ++i) {
        EXPECT_EQ(e->IPv6Addresses[i].size(), 16u);
        // Empty slots leave no gap: the second interface's addresses from slots 1 and 2 appear at
        // 0 and 1, with last bytes 2 and 3.
        EXPECT_EQ(e->IPv6Addresses[i][15], n == &first ? 1 : 2 + i);
        EXPECT_EQ(e->IPv6Addresses[i][11], n->num);
      }
    }
    GetDiagnosticDataProvider().ReleaseNetworkInterfaces(list);
  });
}

}  // namespace
