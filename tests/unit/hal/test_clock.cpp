// The clock tree set-up, the SDK's clock calls it stands on, and the
// peripheral clock gates.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "irq_test_support.h"
#include "sim/soc.h"
#include "siwx917_regs.h"
#include "vexu_hal/vexu_hal_bus.h"
#include "vexu_hal/vexu_hal_clock.h"
#include "vexu_hal/vexu_hal_cortex.h"
#include "wiseconnect_clock.h"

using irq_test::kHalt;
using runtime_test::literal_regex;
using testing::ExitedWithCode;

namespace {

// Checks the clock driver and the SDK clock calls from two sides: what the firmware believes, in
// SystemCoreClock and the registers, and what the simulated core runs at, from sim::core_clock_hz.
// Tests start with sim::soc_init inside runtime_test::run, so they don't build on each other's
// register state. The gate test maps VexuHalBus values to a register and a bit, then compares
// snapshots of four gate registers around an open and a close. Unpaired calls run in a death-test
// child, which must end with the halt exit code.
uint32_t m4clk(uint32_t offset) { return hw_read32(M4CLK_BASE + offset); }

}  // namespace

TEST(HalClock, InitRunsTheCoreAt180MHzWithSysTickAt1kHzAndTheFlashClockFromTheInterfacePll) {
  runtime_test::run([] {
    sim::soc_init({});
    irq_test::LogCapture log;
    // Cleared right before the call, so the list compared below holds only the writes of
    // vexu_hal_clock_init. Whole vectors are compared: an extra, missing or reordered write fails.
    sim::soc_clear_write_log();
    vexu_hal_clock_init();

    EXPECT_EQ(SystemCoreClock, 180000000u);
    EXPECT_EQ(sim::core_clock_hz(), 180000000u) << "the core runs at the clock the firmware believes in";
    // SysTick counts from the load value down to 0, so a period is one cycle longer than the
    // value: 180000000 / 1000 = 180000 cycles, less 1.
    EXPECT_EQ(hw_read32(SYSTICK_LOAD), 179999u);
    EXPECT_EQ(hw_read32(SYSTICK_CTRL) & 7u, 7u);
    EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);

    const std::vector<sim::WriteRecord> expected = {
        {SOC_CLK_SETUP_REG_A_ADDR, 0x00200000u, 0},
        {SOC_CLK_SETUP_REG_B_ADDR, 16u, 0},
        {SOC_CLK_SETUP_REG_C_ADDR, SOC_CLK_SETUP_REG_C_BIT4, 0},
        {ULP_REF_CLK_REG_ADDR, ULP_REF_CLK_XTAL_32K_EN, 0},
    };
    EXPECT_EQ(sim::soc_write_log(), expected);

    const uint32_t qspi = m4clk(M4CLK_QSPI_CLK_CONFIG);
    EXPECT_EQ((qspi & M4CLK_QSPI_CLK_SEL_Msk) >> M4CLK_QSPI_CLK_SEL_Pos, 1u) << "interface PLL";
    EXPECT_EQ((qspi & M4CLK_QSPI_CLK_DIV_Msk) >> M4CLK_QSPI_CLK_DIV_Pos, 1u);
    EXPECT_EQ(qspi & M4CLK_QSPI_CLK_SWALLOW, 0u);
    // The QSPI odd-divider flag is looked up in the USART clock register, not in the QSPI word
    // read above.
    EXPECT_EQ(m4clk(M4CLK_USART_CLK_CONFIG) & M4CLK_QSPI_ODD_DIV_EN, 0u);
    EXPECT_EQ(m4clk(M4CLK_GATE_SET_REG2) & (M4CLK_GATE2_QSPI_CLK | M4CLK_GATE2_QSPI_HCLK),
              M4CLK_GATE2_QSPI_CLK | M4CLK_GATE2_QSPI_HCLK);
    EXPECT_EQ(m4clk(M4CLK_GATE_SET_REG3) & M4CLK_GATE3_QSPI_CLK_ONEHOT, M4CLK_GATE3_QSPI_CLK_ONEHOT);

    EXPECT_NE(log.text.find("[VexuHalClock] \x1b[0mInit OK\r\n"), std::string::npos) << log.text;
    log.detach();
  });
}

TEST(HalClock, CycleTimingFollowsTheCoreClockThroughTheSwitch) {
  runtime_test::run([] {
    sim::soc_init({});
    // A wait of 100 us lasts 100 us of simulated time at whichever clock runs.
    auto lasts_100us = [] {
      // Only the lower bound is tested: 100 us is 100000 ns, and a wait that lasts longer still
      // passes.
      const uint64_t start = sim::now_ns();
      vexu_hal_cortex_delay_us(100);
      return sim::now_ns() - start >= 100000u;
    };
    ASSERT_EQ(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0), RSI_OK);
    EXPECT_EQ(SystemCoreClock, SIWX917_ULP_REF_CLK_HZ);
    EXPECT_EQ(sim::core_clock_hz(), SIWX917_ULP_REF_CLK_HZ);
    // 400 cycles for 10 us means 40 cycles per microsecond, so the reference clock runs at 40 MHz.
    EXPECT_EQ(vexu_hal_cortex_timer_get(10).value, 400u);
    EXPECT_TRUE(lasts_100us());

    ASSERT_EQ(RSI_CLK_SetSocPllFreq(M4CLK, 180000000u, 40000000u), RSI_OK);
    EXPECT_EQ(SystemCoreClock, SIWX917_ULP_REF_CLK_HZ) << "the core still runs from the reference clock";
    ASSERT_EQ(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0), RSI_OK);
    EXPECT_EQ(SystemCoreClock, 180000000u);
    EXPECT_EQ(sim::core_clock_hz(), 180000000u);
    EXPECT_EQ(vexu_hal_cortex_timer_get(10).value, 1800u);
    EXPECT_TRUE(lasts_100us());

    // No source switch follows: the core already runs from the SoC PLL, so changing the PLL alone
    // must update both values.
    ASSERT_EQ(RSI_CLK_SetSocPllFreq(M4CLK, 120000000u, 40000000u), RSI_OK);
    EXPECT_EQ(SystemCoreClock, 120000000u) << "a PLL change reaches the core that runs from it";
    EXPECT_EQ(sim::core_clock_hz(), 120000000u);
  });
}

TEST(HalClock, InitEarlyReadsTheClockTheCoreRunsAt) {
  runtime_test::run([] {
    sim::soc_init({});
    // A wrong value on purpose: the check passes only if the early init overwrites it.
    SystemCoreClock = 1;
    vexu_hal_clock_init_early();
    EXPECT_EQ(SystemCoreClock, sim::core_clock_hz());
  });
}

TEST(SdkClock, CallsRejectTheirInvalidArguments) {
  runtime_test::run([] {
    sim::soc_init({});
    const std::pair<const char*, std::function<rsi_error_t()>> cases[] = {
        {"no block", [] { return clk_m4_soc_clk_config(nullptr, M4_ULPREFCLK, 0); }},
        {"a divider", [] { return clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 2); }},
        {"unknown source", [] { return clk_m4_soc_clk_config(M4CLK, static_cast<M4_SOC_CLK_SRC_SEL_T>(7), 0); }},
        {"SoC PLL without block", [] { return RSI_CLK_SetSocPllFreq(nullptr, 180000000u, 40000000u); }},
        {"SoC PLL at 0 Hz", [] { return RSI_CLK_SetSocPllFreq(M4CLK, 0, 40000000u); }},
        {"SoC PLL without reference", [] { return RSI_CLK_SetSocPllFreq(M4CLK, 180000000u, 0); }},
        {"interface PLL too fast", [] { return RSI_CLK_SetIntfPllFreq(M4CLK, 400000000u, 40000000u); }},
    };
    // Both clocks are compared after each call, so a call that returns the error but has already
    // changed the clock is reported under its own name.
    const uint32_t clock = SystemCoreClock;
    for (const auto& [what, call] : cases) {
      EXPECT_EQ(call(), INVALID_PARAMETERS) << what;
      EXPECT_EQ(SystemCoreClock, clock) << what;
      EXPECT_EQ(sim::core_clock_hz(), clock) << what;
    }
  });
}

// ---- clock gates ----

namespace {

// Each gate's bit, by register, in the order of the enumeration.
constexpr uint8_t kReg1Bits[] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 13, 14, 16,
                                 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr uint8_t kReg2Bits[] = {0,  2,  3,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 17,
                                 18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr uint8_t kReg3Bits[] = {0, 1, 2, 4, 5, 6, 7, 8, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
// These gates are enumerated from bit 31 downwards, so the list must not be sorted. Bits 29, 28, 3
// and 2 belong to no gate; the test below uses bit 2 as the foreign one.
constexpr uint8_t kUlpBits[] = {31, 30, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  1,  0};

// The position here is the `reg` index in the test's expectations, 0 to 3.
constexpr uint32_t kGateRegisters[] = {M4CLK_BASE + M4CLK_GATE_SET_REG1, M4CLK_BASE + M4CLK_GATE_SET_REG2,
                                       M4CLK_BASE + M4CLK_GATE_SET_REG3, ULPCLK_BASE + ULPCLK_GATE_REG};

std::array<uint32_t, 4> gate_states() {
  std::array<uint32_t, 4> states{};
  for (size_t i = 0; i < states.size(); ++i) states[i] = hw_read32(kGateRegisters[i]);
  return states;
}

}  // namespace

TEST(HalBus, EveryGateOpensAndClosesExactlyItsOwnBit) {
  runtime_test::run([] {
    sim::soc_init({});
    struct Expected {
      unsigned reg;
      uint8_t bit;
    };
    std::vector<Expected> expected;
    for (uint8_t bit : kReg1Bits) expected.push_back({0, bit});
    for (uint8_t bit : kReg2Bits) expected.push_back({1, bit});
    for (uint8_t bit : kReg3Bits) expected.push_back({2, bit});
    for (uint8_t bit : kUlpBits) expected.push_back({3, bit});
    // The four lists hold 29, 27, 23 and 28 bits, 107 in all, so bus value 29 is the first gate of
    // the second register. The assertion stops the test before a shorter list could be indexed
    // past its end.
    ASSERT_EQ(expected.size(), size_t{VexuHalBusMAX});
    // Another gate of the ULP register is already open: the driver keeps it.
    hw_write32(ULPCLK_BASE + ULPCLK_GATE_REG, 1u << 2);

    for (unsigned value = 0; value < VexuHalBusMAX; ++value) {
      const auto bus = static_cast<VexuHalBus>(value);
      const auto closed = gate_states();
      vexu_hal_bus_enable(bus);
      auto open = gate_states();
      // Taking the expected bit out of the new snapshot must give back the old one, which rules
      // out changes to other bits in all four registers. This would also hold if nothing had
      // opened, so the next check looks at the bit itself.
      open[expected[value].reg] &= ~(1u << expected[value].bit);
      EXPECT_EQ(open, closed) << "value " << value << ": only its bit opens";
      EXPECT_NE(gate_states()[expected[value].reg] & (1u << expected[value].bit), 0u) << "value " << value;
      vexu_hal_bus_disable(bus);
      EXPECT_EQ(gate_states(), closed) << "value " << value << ": closed again";
    }
  });
}

TEST(HalBusDeath, UnpairedOpenOrCloseCrashes) {
  // A gate may not be opened twice or closed while closed, in the M4 registers and the ULP
  // register alike. VexuHalBusMAX is one past the last valid value.
  const std::function<void()> cases[] = {
      [] { vexu_hal_bus_enable(VexuHalBusUDMA_HCLK), vexu_hal_bus_enable(VexuHalBusUDMA_HCLK); },
      [] { vexu_hal_bus_disable(VexuHalBusUSART1_PCLK); },
      [] { vexu_hal_bus_enable(VexuHalBusUlpPCLK_UART), vexu_hal_bus_enable(VexuHalBusUlpPCLK_UART); },
      [] { vexu_hal_bus_disable(VexuHalBusUlpSCLK_UART); },
      [] { vexu_hal_bus_enable(VexuHalBusMAX); },
      [] { vexu_hal_bus_disable(VexuHalBusMAX); },
  };
  for (const auto& body : cases) {
    EXPECT_EXIT(runtime_test::run_here([&body] {
                  sim::soc_init({});
                  body();
                }),
                ExitedWithCode(kHalt), literal_regex("[Test] vexu_check failed"));
  }
}
