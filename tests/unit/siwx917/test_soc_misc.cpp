// Clocks, the start-up register write log, the random number generator, the
// boot record window and the gate discipline.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <vector>

#include "soc_test_support.h"

using namespace soct;

// Checks the chip model's clock gates and clock sources, its log of start-up writes, the random
// number generator, the boot record and the strict gate mode. The tests mix register accesses, as
// firmware would make them, with direct calls into the simulator that set up or inspect the same
// state. Each one calls soc_init inside its simulated run before touching a register, so it begins
// from reset values. Within a test the order of steps matters, because later checks build on what
// earlier writes left behind.
TEST(Clocks, GatesOpenAndCloseThroughTheirSetAndClearRegisters) {
  sim_test::run([] {
    sim::soc_init({});
    const struct {
      uint32_t set, clr, mask;
    } gates[] = {
        {M4CLK_GATE_SET_REG1, M4CLK_GATE_CLR_REG1, M4CLK_GATE1_USART1_PCLK | M4CLK_GATE1_HWRNG_PCLK},
        {M4CLK_GATE_SET_REG2, M4CLK_GATE_CLR_REG2, M4CLK_GATE2_UDMA_HCLK | M4CLK_GATE2_QEI_PCLK},
        {M4CLK_GATE_SET_REG3, M4CLK_GATE_CLR_REG3, M4CLK_GATE3_EGPIO_CLK},
    };
    for (const auto& g : gates) {
      EXPECT_EQ(rd(M4CLK_BASE + g.set), 0u) << "closed after reset";
      wr(M4CLK_BASE + g.set, g.mask);
      // This second write leaves out g.mask, yet those gates must stay open: a set register only
      // adds bits. Clearing bit 30 must likewise leave the others alone, and both addresses read
      // back the same gate state.
      wr(M4CLK_BASE + g.set, 1u << 30);
      EXPECT_EQ(rd(M4CLK_BASE + g.set), g.mask | (1u << 30));
      wr(M4CLK_BASE + g.clr, 1u << 30);
      EXPECT_EQ(rd(M4CLK_BASE + g.set), g.mask);
      EXPECT_EQ(rd(M4CLK_BASE + g.clr), g.mask);
    }
  });
}

TEST(Clocks, StatusReportsThePllsAndEveryClockSwitchAsDone) {
  sim_test::run([] {
    sim::soc_init({});
    // One read is enough: the model reports every one of these bits without the test having
    // started a PLL or switched a clock.
    uint32_t status = rd(M4CLK_BASE + M4CLK_CLK_STATUS);
    for (uint32_t bit : {M4CLK_STATUS_INTF_PLL_PRESENT, M4CLK_STATUS_I2S_PLL_PRESENT, M4CLK_STATUS_SOC_PLL_PRESENT,
                         M4CLK_STATUS_MODEM_PLL_PRESENT, M4CLK_STATUS_QSPI_CLK_SWITCHED,
                         M4CLK_STATUS_USART1_CLK_SWITCHED, M4CLK_STATUS_USART2_CLK_SWITCHED}) {
      EXPECT_TRUE(status & bit) << std::hex << bit;
    }
    // The QSPI and USART configuration registers keep what is written.
    wr(M4CLK_BASE + M4CLK_QSPI_CLK_CONFIG, (1u << M4CLK_QSPI_CLK_DIV_Pos) | 1u);
    EXPECT_EQ(rd(M4CLK_BASE + M4CLK_QSPI_CLK_CONFIG), (1u << M4CLK_QSPI_CLK_DIV_Pos) | 1u);
  });
}

TEST(Clocks, CoreClockFollowsTheSelectedSource) {
  sim_test::run([] {
    sim::soc_init({});
    wr(M4CLK_BASE + M4CLK_CORE_CLK_SRC, M4CLK_CORE_CLK_SRC_ULP_REF);
    EXPECT_EQ(sim::core_clock_hz(), SIWX917_ULP_REF_CLK_HZ);
    EXPECT_EQ(rd(M4CLK_BASE + M4CLK_CORE_CLK_HZ), SIWX917_ULP_REF_CLK_HZ);
    // The PLL's frequency is programmed before the core is switched to it, so the core clock reads
    // 180 MHz as soon as the source is selected.
    wr(M4CLK_BASE + M4CLK_SOC_PLL_HZ, 180000000u);
    wr(M4CLK_BASE + M4CLK_CORE_CLK_SRC, M4CLK_CORE_CLK_SRC_SOC_PLL);
    EXPECT_EQ(sim::core_clock_hz(), 180000000u);
    // The UARTs' baud rates derive from it.
    uart_setup(USART0_BASE, kDiv11M25, 0);
    // The divisor here is 1 and the line runs at a sixteenth of the core clock: 180 MHz / 16 =
    // 11.25 Mbaud. Halving the PLL halves the rate to 5.625 Mbaud with the divisor untouched.
    EXPECT_EQ(sim::soc_uart_baud(0), 11250000u);
    wr(M4CLK_BASE + M4CLK_SOC_PLL_HZ, 90000000u);
    EXPECT_EQ(sim::soc_uart_baud(0), 5625000u);
  });
}

TEST(WriteLog, StartUpRegistersAreRecordedInOrderAndReadBack) {
  sim_test::run([] {
    sim::soc_init({});
    wr(SOC_CLK_SETUP_REG_A_ADDR, 0x00200000u);
    wr(SOC_CLK_SETUP_REG_B_ADDR, 16);
    // The expected record holds just 0x10, so the register must read 0 before bit 4 is added. The
    // read itself leaves no record.
    wr(SOC_CLK_SETUP_REG_C_ADDR, rd(SOC_CLK_SETUP_REG_C_ADDR) | SOC_CLK_SETUP_REG_C_BIT4);
    wr(ULP_REF_CLK_REG_ADDR, rd(ULP_REF_CLK_REG_ADDR) | ULP_REF_CLK_XTAL_32K_EN);
    wr(PAD_SETUP_REG_A_ADDR, 0x003FFDFEu);
    wr(PAD_SETUP_REG_B_ADDR, 0x00000FCEu);
    hw_write8(UDMA_SETUP_REG_ADDR, 1);  // a byte write is recorded with the register's new value
    wr(UDMA_CHANNEL_SETUP_REG_ADDR, 1u << 25);
    wr(ULPCLK_BASE + ULPCLK_UART_CLK_CONFIG, 6u << ULPCLK_UART_CLK_SEL_Pos);  // not a logged register

    const std::vector<sim::WriteRecord> expected = {
        {SOC_CLK_SETUP_REG_A_ADDR, 0x00200000u, 0},
        {SOC_CLK_SETUP_REG_B_ADDR, 16, 0},
        {SOC_CLK_SETUP_REG_C_ADDR, 0x10, 0},
        {ULP_REF_CLK_REG_ADDR, 1u << 18, 0},
        {PAD_SETUP_REG_A_ADDR, 0x003FFDFEu, 0},
        {PAD_SETUP_REG_B_ADDR, 0x00000FCEu, 0},
        {UDMA_SETUP_REG_ADDR, 1, 0},
        {UDMA_CHANNEL_SETUP_REG_ADDR, 1u << 25, 0},
    };
    // Comparing the whole vector fixes number, order and values: nine writes leave eight records.
    // The UART clock setting is the one left out, though its register still reads back.
    EXPECT_EQ(sim::soc_write_log(), expected);
    EXPECT_EQ(rd(SOC_CLK_SETUP_REG_A_ADDR), 0x00200000u);
    EXPECT_EQ(rd(ULPCLK_BASE + ULPCLK_UART_CLK_CONFIG), 6u << ULPCLK_UART_CLK_SEL_Pos);
    sim::soc_clear_write_log();
    EXPECT_TRUE(sim::soc_write_log().empty());
  });
}

TEST(Hwrng, SeededWordsRepeatAndAStoppedGeneratorIsConstant) {
  sim_test::run([] {
    sim::SocConfig config;
    config.rng_seed = 42;
    sim::soc_init(config);
    // Starts the generator, draws n words and stops it again, so the generator is stopped whenever
    // this returns.
    auto words = [](int n) {
      std::vector<uint32_t> w;
      wr(HWRNG_BASE + HWRNG_CTRL_REG, HWRNG_RNG_ST);
      for (int i = 0; i < n; ++i) w.push_back(rd(HWRNG_BASE + HWRNG_RAND_NUM_REG));
      wr(HWRNG_BASE + HWRNG_CTRL_REG, 0);
      return w;
    };
    std::vector<uint32_t> a = words(8);
    // A set drops duplicates, so a size of 8 means that all eight words differ.
    EXPECT_EQ(std::set<uint32_t>(a.begin(), a.end()).size(), 8u);
    // Eight words have been drawn by now; seeding again must restart the sequence from its
    // beginning rather than carry on.
    sim::board_rng_seed(42);
    EXPECT_EQ(words(8), a);
    sim::board_rng_seed(43);
    EXPECT_NE(words(8), a);
    // The generator is stopped here, so two reads in a row agree, and the constant they return is
    // 0.
    EXPECT_EQ(rd(HWRNG_BASE + HWRNG_RAND_NUM_REG), rd(HWRNG_BASE + HWRNG_RAND_NUM_REG));
    EXPECT_EQ(rd(HWRNG_BASE + HWRNG_RAND_NUM_REG), 0u);
  });
}

TEST(BootRecord, ReadsZerosUntilARecordIsSet) {
  sim_test::run([] {
    sim::soc_init({});
    for (uint32_t off = 0; off < MBR_SIZE; off += 4) {
      ASSERT_EQ(rd(MBR_FLASH_ADDR + off), 0u) << off;
    }
    std::vector<uint8_t> mbr(MBR_SIZE, 0);
    mbr[0x162] = 0x14;  // two bits of one byte
    mbr[0x194] = 0xA5;
    sim::soc_set_mbr(mbr);
    EXPECT_EQ(hw_read8(MBR_FLASH_ADDR + 0x162), 0x14u);
    EXPECT_EQ(hw_read8(MBR_FLASH_ADDR + 0x194), 0xA5u);
    // The word is little-endian: offset 0x162 is byte 2 of the word at 0x160, so 0x14 shows up
    // shifted left by 16 bits.
    EXPECT_EQ(rd(MBR_FLASH_ADDR + 0x160), 0x00140000u);
  });
}

TEST(BootRecord, LoadsOnlyAFileOfTheRecordsSize) {
  sim_test::run([] {
    sim::soc_init({});
    std::string dir = testing::TempDir();
    std::string good = dir + "/mbr_good.bin", bad = dir + "/mbr_bad.bin";
    {
      std::vector<char> bytes(MBR_SIZE, 0);
      // A nonzero byte marks the good file, so the last check can tell a loaded record from the
      // zeros read when none is set.
      bytes[0x151] = static_cast<char>(0xC0);
      // Each stream is a temporary that closes at the end of its statement, so both files are
      // complete on disk before the loader opens them.
      std::ofstream(good, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      std::ofstream(bad, std::ios::binary).write(bytes.data(), 100);
    }
    std::string error;
    EXPECT_FALSE(sim::soc_load_mbr_file(bad, &error));
    EXPECT_NE(error.find("100 bytes"), std::string::npos) << error;
    EXPECT_FALSE(sim::soc_load_mbr_file(dir + "/missing.bin", &error));
    // A folder in the record's place is refused with the reason, never thrown.
    const std::string folder = dir + "/mbr_folder.bin";
    mkdir(folder.c_str(), 0755);
    EXPECT_FALSE(sim::soc_load_mbr_file(folder, &error));
    EXPECT_EQ(error, "cannot read the state file " + folder + ": Is a directory");
    rmdir(folder.c_str());
    EXPECT_TRUE(sim::soc_load_mbr_file(good, &error)) << error;
    EXPECT_EQ(hw_read8(MBR_FLASH_ADDR + 0x151), 0xC0u);
  });
}

// The body runs in the child process of the death test, which must end with code 70 and print the
// message. Only the random generator's gate is opened; since the message names USART0, a stop at
// the earlier read would not pass.
TEST(GateDisciplineDeathTest, StrictModeStopsAnAccessThroughAClosedGate) {
  EXPECT_EXIT(sim_test::run_here([] {
                sim::SocConfig config;
                config.strict_gates = true;
                sim::soc_init(config);
                wr(M4CLK_BASE + M4CLK_GATE_SET_REG1, M4CLK_GATE1_HWRNG_PCLK);
                rd(HWRNG_BASE + HWRNG_RAND_NUM_REG);  // open: fine
                rd(USART0_BASE + UART_LSR);
              }),
              testing::ExitedWithCode(70), "USART0 read at 0x44000014 while its clock gate is closed");
}
