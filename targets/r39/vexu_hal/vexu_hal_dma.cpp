// uDMA0: one primary descriptor per transfer, completion callbacks per
// channel. The other two DMA controllers of the chip are not used.

#include "vexu_hal/vexu_hal_dma.h"

#include <string.h>

#include "core_cm4.h"
#include "siwx917_regs.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu_hal/vexu_hal_bus.h"

static_assert(sizeof(VexuHalDmaChannelConfig) == 4, "hardware format");
static_assert(sizeof(VexuHalDmaDescriptor) == UDMA_DESC_SIZE, "hardware format");
static_assert(offsetof(VexuHalDmaDescriptor, config) == UDMA_DESC_CONFIG, "hardware format");

namespace {

constexpr uint32_t kMaxCount = 1024u;  // the descriptor holds count - 1 in 10 bits
constexpr uint32_t kCompletionPriority = 10u;

// Channel control table: the primary descriptors of the 32 channels, then
// their alternate descriptors, in a RAM section of its own aligned as the
// controller requires.
#if defined(__arm__)
__attribute__((section(".udma_addr0"), aligned(1024)))
#else
alignas(1024)
#endif
VexuHalDmaDescriptor vexu_hal_dma_table[2 * UDMA_CHANNELS];

VexuHalDmaChannelData vexu_hal_dma_channels[VexuHalDmaChannelMax];

uint32_t udma_reg(uint32_t offset) { return UDMA0_BASE + offset; }

// The last item's address: transfers are programmed by their end addresses.
uint32_t end_address(uint32_t start, uint32_t count, VexuHalDmaDataWidth width, VexuHalDmaAddressIncrement increment) {
  if (increment == VexuHalDmaAddressIncrementNone) {
    return start;
  }
  return start + ((count - 1u) << width);
}

}  // namespace

extern "C" {

void vexu_hal_dma_init_early(void) {
  vexu_hal_bus_enable(VexuHalBusUDMA_HCLK);
  vexu_hal_dma_udma_init();
}

void vexu_hal_dma_udma_init(void) {
  memset(vexu_hal_dma_table, 0, sizeof(vexu_hal_dma_table));
  hw_write32(udma_reg(CTRL_BASE_PTR), hw_dma_addr(vexu_hal_dma_table));
  hw_write32(udma_reg(UDMA_CONFIG_CTRL_REG), 1u);
  hw_write32(udma_reg(DMA_CFG), DMA_CFG_MASTER_ENABLE);
  NVIC_SetPriority(UDMA0_IRQn, kCompletionPriority);
  NVIC_EnableIRQ(UDMA0_IRQn);
}

void vexu_hal_dma_set_callback(VexuHalDmaChannel channel, VexuHalDmaCallback callback, void* context) {
  vexu_check(channel < VexuHalDmaChannelMax);
  // The completion interrupt never sees a callback with another's context.
  VexuCriticalSection critical;
  vexu_hal_dma_channels[channel].callback = callback;
  vexu_hal_dma_channels[channel].context = context;
}

void vexu_hal_dma_init_channel(VexuHalDmaChannel channel, const VexuHalDmaTransfer* transfer) {
  vexu_check(channel < VexuHalDmaChannelMax);
  vexu_check(transfer != nullptr);
  // A count of 0 would program 1024 items (count - 1 wraps in its field).
  vexu_check(transfer->count >= 1u && transfer->count <= kMaxCount);
  const uint32_t mask = 1u << channel;

  hw_write32(udma_reg(CHNL_ENABLE_CLR), mask);
  hw_write32(udma_reg(CHNL_PRI_ALT_CLR), mask);
  hw_set_bits32(udma_reg(UDMA_SKIP_DESC_FETCH_REG), mask);

  VexuHalDmaChannelConfig config{};
  config.transfer_type = transfer->type;
  config.transfer_count = transfer->count - 1u;
  config.src_width = transfer->src_width;
  config.src_increment = transfer->src_increment;
  config.dst_width = transfer->dst_width;
  config.dst_increment = transfer->dst_increment;

  VexuHalDmaDescriptor& descriptor = vexu_hal_dma_table[channel];
  descriptor.config = config;
  descriptor.src_end_addr =
      end_address(transfer->src_address, transfer->count, transfer->src_width, transfer->src_increment);
  descriptor.dst_end_addr =
      end_address(transfer->dst_address, transfer->count, transfer->dst_width, transfer->dst_increment);
  // The controller reads the descriptor once the channel is enabled.
  __DMB();

  hw_set_bits32(UDMA_SETUP_REG_ADDR, 1u);
  hw_write32(udma_reg(CHNL_ENABLE_SET), mask);
  hw_set_bits32(UDMA_CHANNEL_SETUP_REG_ADDR, mask);
}

void IRQ033_Handler(void) {
  const uint32_t done = hw_read32(udma_reg(UDMA_DONE_STATUS_REG));
  for (uint32_t channel = 0; channel < UDMA_CHANNELS; ++channel) {
    const uint32_t mask = 1u << channel;
    if ((done & mask) == 0) {
      continue;
    }
    const VexuHalDmaChannelData data = vexu_hal_dma_channels[channel];
    if (data.callback != nullptr) {
      data.callback(data.context);
    }
    hw_write32(udma_reg(UDMA_DONE_STATUS_REG), mask);
  }
}

void IRQ010_Handler(void) { vexu_crash(VEXU_CRASH_CODE_FATAL); }

void IRQ031_Handler(void) { vexu_crash(VEXU_CRASH_CODE_FATAL); }

}  // extern "C"
