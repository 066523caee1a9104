// The rotary encoder: the quadrature encoder interface and its interrupt-driven
// state machine.
//
// From idle, the first count raises a position-match (forward) or
// counter-reset (backward wrap) interrupt; rotation then runs on the velocity
// computation period, which reports the delta of each period until a period
// passes without counts and the encoder returns to idle with its counter
// zeroed.

#include "vexu_hal/vexu_hal_qei.h"

#include "hw.h"
#include "siwx917_regs.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu_hal/vexu_hal_bus.h"
#include "vexu_hal/vexu_hal_gpio.h"
#include "vexu_hal/vexu_hal_interrupt.h"
#include "vexu_hal/vexu_hal_resources.h"

namespace {

constexpr uint32_t kEncodingMode = 1;
constexpr uint32_t kClockFrequency = 0x1FF;
constexpr uint32_t kDeltaTimeUs = 10000;
constexpr uint32_t kPositionMatch = 1;
constexpr uint32_t kVelocityThreshold = 1;

// Interrupts of the idle state (the first count) and of the rotation.
constexpr uint32_t kIdleInterrupts = QEI_INTR_POS_CNT_RESET | QEI_INTR_POS_CNT_MATCH;           // 0x11
constexpr uint32_t kRotationInterrupts = QEI_INTR_VELOCITY_LESS | QEI_INTR_VELOCITY_COMP_OVER;  // 0x28

VexuHalQei vexu_hal_qei;

void qei_write(uint32_t offset, uint32_t value) { hw_write32(QEI_BASE + offset, value); }
uint32_t qei_read(uint32_t offset) { return hw_read32(QEI_BASE + offset); }
uint16_t position() { return static_cast<uint16_t>(qei_read(QEI_POSITION_CNT_REG)); }

void init_phase_pins(const GpioPin* ulp_pin, const GpioPin* hp_pin) {
  vexu_hal_gpio_init_ex(ulp_pin, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn6SOCPERH_ON_ULP_GPIO_9);
  vexu_hal_gpio_init_ex(hp_pin, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn3QEI_PHA);
}

}  // namespace

extern "C" {

void vexu_hal_qei_init(void) {
  init_phase_pins(&gpio_encoder_a, &gpio_i_encoder_a);
  init_phase_pins(&gpio_encoder_b, &gpio_i_encoder_b);
  vexu_hal_bus_enable(VexuHalBusQEI_PCLK);
  hw_modify32(QEI_BASE + QEI_CNTLR_INIT_REG, QEI_ENCODING_MODE_Msk, kEncodingMode << QEI_ENCODING_MODE_Pos);
  qei_write(QEI_CLK_FREQ_REG, kClockFrequency);
  qei_write(QEI_DELTA_TIME_REG, kDeltaTimeUs);
  qei_write(QEI_POSITION_MATCH_REG, kPositionMatch);
  qei_write(QEI_VELOCITY_REG, kVelocityThreshold);
  qei_write(QEI_INTR_UNMASK_REg, kIdleInterrupts);
  qei_write(QEI_INTR_MASK_REG, QEI_INTR_VELOCITY_COMP_OVER);
  vexu_hal_interrupt_set_isr(VexuHalInterruptIdQEI, vexu_qei_irq_callback, nullptr);
}

void vexu_hal_qei_set_delta_pos_callback(VexuHalQeiDeltaPosCallback callback, void* context) {
  if (callback == nullptr) {
    vexu_crash("VexuHalQei callback pointer NULL");
  }
  // The encoder interrupt is live once the encoder is initialised: it must
  // never see the new callback with the previous context.
  VexuCriticalSection critical;
  vexu_hal_qei.context = context;
  vexu_hal_qei.delta_pos_callback = callback;
}

void vexu_hal_qei_process(uint16_t pos) {
  if (vexu_hal_qei.state == HalQeiStateIDLE) {
    vexu_hal_qei.pos = 0;
    return;
  }
  const auto delta = static_cast<int16_t>(static_cast<uint16_t>(pos - static_cast<uint16_t>(vexu_hal_qei.pos)));
  if (delta != 0 && vexu_hal_qei.delta_pos_callback != nullptr) {
    vexu_hal_qei.delta_pos_callback(delta, vexu_hal_qei.context);
  }
  vexu_hal_qei.pos = pos;
}

void vexu_qei_irq_callback(void* context) {
  (void)context;
  const uint32_t status = qei_read(QEI_INTR_STS_REG);

  if (status & kIdleInterrupts) {
    if (vexu_hal_qei.state == HalQeiStateIDLE) {
      vexu_hal_qei.state = HalQeiStateStart;
      vexu_hal_qei_process(position());
      qei_write(QEI_INTR_MASK_REG, kIdleInterrupts);
      qei_write(QEI_INTR_UNMASK_REg, kRotationInterrupts);
      qei_write(QEI_CTRL_REG_SET, START_VELOCITY_CNTR);
      qei_write(QEI_INTR_ACK_REG, kRotationInterrupts);
    }
    qei_write(QEI_INTR_ACK_REG, kIdleInterrupts);
  }

  if (status & QEI_INTR_VELOCITY_COMP_OVER) {
    vexu_hal_qei.state = HalQeiStateRotation;
    vexu_hal_qei_process(position());
    qei_write(QEI_INTR_ACK_REG, QEI_INTR_VELOCITY_COMP_OVER);
  }

  if (status & QEI_INTR_VELOCITY_LESS) {
    vexu_hal_qei.state = HalQeiStateIDLE;
    vexu_hal_qei_process(position());
    qei_write(QEI_CTRL_REG_RESET, START_VELOCITY_CNTR);
    qei_write(QEI_INTR_ACK_REG, kRotationInterrupts);
    qei_write(QEI_INTR_MASK_REG, kRotationInterrupts);
    qei_write(QEI_POSITION_CNT_REG, 0);
    qei_write(QEI_POSITION_CNT_REG, qei_read(QEI_POSITION_CNT_REG));
    qei_write(QEI_INTR_UNMASK_REg, kIdleInterrupts);
  }
}

}  // extern "C"
