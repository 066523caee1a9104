// UART registers: divisor latch access, FIFO control and identity, FIFO
// resets and status, loopback, the ULP UART's log sink.
#include <chrono>

#include "soc_test_support.h"

using namespace soct;

namespace {

struct DivisorCase {
  uint32_t div;  // in sixty-fourths, as the driver computes SystemCoreClock * 4 / baud
  uint32_t dll, dlh, dlf, baud;
};

}  // namespace

TEST(UartRegisters, DivisorLatchSharesItsAddressesWithDataAndInterruptEnable) {
  sim_test::run([] {
    sim::soc_init({});
    const DivisorCase cases[] = {
        {64, 1, 0, 0, 11250000},    // integer divisor 1
        {3125, 48, 0, 53, 230400},  // integer divisor 48, fraction 53
        {75000, 0x93, 0x04, 56, 9600},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.baud);
      uart_setup(USART0_BASE, c.div, 0);
      wr(USART0_BASE + UART_IER, UART_IER_ELSI);  // latch closed: IER, not DLH
      wr(USART0_BASE + UART_LCR, UART_LCR_DLAB | UART_LCR_8N1);
      EXPECT_EQ(rd(USART0_BASE + UART_DLL), c.dll);
      EXPECT_EQ(rd(USART0_BASE + UART_DLH), c.dlh);
      EXPECT_EQ(rd(USART0_BASE + UART_DLF), c.dlf);
      wr(USART0_BASE + UART_LCR, UART_LCR_8N1);
      EXPECT_EQ(rd(USART0_BASE + UART_IER), UART_IER_ELSI);
      EXPECT_EQ(rd(USART0_BASE + UART_LCR), UART_LCR_8N1);
      EXPECT_EQ(sim::soc_uart_baud(0), c.baud);
      wr(USART0_BASE + UART_IER, 0);
    }
  });
}

TEST(UartRegisters, FifoEnableShowsInTheInterruptIdentity) {
  sim_test::run([] {
    sim::soc_init({});
    for (uint32_t base : {USART0_BASE, UART1_BASE, ULP_UART_BASE}) {
      SCOPED_TRACE(base);
      EXPECT_EQ(rd(base + UART_IIR), UART_IIR_NONE);
      wr(base + UART_FCR, UART_FCR_FIFOE | UART_FCR_DMAM);
      EXPECT_EQ(rd(base + UART_IIR), UART_IIR_FIFOS_ENABLED | UART_IIR_NONE);
      EXPECT_EQ(rd(base + UART_SFE), 1u);
      wr(base + UART_SFE, 0);
      EXPECT_EQ(rd(base + UART_IIR), UART_IIR_NONE);
    }
  });
}

TEST(UartRegisters, TransmitFifoHoldsSixteenAndResetsAtOnce) {
  sim_test::run([] {
    sim::soc_init({});
    uart_setup(UART1_BASE, kDiv11M25, 0);
    wr(UART1_BASE + UART_HTX, 1);  // hold the transmitter
    EXPECT_EQ(rd(UART1_BASE + UART_USR), UART_USR_TFNF | UART_USR_TFE);
    for (int i = 0; i < 20; ++i) wr(UART1_BASE + UART_THR, 'a' + i);
    EXPECT_EQ(rd(UART1_BASE + UART_TFL), UART_FIFO_DEPTH);
    EXPECT_EQ(rd(UART1_BASE + UART_USR) & (UART_USR_TFNF | UART_USR_TFE), 0u);
    EXPECT_EQ(rd(UART1_BASE + UART_LSR) & (UART_LSR_THRE | UART_LSR_TEMT), 0u);

    wr(UART1_BASE + UART_SRR, UART_SRR_XFR);
    EXPECT_EQ(rd(UART1_BASE + UART_TFL), 0u);
    EXPECT_TRUE(rd(UART1_BASE + UART_USR) & UART_USR_TFE);
  });
}

TEST(UartRegisters, LoopbackFillsTheReceiveFifoThenOverruns) {
  sim_test::run([] {
    sim::soc_init({});
    uart_setup(UART1_BASE, kDiv11M25, UART_MCR_LOOPBACK);
    std::string sent = pattern(20);
    uart_send_polled(UART1_BASE, sent);
    ASSERT_TRUE(wait_until(
        [] { return rd(UART1_BASE + UART_USR) & UART_USR_TFE && !(rd(UART1_BASE + UART_USR) & UART_USR_BUSY); }));
    EXPECT_EQ(rd(UART1_BASE + UART_RFL), UART_FIFO_DEPTH);
    EXPECT_TRUE(rd(UART1_BASE + UART_USR) & UART_USR_RFF);
    uint32_t lsr = rd(UART1_BASE + UART_LSR);
    EXPECT_TRUE(lsr & UART_LSR_OE);
    EXPECT_TRUE(lsr & UART_LSR_DR);
    EXPECT_FALSE(rd(UART1_BASE + UART_LSR) & UART_LSR_OE) << "reading LSR clears the error";

    std::string got;
    for (int i = 0; i < 3; ++i) got.push_back(static_cast<char>(rd(UART1_BASE + UART_RBR)));
    EXPECT_EQ(got, sent.substr(0, 3)) << "the FIFO keeps the oldest bytes";

    wr(UART1_BASE + UART_SRR, UART_SRR_RFR);
    EXPECT_EQ(rd(UART1_BASE + UART_RFL), 0u);
    EXPECT_FALSE(rd(UART1_BASE + UART_USR) & UART_USR_RFNE);
  });
}

TEST(UartRegisters, ResetRegisterRestoresTheResetState) {
  sim_test::run([] {
    sim::soc_init({});
    uart_setup(UART1_BASE, kDiv230k4, UART_MCR_AUTO_RTS_CTS);
    wr(UART1_BASE + UART_SRR, UART_SRR_UR);
    EXPECT_EQ(rd(UART1_BASE + UART_LCR), 0u);
    EXPECT_EQ(rd(UART1_BASE + UART_MCR), 0u);
    EXPECT_EQ(rd(UART1_BASE + UART_IIR), UART_IIR_NONE);
    EXPECT_EQ(sim::soc_uart_baud(1), 0u);
  });
}

TEST(UartRegisters, ReceivedDataRaisesTheIdentityWhenEnabled) {
  sim_test::run([] {
    sim::soc_init({});
    uart_setup(UART1_BASE, kDiv11M25, UART_MCR_LOOPBACK);
    wr(UART1_BASE + UART_IER, UART_IER_ERBFI);
    wr(UART1_BASE + UART_THR, 'x');
    ASSERT_TRUE(wait_until([] { return rd(UART1_BASE + UART_RFL) == 1; }));
    EXPECT_EQ(rd(UART1_BASE + UART_IIR) & UART_IIR_ID_Msk, UART_IIR_RX_DATA);
    EXPECT_TRUE(sim::is_pending(exc(UART1_IRQn))) << "the line is raised (never enabled by the firmware)";
    rd(UART1_BASE + UART_RBR);
    EXPECT_EQ(rd(UART1_BASE + UART_IIR) & UART_IIR_ID_Msk, UART_IIR_NONE);
  });
}

// The sink gets the log by the line, in one call each, not a call a byte;
// what follows the last line end goes out once the CPU idles.
TEST(UartRegisters, UlpUartBytesReachTheLogSinkInOrderByTheLine) {
  sim_test::run([] {
    static std::string log;
    static int calls = 0;
    sim::SocConfig config;
    config.log_sink = [](const uint8_t* data, size_t size) {
      log.append(reinterpret_cast<const char*>(data), size);
      ++calls;
    };
    sim::soc_init(config);
    uart_setup(ULP_UART_BASE, kDiv230k4, 0);
    std::string line = "\x1b[0;32m[I][Boot] hello\x1b[0m\r\n";
    uart_send_polled(ULP_UART_BASE, line);
    EXPECT_EQ(log, line);
    EXPECT_EQ(calls, 1);
    const std::string tail = std::string(1, '\0') + "end";
    uart_send_polled(ULP_UART_BASE, tail);
    EXPECT_EQ(log, line) << "no line end yet";
    vTaskDelay(1);  // the CPU idles
    EXPECT_EQ(log, line + tail);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sim::soc_log_capture(), "") << "with a sink nothing is kept";
  });
}

// A polled send on the paced log: while the FIFO is full, the loop's reads
// cost the chip the rest of the character in one go, so a character takes a
// read or two, not one per preemption point. The line still carries one
// character per character time, an event due meanwhile happens at its own
// moment, and in real time the chip's clock never gets ahead of the wall.
TEST(UartRegisters, PolledLogSendSkipsToTheNextCharactersEnd) {
  for (const bool real_time : {false, true}) {
    SCOPED_TRACE(real_time ? "real time" : "virtual time");
    sim_test::Options options;
    options.real_time = real_time;
    sim_test::run(
        [real_time] {
          sim::SocConfig config;
          config.pace_log = true;
          sim::soc_init(config);
          uart_setup(ULP_UART_BASE, kDiv230k4, 0);
          static uint64_t fired_at;
          fired_at = 0;
          const uint64_t char_ns = 10 * 1'000'000'000ull / sim::soc_uart_baud(2);
          const std::string text(200, 'x');
          const auto wall_from = std::chrono::steady_clock::now();
          const sim::LagMark from = sim::lag_mark();
          const uint64_t due = from.at_ns + 50 * char_ns + char_ns / 3;
          sim::schedule_event(due, [] { fired_at = sim::now_ns(); });
          size_t reads = 0;
          for (char c : text) {
            while (++reads, !(rd(ULP_UART_BASE + UART_USR) & UART_USR_TFNF)) {
            }
            wr(ULP_UART_BASE + UART_THR, static_cast<uint8_t>(c));
          }
          const uint64_t took = sim::now_ns() - from.at_ns;
          const auto wall_ns = static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall_from)
                  .count());
          // The FIFO takes the first 16 at once; each later one waits for a
          // character to leave.
          EXPECT_GE(took, (text.size() - 17) * char_ns);
          EXPECT_LE(took, (text.size() - 15) * char_ns + text.size() * 20 * sim::kAccessCostNs);
          EXPECT_LE(reads, 3 * text.size());
          EXPECT_EQ(fired_at, due);
          if (real_time) {
            EXPECT_LE(took, wall_ns + from.lag_ns) << "ahead of the wall clock";
          }
        },
        options);
  }
}

TEST(UartRegisters, UlpUartBytesAreCapturedWithoutASink) {
  sim_test::run([] {
    sim::soc_init({});
    uart_setup(ULP_UART_BASE, kDiv230k4, 0);
    uart_send_polled(ULP_UART_BASE, "captured");
    EXPECT_EQ(sim::soc_log_capture(), "captured");
  });
}

TEST(UartRegistersDeathTest, PacedLogIsFlushedAtHalt) {
  // With a paced log, bytes still in the FIFO when the core halts reach the sink.
  EXPECT_EXIT(sim_test::run_here([] {
                sim::SocConfig config;
                config.pace_log = true;
                config.log_sink = [](const uint8_t* data, size_t size) {
                  ssize_t n = write(2, data, size);
                  (void)n;
                };
                sim::soc_init(config);
                uart_setup(ULP_UART_BASE, 75000, 0);  // 9600 baud: a byte takes over a millisecond
                uart_send_polled(ULP_UART_BASE, "last words");
                __disable_irq();
                for (;;) __WFI();
              }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), "last words");
}

TEST(UartRegistersDeathTest, APollThatCanNeverSucceedIsReported) {
  EXPECT_EXIT(sim_test::run_here([] {
                sim::soc_init({});
                wr(UART1_BASE + UART_FCR, UART_FCR_FIFOE);
                wr(UART1_BASE + UART_THR, 'x');  // the divisor latch is still 0
                while (!(rd(UART1_BASE + UART_USR) & UART_USR_TFE)) {
                }
              }),
              testing::ExitedWithCode(70), "UART1: the transmitter is polled but cannot run");
}
