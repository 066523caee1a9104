/*
 * Runs the hardware modules' start-up steps in two fixed-order passes: main makes the first before
 * creating the Init thread, which makes the second before the services start.
 */
#include "vexu_hal/vexu_hal.h"

#include "sl_mbedtls.h"
#include "sl_si91x_psa_driver.h"
#include "vexu_hal/vexu_hal_bus.h"
#include "vexu_hal/vexu_hal_clock.h"
#include "vexu_hal/vexu_hal_cortex.h"
#include "vexu_hal/vexu_hal_crypto.h"
#include "vexu_hal/vexu_hal_dma.h"
#include "vexu_hal/vexu_hal_interrupt.h"
#include "vexu_hal/vexu_hal_memory.h"
#include "vexu_hal/vexu_hal_os.h"
#include "vexu_hal/vexu_hal_pwm.h"
#include "vexu_hal/vexu_hal_random.h"
#include "vexu_hal/vexu_hal_resources.h"
#include "vexu_hal/vexu_hal_serial_control.h"

extern "C" {

void vexu_hal_init_early(void) {
  vexu_hal_cortex_init_early();
  // Microsecond delays need both the SystemCoreClock value read here and the cycle counter started
  // above.
  vexu_hal_clock_init_early();
  vexu_hal_bus_init_early();
  vexu_hal_dma_init_early();
  vexu_hal_resources_init_early();
  vexu_hal_os_init();
}

void vexu_hal_init(void) {
  vexu_hal_memory_init();
  // Changes the core clock: a cycle timer taken earlier must not span this call, as its count
  // assumes the old speed.
  vexu_hal_clock_init();
  vexu_hal_random_init();
  vexu_hal_serial_control_init();
  vexu_hal_interrupt_init();
  vexu_hal_resources_init();
  vexu_hal_pwm_init();
  sl_mbedtls_init();
  // Keys in the network processor's PSA location: wrapped by the front end.
  static const uint8_t wrap_iv[] = VEXU_HAL_CRYPTO_WRAP_IV;
  // The literal's terminating NUL is the extra byte: 16 characters give a sizeof of 17.
  static_assert(sizeof wrap_iv == SL_SI91X_IV_SIZE + 1, "16 characters");
  (void)sl_si91x_psa_driver_register(wrap_iv);
}

}  // extern "C"
