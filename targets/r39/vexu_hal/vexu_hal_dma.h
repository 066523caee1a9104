// uDMA0: peripheral transfers through the 32-channel micro DMA controller.
//
// One primary descriptor per transfer; completion interrupts are dispatched
// to a callback per channel, in the uDMA0 interrupt (priority 10, inside the
// kernel-masked range, so callbacks may use interrupt-safe kernel calls).
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Channel number 0..31.
typedef uint8_t VexuHalDmaChannel;
enum : uint8_t {
  VexuHalDmaChannelSrcUsart0 = 24,  // USART0 receive
  VexuHalDmaChannelDstUsart0 = 25,  // USART0 transmit
  VexuHalDmaChannelSrcUart1 = 26,   // UART1 receive
  VexuHalDmaChannelDstUart1 = 27,   // UART1 transmit
  VexuHalDmaChannelMax = 32,
};

typedef enum : uint8_t {
  VexuHalDmaTransferTypeStop = 0,
  VexuHalDmaTransferTypeSimple = 1,
  VexuHalDmaTransferTypeAuto = 2,
  VexuHalDmaTransferTypePingPong = 3,
  VexuHalDmaTransferTypeMemScatterGather = 4,
  VexuHalDmaTransferTypeMemAltScatterGather = 5,
  VexuHalDmaTransferTypePeriScatterGather = 6,
} VexuHalDmaTransferType;

typedef enum : uint8_t {
  VexuHalDmaDataWidth8 = 0,
  VexuHalDmaDataWidth16 = 1,
  VexuHalDmaDataWidth32 = 2,
} VexuHalDmaDataWidth;

typedef enum : uint8_t {
  VexuHalDmaAddressIncrement8 = 0,
  VexuHalDmaAddressIncrement16 = 1,
  VexuHalDmaAddressIncrement32 = 2,
  VexuHalDmaAddressIncrementNone = 3,
} VexuHalDmaAddressIncrement;

// A transfer request. Addresses are 32-bit bus addresses (hw_dma_addr for a
// buffer, the register's address for a peripheral).
typedef struct {
  uint32_t src_address;
  uint32_t dst_address;
  uint32_t count;  // number of items, 1..1024
  VexuHalDmaTransferType type;
  VexuHalDmaDataWidth src_width;
  VexuHalDmaAddressIncrement src_increment;
  VexuHalDmaDataWidth dst_width;
  VexuHalDmaAddressIncrement dst_increment;
} VexuHalDmaTransfer;

// Called in the uDMA0 interrupt when the channel's transfer has completed.
typedef void (*VexuHalDmaCallback)(void* context);

typedef struct {
  VexuHalDmaCallback callback;
  void* context;
} VexuHalDmaChannelData;

// Descriptor configuration word (hardware format).
typedef struct {
  uint32_t transfer_type : 3;
  uint32_t next_burst : 1;
  uint32_t transfer_count : 10;  // count - 1
  uint32_t arbitr_size : 4;
  uint32_t src_protect : 3;
  uint32_t dst_protect : 3;
  uint32_t src_width : 2;
  uint32_t src_increment : 2;
  uint32_t dst_width : 2;
  uint32_t dst_increment : 2;
} VexuHalDmaChannelConfig;

// One entry of the channel control table (hardware format, 16 bytes).
typedef struct {
  uint32_t src_end_addr;
  uint32_t dst_end_addr;
  VexuHalDmaChannelConfig config;
  uint32_t reserved;
} VexuHalDmaDescriptor;

// Opens the uDMA clock gate and initialises the controller.
void vexu_hal_dma_init_early(void);
// Clears the control table, points the controller at it, enables the
// controller and its completion interrupt (33, priority 10).
void vexu_hal_dma_udma_init(void);
// Sets (or clears, with NULL) the completion callback of a channel. Crashes
// for a channel above 31.
void vexu_hal_dma_set_callback(VexuHalDmaChannel channel, VexuHalDmaCallback callback, void* context);
// Programs the channel's primary descriptor and starts the transfer. Crashes
// for a channel above 31, a NULL transfer or a count outside 1..1024.
void vexu_hal_dma_init_channel(VexuHalDmaChannel channel, const VexuHalDmaTransfer* transfer);

// Completion interrupt of uDMA0; uDMA1 and GPDMA are unused and crash.
void IRQ033_Handler(void);
void IRQ010_Handler(void);
void IRQ031_Handler(void);

VEXU_EXTERN_C_END
