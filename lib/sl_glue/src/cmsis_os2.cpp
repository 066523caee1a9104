// The one out-of-line part of the CMSIS-RTOS2 layer: the body every CMSIS
// thread runs on the core runtime.
#include "cmsis_os2.h"

extern "C" int32_t vexu_cmsis_thread_callback(void* context) {
  auto* wrapper = static_cast<VexuCmsisThread*>(context);
  // stack: calls @thread
  wrapper->func(wrapper->argument);
  return 0;
}
