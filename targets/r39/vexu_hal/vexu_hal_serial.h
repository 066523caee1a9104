// UART driver of the chip's three serial ports: USART0 (the intercom link),
// UART1 and the ULP UART (the serial log).
//
// A port is owned through a handle handed out by serial control; the driver
// does not arbitrate and has no lock: one thread uses a port, and its
// callbacks run in interrupt context (the uDMA completion interrupt), where
// only the kernel's interrupt-safe operations may be used. The line format is
// always 8 data bits, no parity, 1 stop bit.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  VexuHalSerialIdUsart0 = 0,
  VexuHalSerialIdUart1 = 1,
  VexuHalSerialIdUlpuart = 2,
  VexuHalSerialIdMax = 3,
} VexuHalSerialId;

typedef struct {
  VexuHalSerialId id;
  bool in_use;  // owned by serial control
} VexuHalSerialHandle;

typedef enum {
  VexuHalSerialDirectionNone = 0,
  VexuHalSerialDirectionTx = 1,
  VexuHalSerialDirectionRx = 2,
  VexuHalSerialDirectionTxRx = 3,
} VexuHalSerialDirection;

typedef enum {
  VexuHalSerialPinTx = 0,
  VexuHalSerialPinRx = 1,
  VexuHalSerialPinRts = 2,
  VexuHalSerialPinCts = 3,
  VexuHalSerialPinMax = 4,
} VexuHalSerialPin;

typedef enum {
  VexuHalSerialHwFlowControlNone = 0,
  VexuHalSerialHwFlowControlRtsCts = 1,
} VexuHalSerialHwFlowControl;

// Receive events (bits).
typedef enum {
  VexuHalSerialRxEventData = 1,
  VexuHalSerialRxEventIdle = 2,
  VexuHalSerialRxEventBreak = 4,
  VexuHalSerialRxEventFrameError = 8,
  VexuHalSerialRxEventNoiseError = 16,
  VexuHalSerialRxEventOverrunError = 32,
} VexuHalSerialRxEvent;

// Transmit events (bits).
typedef enum {
  VexuHalSerialTxEventComplete = 1,
} VexuHalSerialTxEvent;

// Both are called in interrupt context.
typedef void (*VexuHalSerialRxCallback)(VexuHalSerialHandle* handle, VexuHalSerialRxEvent event, void* context);
typedef void (*VexuHalSerialTxCallback)(VexuHalSerialHandle* handle, VexuHalSerialTxEvent event, void* context);

// Longest DMA transfer, in bytes.
constexpr unsigned VEXU_HAL_SERIAL_DMA_MAX_SIZE = 1024u;

// Brings a port up: clocks, pins, baud rate, FIFOs, no flow control, FIFOs
// emptied. Crashes when the port is initialised already.
void vexu_hal_serial_init(VexuHalSerialHandle* handle, uint32_t baud);
// Turns the FIFOs off, closes the port's clocks and marks it not initialised;
// pins, callbacks and DMA set-up stay as they are.
void vexu_hal_serial_deinit(VexuHalSerialHandle* handle);
// 9600 to 11,250,000 baud on every port.
bool vexu_hal_serial_is_baud_rate_supported(VexuHalSerialHandle* handle, uint32_t baud_rate);
// Programs the divisor (6 fractional bits) for `baud_rate` at the current core
// clock, 8N1.
void vexu_hal_serial_set_baud_rate(VexuHalSerialHandle* handle, uint32_t baud_rate);
// RTS/CTS on or off; on USART0 also (re)configures the RTS and CTS pins.
void vexu_hal_serial_set_hw_flow_control(VexuHalSerialHandle* handle, VexuHalSerialHwFlowControl flow_control);
// NULL clears.
void vexu_hal_serial_set_tx_callback(VexuHalSerialHandle* handle, VexuHalSerialTxCallback callback, void* context);
void vexu_hal_serial_set_rx_callback(VexuHalSerialHandle* handle, VexuHalSerialRxCallback callback, void* context);

// Polled transmit: returns the number of bytes written before `timeout`
// (milliseconds; VexuWaitForever for none, else at most 23,860 ms at 180 MHz)
// expired. Never blocks longer than the timeout plus one register write.
size_t vexu_hal_serial_tx(VexuHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout);
// Waits until the transmit FIFO is empty: false when `timeout` (milliseconds,
// same bound, no forever value) expired first. The timeout is tested first, so
// 0 always gives false.
bool vexu_hal_serial_tx_wait_complete(VexuHalSerialHandle* handle, uint32_t timeout);
// A received byte is waiting in the FIFO.
bool vexu_hal_serial_rx_available(VexuHalSerialHandle* handle);
// Reads one byte from the receive FIFO.
uint8_t vexu_hal_serial_rx(VexuHalSerialHandle* handle);
// FIFOs on, DMA mode 1.
void vexu_hal_serial_enable_fifo(VexuHalSerialHandle* handle);
void vexu_hal_serial_disable_fifo(VexuHalSerialHandle* handle);
// Empties the transmit and/or receive FIFO.
void vexu_hal_serial_clear(VexuHalSerialHandle* handle, VexuHalSerialDirection dir);

// Cancels pending DMA requests of the port.
void vexu_hal_serial_dma_cancel_all_transactions(VexuHalSerialHandle* handle);
// Registers the port's DMA completion handling (the ULP UART has no DMA and
// crashes here).
void vexu_hal_serial_dma_init(VexuHalSerialHandle* handle);
// Starts a DMA transmit of 1..1024 bytes; returns at once, completion calls
// the transmit callback with VexuHalSerialTxEventComplete.
void vexu_hal_serial_dma_tx(VexuHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size);
// Starts a DMA receive of 1..1024 bytes; completion calls the receive callback
// with VexuHalSerialRxEventData.
void vexu_hal_serial_dma_rx_start(VexuHalSerialHandle* handle, uint8_t* buffer, size_t buffer_size);

// Level of one of the port's pins (Rts and Cts exist on USART0 only).
bool vexu_hal_serial_get_pin_state(VexuHalSerialHandle* handle, VexuHalSerialPin pin);

// Interrupt handlers of the ports. Their lines are never enabled: receive and
// completion events arrive through the uDMA completion interrupt.
void IRQ038_Handler(void);
void IRQ039_Handler(void);
void IRQ012_Handler(void);

VEXU_EXTERN_C_END
