// The Wi-Fi data path over lwIP: received frames split by EtherType, short
// frames padded with zeros, frames to the air unchanged and whole, the
// link-local address with its duplicate detection, and the raise and the
// network manager's hooks around it.
#include "wifi/wifi_net.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "fake_sdk.h"
#include "ipv6_frames.h"
#include "lwip/ip6_addr.h"
#include "network/network.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim_test.h"
#include "sl_net.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/semaphore.h"

namespace {

using fake_sdk::state;
using runtime_test::LogCapture;
using runtime_test::wait_until;
using namespace ipv6_frames;

constexpr Mac kMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr Mac kPeerMac = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
// A neighbour solicitation on the air: from `src` (:: for duplicate
// detection) for `target`.
bool is_solicitation(const Bytes& frame, const Ip6& src, const Ip6& target) {
  return icmp6_type(frame) == kNeighborSolicitation && source(frame) == src && ipv6_frames::target(frame) == target;
}

size_t count_on_air(const Ip6& src, const Ip6& target) {
  size_t n = 0;
  for (const Bytes& frame : state().air) n += is_solicitation(frame, src, target) ? 1 : 0;
  return n;
}

// The data path as the Wi-Fi service sets it up: lwIP running (the network
// start-up hook), the service's two semaphores, the interface made with kMac.
struct DataPath {
  Wifi* wifi = static_cast<Wifi*>(pvPortMalloc(sizeof(Wifi)));
  uint8_t channel_place = 0;

  DataPath() {
    network_on_system_start();
    wifi->tcpip_lock = vexu_semaphore_alloc(1, 0);
    wifi->ipv6_ready_semaphore = vexu_semaphore_alloc(1, 0);
    wifi->intercom_ch_data = reinterpret_cast<IntercomChannel*>(&channel_place);
    sl_mac_address_t mac;
    std::copy(kMac.begin(), kMac.end(), mac.octet);
    wifi_net_tcpip_init(wifi, &mac);
  }
  static void receive(const Bytes& frame, const Bytes& trailer = {}) {
    sl_wifi_buffer_t buffer = fake_sdk::buffer(frame, trailer);
    EXPECT_EQ(sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &buffer), SL_STATUS_OK);
  }
  uint8_t address_state() const { return netif_ip6_addr_state(&wifi->netif, 0); }
};

TEST(WifiNetReceive, IpV6ToLwipTheRestToTheMainProcessorPaddedWithZeros) {
  runtime_test::run([] {
    DataPath path;
    const Bytes arp = ethernet({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kPeerMac, 0x0806, Bytes(28, 0x5A));
    Bytes padded_arp = arp;
    padded_arp.resize(60, 0);
    const Bytes long_frame = ethernet(kMac, kPeerMac, 0x88B5, Bytes(1500, 0x77));
    const Bytes long_head(long_frame.begin(), long_frame.begin() + 1019),
        long_rest(long_frame.begin() + 1019, long_frame.end());
    const Bytes runt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes padded_runt = runt;
    padded_runt.resize(60, 0);
    const Bytes ipv6 = echo_request(kAllNodesMac, kPeerMac, link_local(kPeerMac), kAllNodes);
    const Bytes stale(200, 0xEE);  // what else the SDK's buffer holds after the frame

    const struct {
      const char* name;
      Bytes frame;
      bool peer_ready;
      std::vector<Bytes> expected;
      uint32_t dropped;
    } cases[] = {
        {"a 42-byte ARP frame is raised to 60 with zeros", arp, true, {padded_arp}, 0},
        {"a frame shorter than its header is raised to 60 with zeros", runt, true, {padded_runt}, 0},
        {"a 1514-byte frame is handed to the link whole, in two pieces", long_frame, true, {long_head, long_rest}, 0},
        {"an IPv6 frame stays on the chip", ipv6, true, {}, 0},
        {"before the main processor announced WifiData, nothing waits: dropped, counted", arp, false, {}, 1},
    };
    for (const auto& c : cases) {
      state().wifi_data.clear();
      state().peer_ready = c.peer_ready;
      const uint32_t dropped_before = wifi_net_get_counters().to_host_dropped;
      const uint32_t start = vexu_get_tick();
      path.receive(c.frame, stale);
      EXPECT_EQ(vexu_get_tick(), start) << c.name;
      ASSERT_TRUE(wait_until(wifi_net_to_host_idle)) << c.name;
      EXPECT_EQ(state().wifi_data, c.expected) << c.name;
      EXPECT_EQ(wifi_net_get_counters().to_host_dropped - dropped_before, c.dropped) << c.name;
    }

    // A descriptor that claims more than the buffer holds is no frame.
    state().wifi_data.clear();
    state().peer_ready = true;
    sl_wifi_buffer_t lying = fake_sdk::buffer(arp);
    lying.bytes[0] = 0xFF;
    lying.bytes[1] = 0x05;
    sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &lying);
    sl_wifi_buffer_t torn;
    torn.bytes.assign(10, 0);
    sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &torn);
    ASSERT_TRUE(wait_until(wifi_net_to_host_idle));
    EXPECT_TRUE(state().wifi_data.empty());
  });
}

// A frame longer than one WifiData frame reaches the main processor whole or
// not at all: once its first piece is on the link the rest follows, and a
// frame whose first piece the link cannot take in time is dropped and counted.
TEST(WifiNetReceive, ALongFrameLeavesWholeOrIsDroppedWhole) {
  runtime_test::run([] {
    DataPath path;
    const Bytes frame = ethernet(kMac, kPeerMac, 0x88B5, Bytes(1500, 0x3C));
    const Bytes head(frame.begin(), frame.begin() + 1019), rest(frame.begin() + 1019, frame.end());
    const struct {
      const char* name;
      size_t link_room;  // what the link takes of a call with a time limit
      std::vector<Bytes> expected;
      uint32_t dropped;
    } cases[] = {
        {"the link takes one piece in time: the rest follows", 1019, {head, rest}, 0},
        {"the link takes nothing in time: dropped whole", 0, {}, 1},
    };
    uint32_t dropped_before = 0;
    for (const auto& c : cases) {
      state().wifi_data.clear();
      state().link_room = c.link_room;
      path.receive(frame);
      ASSERT_TRUE(wait_until(wifi_net_to_host_idle)) << c.name;
      EXPECT_EQ(state().wifi_data, c.expected) << c.name;
      const uint32_t dropped = wifi_net_get_counters().to_host_dropped;
      EXPECT_EQ(dropped - dropped_before, c.dropped) << c.name;
      dropped_before = dropped;
    }
  });
}

// A flood from the air while the link carries nothing: the radio's receive
// thread never waits, what the data path's queue cannot hold is dropped and
// counted, and what it holds follows in order once the link takes frames.
TEST(WifiNetReceive, AFloodNeverHoldsTheReceiveThreadAndOverflowIsCounted) {
  runtime_test::run([] {
    DataPath path;
    LogCapture log;
    state().link_room = 0;
    constexpr int kFrames = 300;
    const uint32_t start = vexu_get_tick();
    for (int i = 0; i < kFrames; ++i) {
      Bytes frame = ethernet(kMac, kPeerMac, 0x88B5, Bytes(46, 0));
      frame[14] = static_cast<uint8_t>(i >> 8);
      frame[15] = static_cast<uint8_t>(i);
      path.receive(frame);
    }
    EXPECT_EQ(vexu_get_tick(), start) << "the receive thread waited for the link";
    EXPECT_GT(wifi_net_get_counters().to_host_dropped, 0u);
    state().link_room = SIZE_MAX;
    ASSERT_TRUE(wait_until(wifi_net_to_host_idle));
    const WifiNetCounters counters = wifi_net_get_counters();
    EXPECT_EQ(counters.to_host_sent + counters.to_host_dropped, uint32_t(kFrames));
    EXPECT_EQ(state().wifi_data.size(), counters.to_host_sent);
    int previous = -1;
    for (const Bytes& f : state().wifi_data) {
      const int n = f[14] << 8 | f[15];
      EXPECT_GT(n, previous) << "frames out of order";
      previous = n;
    }
    // The drops are told once, with their count, not frame by frame.
    EXPECT_TRUE(wait_until([&] { return log.has("Frames to the main processor dropped: "); }));
    EXPECT_LE(log.count("Frames to the main processor dropped"), 1u) << log.text;
  });
}

TEST(WifiNetRaise, LinkLocalAddressPassesDuplicateDetectionAndAnswersPeers) {
  runtime_test::run([] {
    vexu_log_set_level(VexuLogLevelDebug);
    DataPath path;
    LogCapture log;
    const Ip6 own = link_local(kMac);
    // Our own multicast frame coming back, while the address is not preferred.
    const Bytes looped = echo_request(kAllNodesMac, kMac, own, kAllNodes);
    path.receive(looped);
    EXPECT_EQ(log.count("[W][Wifi] \x1b[0mDropping packet\r\n"), 1u);

    const uint32_t start = vexu_get_tick();
    wifi_net_tcpip_netif_up(path.wifi);
    EXPECT_LT(vexu_get_tick() - start, 5000u);
    EXPECT_EQ(path.address_state(), IP6_ADDR_PREFERRED);
    EXPECT_EQ(count_on_air(kUnspecified, own), 1u) << "one duplicate-detection solicitation";
    EXPECT_TRUE(log.has("[D][Wifi] \x1b[0mIPv6 address is valid\r\n"));
    char text[IP6ADDR_STRLEN_MAX];
    ip6_addr_t expected;
    memcpy(expected.addr, own.data(), own.size());
    ip6addr_ntoa_r(&expected, text, sizeof text);
    EXPECT_TRUE(log.has(std::string("[I][Wifi] \x1b[0mIPv6 link-local addr: ") + text + "\r\n")) << log.text;
    EXPECT_TRUE(netif_is_up(&path.wifi->netif));

    // Once preferred, the same frame is lwIP's to judge.
    path.receive(looped);
    EXPECT_EQ(log.count("Dropping packet"), 1u);

    // A peer's echo request reaches lwIP (which asks for the peer's link
    // address to answer) and never the main processor.
    state().air.clear();
    path.receive(echo_request(kMac, kPeerMac, link_local(kPeerMac), own));
    EXPECT_TRUE(wait_until([&own] { return count_on_air(own, link_local(kPeerMac)) == 1; }));
    EXPECT_TRUE(state().wifi_data.empty());
  });
}

struct Raise {
  Wifi* wifi;
  VexuSemaphore* done = vexu_semaphore_alloc(1, 0);
};

TEST(WifiNetRaise, DuplicateAddressEndsTheWaitAtOnce) {
  runtime_test::run([] {
    DataPath path;
    LogCapture log;
    const Ip6 own = link_local(kMac);
    Raise raise{path.wifi};
    const uint32_t start = vexu_get_tick();
    runtime_test::start_thread("WifiSrv", [&raise] {
      wifi_net_tcpip_netif_up(raise.wifi);
      vexu_semaphore_release(raise.done);
    });
    ASSERT_TRUE(wait_until([&own] { return count_on_air(kUnspecified, own) == 1; }));
    // Another station holds the address: its advertisement answers our probe.
    path.receive(advertisement(kAllNodesMac, kPeerMac, own, kAllNodes, own, false));
    ASSERT_EQ(vexu_semaphore_acquire(raise.done, 10000), VexuStatusOk);
    EXPECT_LT(vexu_get_tick() - start, 5000u);
    EXPECT_EQ(path.address_state(), IP6_ADDR_DUPLICATED);
    EXPECT_TRUE(log.has("[W][Wifi] \x1b[0mDuplicate IPv6 address detected (possible false positive)\r\n"));
    EXPECT_FALSE(log.has("IPv6 configuration failed"));
  });
}

// After a lowering, a new raise waits for a new duplicate detection instead
// of taking the previous raise's address state for the answer.
TEST(WifiNetRaise, EveryRaiseWaitsForItsOwnDuplicateDetection) {
  runtime_test::run([] {
    DataPath path;
    const Ip6 own = link_local(kMac);
    wifi_net_tcpip_netif_up(path.wifi);
    wifi_net_tcpip_netif_down(path.wifi);
    EXPECT_FALSE(netif_is_up(&path.wifi->netif));
    wifi_net_tcpip_netif_up(path.wifi);
    EXPECT_EQ(count_on_air(kUnspecified, own), 2u);
    EXPECT_EQ(path.address_state(), IP6_ADDR_PREFERRED);
  });
}

TEST(WifiNetSend, FramesFromTheMainProcessorGoToTheAirUnchanged) {
  runtime_test::run([] {
    DataPath path;
    LogCapture log;
    const Bytes ipv6 = echo_request(kPeerMac, kMac, link_local(kMac), link_local(kPeerMac));
    const Bytes arp = ethernet({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kMac, 0x0806, Bytes(28, 1));
    for (const Bytes& frame : {ipv6, arp}) wifi_net_intercom_rx_callback(frame.data(), frame.size(), path.wifi);
    EXPECT_EQ(state().air, (std::vector<Bytes>{ipv6, arp}));

    state().raw_send_status = SL_STATUS_SI91X_TX_REFUSED;
    for (int i = 0; i < 50; ++i) wifi_net_intercom_rx_callback(arp.data(), arp.size(), path.wifi);
    EXPECT_EQ(path.wifi->drop_count, 50u);
    // One line a second at most, with the total so far.
    EXPECT_TRUE(log.has("[W][Wifi] \x1b[0mDropped packet (1 total), reason: 0x10040\r\n"));
    EXPECT_EQ(log.count("Dropped packet"), 1u) << log.text;
    vexu_delay_ms(1000);
    wifi_net_intercom_rx_callback(arp.data(), arp.size(), path.wifi);
    EXPECT_TRUE(log.has("[W][Wifi] \x1b[0mDropped packet (51 total), reason: 0x10040\r\n")) << log.text;
  });
}

// lwIP hands its link output chains (headers in one buffer, data in others):
// the frame leaves whole, in one piece.
TEST(WifiNetSend, ChainedPacketsLeaveWhole) {
  runtime_test::run([] {
    DataPath path;
    auto chain = [](uint16_t head, uint16_t tail) {
      pbuf* p = pbuf_alloc(PBUF_RAW, head, PBUF_RAM);
      pbuf* q = pbuf_alloc(PBUF_RAW, tail, PBUF_RAM);
      memset(p->payload, 0xA1, head);
      for (uint16_t i = 0; i < tail; ++i) static_cast<uint8_t*>(q->payload)[i] = static_cast<uint8_t>(i);
      pbuf_cat(p, q);
      return p;
    };
    LOCK_TCPIP_CORE();
    pbuf* p = chain(14, 1500);
    EXPECT_EQ(wifi_net_tcpip_output_callback(&path.wifi->netif, p), ERR_OK);
    ASSERT_EQ(state().air.size(), 1u);
    Bytes expected(14, 0xA1);
    for (int i = 0; i < 1500; ++i) expected.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(state().air[0], expected);
    pbuf_free(p);

    pbuf* too_long = chain(14, 1501);
    EXPECT_EQ(wifi_net_tcpip_output_callback(&path.wifi->netif, too_long), ERR_IF);
    pbuf_free(too_long);
    state().raw_send_status = SL_STATUS_SI91X_TX_REFUSED;
    pbuf* refused = chain(14, 100);
    EXPECT_EQ(wifi_net_tcpip_output_callback(&path.wifi->netif, refused), ERR_IF);
    pbuf_free(refused);
    UNLOCK_TCPIP_CORE();
    EXPECT_EQ(state().air.size(), 1u);
  });
}

TEST(WifiNetHooks, UpJoinsThenRaisesDownLowersThenLeaves) {
  runtime_test::run([] {
    DataPath path;
    state().connect_status = SL_STATUS_SI91X_NO_AP_FOUND;
    EXPECT_EQ(sl_net_wifi_client_up(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0), SL_STATUS_SI91X_NO_AP_FOUND);
    EXPECT_FALSE(netif_is_up(&path.wifi->netif)) << "no raise after a failed join";
    state().connect_status = SL_STATUS_OK;
    EXPECT_EQ(sl_net_wifi_client_up(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0), SL_STATUS_OK);
    EXPECT_TRUE(netif_is_up(&path.wifi->netif));
    EXPECT_EQ(path.address_state(), IP6_ADDR_PREFERRED);
    state().disconnect_status = SL_STATUS_SI91X_NOT_CONNECTED;
    EXPECT_EQ(sl_net_wifi_client_down(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_SI91X_NOT_CONNECTED);
    EXPECT_FALSE(netif_is_up(&path.wifi->netif));
    EXPECT_EQ(state().connects, 2);
    EXPECT_EQ(state().disconnects, 1);
    EXPECT_EQ(sl_net_wifi_ap_init(SL_NET_WIFI_AP_INTERFACE, nullptr, nullptr, nullptr), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sl_net_wifi_ap_deinit(SL_NET_WIFI_AP_INTERFACE), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sl_net_wifi_ap_up(SL_NET_WIFI_AP_INTERFACE, SL_NET_PROFILE_ID_0), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sl_net_wifi_ap_down(SL_NET_WIFI_AP_INTERFACE), SL_STATUS_NOT_SUPPORTED);
  });
}

TEST(WifiNetDeath, UseBeforeTheInterfaceOrASecondInterfaceCrashes) {
  const struct {
    const char* name;
    void (*body)();
  } cases[] = {
      {"a frame before the interface exists",
       [] {
         sl_wifi_buffer_t buffer = fake_sdk::buffer(Bytes(60, 0));
         sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &buffer);
       }},
      {"joining before the interface exists",
       [] { sl_net_wifi_client_up(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0); }},
      {"a second interface",
       [] {
         DataPath path;
         sl_mac_address_t mac = {};
         wifi_net_tcpip_init(path.wifi, &mac);
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(runtime_test::run_here(c.body), testing::ExitedWithCode(sim_test::kHaltExitCode),
                "\\[Test\\] vexu_check failed")
        << c.name;
  }
}

}  // namespace
