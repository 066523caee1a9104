// The flash clock routine, against a clock block whose status the test
// controls: the gates around the switch, the source selector, the divider
// fields, the status spin and the error paths.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sim/cortex_m.h"
#include "sim_test.h"
#include "siwx917_regs.h"
#include "vexu_hal/vexu_hal_qspi_flash.h"

namespace {

// A clock block at an address of its own, recording every access.
class FakeClockBlock final : public sim::RegisterBlock {
 public:
  // The routine takes its register block as a pointer, so a test can hand it this address and have
  // its register accesses reach the fake and no other block.
  static constexpr uint32_t kBase = 0x5E000000u;
  static constexpr uint32_t kAllPlls = M4CLK_STATUS_INTF_PLL_PRESENT | M4CLK_STATUS_I2S_PLL_PRESENT |
                                       M4CLK_STATUS_SOC_PLL_PRESENT | M4CLK_STATUS_MODEM_PLL_PRESENT;

  struct Access {
    bool write;
    uint32_t offset;
    uint32_t value;
    bool operator==(const Access&) const = default;
  };

  // By default all four PLLs are present and the switch is done, so a test only takes away the bit
  // it needs missing. Status is kept apart from regs, so a write at the status offset is logged
  // but does not change what later status reads return.
  uint32_t status = kAllPlls | M4CLK_STATUS_QSPI_CLK_SWITCHED;
  // The switch-done bit reads 0 for this many status reads.
  unsigned switch_delay_reads = 0;
  std::map<uint32_t, uint32_t> regs;
  std::vector<Access> accesses;

  // The log gets the value as the caller saw it, after the switch-done bit is masked. That lets a
  // test tell an early status read from the one that ended the spin. A register that was never
  // written reads 0, because the map inserts a zero entry.
  uint32_t read(uint32_t offset, unsigned) override {
    uint32_t value = regs[offset];
    if (offset == M4CLK_CLK_STATUS) {
      value = status;
      // Each status read uses up one count, whatever the routine wanted from it. With a count of
      // 3, reads one to three show the bit clear and the fourth shows it set.
      if (switch_delay_reads > 0) {
        --switch_delay_reads;
        value &= ~M4CLK_STATUS_QSPI_CLK_SWITCHED;
      }
    }
    accesses.push_back({false, offset, value});
    return value;
  }
  // Set and clear registers are plain storage here and do not act on each other. Gate behaviour is
  // therefore checked by the order and masks of the logged writes, not by a resulting gate state.
  void write(uint32_t offset, uint32_t value, unsigned) override {
    accesses.push_back({true, offset, value});
    regs[offset] = value;
  }
  std::vector<Access> writes() const {
    std::vector<Access> out;
    for (const Access& a : accesses) {
      if (a.write) out.push_back(a);
    }
    return out;
  }
  // This cannot be const, since operator[] on the map may insert an entry.
  uint32_t selector() { return regs[M4CLK_QSPI_CLK_CONFIG] & M4CLK_QSPI_CLK_SEL_Msk; }
};

// The pointer is never dereferenced in the test itself. It becomes valid once with_fake_block has
// mapped the block.
M4CLK_Type* fake_clk() { return reinterpret_cast<M4CLK_Type*>(uintptr_t{FakeClockBlock::kBase}); }

// Runs `body` with the fake block mapped.
template <typename Body>
void with_fake_block(Body body) {
  sim_test::run([body] {
    static FakeClockBlock block;
    // The static block survives from one call to the next, so it is assigned afresh each time.
    // Otherwise the log, status and delay of an earlier case would leak into this one.
    block = FakeClockBlock();
    sim::map_registers(FakeClockBlock::kBase, 0x1000, &block, "fake M4CLK");
    // Selector 7, a divider of all ones, the swallow bit set and extra bits at 0xF000 make stale
    // fields visible: a routine that only ORs in its new values, or overwrites the whole word,
    // fails the checks.
    block.regs[M4CLK_QSPI_CLK_CONFIG] = 0x7u | M4CLK_QSPI_CLK_DIV_Msk | M4CLK_QSPI_CLK_SWALLOW | 0xF000u;
    block.regs[M4CLK_USART_CLK_CONFIG] = 0x00003FFFu;
    body(block);
    sim::unmap_registers(FakeClockBlock::kBase);
  });
}

using Access = FakeClockBlock::Access;
// The expected gate writes are compared on direction, offset and the exact mask. Closing names the
// QSPI clock alone, while kOpenQspi sets the HCLK gate along with it.
constexpr Access kCloseQspi{true, M4CLK_GATE_CLR_REG2, M4CLK_GATE2_QSPI_CLK};
constexpr Access kCloseOneHotAndSync{true, M4CLK_GATE_CLR_REG3,
                                     M4CLK_GATE3_QSPI_CLK_ONEHOT | M4CLK_GATE3_QSPI_M4_SOC_SYNC};
constexpr Access kOpenQspi{true, M4CLK_GATE_SET_REG2, M4CLK_GATE2_QSPI_CLK | M4CLK_GATE2_QSPI_HCLK};
constexpr Access kOpenOneHot{true, M4CLK_GATE_SET_REG3, M4CLK_GATE3_QSPI_CLK_ONEHOT};

}  // namespace

TEST(HalQspiFlash, EachSourceSelectsItsClockAndSetsTheDivider) {
  const std::pair<QSPI_CLK_SRC_SEL_T, uint32_t> cases[] = {
      {QSPI_ULPREFCLK, 0}, {QSPI_MODELPLLCLK2, 2}, {QSPI_INTFPLLCLK, 1}, {QSPI_SOCPLLCLK, 3}};
  for (const auto& [source, selector] : cases) {
    // The init captures copy both structured bindings under the same names, and with_fake_block
    // then copies the lambda into the one it runs.
    with_fake_block([source = source, selector = selector](FakeClockBlock& block) {
      EXPECT_EQ(vexu_hal_qspi_flash_clk_config(fake_clk(), source, 1, 1, 37), RSI_OK);
      EXPECT_EQ(block.selector(), selector) << int(source);
      const uint32_t config = block.regs[M4CLK_QSPI_CLK_CONFIG];
      EXPECT_EQ((config & M4CLK_QSPI_CLK_DIV_Msk) >> M4CLK_QSPI_CLK_DIV_Pos, 37u);
      EXPECT_NE(config & M4CLK_QSPI_CLK_SWALLOW, 0u);
      EXPECT_EQ(config & 0xF000u, 0xF000u) << "other fields kept";
      EXPECT_EQ(block.regs[M4CLK_USART_CLK_CONFIG], 0x00003FFFu | M4CLK_QSPI_ODD_DIV_EN) << "USART fields kept";
      const auto writes = block.writes();
      // Four entries are the least that makes the indexes 0, 1, size - 2 and the last distinct.
      // The writes in between belong to the switch and are not pinned down here, so their number
      // may change.
      ASSERT_GE(writes.size(), 4u);
      EXPECT_EQ(writes[0], kCloseQspi);
      EXPECT_EQ(writes[1], kCloseOneHotAndSync);
      EXPECT_EQ(writes[writes.size() - 2], kOpenQspi);
      EXPECT_EQ(writes.back(), kOpenOneHot);
    });
  }
  with_fake_block([](FakeClockBlock& block) {
    EXPECT_EQ(vexu_hal_qspi_flash_clk_config(fake_clk(), QSPI_INTFPLLCLK, 0, 0, 1), RSI_OK);
    // The swallow bit was set before the call, so passing 0 has to clear it; leaving the register
    // alone would fail.
    EXPECT_EQ(block.regs[M4CLK_QSPI_CLK_CONFIG] & M4CLK_QSPI_CLK_SWALLOW, 0u);
    EXPECT_EQ(block.regs[M4CLK_USART_CLK_CONFIG], 0x00003FFFu);
  });
}

TEST(HalQspiFlash, DividerIsWrittenOnlyOnceTheSwitchIsDone) {
  with_fake_block([](FakeClockBlock& block) {
    block.switch_delay_reads = 3;
    EXPECT_EQ(vexu_hal_qspi_flash_clk_config(fake_clk(), QSPI_INTFPLLCLK, 0, 0, 5), RSI_OK);
    // Both indexes start at the size of the log, which means not found. If the divider is never
    // written, the last check of this test fails instead of passing on a leftover value.
    size_t done_read = block.accesses.size();
    size_t divider_write = block.accesses.size();
    unsigned status_reads = 0;
    for (size_t i = 0; i < block.accesses.size(); ++i) {
      const Access& a = block.accesses[i];
      // The comparison with the size keeps only the first read that showed the switch done; later
      // status reads do not move it.
      if (!a.write && a.offset == M4CLK_CLK_STATUS && (a.value & M4CLK_STATUS_QSPI_CLK_SWITCHED) != 0 &&
          done_read == block.accesses.size()) {
        done_read = i;
      }
      if (!a.write && a.offset == M4CLK_CLK_STATUS) ++status_reads;
      // The field starts as all ones, so a value of 5 can only come from the new divider. An
      // earlier write of the same register that changes just the selector is not mistaken for it.
      if (a.write && a.offset == M4CLK_QSPI_CLK_CONFIG &&
          ((a.value & M4CLK_QSPI_CLK_DIV_Msk) >> M4CLK_QSPI_CLK_DIV_Pos) == 5u) {
        divider_write = std::min(divider_write, i);
      }
    }
    // Three reads come back with the bit masked and a fourth has to see it, hence at least 4.
    EXPECT_GE(status_reads, 4u) << "polled until the switch was done";
    EXPECT_LT(done_read, divider_write);
    EXPECT_LT(divider_write, block.accesses.size());
  });
}

TEST(HalQspiFlash, MissingPllOrUnknownSourceLeavesTheClockAndReopensTheGates) {
  struct Case {
    QSPI_CLK_SRC_SEL_T source;
    // A value of 0 removes nothing, so in the last row every PLL is present and the unknown source
    // alone causes the error.
    uint32_t missing;
    rsi_error_t result;
  };
  const Case cases[] = {
      {QSPI_MODELPLLCLK2, M4CLK_STATUS_MODEM_PLL_PRESENT, ERROR_CLOCK_NOT_ENABLED},
      {QSPI_INTFPLLCLK, M4CLK_STATUS_INTF_PLL_PRESENT, ERROR_CLOCK_NOT_ENABLED},
      {QSPI_SOCPLLCLK, M4CLK_STATUS_SOC_PLL_PRESENT, ERROR_CLOCK_NOT_ENABLED},
      {static_cast<QSPI_CLK_SRC_SEL_T>(5), 0, 1},
  };
  for (const Case& c : cases) {
    with_fake_block([&c](FakeClockBlock& block) {
      block.status &= ~c.missing;
      EXPECT_EQ(vexu_hal_qspi_flash_clk_config(fake_clk(), c.source, 0, 0, 1), c.result) << int(c.source);
      // The whole write log is compared, so one extra write to either configuration register would
      // fail. The M4 SoC sync gate is closed on the way in and is not reopened on this path.
      const std::vector<Access> gates_only = {kCloseQspi, kCloseOneHotAndSync, kOpenQspi, kOpenOneHot};
      EXPECT_EQ(block.writes(), gates_only) << int(c.source) << ": selector and divider unchanged";
    });
  }
}

TEST(HalQspiFlash, SyncSourceOpensTheSyncGateAndKeepsTheSelector) {
  with_fake_block([](FakeClockBlock& block) {
    EXPECT_EQ(vexu_hal_qspi_flash_clk_config(fake_clk(), M4_SOCCLKNOSWLSYNCCLKTREEGATED, 0, 0, 2), RSI_OK);
    // 7 is the selector that with_fake_block put there.
    EXPECT_EQ(block.selector(), 7u);
    const auto writes = block.writes();
    ASSERT_GE(writes.size(), 3u);
    // Index 2 comes right after the two closing writes, so the sync gate opens before anything
    // else is written.
    EXPECT_EQ(writes[2], (Access{true, M4CLK_GATE_SET_REG3, M4CLK_GATE3_QSPI_M4_SOC_SYNC}));
    EXPECT_EQ((block.regs[M4CLK_QSPI_CLK_CONFIG] & M4CLK_QSPI_CLK_DIV_Msk) >> M4CLK_QSPI_CLK_DIV_Pos, 2u);
  });
}

TEST(HalQspiFlash, BadArgumentsReturnAtOnce) {
  with_fake_block([](FakeClockBlock& block) {
    EXPECT_EQ(vexu_hal_qspi_flash_clk_config(nullptr, QSPI_INTFPLLCLK, 0, 0, 1), 1);
    // 64 is the first divider refused and 63, tried below, the largest accepted. The log holds
    // reads too, so an empty one shows that the arguments are checked before the block is touched.
    EXPECT_EQ(vexu_hal_qspi_flash_clk_config(fake_clk(), QSPI_INTFPLLCLK, 0, 0, 64), 1);
    EXPECT_TRUE(block.accesses.empty()) << "the gates stay as they were";
    EXPECT_EQ(vexu_hal_qspi_flash_clk_config(fake_clk(), QSPI_INTFPLLCLK, 0, 0, 63), RSI_OK);
    EXPECT_EQ((block.regs[M4CLK_QSPI_CLK_CONFIG] & M4CLK_QSPI_CLK_DIV_Msk) >> M4CLK_QSPI_CLK_DIV_Pos, 63u);
  });
}

TEST(HalQspiFlash, CheckPresentReadsEachPllsStatusBit) {
  const std::pair<CLK_PRESENT_T, uint32_t> plls[] = {
      {SOC_PLL_CLK_PRESENT, M4CLK_STATUS_SOC_PLL_PRESENT},
      {INTF_PLL_CLK_PRESENT, M4CLK_STATUS_INTF_PLL_PRESENT},
      {I2S_PLL_CLK_PRESENT, M4CLK_STATUS_I2S_PLL_PRESENT},
      {MODEM_PLL_CLK_PRESENT, M4CLK_STATUS_MODEM_PLL_PRESENT},
  };
  with_fake_block([&plls](FakeClockBlock& block) {
    for (const auto& [pll, bit] : plls) {
      // First only this PLL's bit is set, then every PLL bit but this one. Together the two cases
      // show that the answer, 0 for present, follows that bit and none of its neighbours.
      block.status = bit;
      EXPECT_EQ(vexu_hal_qspi_flash_check_present(fake_clk(), pll), 0u) << int(pll);
      block.status = FakeClockBlock::kAllPlls & ~bit;
      EXPECT_EQ(vexu_hal_qspi_flash_check_present(fake_clk(), pll), 0x1701u) << int(pll);
    }
    // An id outside the four gives 0 even with every status bit clear, so this 0 does not come
    // from a status bit.
    block.status = 0;
    EXPECT_EQ(vexu_hal_qspi_flash_check_present(fake_clk(), static_cast<CLK_PRESENT_T>(4)), 0u);
  });
}
