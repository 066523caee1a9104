// USART0 and its wire to the peer: DMA both ways with the completion
// interrupt, flow control, presence and pacing.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_peer.h"
#include "soc_test_support.h"

using namespace soct;

namespace {

constexpr uint32_t kData = USART0_BASE + UART_RBR;

// USART0 as the link runs it: 11.25 Mbaud, FIFOs, automatic RTS/CTS.
void link_setup(Peer& peer, sim::SocConfig config = {}) {
  start_soc_with_peer(peer, config);
  uart_setup(USART0_BASE, kDiv11M25, UART_MCR_AUTO_RTS_CTS);
  dma_init();
  install_dma_completion();
}

}  // namespace

TEST(Usart0Wire, DmaTransmitReachesThePeerAndCompletesOnTheUdma0Line) {
  sim_test::run([] {
    Peer peer;
    link_setup(peer);
    static uint8_t frame[1024];
    std::string data = pattern(sizeof frame);
    memcpy(frame, data.data(), sizeof frame);

    dma_start(UDMA_CH_USART0_TX, hw_dma_addr(frame), true, kData, false, sizeof frame);
    ASSERT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);

    EXPECT_EQ(g_dma_done.channels, 1u << UDMA_CH_USART0_TX);
    EXPECT_EQ(g_dma_done.ipsr, exc(UDMA0_IRQn));
    EXPECT_EQ(g_dma_done.count, 1u);
    // The controller stopped the channel and wrote the Stop cycle type back.
    EXPECT_EQ(rd(UDMA0_BASE + CHNL_ENABLE_SET) & (1u << UDMA_CH_USART0_TX), 0u);
    EXPECT_EQ(desc_word(UDMA_CH_USART0_TX, UDMA_DESC_CONFIG) & UDMA_CFG_CYCLE_CTRL_Msk, UDMA_CFG_CYCLE_STOP);
    EXPECT_EQ(rd(UDMA0_BASE + UDMA_DONE_STATUS_REG), 0u) << "the handler acknowledged it";
    EXPECT_EQ(peer.receive(data.size()), data);
  });
}

// A peer that sends back every byte it receives, until the link closes.
struct EchoPeer {
  Peer peer;
  std::thread thread;
  void start() {
    int fd = peer.fd;
    thread = sim_test::start_peer_thread([fd] {
      char buf[512];
      for (;;) {
        ssize_t n;
        {
          sim::HostWait wait(fd, POLLIN);
          n = recv(fd, buf, sizeof buf, 0);
        }
        if (n <= 0 || ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    });
  }
  ~EchoPeer() {
    shutdown(peer.fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
  }
};

TEST(Usart0Wire, FrameGoesToThePeerAndComesBackByDmaInVirtualAndRealTime) {
  for (bool real_time : {false, true}) {
    SCOPED_TRACE(real_time ? "real time" : "virtual time");
    sim_test::Options options;
    options.real_time = real_time;
    sim_test::run(
        [] {
          EchoPeer echo;
          link_setup(echo.peer);
          echo.start();
          static uint8_t out[1024], in[1024];
          std::string data = pattern(sizeof out, 5);
          memcpy(out, data.data(), sizeof out);
          dma_start(UDMA_CH_USART0_RX, kData, false, hw_dma_addr(in), true, sizeof in);
          dma_start(UDMA_CH_USART0_TX, hw_dma_addr(out), true, kData, false, sizeof out);
          ASSERT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);
          if (g_dma_done.channels != ((1u << UDMA_CH_USART0_TX) | (1u << UDMA_CH_USART0_RX))) {
            ASSERT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);
          }
          EXPECT_EQ(g_dma_done.channels, (1u << UDMA_CH_USART0_TX) | (1u << UDMA_CH_USART0_RX));
          EXPECT_EQ(g_dma_done.ipsr, exc(UDMA0_IRQn));
          EXPECT_EQ(std::string(reinterpret_cast<char*>(in), sizeof in), data);
        },
        options);
  }
}

TEST(Usart0Wire, DmaReceiveFillsTheBufferAndLaterBytesWaitInTheFifo) {
  sim_test::run([] {
    Peer peer;
    link_setup(peer);
    static uint8_t buffer[300];
    std::string first = pattern(sizeof buffer, 2);
    std::string rest = pattern(40, 3);

    dma_start(UDMA_CH_USART0_RX, kData, false, hw_dma_addr(buffer), true, sizeof buffer);
    peer.send(first + rest);
    ASSERT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);
    EXPECT_EQ(g_dma_done.channels, 1u << UDMA_CH_USART0_RX);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), first);

    // No receive armed: the FIFO fills, RTS goes high and the rest of the
    // peer's bytes stay on its side until there is room again.
    ASSERT_TRUE(wait_until([] { return rd(USART0_BASE + UART_RFL) == UART_FIFO_DEPTH; }));
    vTaskDelay(5);
    EXPECT_EQ(rd(USART0_BASE + UART_RFL), UART_FIFO_DEPTH);
    EXPECT_TRUE(rd(USART0_BASE + UART_USR) & UART_USR_RFF);
    EXPECT_TRUE(sim::board_rts_level()) << "RTS deasserted while the FIFO is full";
    EXPECT_EQ(rd(USART0_BASE + UART_LSR) & UART_LSR_OE, 0u) << "nothing was lost";

    std::string polled;
    ASSERT_TRUE(wait_until([&] {
      while (rd(USART0_BASE + UART_USR) & UART_USR_RFNE) polled.push_back(static_cast<char>(rd(kData)));
      return polled.size() >= rest.size();
    }));
    EXPECT_EQ(polled, rest);
    EXPECT_FALSE(sim::board_rts_level());
  });
}

TEST(Usart0Wire, DeassertedCtsStallsTheTransmitterUntilReleased) {
  sim_test::run([] {
    Peer peer;
    link_setup(peer);
    sim::board_drive_cts(true);
    uart_send_polled(USART0_BASE, pattern(10));
    vTaskDelay(10);
    EXPECT_EQ(rd(USART0_BASE + UART_TFL), 10u);
    EXPECT_FALSE(rd(USART0_BASE + UART_USR) & UART_USR_TFE);
    // The FIFO takes 16 bytes, then says it is full.
    uart_send_polled(USART0_BASE, pattern(6, 9));
    EXPECT_FALSE(rd(USART0_BASE + UART_USR) & UART_USR_TFNF);
    EXPECT_EQ(peer.available(), "");

    sim::board_release_cts();
    EXPECT_EQ(peer.receive(16), pattern(10) + pattern(6, 9));
    EXPECT_TRUE(rd(USART0_BASE + UART_USR) & UART_USR_TFE);
  });
}

TEST(Usart0Wire, WithoutAutomaticFlowControlCtsDoesNotStallTheTransmitter) {
  sim_test::run([] {
    Peer peer;
    start_soc_with_peer(peer);
    uart_setup(USART0_BASE, kDiv11M25, UART_MCR_RTS);
    sim::board_drive_cts(true);
    uart_send_polled(USART0_BASE, "abc");
    EXPECT_EQ(peer.receive(3), "abc");
  });
}

TEST(Usart0Wire, APausedPeerStallsTheDmaTransmitter) {
  sim_test::run([] {
    Peer peer;
    link_setup(peer);
    static uint8_t frame[200];
    std::string data = pattern(sizeof frame, 4);
    memcpy(frame, data.data(), sizeof frame);

    sim::board_pause_peer_reading(true);
    dma_start(UDMA_CH_USART0_TX, hw_dma_addr(frame), true, kData, false, sizeof frame);
    vTaskDelay(20);
    EXPECT_EQ(g_dma_done.count, 0u);
    EXPECT_EQ(peer.available(), "");

    sim::board_pause_peer_reading(false);
    ASSERT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);
    EXPECT_EQ(peer.receive(data.size()), data);
  });
}

TEST(Usart0Wire, CtsFollowsThePeersPresenceUnlessDriven) {
  sim_test::run([] {
    sim::soc_init({});
    EXPECT_TRUE(sim::board_cts_level()) << "no peer: CTS high";
    EXPECT_FALSE(sim::board_peer_present());

    Peer peer;
    start_soc_with_peer(peer);
    // The firmware reads CTS on HP 56 once its pad receives.
    wr(HP_PAD_REG(56), PAD_REN | (PAD_PULL_UP << PAD_PULL_Pos));
    wr(EGPIO_HP_BASE + EGPIO_PIN_CONFIG(56) + GPIO_CONFIG_REG, GPIO_CONFIG_DIRECTION | (2u << GPIO_CONFIG_MODE_Pos));
    EXPECT_TRUE(sim::board_peer_present());
    EXPECT_EQ(rd(EGPIO_HP_BASE + EGPIO_PIN_CONFIG(56) + BIT_LOAD_REG), 0u);

    sim::board_drive_cts(true);
    EXPECT_EQ(rd(EGPIO_HP_BASE + EGPIO_PIN_CONFIG(56) + BIT_LOAD_REG), 1u);
    sim::board_release_cts();
    EXPECT_EQ(rd(EGPIO_HP_BASE + EGPIO_PIN_CONFIG(56) + BIT_LOAD_REG), 0u);

    close(peer.fd);
    peer.fd = -1;
    ASSERT_TRUE(wait_until([] { return sim::board_cts_level(); }));
    EXPECT_FALSE(sim::board_peer_present());
    EXPECT_EQ(rd(EGPIO_HP_BASE + EGPIO_PIN_CONFIG(56) + BIT_LOAD_REG), 1u);
  });
}

TEST(Usart0Wire, RtsIsDeassertedUntilTheFirmwareRaisesIt) {
  sim_test::run([] {
    Peer peer;
    start_soc_with_peer(peer);
    uart_setup(USART0_BASE, kDiv11M25, 0);
    peer.send("early");
    vTaskDelay(5);
    EXPECT_TRUE(sim::board_rts_level());
    EXPECT_EQ(rd(USART0_BASE + UART_RFL), 0u) << "the peer waits for RTS";

    wr(USART0_BASE + UART_MCR, UART_MCR_AUTO_RTS_CTS);
    EXPECT_FALSE(sim::board_rts_level());
    ASSERT_TRUE(wait_until([] { return rd(USART0_BASE + UART_RFL) == 5; }));
    std::string got;
    for (int i = 0; i < 5; ++i) got.push_back(static_cast<char>(rd(kData)));
    EXPECT_EQ(got, "early");
  });
}

// One DMA transfer of n bytes to the peer; the simulated time it took.
uint64_t timed_dma_transmit(bool unlimited, size_t n) {
  Peer peer;
  sim::SocConfig config;
  config.line_rate_unlimited = unlimited;
  link_setup(peer, config);
  static uint8_t frame[1024];
  memset(frame, 'x', sizeof frame);
  uint64_t start = sim::now_ns();
  dma_start(UDMA_CH_USART0_TX, hw_dma_addr(frame), true, kData, false, static_cast<uint32_t>(n));
  EXPECT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);
  EXPECT_EQ(peer.receive(n).size(), n);
  return g_dma_done.time_ns - start;
}

TEST(Usart0Wire, BytesArePacedAtTheProgrammedBaudRate) {
  sim_test::run([] {
    // 1000 bytes of 10 bits at 11.25 Mbaud take 889 us; the DMA finishes
    // when the last 16 are still in the FIFO and shift register.
    uint64_t elapsed = timed_dma_transmit(false, 1000);
    EXPECT_GE(elapsed, 983u * 10u * 1000000000ull / 11250000u);
    EXPECT_LT(elapsed, 1000u * 10u * 1000000000ull / 11250000u + 100000u);
    EXPECT_EQ(sim::soc_uart_baud(0), 11250000u);
  });
}

TEST(Usart0Wire, UnlimitedLineRateLiftsThePacing) {
  sim_test::run([] {
    uint64_t elapsed = timed_dma_transmit(true, 1000);
    EXPECT_LT(elapsed, 100000u) << "well under the 889 us the line would take";
  });
}

TEST(Usart0Wire, PacingFollowsTheDivisor) {
  sim_test::run([] {
    Peer peer;
    start_soc_with_peer(peer);
    uart_setup(USART0_BASE, kDiv230k4, UART_MCR_RTS);
    EXPECT_EQ(sim::soc_uart_baud(0), 230400u);
    uint64_t start = sim::now_ns();
    uart_send_polled(USART0_BASE, pattern(40));
    while (!(rd(USART0_BASE + UART_LSR) & UART_LSR_TEMT)) {
    }
    uint64_t elapsed = sim::now_ns() - start;
    EXPECT_GE(elapsed, 40u * 10u * 1000000000ull / 230400u);
    EXPECT_LT(elapsed, 41u * 10u * 1000000000ull / 230400u);
    EXPECT_EQ(peer.receive(40), pattern(40));
  });
}

// A peer that sends a message in pieces with pauses of its own in between, as
// a host thread starved of CPU would: virtual time stands still while it is
// still sending, so the firmware's 20 ms limit holds however slow the host
// is. Once the peer waits for the firmware (a declared wait), time runs on.
TEST(Usart0Wire, VirtualTimeDoesNotPassAPeerThatIsStillSending) {
  sim_test::run([] {
    Peer peer;
    link_setup(peer);
    const std::string message = pattern(64, 4);
    const auto wall_start = std::chrono::steady_clock::now();
    std::string reply;
    std::atomic<bool> done{false};
    std::thread sender = sim_test::start_peer_thread([&] {
      for (size_t at = 0; at < message.size(); at += 16) {
        peer.send(message.substr(at, 16));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      char byte = 0;
      ssize_t n;
      {
        sim::HostWait wait(peer.fd, POLLIN);
        n = recv(peer.fd, &byte, 1, 0);
      }
      if (n == 1) reply.push_back(byte);
      done = true;
    });

    const uint64_t start = sim::now_ns();
    std::string received;
    EXPECT_TRUE(wait_until(
        [&] {
          while (rd(USART0_BASE + UART_USR) & UART_USR_RFNE) received.push_back(static_cast<char>(rd(kData)));
          return received.size() >= message.size();
        },
        std::chrono::milliseconds(20)))
        << received.size() << " bytes arrived in time";
    EXPECT_EQ(received, message);
    EXPECT_LT(sim::now_ns() - start, 20000000u);
    EXPECT_GE(std::chrono::steady_clock::now() - wall_start, std::chrono::milliseconds(120))
        << "the peer took its time";

    // The peer now waits for the firmware: a long sleep does not hold on it.
    vTaskDelay(2000);
    wr(kData, 'k');
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(reply, "k");
  });
}
