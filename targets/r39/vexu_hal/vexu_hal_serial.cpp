// UART driver: port bring-up, baud rate, FIFOs, flow control, polled and DMA
// transfers, and the completion and receive events.

#include "vexu_hal/vexu_hal_serial.h"

#include "hw.h"
#include "siwx917_regs.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu_hal/vexu_hal_bus.h"
#include "vexu_hal/vexu_hal_cortex.h"
#include "vexu_hal/vexu_hal_dma.h"
#include "vexu_hal/vexu_hal_gpio.h"
#include "vexu_hal/vexu_hal_resources.h"
#include "wiseconnect_clock.h"

namespace {

// Runs three UART ports from two tables indexed by port id: constant resources (register block,
// pins, DMA channels) and live state (the handle in use and its callbacks). Initialisation claims
// the state slot, opens the clocks and pins, and only then programs baud rate, FIFOs and flow
// control, since those steps write the port's registers. Data then moves either by polling the
// status register or through uDMA, whose completions look up the callbacks in the state table.
// Those callbacks are read in interrupt context, so they are replaced inside a critical section.
constexpr uint32_t kMinBaud = 9600;
// With the core at 180 MHz this is the clock divided by 16, a divisor of exactly 1: 180,000,000 x
// 4 / 11,250,000 = 64 sixty-fourths.
constexpr uint32_t kMaxBaud = 11250000;
constexpr uint16_t kNoDmaChannel = 0xFFFF;
// The interrupt identity of "nothing pending".
constexpr uint32_t kIirNone = UART_IIR_NONE;
constexpr uint32_t kUsartClockSelectSoc = 1;
constexpr uint32_t kUlpUartClockSelect = 6;
constexpr uint32_t kUlpUartRouteFunction = 3;

// Per-port state; `handle` is NULL while the port is not initialised.
struct VexuHalSerial {
  VexuHalSerialHandle* handle;
  VexuHalSerialRxCallback rx_callback;
  VexuHalSerialTxCallback tx_callback;
  void* rx_callback_context;
  void* tx_callback_context;
};

// Constant per-port resources.
struct VexuHalSerialResources {
  uint32_t periph;                           // the port's register block
  const GpioPin* gpio[VexuHalSerialPinMax];  // Tx, Rx, Rts, Cts; NULL where the port has none
  uint16_t dma_rx_channel;
  uint16_t dma_tx_channel;
  int32_t irqn;
};

// Static storage starts zeroed, so every port begins with a NULL handle, which is what the first
// initialisation checks for.
VexuHalSerial vexu_hal_serial[VexuHalSerialIdMax];

// The rows stand in the order of VexuHalSerialId, because the id is the index. Within a row the
// pins follow VexuHalSerialPin, which vexu_hal_serial_get_pin_state uses as an index.
const VexuHalSerialResources vexu_hal_serial_resources[VexuHalSerialIdMax] = {
    {USART0_BASE,
     {&gpio_usart0_tx, &gpio_usart0_rx, &gpio_usart0_rts, &gpio_usart0_cts},
     VexuHalDmaChannelSrcUsart0,
     VexuHalDmaChannelDstUsart0,
     USART0_IRQn},
    {UART1_BASE,
     {&gpio_uart1_tx, &gpio_uart1_rx, nullptr, nullptr},
     VexuHalDmaChannelSrcUart1,
     VexuHalDmaChannelDstUart1,
     UART1_IRQn},
    {ULP_UART_BASE,
     {&gpio_ulp_uart_tx, &gpio_ulp_uart_rx, nullptr, nullptr},
     kNoDmaChannel,
     kNoDmaChannel,
     ULPSS_UART_IRQn},
};

// The port's resources; the handle must be valid and its id a port.
const VexuHalSerialResources& resources(const VexuHalSerialHandle* handle) {
  vexu_check(handle != nullptr);
  vexu_check(handle->id < VexuHalSerialIdMax);
  return vexu_hal_serial_resources[handle->id];
}

uint32_t reg(const VexuHalSerialHandle* handle, uint32_t offset) { return resources(handle).periph + offset; }

void check_id_for_lifecycle(const VexuHalSerialHandle* handle) {
  vexu_check(handle != nullptr);
  if (handle->id >= VexuHalSerialIdMax) {
    vexu_crash("Invalid serial id");
  }
}

// A time-out of `timeout_ms` on the cycle counter (bounded by the counter).
VexuHalCortexTimer timer_ms(uint32_t timeout_ms) {
  // 4,294,967 ms is the largest value whose product with 1000 still fits in 32 bits, so the
  // multiplication below cannot wrap.
  vexu_check(timeout_ms <= 0xFFFFFFFFu / 1000u);
  return vexu_hal_cortex_timer_get(timeout_ms * 1000u);
}

// Has no time-out: it returns only once the clock block reports the switch.
void wait_m4clk_status(uint32_t bit) {
  while ((hw_read32(M4CLK_BASE + M4CLK_CLK_STATUS) & bit) == 0) {
  }
}

// RTS and CTS are left out here; vexu_hal_serial_set_hw_flow_control configures them, and init
// calls it later.
void init_usart0(void) {
  vexu_hal_bus_enable(VexuHalBusUSART1_PCLK);
  vexu_hal_bus_enable(VexuHalBusUSART1_SCLK);
  hw_modify32(M4CLK_BASE + M4CLK_USART_CLK_CONFIG, M4CLK_USART1_CLK_SEL_Msk,
              kUsartClockSelectSoc << M4CLK_USART1_CLK_SEL_Pos);
  wait_m4clk_status(M4CLK_STATUS_USART1_CLK_SWITCHED);
  // The divider is touched only after the new clock source is reported as active.
  hw_clear_bits32(M4CLK_BASE + M4CLK_USART_CLK_CONFIG, M4CLK_USART1_CLK_DIV_Msk);
  // An idle UART line is high, so the pull-up keeps an unconnected receive pin from looking like a
  // start bit.
  vexu_hal_gpio_init_ex(&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn2USART0_RX);
  vexu_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn2USART0_TX);
}

void init_uart1(void) {
  vexu_hal_bus_enable(VexuHalBusUSART2_PCLK);
  vexu_hal_bus_enable(VexuHalBusUSART2_SCLK);
  hw_modify32(M4CLK_BASE + M4CLK_USART_CLK_CONFIG, M4CLK_USART2_CLK_SEL_Msk,
              kUsartClockSelectSoc << M4CLK_USART2_CLK_SEL_Pos);
  wait_m4clk_status(M4CLK_STATUS_USART2_CLK_SWITCHED);
  hw_clear_bits32(M4CLK_BASE + M4CLK_USART_CLK_CONFIG, M4CLK_USART2_CLK_DIV_Msk);
  vexu_hal_gpio_init_ex(&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn6UART1_RX);
  vexu_hal_gpio_init_ex(&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                        GpioAltFn6SOCPERH_ON_ULP_GPIO_11);
  vexu_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn6UART1_RX);
  vexu_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn9UART1_TX);
}

void init_ulp_uart(void) {
  vexu_hal_bus_enable(VexuHalBusUlpPCLK_UART);
  vexu_hal_bus_enable(VexuHalBusUlpSCLK_UART);
  vexu_hal_bus_enable(VexuHalBusULPSS_CLK);
  hw_modify32(ULPCLK_BASE + ULPCLK_UART_CLK_CONFIG, ULPCLK_UART_CLK_SEL_Msk,
              kUlpUartClockSelect << ULPCLK_UART_CLK_SEL_Pos);
  hw_clear_bits32(M4CLK_BASE + M4CLK_ULPSS_CLK_CONFIG, M4CLK_ULPSS_CLK_FIELD_Msk);
  vexu_hal_gpio_init_ex(&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn9ULPPERH_ON_SOC_GPIO_2);
  vexu_hal_gpio_init_ex(&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                        GpioAltFn9ULPPERH_ON_SOC_GPIO_3);
  // The pads above are switched to an ULP peripheral function; these two calls set the ULP pins
  // that go with them, with the same function number for receive and transmit.
  vexu_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, static_cast<GpioAltFn>(kUlpUartRouteFunction));
  vexu_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, static_cast<GpioAltFn>(kUlpUartRouteFunction));
}

// uDMA completion of the port's transmit and receive channels; the context is
// the port's handle.
void dma_tx_complete(void* context) {
  vexu_assert(context != nullptr);
  auto* handle = static_cast<VexuHalSerialHandle*>(context);
  const VexuHalSerial& port = vexu_hal_serial[handle->id];
  if (port.tx_callback != nullptr) {
    port.tx_callback(handle, VexuHalSerialTxEventComplete, port.tx_callback_context);
  }
}

void dma_rx_complete(void* context) {
  vexu_assert(context != nullptr);
  auto* handle = static_cast<VexuHalSerialHandle*>(context);
  const VexuHalSerial& port = vexu_hal_serial[handle->id];
  if (port.rx_callback != nullptr) {
    // Reports the same event as received data in port_irq, though here it means that the whole DMA
    // buffer has been filled.
    port.rx_callback(handle, VexuHalSerialRxEventData, port.rx_callback_context);
  }
}

void check_dma_buffer(const void* buffer, size_t buffer_size) {
  vexu_check(buffer != nullptr);
  vexu_check(buffer_size > 0);
  vexu_check(buffer_size <= VEXU_HAL_SERIAL_DMA_MAX_SIZE);
}

// The port's own interrupt: passes each pending receive event to the receive
// callback until nothing is pending.
void port_irq(VexuHalSerialId id) {
  const uint32_t base = vexu_hal_serial_resources[id].periph;
  // More than one source can be pending, and each pass handles just the one the identity register
  // shows. Data and idle stay pending until the FIFO is read, so the receive callback has to read
  // the bytes for the loop to end.
  for (;;) {
    const uint32_t identity = hw_read32(base + UART_IIR) & UART_IIR_ID_Msk;
    if (identity == kIirNone) {
      return;
    }
    uint32_t event = 0;
    switch (identity) {
      case UART_IIR_RX_DATA: event = VexuHalSerialRxEventData; break;
      case UART_IIR_CHAR_TIMEOUT: event = VexuHalSerialRxEventIdle; break;
      case UART_IIR_RX_LINE_STATUS: {
        // Reading the line status register also clears its error bits, so they are all gathered
        // from this single read. A break that also counts as a frame error gives 4 + 8 = 12.
        const uint32_t lsr = hw_read32(base + UART_LSR);
        if (lsr & UART_LSR_OE) {
          event |= VexuHalSerialRxEventOverrunError;
        }
        if (lsr & UART_LSR_FE) {
          event |= VexuHalSerialRxEventFrameError;
        }
        if (lsr & UART_LSR_BI) {
          event |= VexuHalSerialRxEventBreak;
        }
        break;
      }
      default: vexu_crash(VEXU_CRASH_CODE_FATAL);
    }
    const VexuHalSerial& port = vexu_hal_serial[id];
    if (port.rx_callback != nullptr) {
      port.rx_callback(port.handle, static_cast<VexuHalSerialRxEvent>(event), port.rx_callback_context);
    }
  }
}

}  // namespace

extern "C" {

// The caller keeps the handle alive until deinit: the state table stores the pointer and the
// callbacks receive it.
void vexu_hal_serial_init(VexuHalSerialHandle* handle, uint32_t baud) {
  check_id_for_lifecycle(handle);
  VexuHalSerial& port = vexu_hal_serial[handle->id];
  vexu_check(port.handle == nullptr);
  port.handle = handle;

  switch (handle->id) {
    case VexuHalSerialIdUsart0: init_usart0(); break;
    case VexuHalSerialIdUart1: init_uart1(); break;
    case VexuHalSerialIdUlpuart: init_ulp_uart(); break;
    default: vexu_crash("Invalid serial id");
  }

  // From here on the port's registers are written, so its clocks must already run. The clear comes
  // last, so bytes received during set-up are dropped.
  vexu_hal_serial_set_baud_rate(handle, baud);
  vexu_hal_serial_enable_fifo(handle);
  vexu_hal_serial_set_hw_flow_control(handle, VexuHalSerialHwFlowControlNone);
  vexu_hal_serial_clear(handle, VexuHalSerialDirectionTxRx);
}

void vexu_hal_serial_deinit(VexuHalSerialHandle* handle) {
  check_id_for_lifecycle(handle);
  // Has to come before the clocks are closed, because it writes a port register.
  vexu_hal_serial_disable_fifo(handle);
  switch (handle->id) {
    case VexuHalSerialIdUsart0:
      vexu_hal_bus_disable(VexuHalBusUSART1_PCLK);
      vexu_hal_bus_disable(VexuHalBusUSART1_SCLK);
      break;
    case VexuHalSerialIdUart1:
      vexu_hal_bus_disable(VexuHalBusUSART2_PCLK);
      vexu_hal_bus_disable(VexuHalBusUSART2_SCLK);
      break;
    case VexuHalSerialIdUlpuart:
      vexu_hal_bus_disable(VexuHalBusULPSS_CLK);
      vexu_hal_bus_disable(VexuHalBusUlpSCLK_UART);
      vexu_hal_bus_disable(VexuHalBusUlpPCLK_UART);
      break;
    default: vexu_crash("Invalid serial id");
  }
  vexu_hal_serial[handle->id].handle = nullptr;
}

bool vexu_hal_serial_is_baud_rate_supported(VexuHalSerialHandle* handle, uint32_t baud_rate) {
  vexu_check(handle != nullptr);
  return baud_rate >= kMinBaud && baud_rate <= kMaxBaud;
}

void vexu_hal_serial_set_baud_rate(VexuHalSerialHandle* handle, uint32_t baud_rate) {
  vexu_check(baud_rate != 0);
  // Divisor in sixty-fourths: 64 x SystemCoreClock / (16 x baud).
  const auto div = static_cast<uint32_t>(static_cast<uint64_t>(SystemCoreClock) * 4u / baud_rate);
  // While DLAB is set, the divisor registers replace the data register at the same address, so no
  // byte may be sent or read until the last write restores the line format.
  hw_write32(reg(handle, UART_LCR), UART_LCR_DLAB);
  // Example at 180 MHz and 9600 baud: div = 75000. The integer part 75000 / 64 = 1171 is split
  // into 147 for the low byte and 4 for the high byte (4 x 256 + 147), and the fraction is 75000 -
  // 1171 x 64 = 56.
  hw_write32(reg(handle, UART_DLL), (div >> 6) & 0xFFu);
  hw_write32(reg(handle, UART_DLH), div >> 14);
  hw_write32(reg(handle, UART_DLF), div & 0x3Fu);
  hw_write32(reg(handle, UART_LCR), UART_LCR_8N1);
}

void vexu_hal_serial_set_hw_flow_control(VexuHalSerialHandle* handle, VexuHalSerialHwFlowControl flow_control) {
  vexu_check(handle != nullptr);
  if (handle->id >= VexuHalSerialIdMax) {
    vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
  // The mode is written for every port, but only USART0 has RTS and CTS pins to configure.
  const uint32_t mcr = reg(handle, UART_MCR);
  switch (flow_control) {
    case VexuHalSerialHwFlowControlNone:
      hw_write32(mcr, 0);
      if (handle->id == VexuHalSerialIdUsart0) {
        vexu_hal_gpio_init_simple(&gpio_usart0_cts, GpioModeInput);
        vexu_hal_gpio_init_simple(&gpio_usart0_rts, GpioModeInput);
      }
      break;
    case VexuHalSerialHwFlowControlRtsCts:
      hw_write32(mcr, UART_MCR_AUTO_RTS_CTS);
      if (handle->id == VexuHalSerialIdUsart0) {
        vexu_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn2USART0_CTS);
        vexu_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                              GpioAltFn2USART0_RTS);
      }
      break;
    default: vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
}

// Needs only a valid handle, not an initialised port. With a NULL callback, later completions are
// dropped.
void vexu_hal_serial_set_tx_callback(VexuHalSerialHandle* handle, VexuHalSerialTxCallback callback, void* context) {
  (void)resources(handle);
  // A completion must never see the new callback with the previous context.
  VexuCriticalSection critical;
  VexuHalSerial& port = vexu_hal_serial[handle->id];
  port.tx_callback_context = context;
  port.tx_callback = callback;
}

void vexu_hal_serial_set_rx_callback(VexuHalSerialHandle* handle, VexuHalSerialRxCallback callback, void* context) {
  (void)resources(handle);
  VexuCriticalSection critical;
  VexuHalSerial& port = vexu_hal_serial[handle->id];
  port.rx_callback_context = context;
  port.rx_callback = callback;
}

// Returns once the last byte is in the FIFO, not when it has left the chip. A result below
// buffer_size means the time-out expired.
size_t vexu_hal_serial_tx(VexuHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout) {
  const uint32_t base = resources(handle).periph;
  vexu_check(buffer != nullptr);
  vexu_check(buffer_size > 0);
  const bool limited = timeout != VexuWaitForever;
  VexuHalCortexTimer timer{0, 0};
  if (limited) {
    timer = timer_ms(timeout);
  }
  size_t written = 0;
  while (written < buffer_size) {
    // Tested on every pass before the FIFO is looked at, so a time-out of 0 sends nothing and a
    // full FIFO cannot hold the loop past the deadline.
    if (limited && vexu_hal_cortex_timer_is_expired(timer)) {
      break;
    }
    if (hw_read32(base + UART_USR) & UART_USR_TFNF) {
      hw_write32(base + UART_THR, buffer[written]);
      ++written;
    }
  }
  return written;
}

bool vexu_hal_serial_tx_wait_complete(VexuHalSerialHandle* handle, uint32_t timeout) {
  const uint32_t base = resources(handle).periph;
  const VexuHalCortexTimer timer = timer_ms(timeout);
  for (;;) {
    if (vexu_hal_cortex_timer_is_expired(timer)) {
      return false;
    }
    // An empty FIFO does not cover the shift register: the last byte may still be going out on the
    // line.
    if (hw_read32(base + UART_USR) & UART_USR_TFE) {
      return true;
    }
  }
}

bool vexu_hal_serial_rx_available(VexuHalSerialHandle* handle) {
  return (hw_read32(reg(handle, UART_USR)) & UART_USR_RFNE) != 0;
}

// Does not check for data itself, so call it only after vexu_hal_serial_rx_available returned
// true.
uint8_t vexu_hal_serial_rx(VexuHalSerialHandle* handle) {
  return static_cast<uint8_t>(hw_read32(reg(handle, UART_RBR)));
}

void vexu_hal_serial_enable_fifo(VexuHalSerialHandle* handle) {
  hw_write32(reg(handle, UART_FCR), UART_FCR_FIFOE | UART_FCR_DMAM);
  // Polls until the port itself reports the FIFOs as on. There is no time-out, so the clocks have
  // to be running.
  while ((hw_read32(reg(handle, UART_IIR)) & UART_IIR_FIFOS_ENABLED) != UART_IIR_FIFOS_ENABLED) {
  }
}

void vexu_hal_serial_disable_fifo(VexuHalSerialHandle* handle) { hw_write32(reg(handle, UART_SFE), 0); }

// The direction is a bit mask: TxRx is 1 + 2 = 3 and runs both branches, None runs neither. Each
// branch waits until its FIFO reads empty, and transmit data still in the FIFO is lost.
void vexu_hal_serial_clear(VexuHalSerialHandle* handle, VexuHalSerialDirection dir) {
  const uint32_t base = resources(handle).periph;
  if (dir & VexuHalSerialDirectionTx) {
    hw_write32(base + UART_SRR, UART_SRR_XFR);
    while ((hw_read32(base + UART_USR) & UART_USR_TFE) == 0) {
    }
  }
  if (dir & VexuHalSerialDirectionRx) {
    hw_write32(base + UART_SRR, UART_SRR_RFR);
    while (hw_read32(base + UART_USR) & UART_USR_RFNE) {
    }
  }
}

void vexu_hal_serial_dma_cancel_all_transactions(VexuHalSerialHandle* handle) {
  hw_write32(reg(handle, UART_DMASA), 1);
}

void vexu_hal_serial_dma_init(VexuHalSerialHandle* handle) {
  const VexuHalSerialResources& res = resources(handle);
  // A completion must not arrive while only one of the channels is set up.
  VexuCriticalSection critical;
  hw_write32(res.periph + UART_DMASA, 1);
  // The ULP UART's channel number is out of range: the uDMA driver refuses it.
  vexu_hal_dma_set_callback(static_cast<VexuHalDmaChannel>(res.dma_tx_channel), dma_tx_complete, handle);
  vexu_hal_dma_set_callback(static_cast<VexuHalDmaChannel>(res.dma_rx_channel), dma_rx_complete, handle);
}

void vexu_hal_serial_dma_tx(VexuHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size) {
  const VexuHalSerialResources& res = resources(handle);
  check_dma_buffer(buffer, buffer_size);
  // The source address steps through the buffer while the destination stays on the transmit
  // register. The buffer is still read after this function returns, so it must stay valid and
  // unchanged until the completion callback.
  const VexuHalDmaTransfer transfer = {
      hw_dma_addr(buffer),          res.periph + UART_THR,          static_cast<uint32_t>(buffer_size),
      VexuHalDmaTransferTypeSimple, VexuHalDmaDataWidth8,           VexuHalDmaAddressIncrement8,
      VexuHalDmaDataWidth8,         VexuHalDmaAddressIncrementNone,
  };
  vexu_hal_dma_init_channel(static_cast<VexuHalDmaChannel>(res.dma_tx_channel), &transfer);
}

void vexu_hal_serial_dma_rx_start(VexuHalSerialHandle* handle, uint8_t* buffer, size_t buffer_size) {
  const VexuHalSerialResources& res = resources(handle);
  check_dma_buffer(buffer, buffer_size);
  // Mirror image of the transmit set-up: the fixed receive register is the source and the buffer
  // address advances. The transfer completes only after buffer_size bytes, so the buffer belongs
  // to the DMA until then.
  const VexuHalDmaTransfer transfer = {
      res.periph + UART_RBR,        hw_dma_addr(buffer),         static_cast<uint32_t>(buffer_size),
      VexuHalDmaTransferTypeSimple, VexuHalDmaDataWidth8,        VexuHalDmaAddressIncrementNone,
      VexuHalDmaDataWidth8,         VexuHalDmaAddressIncrement8,
  };
  vexu_hal_dma_init_channel(static_cast<VexuHalDmaChannel>(res.dma_rx_channel), &transfer);
}

bool vexu_hal_serial_get_pin_state(VexuHalSerialHandle* handle, VexuHalSerialPin pin) {
  const VexuHalSerialResources& res = resources(handle);
  vexu_check(pin < VexuHalSerialPinMax);
  // For UART1 and the ULP UART the Rts and Cts entries are NULL, so the caller must ask for those
  // two on USART0 only.
  return vexu_hal_gpio_read(res.gpio[pin]);
}

void IRQ038_Handler(void) { port_irq(VexuHalSerialIdUsart0); }
void IRQ039_Handler(void) { port_irq(VexuHalSerialIdUart1); }
void IRQ012_Handler(void) { port_irq(VexuHalSerialIdUlpuart); }

}  // extern "C"
