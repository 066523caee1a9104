/*
 * Turns the launcher's generated tables into running threads. dravik_init_services walks the
 * services table first and the start-up hooks table second, so every service has been started
 * before the first hook thread exists. A service thread gets its entry point, stack, app id and
 * priority from its row, while a hook runs inside a wrapper thread that takes the row as its
 * context. Hook threads are released by their own state callback, so nothing here keeps or joins a
 * thread handle.
 */
#include "firmware_applications_si917/svc_startup.h"

#include "vexu/core/check.h"
#include "vexu/core/log.h"

namespace {

constexpr const char* kTag = "SvcStartup";

int32_t startup_hook_thread_callback(void* context) {
  // stack: calls @thread
  static_cast<const DravikInternalOnStartHook*>(context)->callback();
  return 0;
}

// A hook thread frees itself once the scrubber has stopped it.
void startup_hook_thread_state_callback(VexuThread* thread, VexuThreadState state, void* /*context*/) {
  vexu_assert(thread != nullptr);
  if (state == VexuThreadStateStopped) vexu_thread_free(thread);
}

}  // namespace

extern "C" {

void run_service(const DravikInternalApplication* service) {
  VEXU_LOG_D(kTag, "Starting service %s", service->name);
  VexuThread* thread =
      // stack: threads from launcher
      vexu_thread_alloc_service(service->name, static_cast<uint32_t>(service->stack_size), service->app, nullptr);
  // App id and priority are set before the start, so the service never runs a step without them.
  vexu_thread_set_appid(thread, service->appid);
  vexu_thread_set_priority(thread, service->priority);
  vexu_thread_start(thread);
}

void run_all_services(void) {
  VEXU_LOG_I(kTag, "Starting %d services", static_cast<int>(DRAVIK_SERVICES_COUNT));
  for (size_t i = 0; i < DRAVIK_SERVICES_COUNT; ++i) run_service(&DRAVIK_SERVICES[i]);
}

// The row itself becomes the thread's context, so it must outlive the thread; the constant table
// does.
void run_startup_hook(const DravikInternalOnStartHook* hook) {
  // stack: threads from launcher
  VexuThread* thread = vexu_thread_alloc_ex("Hook thread", static_cast<uint32_t>(hook->stack_size),
                                            startup_hook_thread_callback, const_cast<DravikInternalOnStartHook*>(hook));
  // stack: @thread-state += startup_hook_thread_state_callback
  vexu_thread_set_state_callback(thread, startup_hook_thread_state_callback);
  // Started only after the state callback is set; a short hook could otherwise stop unseen and
  // never be freed.
  vexu_thread_start(thread);
}

void run_all_startup_hooks(void) {
  VEXU_LOG_I(kTag, "Running %d startup hooks", static_cast<int>(DRAVIK_ON_SYSTEM_START_COUNT));
  for (size_t i = 0; i < DRAVIK_ON_SYSTEM_START_COUNT; ++i) run_startup_hook(&DRAVIK_ON_SYSTEM_START[i]);
}

void dravik_init_services(void) {
  run_all_services();
  run_all_startup_hooks();
}

}  // extern "C"
