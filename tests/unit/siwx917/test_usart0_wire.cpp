// USART0 and its wire to the peer: DMA both ways with the completion
// interrupt, flow control, presence and pacing.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <functional>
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

// ---------------------------------------------------------------------------
// The receive line's pace after the receiver held the peer off.

namespace {

constexpr double kCharNs = 10.0 * 1e9 / 11250000.0;  // one 8N1 character at 11.25 Mbaud
constexpr size_t kChunk = 64;
constexpr size_t kTotal = 8192;
constexpr uint64_t kMs = 1000000;

// The firmware's view of the receive line: kTotal bytes the peer sent at
// once, taken by DMA kChunk at a time; each chunk's completion time.
struct Received {
  uint64_t sent_ns = 0;        // the peer's bytes are in the socket
  std::vector<uint64_t> done;  // chunk i completes with byte (i + 1) * kChunk
  uint64_t pause_ns = 0;       // how long `pause` took
  std::string bytes;
};

Received receive_with_pause(Peer& peer, size_t pause_after, const std::function<void()>& pause) {
  static uint8_t buffer[kTotal];
  Received r;
  r.sent_ns = sim::now_ns();
  peer.send(pattern(kTotal, 6));
  for (size_t at = 0; at < kTotal; at += kChunk) {
    if (at == pause_after) {
      const uint64_t from = sim::now_ns();
      pause();
      r.pause_ns = sim::now_ns() - from;
    }
    dma_start(UDMA_CH_USART0_RX, kData, false, hw_dma_addr(buffer + at), true, kChunk);
    EXPECT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);
    r.done.push_back(static_cast<uint64_t>(g_dma_done.time_ns));
  }
  r.bytes.assign(reinterpret_cast<char*>(buffer), kTotal);
  return r;
}

// No more bytes than the line carries since the peer began; over any
// stretch, no more than it carries in the stretch plus the credit.
void expect_within_line_rate(const Received& r, uint64_t credit_ns) {
  for (size_t j = 0; j < r.done.size(); ++j) {
    const double bytes = static_cast<double>((j + 1) * kChunk);
    ASSERT_LE(bytes, static_cast<double>(r.done[j] - r.sent_ns) / kCharNs + 1) << "chunk " << j;
    for (size_t i = 0; i < j; ++i) {
      const double stretch = static_cast<double>((j - i) * kChunk);
      ASSERT_LE(stretch, static_cast<double>(r.done[j] - r.done[i] + credit_ns) / kCharNs + 1)
          << "chunks " << i << " to " << j;
    }
  }
}

}  // namespace

// After a stall the line gives back the time the host itself lost (here the
// clock moved on while the chip's own time did not: sim::advance_ns), at
// most the configured credit; a wait of the firmware's own is chip time and
// stays lost, as on the chip. Either way the bytes arrive in order and
// never faster than the baud rate allows.
TEST(Usart0Wire, ReceiveLineGivesBackOnlyTheHostsLostTimeAfterAStall) {
  struct Case {
    const char* name;
    uint32_t credit_chars;
    std::function<void()> pause;
    bool host_lost;  // the pause is the host's (forgiven up to the credit), else the chip's
  };
  const Case cases[] = {
      {"the host lost 1 ms", 2048, [] { sim::advance_ns(1 * kMs); }, true},
      {"the host lost 10 ms, more than the credit", 1024, [] { sim::advance_ns(10 * kMs); }, true},
      {"the host lost 1 ms, no credit configured", 0, [] { sim::advance_ns(1 * kMs); }, false},
      {"the firmware waited", 2048, [] { vTaskDelay(3); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_test::run([&c] {
      Peer peer;
      sim::SocConfig config;
      config.line_credit_chars = c.credit_chars;
      link_setup(peer, config);
      const Received r = receive_with_pause(peer, 1024, c.pause);
      EXPECT_TRUE(r.bytes == pattern(kTotal, 6)) << "in order, none lost";
      const uint64_t credit_ns = static_cast<uint64_t>(c.credit_chars * kCharNs);
      expect_within_line_rate(r, credit_ns);

      const double line = kTotal * kCharNs;
      const double elapsed = static_cast<double>(r.done.back() - r.sent_ns);
      // The FIFO and the shift register take 17 characters of the pause.
      const double lost = std::max(0.0, static_cast<double>(r.pause_ns) - 17 * kCharNs);
      if (c.host_lost) {
        const double kept = std::max(0.0, lost - static_cast<double>(credit_ns));
        EXPECT_NEAR(elapsed, line + kept, 50000) << "the credit gave the host's time back";
      } else {
        EXPECT_GE(elapsed, line + lost) << "the pause stays lost";
      }
    });
  }
}

// A firmware that stops reading still stops the peer: the FIFO fills, RTS
// goes high and the model takes no more from the socket than its read-ahead,
// however long the pause; afterwards everything arrives in order.
TEST(Usart0Wire, RtsStopsThePeerWhileTheFirmwareDoesNotRead) {
  sim_test::run([] {
    Peer peer;
    link_setup(peer);
    constexpr size_t kSent = 65536;
    static uint8_t buffer[kSent];
    const std::string data = pattern(kSent, 8);
    peer.send(data);
    dma_start(UDMA_CH_USART0_RX, kData, false, hw_dma_addr(buffer), true, 1024);
    ASSERT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);

    vTaskDelay(100);  // the line could carry over 100 KB meanwhile
    EXPECT_EQ(rd(USART0_BASE + UART_RFL), UART_FIFO_DEPTH);
    EXPECT_TRUE(sim::board_rts_level()) << "RTS deasserted";
    EXPECT_EQ(rd(USART0_BASE + UART_LSR) & UART_LSR_OE, 0u) << "nothing was lost";
    int unread = 0;
    ASSERT_EQ(ioctl(peer.fd, SIOCOUTQ, &unread), 0);
    EXPECT_GE(static_cast<size_t>(unread), kSent - 1024 - UART_FIFO_DEPTH - 4096) << "the peer was held off";

    const uint64_t from = sim::now_ns();
    for (size_t at = 1024; at < kSent; at += 1024) {
      dma_start(UDMA_CH_USART0_RX, kData, false, hw_dma_addr(buffer + at), true, 1024);
      ASSERT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);
    }
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(buffer), kSent) == data) << "in order, none lost";
    EXPECT_GE(static_cast<double>(sim::now_ns() - from), (kSent - 1024 - UART_FIFO_DEPTH - 1) * kCharNs)
        << "the firmware's own pause earned no burst";
  });
}

// The transmitter likewise: when it ran dry because the firmware was late
// with the next frame, the host's share of the pause is given back, the
// firmware's own wait is not; the peer gets every byte in order.
TEST(Usart0Wire, TransmitLineGivesBackOnlyTheHostsLostTimeBetweenFrames) {
  struct Case {
    const char* name;
    std::function<void()> pause;
    bool host_lost;
  };
  const Case cases[] = {
      {"the host lost 1 ms", [] { sim::advance_ns(1 * kMs); }, true},
      {"the firmware waited", [] { vTaskDelay(2); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_test::run([&c] {
      Peer peer;
      sim::SocConfig config;
      config.line_credit_chars = 2048;
      link_setup(peer, config);
      static uint8_t frames[kTotal];
      const std::string data = pattern(kTotal, 9);
      memcpy(frames, data.data(), kTotal);
      // The peer takes the bytes in as they come.
      std::string got;
      std::atomic<bool> all_in{false};
      std::thread reader = sim_test::start_peer_thread([&] {
        char buf[4096];
        while (got.size() < kTotal) {
          ssize_t n;
          {
            sim::HostWait wait(peer.fd, POLLIN);
            n = recv(peer.fd, buf, sizeof buf, 0);
          }
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
        all_in = true;
      });
      std::vector<uint64_t> done;
      uint64_t pause_ns = 0;
      const uint64_t start = sim::now_ns();
      for (size_t at = 0; at < kTotal; at += 1024) {
        if (at == 4096) {
          const uint64_t from = sim::now_ns();
          c.pause();
          pause_ns = sim::now_ns() - from;
        }
        dma_start(UDMA_CH_USART0_TX, hw_dma_addr(frames + at), true, kData, false, 1024);
        ASSERT_EQ(xSemaphoreTake(g_dma_done.sem, portMAX_DELAY), pdPASS);
        done.push_back(static_cast<uint64_t>(g_dma_done.time_ns));
      }
      EXPECT_TRUE(wait_until([&] { return all_in.load(); }));
      reader.join();
      EXPECT_TRUE(got == data) << "in order, none lost";
      // Every frame's completion: no faster than the line since the first byte
      // (the FIFO takes the last 16 of each before they are on the line), and
      // over any stretch no more than the line plus the credit.
      const double credit_ns = 2048 * kCharNs;
      for (size_t j = 0; j < done.size(); ++j) {
        ASSERT_LE((j + 1) * 1024.0 - 17, static_cast<double>(done[j] - start) / kCharNs + 1) << "frame " << j;
        for (size_t i = 0; i < j; ++i) {
          ASSERT_LE((j - i) * 1024.0, static_cast<double>(done[j] - done[i]) / kCharNs + credit_ns / kCharNs + 1)
              << "frames " << i << " to " << j;
        }
      }
      const double elapsed = static_cast<double>(done.back() - start);
      const double line = (kTotal - 17) * kCharNs;
      if (c.host_lost) {
        EXPECT_NEAR(elapsed, line, 50000) << "the host's pause was given back";
      } else {
        EXPECT_GE(elapsed, line + static_cast<double>(pause_ns) - 17 * kCharNs) << "the pause stays on the line";
      }
    });
  }
}
