// The kernel's tick: SysTick reaches the kernel only once the scheduler runs
// (the clock set-up starts SysTick before that).

#include "vexu_hal/vexu_hal_os.h"

#include "FreeRTOS.h"
#include "task.h"
#include "vexu/core/log.h"

extern "C" {

void vexu_hal_os_init(void) { vexu_log_print_format(VexuLogLevelInfo, "VexuHalOs", "Init OK"); }

void vexu_hal_os_tick(void) {
  if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
    return;
  }
  xPortSysTickHandler();
}

}  // extern "C"
