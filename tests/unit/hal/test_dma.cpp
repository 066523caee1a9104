// uDMA0: controller set-up, the primary descriptors the driver programs, the
// completion interrupt's dispatch, and the unused DMA interrupts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "irq_test_support.h"
#include "sim/soc.h"
#include "siwx917_regs.h"
#include "vexu/core/kernel.h"
#include "vexu_hal/vexu_hal_dma.h"

using irq_test::crash_line;
using irq_test::kHalt;
using runtime_test::literal_regex;
using testing::ExitedWithCode;

namespace {

// Programs the uDMA driver against the simulated controller and checks both ends of a transfer:
// the descriptor and registers it sets up, and the callback it makes on completion. start_dma has
// to come first, since it installs the vectors and opens the controller. copy_by_request then
// programs a channel and triggers it by software, and the interrupt handler calls
// record_completion, which appends to the shared `completions` list. Tests that count completions
// clear that list first. Misuse cases run in a death-test child with a controller of their own.
uint32_t udma(uint32_t offset) { return hw_read32(UDMA0_BASE + offset); }

// The controller's view of a channel's primary descriptor.
struct Programmed {
  // Address of the last item, not one past it: 16 words from 0x20003000 end at 0x20003000 + 15 *
  // 4, which is + 60. For a fixed address it is the address itself.
  uint32_t src_end;
  uint32_t dst_end;
  uint32_t config;
};
// Takes the table's address from the controller's own register, so it sees what the controller
// would fetch. memcpy reads the words without assuming how the bytes are aligned or typed.
Programmed programmed(unsigned channel) {
  const uint32_t table = udma(CTRL_BASE_PTR);
  const auto* raw = reinterpret_cast<const uint8_t*>(uintptr_t{table}) + channel * UDMA_DESC_SIZE;
  Programmed p;
  memcpy(&p.src_end, raw + UDMA_DESC_SRC_END, 4);
  memcpy(&p.dst_end, raw + UDMA_DESC_DST_END, 4);
  memcpy(&p.config, raw + UDMA_DESC_CONFIG, 4);
  return p;
}

// The vectors go in before the driver's init, because that init enables the uDMA interrupt line
// and a handler has to be in place by then.
void start_dma() {
  sim::soc_init({});
  sim::install_firmware_vectors();
  vexu_hal_dma_init_early();
}

// What the completion callbacks saw.
struct Completion {
  uintptr_t channel;
  uint32_t ipsr;
  uint32_t done;  // the done register while the callback ran
};
std::vector<Completion> completions;

// The context pointer carries the channel number as a plain integer; it is never dereferenced. The
// done register is sampled here because the handler acknowledges a channel only after its callback
// returns.
void record_completion(void* context) {
  completions.push_back({reinterpret_cast<uintptr_t>(context), __get_IPSR(), udma(UDMA_DONE_STATUS_REG)});
}

// A memory-to-memory copy of `count` bytes, started by software request.
alignas(4) uint8_t source[64];
alignas(4) uint8_t destination[64];
// `count` is in bytes, as both sides are 8 bits wide, and may not exceed the 64 bytes of the
// buffers. The channel is programmed before the request is raised, so the request finds a valid
// descriptor. With interrupts open, the completion callback has run by the time the tests look at
// the result.
void copy_by_request(VexuHalDmaChannel channel, uint32_t count) {
  const VexuHalDmaTransfer transfer = {
      hw_dma_addr(source),          hw_dma_addr(destination),   count,
      VexuHalDmaTransferTypeSimple, VexuHalDmaDataWidth8,       VexuHalDmaAddressIncrement8,
      VexuHalDmaDataWidth8,         VexuHalDmaAddressIncrement8};
  vexu_hal_dma_init_channel(channel, &transfer);
  hw_write32(UDMA0_BASE + CHNL_SW_REQUEST, 1u << channel);
}

}  // namespace

TEST(HalDma, InitEarlyOpensTheClockAndEnablesTheControllerAndItsInterrupt) {
  runtime_test::run([] {
    sim::soc_init({});
    vexu_hal_dma_init_early();
    EXPECT_NE(hw_read32(M4CLK_BASE + M4CLK_GATE_SET_REG2) & M4CLK_GATE2_UDMA_HCLK, 0u);
    const uint32_t table = udma(CTRL_BASE_PTR);
    EXPECT_NE(table, 0u);
    // The table starts on a multiple of 1024 bytes, the same span that the last check finds
    // cleared.
    EXPECT_EQ(table % 1024u, 0u);
    EXPECT_EQ(udma(DMA_CFG), 1u);
    EXPECT_EQ(udma(UDMA_CONFIG_CTRL_REG), 1u);
    EXPECT_EQ(NVIC_GetPriority(UDMA0_IRQn), 10u);
    EXPECT_EQ(NVIC_GetEnableIRQ(UDMA0_IRQn), 1u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(uintptr_t{table});
    EXPECT_TRUE(std::all_of(bytes, bytes + 1024, [](uint8_t b) { return b == 0; })) << "the table starts cleared";
  });
}

TEST(HalDma, DescriptorHoldsEndAddressesAndTheConfigurationWord) {
  struct Case {
    const char* what;
    VexuHalDmaTransfer transfer;
    Programmed expected;
  };
  // The expected word has 1 in its lowest bits, the item count less one from bit 4, source width
  // and increment at bits 24 and 26, and destination width and increment at bits 28 and 30. An
  // increment of 3 keeps the address fixed. So 1024 bytes give 1023 << 4, and a single byte leaves
  // just the 1.
  const Case cases[] = {
      {"one item",
       {0x20001000u, 0x20002000u, 1, VexuHalDmaTransferTypeSimple, VexuHalDmaDataWidth8, VexuHalDmaAddressIncrement8,
        VexuHalDmaDataWidth8, VexuHalDmaAddressIncrement8},
       {0x20001000u, 0x20002000u, 1u}},
      {"1024 bytes to a transmit register",
       {0x20001000u, USART0_BASE, 1024, VexuHalDmaTransferTypeSimple, VexuHalDmaDataWidth8, VexuHalDmaAddressIncrement8,
        VexuHalDmaDataWidth8, VexuHalDmaAddressIncrementNone},
       {0x20001000u + 1023u, USART0_BASE, 1u | (1023u << 4) | (3u << 30)}},
      {"16 words from a receive register",
       {UART1_BASE, 0x20003000u, 16, VexuHalDmaTransferTypeSimple, VexuHalDmaDataWidth32,
        VexuHalDmaAddressIncrementNone, VexuHalDmaDataWidth32, VexuHalDmaAddressIncrement32},
       {UART1_BASE, 0x20003000u + 60u, 1u | (15u << 4) | (2u << 24) | (3u << 26) | (2u << 28) | (2u << 30)}},
      {"8 half-words",
       {0x20004000u, 0x20005000u, 8, VexuHalDmaTransferTypeSimple, VexuHalDmaDataWidth16, VexuHalDmaAddressIncrement16,
        VexuHalDmaDataWidth16, VexuHalDmaAddressIncrement16},
       {0x20004000u + 14u, 0x20005000u + 14u, 1u | (7u << 4) | (1u << 24) | (1u << 26) | (1u << 28) | (1u << 30)}},
  };
  runtime_test::run([&cases] {
    start_dma();
    // Channel 5 has no request line, so the controller keeps the descriptor as
    // programmed.
    for (const Case& c : cases) {
      vexu_hal_dma_init_channel(5, &c.transfer);
      const Programmed got = programmed(5);
      EXPECT_EQ(got.src_end, c.expected.src_end) << c.what;
      EXPECT_EQ(got.dst_end, c.expected.dst_end) << c.what;
      EXPECT_EQ(got.config, c.expected.config) << c.what;
    }
  });
}

TEST(HalDma, InitChannelStartsThePrimaryDescriptor) {
  runtime_test::run([] {
    start_dma();
    // Both channels are switched to their alternate descriptors first, so the 0 read back below
    // proves that the driver selected the primary ones.
    hw_write32(UDMA0_BASE + CHNL_PRI_ALT_SET, (1u << 5) | (1u << 9));
    sim::soc_clear_write_log();
    const VexuHalDmaTransfer transfer = {0x20001000u,
                                         0x20002000u,
                                         4,
                                         VexuHalDmaTransferTypeSimple,
                                         VexuHalDmaDataWidth8,
                                         VexuHalDmaAddressIncrement8,
                                         VexuHalDmaDataWidth8,
                                         VexuHalDmaAddressIncrement8};
    vexu_hal_dma_init_channel(5, &transfer);
    vexu_hal_dma_init_channel(9, &transfer);
    EXPECT_EQ(udma(CHNL_ENABLE_SET), (1u << 5) | (1u << 9));
    EXPECT_EQ(udma(CHNL_PRI_ALT_SET), 0u) << "primary descriptors";
    EXPECT_EQ(udma(UDMA_SKIP_DESC_FETCH_REG), (1u << 5) | (1u << 9));
    // The second channel write still carries bit 5: 0x20, then 0x220. Setting up channel 9 must
    // keep the set-up of channel 5.
    const std::vector<sim::WriteRecord> expected = {
        {UDMA_SETUP_REG_ADDR, 1u, 0},
        {UDMA_CHANNEL_SETUP_REG_ADDR, 1u << 5, 0},
        {UDMA_SETUP_REG_ADDR, 1u, 0},
        {UDMA_CHANNEL_SETUP_REG_ADDR, (1u << 5) | (1u << 9), 0},
    };
    EXPECT_EQ(sim::soc_write_log(), expected);
  });
}

TEST(HalDma, CompletionCallsTheChannelsCallbackInTheInterrupt) {
  runtime_test::run([] {
    start_dma();
    completions.clear();
    // The 64 values all differ (1, 8, 15 and so on, modulo 256), so a shifted or repeated byte
    // fails the comparison.
    for (unsigned i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
    vexu_hal_dma_set_callback(3, record_completion, reinterpret_cast<void*>(uintptr_t{3}));
    // Channel 4 also has a callback but gets no request, so a handler that called every registered
    // callback would record two completions.
    vexu_hal_dma_set_callback(4, record_completion, reinterpret_cast<void*>(uintptr_t{4}));
    copy_by_request(3, 48);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].channel, 3u) << "the callback of the channel that completed";
    EXPECT_EQ(completions[0].ipsr, irq_test::exc(UDMA0_IRQn));
    EXPECT_EQ(memcmp(destination, source, 48), 0);
    EXPECT_EQ(udma(UDMA_DONE_STATUS_REG), 0u) << "acknowledged";
  });
}

TEST(HalDma, ChannelsCompletingTogetherAreServedInAscendingOrderInOneInterrupt) {
  runtime_test::run([] {
    start_dma();
    completions.clear();
    vexu_hal_dma_set_callback(4, record_completion, reinterpret_cast<void*>(uintptr_t{4}));
    vexu_hal_dma_set_callback(7, record_completion, reinterpret_cast<void*>(uintptr_t{7}));
    {
      VexuCriticalSection critical;  // both complete before the interrupt is taken
      // Channel 7 is requested first, so the ascending order seen below comes from the handler and
      // not from the order of requests.
      copy_by_request(7, 8);
      copy_by_request(4, 8);
    }
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[0].channel, 4u);
    // The first callback sees 0x90, the second 0x80: each channel's bit is still set during its
    // own callback and is cleared before the next one.
    EXPECT_EQ(completions[0].done, (1u << 4) | (1u << 7)) << "both were pending in one interrupt";
    EXPECT_EQ(completions[1].channel, 7u);
    EXPECT_EQ(completions[1].done, 1u << 7) << "channel 4 acknowledged after its callback";
  });
}

TEST(HalDma, CompletionWithoutACallbackIsAcknowledgedAndDropped) {
  runtime_test::run([] {
    start_dma();
    completions.clear();
    vexu_hal_dma_set_callback(6, record_completion, nullptr);
    // A null callback removes the one just set. The handler must still acknowledge the channel, or
    // its done bit would stay set.
    vexu_hal_dma_set_callback(6, nullptr, nullptr);
    copy_by_request(6, 4);
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(udma(UDMA_DONE_STATUS_REG), 0u);
  });
}

TEST(HalDmaDeath, MisuseCrashes) {
  static const VexuHalDmaTransfer kOneByte = {0x20001000u,
                                              0x20002000u,
                                              1,
                                              VexuHalDmaTransferTypeSimple,
                                              VexuHalDmaDataWidth8,
                                              VexuHalDmaAddressIncrement8,
                                              VexuHalDmaDataWidth8,
                                              VexuHalDmaAddressIncrement8};
  // Channels run from 0 to 31 and counts from 1 to 1024, so 32, 0 and 1025 are the first values
  // outside.
  const std::function<void()> cases[] = {
      [] { vexu_hal_dma_set_callback(32, record_completion, nullptr); },
      [] { vexu_hal_dma_init_channel(32, &kOneByte); },
      [] { vexu_hal_dma_init_channel(5, nullptr); },
      [] {
        VexuHalDmaTransfer none = kOneByte;
        none.count = 0;  // would program 1024 items
        vexu_hal_dma_init_channel(5, &none);
      },
      [] {
        VexuHalDmaTransfer too_many = kOneByte;
        too_many.count = 1025;
        vexu_hal_dma_init_channel(5, &too_many);
      },
  };
  for (const auto& body : cases) {
    EXPECT_EXIT(runtime_test::run_here([&body] {
                  start_dma();
                  body();
                }),
                ExitedWithCode(kHalt), literal_regex("[Test] vexu_check failed"));
  }
}

TEST(HalDmaDeath, UnusedDmaInterruptsCrash) {
  const std::pair<unsigned, const char*> cases[] = {{UDMA1_IRQn, "UDMA1"}, {GPDMA_IRQn, "GPDMA"}};
  for (const auto& [irq, name] : cases) {
    // A static needs no capture, so the lambda can read the current line from it; it is set before
    // the death test starts its child.
    static unsigned line;
    line = irq;
    EXPECT_EXIT(runtime_test::run_here([] {
                  sim::install_firmware_vectors();
                  NVIC_SetPriority(static_cast<int32_t>(line), 10);
                  NVIC_EnableIRQ(static_cast<int32_t>(line));
                  // Pended by software, as no DMA transfer is involved. The vector and the enable
                  // come first, so the handler is entered at once.
                  NVIC_SetPendingIRQ(static_cast<int32_t>(line));
                }),
                ExitedWithCode(kHalt), literal_regex(crash_line(name, "Fatal Error")))
        << name;
  }
}
