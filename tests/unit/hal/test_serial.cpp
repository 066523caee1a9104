// UART driver: divisors, port bring-up, polled and DMA transfers over USART0's
// wire to a peer, flow control, and the misuse the driver refuses.
#include <cstring>
#include <string>

#include "board_test_support.h"
#include "vexu_hal/vexu_hal_bus.h"
#include "vexu_hal/vexu_hal_resources.h"

using namespace board_test;

namespace {

// These handles are built by hand and marked in use, without going through serial control, so the
// driver is tested on its own.
VexuHalSerialHandle g_usart0 = {VexuHalSerialIdUsart0, true};
VexuHalSerialHandle g_uart1 = {VexuHalSerialIdUart1, true};
VexuHalSerialHandle g_ulpuart = {VexuHalSerialIdUlpuart, true};

// The board with the clocks and controllers the start-up opens before any
// port is used: GPIO and uDMA.
void start_serial_board(Peer* peer = nullptr) {
  sim::SocConfig config;
  config.strict_gates = true;
  if (peer != nullptr) {
    start_board_with_peer(*peer, config);
  } else {
    start_board(config);
  }
  vexu_hal_resources_init_early();
  vexu_hal_dma_init_early();
}

// USART0 as the intercom brings it up.
void start_link(Peer& peer) {
  // The peer is wired up together with the board, before the port opens.
  start_serial_board(&peer);
  vexu_hal_serial_init(&g_usart0, 11250000);
  // Flow control has to follow init, since init leaves the modem control register at 0.
  vexu_hal_serial_set_hw_flow_control(&g_usart0, VexuHalSerialHwFlowControlRtsCts);
}

struct Divisor {
  uint32_t dll, dlh, dlf, lcr;
};
// With the DLAB bit set, the low register addresses give the divisor latch instead of the data and
// interrupt enable registers. The old LCR value is put back at the end, or the next data access
// would hit the latch. The returned lcr is the one read before opening it, so a test can see
// whether the driver left the latch closed.
Divisor read_divisor(uint32_t base) {
  const uint32_t lcr = hw_read32(base + UART_LCR);
  hw_write32(base + UART_LCR, lcr | UART_LCR_DLAB);
  Divisor d{hw_read32(base + UART_DLL), hw_read32(base + UART_DLH), hw_read32(base + UART_DLF), lcr};
  hw_write32(base + UART_LCR, lcr);
  return d;
}

// What the serial callbacks saw.
struct SerialEvent {
  VexuHalSerialHandle* handle;
  uint32_t event;
  void* context;
  uint32_t exception;
};
// Filled from interrupt handlers and polled by the test thread, hence the volatile count. Only the
// first 16 events are kept, but the count goes on rising, so surplus events still show up in a
// count check.
struct SerialEvents {
  SerialEvent items[16];
  volatile unsigned count = 0;
  void add(VexuHalSerialHandle* h, uint32_t e, void* c) {
    // The entry is stored before the count is raised, so a thread that sees the new count finds
    // the entry filled in. IPSR holds the number of the running exception, which tells the tests
    // which interrupt made the call.
    if (count < 16) items[count] = SerialEvent{h, e, c, __get_IPSR()};
    count = count + 1;
  }
};
SerialEvents g_tx_events, g_rx_events;
void on_tx(VexuHalSerialHandle* h, VexuHalSerialTxEvent e, void* c) { g_tx_events.add(h, e, c); }
void on_rx(VexuHalSerialHandle* h, VexuHalSerialRxEvent e, void* c) { g_rx_events.add(h, e, c); }
// The two contexts are never dereferenced. They differ so that an event delivered with the other
// direction's context is noticed.
void* const kTxContext = reinterpret_cast<void*>(0x7C);
void* const kRxContext = reinterpret_cast<void*>(0x8C);

// The intercom's DMA set-up: transmit callback, DMA, receive callback.
void start_dma_link(Peer& peer) {
  start_link(peer);
  // The counts are cleared before either callback is installed, so an event that comes early is
  // not wiped out.
  g_tx_events.count = 0;
  g_rx_events.count = 0;
  vexu_hal_serial_set_tx_callback(&g_usart0, on_tx, kTxContext);
  vexu_hal_serial_dma_init(&g_usart0);
  vexu_hal_serial_set_rx_callback(&g_usart0, on_rx, kRxContext);
}

}  // namespace

TEST(HalSerial, BaudDivisorsHaveSixFractionalBits) {
  runtime_test::run([] {
    start_serial_board();
    struct Case {
      uint32_t baud;
      // The divisor is dlh x 256 + dll whole units plus dlf sixty-fourths. For 9600 that is 4 x
      // 256 + 147 = 1171, and 1171 x 64 + 56 = 75000. In each row the baud rate times the
      // sixty-fourths gives 720,000,000, which is a quick check when adding a rate.
      Divisor divisor;
    } cases[] = {
        {11250000, {1, 0, 0, UART_LCR_8N1}},  // 64 sixty-fourths
        {230400, {48, 0, 53, UART_LCR_8N1}},  // 3125 = 48 x 64 + 53
        {9600, {147, 4, 56, UART_LCR_8N1}},   // 75000: the high divisor register in use
    };
    // 115200 is not among the cases, so the divisors read below must come from set_baud_rate and
    // not from init.
    vexu_hal_serial_init(&g_usart0, 115200);
    vexu_hal_serial_init(&g_ulpuart, 115200);
    for (const Case& c : cases) {
      for (VexuHalSerialHandle* h : {&g_usart0, &g_ulpuart}) {
        vexu_hal_serial_set_baud_rate(h, c.baud);
        const uint32_t base = h == &g_usart0 ? USART0_BASE : ULP_UART_BASE;
        const Divisor d = read_divisor(base);
        EXPECT_EQ(d.dll, c.divisor.dll) << c.baud;
        EXPECT_EQ(d.dlh, c.divisor.dlh) << c.baud;
        EXPECT_EQ(d.dlf, c.divisor.dlf) << c.baud;
        EXPECT_EQ(d.lcr, c.divisor.lcr) << "8N1, latch closed";
        // Besides the registers, the rate the simulated UART works out for itself must match
        // exactly, which it can because every case divides into whole sixty-fourths.
        EXPECT_EQ(sim::soc_uart_baud(h->id), c.baud);
      }
    }
    // Both ends of the range are accepted, and the values one below and one above are refused.
    const std::pair<uint32_t, bool> supported[] = {
        {9599, false}, {9600, true}, {11250000, true}, {11250001, false}, {0, false}};
    for (const auto& [baud, ok] : supported) {
      for (VexuHalSerialHandle* h : {&g_usart0, &g_uart1, &g_ulpuart}) {
        EXPECT_EQ(vexu_hal_serial_is_baud_rate_supported(h, baud), ok) << baud;
      }
    }
  });
}

TEST(HalSerial, InitBringsThePortUpAndDeinitClosesItsClocks) {
  runtime_test::run([] {
    start_serial_board();
    struct Case {
      VexuHalSerialHandle* handle;
      uint32_t base;
      uint32_t gate_reg, gates;
    } cases[] = {
        {&g_usart0, USART0_BASE, M4CLK_BASE + M4CLK_GATE_SET_REG1, M4CLK_GATE1_USART1_PCLK | M4CLK_GATE1_USART1_SCLK},
        {&g_uart1, UART1_BASE, M4CLK_BASE + M4CLK_GATE_SET_REG1, M4CLK_GATE1_USART2_PCLK | M4CLK_GATE1_USART2_SCLK},
        {&g_ulpuart, ULP_UART_BASE, ULPCLK_BASE + ULPCLK_GATE_REG, ULPCLK_GATE_UART_PCLK | ULPCLK_GATE_UART_SCLK},
    };
    // The second round shows that a port can be opened again after deinit. Without the deinit, the
    // second init would fail its check, as MisuseCrashes shows.
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        vexu_hal_serial_init(c.handle, 230400);
        // Reading a gate set register returns the gates now open, so the same register serves for
        // the check after deinit.
        EXPECT_EQ(hw_read32(c.gate_reg) & c.gates, c.gates);
        EXPECT_EQ(hw_read32(c.base + UART_IIR) & UART_IIR_FIFOS_ENABLED, UART_IIR_FIFOS_ENABLED);
        EXPECT_EQ(hw_read32(c.base + UART_MCR), 0u) << "no flow control";
        // The mask covers two bits and the result must be exactly one of them: transmit FIFO empty
        // set, receive FIFO not empty clear.
        EXPECT_EQ(hw_read32(c.base + UART_USR) & (UART_USR_TFE | UART_USR_RFNE), UART_USR_TFE) << "FIFOs empty";
        vexu_hal_serial_deinit(c.handle);
        EXPECT_EQ(hw_read32(c.gate_reg) & c.gates, 0u);
      }
    }
    // USART0 and UART1 run from the SoC clock, undivided.
    const uint32_t sel = hw_read32(M4CLK_BASE + M4CLK_USART_CLK_CONFIG);
    // The ports are closed by now, so this reads the clock settings that survive deinit. Comparing
    // selector and divider together also requires the divider field to be 0.
    EXPECT_EQ(sel & (M4CLK_USART1_CLK_SEL_Msk | M4CLK_USART1_CLK_DIV_Msk), 1u << M4CLK_USART1_CLK_SEL_Pos);
    EXPECT_EQ(sel & (M4CLK_USART2_CLK_SEL_Msk | M4CLK_USART2_CLK_DIV_Msk), 1u << M4CLK_USART2_CLK_SEL_Pos);
    EXPECT_EQ(hw_read32(M4CLK_BASE + M4CLK_GATE_SET_REG1) & M4CLK_GATE1_ULPSS_CLK, 0u);
    // The ULP UART's pads are routed from the ULP side.
    EXPECT_EQ(hw_read32(ULP_GPIO_HP_ROUTE_REG(2)) & ULP_GPIO_HP_ROUTE_FN_Msk, 3u);
    EXPECT_EQ(hw_read32(ULP_GPIO_HP_ROUTE_REG(3)) & ULP_GPIO_HP_ROUTE_FN_Msk, 3u);
  });
}

TEST(HalSerial, PolledTransmitReachesTheWireAndTheLog) {
  runtime_test::run([] {
    Peer peer;
    start_link(peer);
    // 100 bytes are more than the FIFO holds, so the polled transmit has to refill it while it
    // drains.
    const std::string data = pattern(100);
    EXPECT_EQ(
        vexu_hal_serial_tx(&g_usart0, reinterpret_cast<const uint8_t*>(data.data()), data.size(), VexuWaitForever),
        data.size());
    // Transmit returns once the last byte is in the FIFO, not once it is on the wire; this call
    // waits for the rest.
    EXPECT_TRUE(vexu_hal_serial_tx_wait_complete(&g_usart0, 10));
    EXPECT_EQ(peer.receive(data.size()), data);

    vexu_hal_serial_init(&g_ulpuart, 230400);
    const char line[] = "serial log line\r\n";
    EXPECT_EQ(vexu_hal_serial_tx(&g_ulpuart, reinterpret_cast<const uint8_t*>(line), strlen(line), 100), strlen(line));
    EXPECT_TRUE(vexu_hal_serial_tx_wait_complete(&g_ulpuart, 10));
    EXPECT_NE(sim::soc_log_capture().find(line), std::string::npos);
  });
}

TEST(HalSerial, CtsDeassertedBlocksAPolledTransmitUntilItsTimeout) {
  runtime_test::run([] {
    Peer peer;
    start_link(peer);
    // Nothing has been sent yet, so the false result comes from the timeout of 0 alone. The same
    // idle port reports true with a timeout of 1.
    EXPECT_FALSE(vexu_hal_serial_tx_wait_complete(&g_usart0, 0)) << "a timeout of 0 is always false";
    EXPECT_TRUE(vexu_hal_serial_tx_wait_complete(&g_usart0, 1));

    sim::board_drive_cts(true);  // the peer cannot take bytes
    // Pin state is the line level, not its meaning: true is high, which for CTS is deasserted.
    EXPECT_TRUE(vexu_hal_serial_get_pin_state(&g_usart0, VexuHalSerialPinCts));
    const std::string data = pattern(100, 2);
    const size_t written = vexu_hal_serial_tx(&g_usart0, reinterpret_cast<const uint8_t*>(data.data()), data.size(), 5);
    EXPECT_LT(written, data.size());
    // A timeout is reported as a short count. The bytes counted are already in the FIFO and will
    // still go out, so a caller must resume after them instead of sending everything again.
    EXPECT_EQ(written, UART_FIFO_DEPTH) << "the FIFO filled, then nothing moved";
    EXPECT_FALSE(vexu_hal_serial_tx_wait_complete(&g_usart0, 5));
    // The pause gives a byte that slipped past CTS time to reach the peer before the check that
    // nothing arrived.
    vexu_delay_ms(5);
    EXPECT_EQ(peer.available(), "");

    sim::board_release_cts();  // present peer: CTS asserted (low)
    EXPECT_FALSE(vexu_hal_serial_get_pin_state(&g_usart0, VexuHalSerialPinCts));
    // No new transmit call is made here; the bytes left in the FIFO leave by themselves once CTS
    // is asserted.
    EXPECT_TRUE(vexu_hal_serial_tx_wait_complete(&g_usart0, 10));
    EXPECT_EQ(peer.receive(written), data.substr(0, written));
  });
}

TEST(HalSerial, PolledReceiveWhileRtsAsserted) {
  runtime_test::run([] {
    Peer peer;
    start_link(peer);
    EXPECT_FALSE(vexu_hal_serial_get_pin_state(&g_usart0, VexuHalSerialPinRts)) << "RTS asserted (low)";
    EXPECT_FALSE(vexu_hal_serial_rx_available(&g_usart0));
    peer.send("xyz");
    ASSERT_TRUE(wait_until([] { return vexu_hal_serial_rx_available(&g_usart0); }));
    // The wait above ends at the first byte. At 11.25 Mbaud a ten-bit character takes under a
    // microsecond, so 1 ms is ample for the other two.
    vexu_delay_ms(1);
    std::string got;
    while (vexu_hal_serial_rx_available(&g_usart0)) got += static_cast<char>(vexu_hal_serial_rx(&g_usart0));
    EXPECT_EQ(got, "xyz");
  });
}

// The intercom's traffic: frames both ways by DMA, one completion callback per
// transfer from the uDMA interrupt, each on its own callback.
TEST(HalSerial, DmaCarriesBytesBothWaysWithCompletionCallbacks) {
  runtime_test::run([] {
    Peer peer;
    start_dma_link(peer);
    // Both buffers have the largest size one DMA transfer accepts, so the upper limit is exercised
    // in both directions.
    static uint8_t rx[VEXU_HAL_SERIAL_DMA_MAX_SIZE];
    static uint8_t tx[VEXU_HAL_SERIAL_DMA_MAX_SIZE];
    // The second round starts new transfers without setting up DMA or callbacks again, so both
    // must survive a completed transfer.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      g_tx_events.count = 0;
      g_rx_events.count = 0;
      const std::string inbound = pattern(sizeof rx, 3 + round), outbound = pattern(sizeof tx, 4 + round);
      memcpy(tx, outbound.data(), sizeof tx);
      // Cleared so that bytes left from the first round cannot pass for those of the second.
      memset(rx, 0, sizeof rx);

      // The receive transfer is armed before the peer sends, so the inbound bytes have somewhere
      // to go from the first one on.
      vexu_hal_serial_dma_rx_start(&g_usart0, rx, sizeof rx);
      peer.send(inbound);
      vexu_hal_serial_dma_tx(&g_usart0, tx, sizeof tx);
      EXPECT_EQ(peer.receive(outbound.size()), outbound);
      ASSERT_TRUE(wait_until([] { return g_rx_events.count > 0 && g_tx_events.count > 0; }));
      // The wait ends with the first callback on each side. This pause lets a surplus one arrive,
      // which gives the checks for exactly one their force.
      vexu_delay_ms(2);

      ASSERT_EQ(g_tx_events.count, 1u);
      EXPECT_EQ(g_tx_events.items[0].handle, &g_usart0);
      EXPECT_EQ(g_tx_events.items[0].event, uint32_t(VexuHalSerialTxEventComplete));
      EXPECT_EQ(g_tx_events.items[0].context, kTxContext);
      EXPECT_EQ(g_tx_events.items[0].exception, exc(UDMA0_IRQn));
      ASSERT_EQ(g_rx_events.count, 1u);
      EXPECT_EQ(g_rx_events.items[0].handle, &g_usart0);
      EXPECT_EQ(g_rx_events.items[0].event, uint32_t(VexuHalSerialRxEventData));
      EXPECT_EQ(g_rx_events.items[0].context, kRxContext);
      EXPECT_EQ(g_rx_events.items[0].exception, exc(UDMA0_IRQn));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(rx), sizeof rx), inbound);
    }
  });
}

TEST(HalSerial, CtsDeassertedStallsADmaTransmit) {
  runtime_test::run([] {
    Peer peer;
    start_dma_link(peer);
    static uint8_t tx[100];
    const std::string data = pattern(sizeof tx, 9);
    memcpy(tx, data.data(), sizeof tx);

    sim::board_drive_cts(true);
    vexu_hal_serial_dma_tx(&g_usart0, tx, sizeof tx);
    // Unhindered, 100 bytes at 11.25 Mbaud would take about 89 microseconds, so 20 ms without a
    // completion means that the transfer is really held.
    vexu_delay_ms(20);
    EXPECT_EQ(g_tx_events.count, 0u) << "stalled: no completion";
    EXPECT_EQ(peer.available(), "");

    sim::board_release_cts();
    EXPECT_EQ(peer.receive(data.size()), data);
    // The stalled transfer goes on from where it stood, without a restart, and completes once.
    ASSERT_TRUE(wait_until([] { return g_tx_events.count > 0; }));
    EXPECT_EQ(g_tx_events.count, 1u);
    EXPECT_EQ(g_rx_events.count, 0u);
  });
}

// The port's own interrupt is never enabled by the driver; served anyway, it
// passes received data to the receive callback, which empties the FIFO.
namespace {
std::string g_irq_bytes;
void drain(VexuHalSerialHandle* h, VexuHalSerialRxEvent e, void* c) {
  // The event is recorded first, then the FIFO is read until empty. The loop matters: a receive
  // interrupt stays pending while data waits, so leaving bytes behind would bring the handler
  // straight back.
  g_rx_events.add(h, e, c);
  sim::HostScope host;
  while (vexu_hal_serial_rx_available(h)) g_irq_bytes += static_cast<char>(vexu_hal_serial_rx(h));
}
}  // namespace

TEST(HalSerial, PortInterruptPassesReceiveEventsToTheCallback) {
  runtime_test::run([] {
    Peer peer;
    start_link(peer);
    g_rx_events.count = 0;
    vexu_hal_serial_set_rx_callback(&g_usart0, drain, kRxContext);
    EXPECT_EQ(NVIC_GetEnableIRQ(USART0_IRQn), 0u);
    // The test turns on both halves itself, the port's receive interrupt and the NVIC line, after
    // checking that the driver had left the line disabled.
    hw_write32(USART0_BASE + UART_IER, UART_IER_ERBFI);
    NVIC_SetPriority(USART0_IRQn, 10);
    NVIC_EnableIRQ(USART0_IRQn);
    peer.send("ping");
    ASSERT_TRUE(wait_until([] { return g_irq_bytes.size() >= 4; }));
    EXPECT_EQ(g_irq_bytes, "ping");
    // The four bytes may come in one interrupt or in several, so only a lower bound on the number
    // of events holds.
    ASSERT_GE(g_rx_events.count, 1u);
    EXPECT_EQ(g_rx_events.items[0].exception, exc(USART0_IRQn));
    // Either bit is accepted, since how the bytes are grouped decides which event is reported.
    EXPECT_NE(g_rx_events.items[0].event & (VexuHalSerialRxEventData | VexuHalSerialRxEventIdle), 0u);
  });
}

TEST(HalSerial, MisuseCrashes) {
  // The id one past the real ports. Handle and buffer are static so that the captureless lambdas
  // below can use them and still convert to plain function pointers.
  static VexuHalSerialHandle bad_id = {VexuHalSerialIdMax, true};
  // One byte over the DMA limit, so the oversize cases fail on their length while still pointing
  // at real memory.
  static uint8_t buffer[VEXU_HAL_SERIAL_DMA_MAX_SIZE + 1];
  // The timeout rows sit just past the limit: 23860 is accepted in TheLongestTimeoutIsAccepted and
  // 23861 is not. The row with 4294968 checks that the limit is tested before the conversion,
  // because 4294968 x 1000 wraps to 704 in 32 bits and would look like a short wait.
  struct Case {
    void (*body)();
    const char* message;
  } cases[] = {
      {[] { vexu_hal_serial_init(&g_usart0, 115200); }, "vexu_check failed"},  // the second init
      {[] { vexu_hal_serial_init(nullptr, 115200); }, "vexu_check failed"},
      {[] { vexu_hal_serial_init(&bad_id, 115200); }, "Invalid serial id"},
      {[] { vexu_hal_serial_deinit(&bad_id); }, "Invalid serial id"},
      {[] { vexu_hal_serial_set_hw_flow_control(&g_usart0, static_cast<VexuHalSerialHwFlowControl>(2)); },
       "Fatal Error"},
      {[] { vexu_hal_serial_set_hw_flow_control(&bad_id, VexuHalSerialHwFlowControlNone); }, "Fatal Error"},
      {[] { (void)vexu_hal_serial_tx(&g_usart0, nullptr, 1, VexuWaitForever); }, "vexu_check failed"},
      {[] { (void)vexu_hal_serial_tx(&g_usart0, buffer, 0, VexuWaitForever); }, "vexu_check failed"},
      {[] { (void)vexu_hal_serial_tx(&g_usart0, buffer, 1, 23861); }, "vexu_check failed"},
      {[] { (void)vexu_hal_serial_tx(&g_usart0, buffer, 1, 4294968); }, "vexu_check failed"},  // x 1000 wraps
      {[] { (void)vexu_hal_serial_tx_wait_complete(&g_usart0, 23861); }, "vexu_check failed"},
      {[] { (void)vexu_hal_serial_rx_available(nullptr); }, "vexu_check failed"},
      {[] { (void)vexu_hal_serial_rx(&bad_id); }, "vexu_check failed"},
      {[] { vexu_hal_serial_dma_tx(&g_usart0, buffer, VEXU_HAL_SERIAL_DMA_MAX_SIZE + 1); }, "vexu_check failed"},
      {[] { vexu_hal_serial_dma_tx(&g_usart0, buffer, 0); }, "vexu_check failed"},
      {[] { vexu_hal_serial_dma_rx_start(&g_usart0, nullptr, 16); }, "vexu_check failed"},
      {[] { vexu_hal_serial_dma_rx_start(&g_usart0, buffer, VEXU_HAL_SERIAL_DMA_MAX_SIZE + 1); }, "vexu_check failed"},
      {[] { vexu_hal_serial_dma_init(&g_ulpuart); }, "vexu_check failed"},  // the ULP UART has no DMA
      {[] { (void)vexu_hal_serial_get_pin_state(&g_usart0, VexuHalSerialPinMax); }, "vexu_check failed"},
      {[] { (void)vexu_hal_serial_get_pin_state(&g_ulpuart, VexuHalSerialPinCts); }, "vexu_check failed"},
      {[] {
         // With the transmitter empty, enabling this interrupt makes its identity pending at once.
         // The handler is then called directly, since the NVIC line is off.
         hw_write32(USART0_BASE + UART_IER, UART_IER_ETBEI);  // an identity the driver does not serve
         IRQ038_Handler();
       },
       "Fatal Error"},
  };
  for (const Case& c : cases) {
    auto body = c.body;
    EXPECT_BOARD_CRASH(([body] {
                         // Both ports are open before the case runs, so each call fails on its own
                         // argument and not on a closed port. It also makes the init in the first
                         // row the second one.
                         start_serial_board();
                         vexu_hal_serial_init(&g_usart0, 11250000);
                         vexu_hal_serial_init(&g_ulpuart, 230400);
                         body();
                       }),
                       c.message);
  }
}

TEST(HalSerial, TheLongestTimeoutIsAccepted) {
  runtime_test::run([] {
    Peer peer;
    // DMA is set up on the port here, so this also shows that polled transmits still work beside
    // it.
    start_dma_link(peer);
    static const uint8_t byte[1] = {0x5A};
    EXPECT_EQ(vexu_hal_serial_tx(&g_usart0, byte, 1, 23860), 1u);
    EXPECT_TRUE(vexu_hal_serial_tx_wait_complete(&g_usart0, 23860));
    EXPECT_EQ(peer.receive(1), "\x5A");
  });
}
