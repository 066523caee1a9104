// Serial control: port ownership and log routing, serialised on one thread.

#include "vexu_hal/vexu_hal_serial_control.h"

#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"

#if defined(__arm__)
// Lends out the serial ports and decides which of them carries the log. Public calls pack pointers
// to their own local variables into a message, queue it and wait on an event flag; one thread
// takes the messages and runs the matching handler, so the handles and the log state change one
// request at a time without a lock. The log port is given up when someone acquires it and taken
// back when it is released. vexu_hal_serial_control_init has to run before a port is acquired,
// released or queried.
static_assert(sizeof(VexuHalSerialControlMessage) == 16, "a request is four words on the chip");
#endif

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStackSize = 1024;
constexpr uint32_t kLogBaudRate = 230400;
// The bit the serving thread sets in a request's api_lock, and the one the
// sender waits for.
constexpr uint32_t kServedFlag = 1;

VexuHalSerialControl* serial_control = nullptr;

// Sends one request and waits until the thread has served it.
void request(VexuHalSerialControlMessageType type, void* input, void* output) {
  // The pointers refer to the caller's stack and stay valid because this function waits for the
  // flag before it returns. It must not be called from a handler: the serving thread would wait
  // for itself.
  VexuHalSerialControlMessage message = {type, vexu_event_flag_alloc(), input, output};
  vexu_check(vexu_message_queue_put(serial_control->queue, &message, VexuWaitForever) == VexuStatusOk);
  (void)vexu_event_flag_wait(message.api_lock, kServedFlag, VexuFlagWaitAny, VexuWaitForever);
  vexu_event_flag_free(message.api_lock);
}

// With logging detached the stored id is VexuHalSerialIdMax, which matches no handle.
bool is_log_port(const VexuHalSerialHandle* handle) { return handle->id == serial_control->log_config_serial_id; }

bool handle_stop(void* /*input*/, void* /*output*/) { return false; }

bool handle_acquire(void* input, void* output) {
  const VexuHalSerialId id = *static_cast<VexuHalSerialId*>(input);
  auto* result = static_cast<VexuHalSerialHandle**>(output);
  vexu_check(id < VexuHalSerialIdMax);
  VexuHalSerialHandle* handle = &serial_control->handles[id];
  if (handle->in_use) {
    *result = nullptr;
    return true;
  }
  // Detaching the log also deinitialises the port. Without it, the new owner's
  // vexu_hal_serial_init would crash on the slot still held by the log.
  if (is_log_port(handle)) {
    vexu_hal_serial_control_log_set_handle(nullptr);
  }
  handle->in_use = true;
  *result = handle;
  return true;
}

bool handle_release(void* input, void* /*output*/) {
  VexuHalSerialHandle* handle = *static_cast<VexuHalSerialHandle**>(input);
  vexu_assert(handle->in_use);
  // Has to precede the re-attachment of the log, which initialises the port again and needs its
  // slot free.
  vexu_hal_serial_deinit(handle);
  handle->in_use = false;
  if (is_log_port(handle)) {
    vexu_hal_serial_control_log_set_handle(handle);
  }
  return true;
}

bool handle_is_busy(void* input, void* output) {
  const VexuHalSerialId id = *static_cast<VexuHalSerialId*>(input);
  vexu_check(id < VexuHalSerialIdMax);
  *static_cast<bool*>(output) = serial_control->handles[id].in_use;
  return true;
}

bool handle_logging(void* input, void* /*output*/) {
  const auto* config = static_cast<const VexuHalSerialControlMessageInputLogging*>(input);
  // The choice is stored even when the port is in use. If UART1 is lent out, logging stays off for
  // now and handle_release starts it on UART1 with the stored baud rate.
  serial_control->log_config_serial_id = config->id;
  serial_control->log_config_serial_baud_rate = config->baud_rate;
  if (config->id < VexuHalSerialIdMax && !serial_control->handles[config->id].in_use) {
    vexu_hal_serial_control_log_set_handle(&serial_control->handles[config->id]);
  } else {
    vexu_hal_serial_control_log_set_handle(nullptr);
  }
  return true;
}

}  // namespace

extern "C" {

// Indexed by the message type, so the order has to match VexuHalSerialControlMessageType.
const VexuHalSerialControlHandler vexu_hal_serial_control_handlers[5] = {
    handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging,
};

void vexu_hal_serial_control_init(void) {
  vexu_check(serial_control == nullptr);
  auto* instance = static_cast<VexuHalSerialControl*>(pvPortMalloc(sizeof(VexuHalSerialControl)));
  for (uint8_t i = 0; i < VexuHalSerialIdMax; ++i) {
    instance->handles[i].id = static_cast<VexuHalSerialId>(i);
    instance->handles[i].in_use = false;
  }
  instance->queue = vexu_message_queue_alloc(kQueueLength, sizeof(VexuHalSerialControlMessage));
  instance->thread =
      // stack: thread "SerialControlDriver" size kThreadStackSize runs vexu_hal_serial_control_thread
      vexu_thread_alloc_service("SerialControlDriver", kThreadStackSize, vexu_hal_serial_control_thread, instance);
  vexu_thread_set_priority(instance->thread, VexuThreadPriorityHighest);
  instance->log_config_serial_id = VexuHalSerialIdMax;
  instance->log_serial = nullptr;
  // Set before the thread starts, since the handlers reach the state through this pointer and not
  // through the thread's argument.
  serial_control = instance;
  vexu_thread_start(instance->thread);
  vexu_hal_serial_control_set_logging_config(VexuHalSerialIdUlpuart, kLogBaudRate);
}

// Gives NULL instead of waiting when the port is lent out. A returned handle is not initialised
// yet; the owner calls vexu_hal_serial_init.
VexuHalSerialHandle* vexu_hal_serial_control_acquire(VexuHalSerialId serial_id) {
  vexu_check(serial_control != nullptr);
  vexu_check(serial_id < VexuHalSerialIdMax);
  VexuHalSerialHandle* handle = nullptr;
  request(VexuHalSerialControlMessageTypeAcquire, &serial_id, &handle);
  return handle;
}

void vexu_hal_serial_control_release(VexuHalSerialHandle* handle) {
  vexu_check(serial_control != nullptr);
  vexu_check(handle != nullptr);
  // Only the handles of serial control can be given back.
  vexu_check(handle->id < VexuHalSerialIdMax && handle == &serial_control->handles[handle->id]);
  request(VexuHalSerialControlMessageTypeRelease, &handle, nullptr);
}

// A port that only carries the log counts as free. Another thread may acquire the port right after
// the answer.
bool vexu_hal_serial_control_is_busy(VexuHalSerialId serial_id) {
  vexu_check(serial_control != nullptr);
  vexu_check(serial_id < VexuHalSerialIdMax);
  bool busy = false;
  request(VexuHalSerialControlMessageTypeIsBusy, &serial_id, &busy);
  return busy;
}

// Before initialisation a valid request is dropped without an error. VexuHalSerialIdMax turns
// logging off, but the baud rate still has to be in range.
void vexu_hal_serial_control_set_logging_config(VexuHalSerialId serial_id, uint32_t baud_rate) {
  vexu_check(serial_id <= VexuHalSerialIdMax);
  vexu_check(baud_rate >= VEXU_HAL_SERIAL_CONTROL_LOG_BAUD_MIN && baud_rate <= VEXU_HAL_SERIAL_CONTROL_LOG_BAUD_MAX);
  if (serial_control == nullptr) {
    return;
  }
  // Detaching (no port) has no driver to ask.
  if (serial_id < VexuHalSerialIdMax) {
    vexu_check(vexu_hal_serial_is_baud_rate_supported(&serial_control->handles[serial_id], baud_rate));
  }
  VexuHalSerialControlMessageInputLogging config = {serial_id, baud_rate};
  request(VexuHalSerialControlMessageTypeLogging, &config, nullptr);
}

int32_t vexu_hal_serial_control_thread(void* args) {
  auto* instance = static_cast<VexuHalSerialControl*>(args);
  bool running = true;
  while (running || vexu_message_queue_get_count(instance->queue) > 0) {
    VexuHalSerialControlMessage message;
    vexu_check(vexu_message_queue_get(instance->queue, &message, VexuWaitForever) == VexuStatusOk);
    vexu_check(message.type <= VexuHalSerialControlMessageTypeLogging);
    // stack: calls handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging
    running = vexu_hal_serial_control_handlers[message.type](message.input, message.output);
    // Signalled after the handler has returned, so the sender finds its output filled in.
    if (message.api_lock != nullptr) {
      (void)vexu_event_flag_set(message.api_lock, kServedFlag);
    }
  }
  return 0;
}

void vexu_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
  // A line with an empty message arrives as an empty write, which the driver
  // does not take.
  if (size == 0) {
    return;
  }
  (void)vexu_hal_serial_tx(static_cast<VexuHalSerialHandle*>(context), data, size, VexuWaitForever);
}

void vexu_hal_serial_control_log_set_handle(VexuHalSerialHandle* handle) {
  // The handler is removed before the deinit, so that later log lines are not sent to a port whose
  // clocks are closed.
  if (serial_control->log_serial != nullptr) {
    (void)vexu_log_remove_handler(serial_control->log_handler);
    vexu_hal_serial_deinit(serial_control->log_serial);
    serial_control->log_serial = nullptr;
  }
  if (handle != nullptr) {
    serial_control->log_serial = handle;
    // The port is brought up before the handler is added. The baud rate comes from the stored
    // setting, which is why handle_logging stores it before calling here.
    vexu_hal_serial_init(handle, serial_control->log_config_serial_baud_rate);
    // stack: @log-handler += vexu_hal_serial_control_log_callback
    serial_control->log_handler = {vexu_hal_serial_control_log_callback, handle};
    (void)vexu_log_add_handler(serial_control->log_handler);
  }
}

}  // extern "C"
