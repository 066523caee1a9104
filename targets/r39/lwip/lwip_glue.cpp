// lwIP's system port on the core runtime.
#include "lwip_glue.h"

#include "lwip/err.h"
#include "lwip/tcpip.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/mutex.h"

namespace {

VexuMutex* lwip_protect_mutex = nullptr;

constexpr u32_t kMessageArrived = 1;

// An lwIP thread that returns is freed once the runtime has stopped it: the
// record and the wrapper cannot be freed by the thread that runs on them.
void sys_thread_state_callback(VexuThread* thread, VexuThreadState state, void* /*context*/) {
  if (state != VexuThreadStateStopped) return;
  auto* wrapper = static_cast<SysThread*>(thread->context);
  vexu_thread_free(thread);
  vPortFree(wrapper);
}

}  // namespace

extern "C" {

void sys_init(void) {
  vexu_check(lwip_protect_mutex == nullptr);
  lwip_protect_mutex = vexu_mutex_alloc(VexuMutexTypeRecursive);
}

u32_t sys_now(void) { return vexu_get_tick(); }

void sys_msleep(u32_t ms) { vexu_delay_tick(ms); }

sys_prot_t sys_arch_protect(void) {
  vexu_check(vexu_mutex_acquire(lwip_protect_mutex, VexuWaitForever) == VexuStatusOk);
  return 1;
}

void sys_arch_unprotect(sys_prot_t /*pval*/) { vexu_check(vexu_mutex_release(lwip_protect_mutex) == VexuStatusOk); }

void sys_assert_failed(const char* message) { vexu_crash(message); }

// ---- Mutexes -----------------------------------------------------------------

err_t sys_mutex_new(sys_mutex_t* mutex) {
  vexu_check(mutex != nullptr && *mutex == nullptr);
  *mutex = vexu_mutex_alloc(VexuMutexTypeNormal);
  return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
  vexu_check(mutex != nullptr);
  vexu_check(vexu_mutex_acquire(*mutex, VexuWaitForever) == VexuStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
  vexu_check(mutex != nullptr);
  vexu_check(vexu_mutex_release(*mutex) == VexuStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
  vexu_check(mutex != nullptr);
  vexu_mutex_free(*mutex);
  *mutex = nullptr;
}

// Once lwIP's thread runs, the core may only be entered by the thread that
// holds the core lock (lwIP's thread between two messages, or a caller inside
// LOCK_TCPIP_CORE). lwip_init runs before the lock exists.
void sys_check_core_locking(void) {
  if (lock_tcpip_core == nullptr) return;
  vexu_check(vexu_mutex_get_owner(lock_tcpip_core) == vexu_thread_get_current_id());
}

// ---- Mailboxes ---------------------------------------------------------------

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
  vexu_check(mbox != nullptr && size > 0);
  *mbox = vexu_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
  return ERR_OK;
}

void sys_mbox_free(sys_mbox_t* mbox) {
  vexu_check(mbox != nullptr);
  vexu_message_queue_free(*mbox);
  *mbox = nullptr;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
  vexu_check(mbox != nullptr);
  vexu_check(vexu_message_queue_put(*mbox, &msg, VexuWaitForever) == VexuStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
  vexu_check(mbox != nullptr);
  return vexu_message_queue_put(*mbox, &msg, 0) == VexuStatusOk ? ERR_OK : ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) { return sys_mbox_trypost(mbox, msg); }

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
  vexu_check(mbox != nullptr);
  void* dropped;
  if (msg == nullptr) msg = &dropped;
  if (timeout == 0) {
    vexu_check(vexu_message_queue_get(*mbox, msg, VexuWaitForever) == VexuStatusOk);
    return kMessageArrived;
  }
  VexuStatus status = vexu_message_queue_get(*mbox, msg, timeout);
  if (status == VexuStatusOk) return kMessageArrived;
  if (status != VexuStatusErrorTimeout) vexu_crash("sys_arch_mbox_fetch: unexpected error");
  *msg = nullptr;
  return SYS_ARCH_TIMEOUT;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
  vexu_check(mbox != nullptr);
  void* dropped;
  if (msg == nullptr) msg = &dropped;
  if (vexu_message_queue_get(*mbox, msg, 0) == VexuStatusOk) return kMessageArrived;
  *msg = nullptr;
  return SYS_MBOX_EMPTY;
}

// ---- Threads -----------------------------------------------------------------

// Every thread starts at the default priority (16): `prio` is not applied.
sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int /*prio*/) {
  auto* wrapper = static_cast<SysThread*>(pvPortMalloc(sizeof(SysThread)));
  wrapper->fn = thread;
  wrapper->arg = arg;
  // stack: threads from callers
  wrapper->thread = vexu_thread_alloc_ex(name, static_cast<uint32_t>(stacksize), sys_thread_wrapper, wrapper);
  // stack: @thread-state += sys_thread_state_callback
  vexu_thread_set_state_callback(wrapper->thread, sys_thread_state_callback);
  vexu_thread_start(wrapper->thread);
  return wrapper;
}

int32_t sys_thread_wrapper(void* context) {
  vexu_check(context != nullptr);
  auto* wrapper = static_cast<SysThread*>(context);
  // stack: calls @thread
  wrapper->fn(wrapper->arg);
  return 0;
}

}  // extern "C"
