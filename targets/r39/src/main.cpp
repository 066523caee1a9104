// The program's entry: brings the core runtime, the drivers and the services
// up in their fixed order.
//
// On the simulated board this file is compiled with `main` renamed to
// `vexu_target_main`: the board process's own main plays the reset handler and
// calls it, as the reset handler calls main on the chip.
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/thread.h"
#include "vexu/vexu.h"
#include "vexu_hal/vexu_hal.h"
#include "firmware_applications_si917/svc_startup.h"

extern "C" {

// The body of thread "Init".
int32_t init_task(void* /*context*/) {
  vexu_hal_init();
  dravik_init_services();
  vexu_background();
  return 0;
}

int main(void) {
  vexu_init();
  vexu_log_set_level(VexuLogLevelDebug);
  vexu_hal_init_early();
  // stack: thread "Init" size 1024 runs init_task
  VexuThread* init = vexu_thread_alloc_ex("Init", 1024, init_task, nullptr);
  vexu_thread_start(init);
  vexu_run();
  vexu_crash("Kernel is Dead");
}

}  // extern "C"
