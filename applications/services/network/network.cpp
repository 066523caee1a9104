// The network start-up hook.
#include "network/network.h"

#include "lwip/tcpip.h"
#include "vexu/core/check.h"
#include "vexu/core/record.h"
#include "vexu/core/semaphore.h"

extern "C" {

void network_tcpip_init_done_callback(void* arg) {
  vexu_assert(arg != nullptr);
  vexu_semaphore_release(static_cast<VexuSemaphore*>(arg));
}

void network_on_system_start(void) {
  VexuSemaphore* started = vexu_semaphore_alloc(1, 0);
  // stack: thread "LwipWorker" size TCPIP_THREAD_STACKSIZE runs sys_thread_wrapper, tcpip_thread
  tcpip_init(network_tcpip_init_done_callback, started);
  vexu_check(vexu_semaphore_acquire(started, VexuWaitForever) == VexuStatusOk);
  vexu_semaphore_free(started);
  vexu_record_create(RECORD_NETWORK, nullptr);
}

void network_init_current_thread(Network* /*instance*/) {}

}  // extern "C"
