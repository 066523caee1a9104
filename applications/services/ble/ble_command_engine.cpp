// The command engine of channel Ble's system frames and the system commands:
// Init, Enable, Disable, GetStatus, ForgetPairing and SetDeviceName from the
// main processor, and the SetStatus report the firmware sends on every
// connection change.
#include "ble/ble_command_engine.h"

#include <string.h>

#include "ble/service/ble_service.h"
#include "ble/worker/ble_worker.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"

namespace {

Ble* instance_of(void* context) {
  vexu_assert(context != nullptr);
  return static_cast<Ble*>(context);
}

void send_frame(Ble* instance, BleIntercomFrameGeneric* frame) {
  const size_t size = BLE_FRAME_HEADER_SIZE + frame->header.data_size;
  vexu_assert(frame->header.data_size <= BLE_FRAME_MAX_DATA);
  vexu_assert(intercom_tx(instance->intercom_ch, frame, size, VexuWaitForever) == size);
}

bool reply(BleIntercomFrameGeneric* frame, void* context, bool result, uint32_t data_size) {
  frame->header.result = result;
  frame->header.data_size = data_size;
  return ble_command_response_process(frame, context);
}

// Init made the worker and set the stack up.
bool worker_ready() { return ble_worker_instance != nullptr && ble_worker_instance->configured; }

// What the device is while no phone is connected: advertising (to the bonded
// phone only when a bond exists), or in error when advertising could not
// start again.
BleServiceStatus advertising_status() {
  if (ble_worker_instance != nullptr && ble_worker_instance->state == BleWorkerStateError) return BleServiceStatusError;
  return ble_worker_pairing_exists() ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
}

bool accept(BleIntercomFrameGeneric*, void*) { return true; }

}  // namespace

extern "C" {

// stack: @ble-command += ble_command_*_request, ble_command_*_response
const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {ble_command_init_request, ble_command_init_response},
    {ble_command_enable_request, ble_command_enable_response},
    {ble_command_disable_request, ble_command_disable_response},
    {ble_command_get_status_request, ble_command_get_status_response},
    {nullptr, nullptr},
    {ble_command_forget_pairing_request, ble_command_forget_pairing_response},
    {ble_command_set_device_name_request, ble_command_set_device_name_response},
};

BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t commands_count,
                                           BleEngineCommandPreProcess pre_process,
                                           BleEngineCommandPostProcess post_process) {
  vexu_assert(commands != nullptr);
  vexu_assert(commands_count != 0);
  auto* engine = static_cast<BleCommandEngine*>(pvPortMalloc(sizeof(BleCommandEngine)));
  engine->commands_count = commands_count;
  engine->commands = commands;
  engine->pre_process = pre_process;
  engine->post_process = post_process;
  return engine;
}

bool ble_command_engine_run(BleCommandEngine* instance, BleIntercomFrameGeneric* frame, void* context) {
  vexu_assert(instance != nullptr && frame != nullptr && context != nullptr);
  const uint8_t command = frame->header.command;
  vexu_check(command != 0 && command < instance->commands_count);
  // stack: calls @ble-command-pre-process
  if (instance->pre_process != nullptr) instance->pre_process(frame, context);
  const BleCommandItem& item = instance->commands[command];
  bool result;
  if (frame->header.frame_type == BleIntercomFrameTypeRequest && item.request != nullptr) {
    // stack: calls @ble-command
    result = item.request(frame, context);
  } else if (frame->header.frame_type == BleIntercomFrameTypeResponse && item.response != nullptr) {
    // stack: calls @ble-command
    result = item.response(frame, context);
  } else {
    vexu_crash("Unknown frame");
  }
  // stack: calls @ble-command-post-process
  if (instance->post_process != nullptr) instance->post_process(frame, context);
  return result;
}

bool ble_command_common_process(BleIntercomFrameGeneric* frame, void* context, BleIntercomFrameType frame_type) {
  Ble* instance = instance_of(context);
  frame->header.source = BleIntercomFrameSourceSystem;
  frame->header.frame_type = frame_type;
  send_frame(instance, frame);
  return true;
}

bool ble_command_request_process(BleIntercomFrameGeneric* frame, void* context) {
  return ble_command_common_process(frame, context, BleIntercomFrameTypeRequest);
}

bool ble_command_response_process(BleIntercomFrameGeneric* frame, void* context) {
  return ble_command_common_process(frame, context, BleIntercomFrameTypeResponse);
}

BleIntercomFrameGeneric* ble_command_preprocess(Ble* instance, uint32_t /*events*/) {
  vexu_assert(instance != nullptr);
  return &instance->mailbox;
}

bool ble_command_init_request(BleIntercomFrameGeneric* frame, void* context) {
  Ble* instance = instance_of(context);
  // The stack is set up on the processor, which a tool has now.
  if (instance->nwp_lent) return reply(frame, context, false, frame->header.data_size);
  // A second Init keeps the worker it made the first time; one without the
  // network processor is answered with a failure, and the next may work.
  // stack: @ble-connection-changed += ble_connection_changed_callback
  if (!ble_worker_init(ble_connection_changed_callback, instance)) {
    frame->header.result = false;
    return ble_command_response_process(frame, context);
  }
  // The services' initialisation is awaited once: a later Init must not
  // turn a connected or advertising device back to Ready.
  if (instance->status == BleServiceStatusReset) {
    // stack: @ble-service-post-process += ble_service_init_wait_callback
    ble_set_service_post_process_callback(instance, ble_service_init_wait_callback);
  }
  return ble_command_response_process(frame, context);
}

bool ble_command_enable_request(BleIntercomFrameGeneric* frame, void* context) {
  Ble* instance = instance_of(context);
  const BleWorkerStartResult start = worker_ready() && !instance->nwp_lent ? ble_worker_start() : BleWorkerStartFailed;
  // Only a start that took place changes what the service reports; a worker
  // that already runs is enabled, and its status stays what it is.
  if (start == BleWorkerStartStarted) instance->status = advertising_status();
  frame->data[0] = instance->status;
  return reply(frame, context, start != BleWorkerStartFailed, 1);
}

// Ends the worker's advertising and connection; the service is Ready. False
// when advertising could not be stopped (the status is then Error).
bool stop_worker(Ble* instance, bool even_advertising) {
  // The worker may be reporting a connection change, which needs ble_lock:
  // it is let go while the worker ends. The mailbox stays taken, so no other
  // system frame is processed meanwhile.
  vexu_mutex_release(instance->ble_lock);
  const bool stopped = ble_worker_stop(even_advertising);
  vexu_check(vexu_mutex_acquire(instance->ble_lock, VexuWaitForever) == VexuStatusOk);
  if (!stopped) {
    instance->status = BleServiceStatusError;
    return false;
  }
  instance->status = BleServiceStatusReady;
  memset(instance->remote_device_address, 0, sizeof instance->remote_device_address);
  return true;
}

bool ble_command_disable_request(BleIntercomFrameGeneric* frame, void* context) {
  Ble* instance = instance_of(context);
  if (!worker_ready()) return reply(frame, context, false, 0);
  return reply(frame, context, stop_worker(instance, false), 0);
}

void ble_command_nwp_lend(Ble* instance) {
  instance->nwp_lent = true;
  // A worker that was never enabled has nothing running on the processor.
  // The processor is rebooted by the tool: its advertising ends with it.
  if (worker_ready() && ble_worker_instance->running) stop_worker(instance, true);
}

void ble_command_nwp_returned(Ble* instance) {
  instance->nwp_lent = false;
  if (!worker_ready()) return;
  ble_worker_nwp_restart();
  for (BleServiceObject* service : instance->services) {
    if (service == nullptr || !ble_service_is_ready(service)) continue;
    for (uint8_t i = 0; i < service->config->char_count; ++i) ble_characteristic_forget_handles(service->chars[i]);
    if (!ble_worker_register_service(service)) VEXU_LOG_W("BLE", "Failed to register service again");
  }
}

bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, void* context) {
  Ble* instance = instance_of(context);
  BleState state;
  state.status = instance->status;
  memcpy(state.remote_device_address, instance->remote_device_address, sizeof state.remote_device_address);
  memcpy(frame->data, &state, sizeof state);
  return reply(frame, context, true, sizeof state);
}

// After a rename or a forget that could not restart advertising, the status
// says so.
void note_restart(Ble* instance) {
  if (ble_worker_instance->state == BleWorkerStateError) instance->status = BleServiceStatusError;
}

bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, void* context) {
  Ble* instance = instance_of(context);
  bool result = worker_ready() && !instance->nwp_lent && ble_worker_forget_pairing();
  // Advertising without a bond is no longer Connectable.
  if (instance->status == BleServiceStatusConnectable) instance->status = advertising_status();
  if (worker_ready()) note_restart(instance);
  frame->header.result = result;
  return ble_command_response_process(frame, context);
}

bool ble_command_set_device_name_request(BleIntercomFrameGeneric* frame, void* context) {
  if (!worker_ready() || instance_of(context)->nwp_lent) return reply(frame, context, false, frame->header.data_size);
  // The name ends at its NUL or at the end of the data, whichever is first.
  char name[BLE_FRAME_MAX_DATA + 1];
  const size_t size = frame->header.data_size;
  memcpy(name, frame->data, size);
  name[size] = '\0';
  const bool renamed = ble_worker_set_name(name);
  note_restart(instance_of(context));
  return reply(frame, context, renamed, frame->header.data_size);
}

bool ble_command_init_response(BleIntercomFrameGeneric* frame, void* context) { return accept(frame, context); }
bool ble_command_enable_response(BleIntercomFrameGeneric* frame, void* context) { return accept(frame, context); }
bool ble_command_disable_response(BleIntercomFrameGeneric* frame, void* context) { return accept(frame, context); }
bool ble_command_get_status_response(BleIntercomFrameGeneric* frame, void* context) { return accept(frame, context); }
bool ble_command_forget_pairing_response(BleIntercomFrameGeneric* frame, void* context) {
  return accept(frame, context);
}
bool ble_command_set_device_name_response(BleIntercomFrameGeneric* frame, void* context) {
  return accept(frame, context);
}

void ble_service_init_wait_callback(BleServiceObject* /*service*/, bool /*result*/, void* ctx) {
  Ble* instance = instance_of(ctx);
  for (BleServiceObject* service : instance->services) {
    if (service == nullptr || !ble_service_is_ready(service)) return;
  }
  instance->status = BleServiceStatusReady;
  ble_set_service_post_process_callback(instance, nullptr);
}

void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address) {
  Ble* instance = instance_of(ctx);
  // The report is built under the lock and sent after it: a send may wait
  // for the link, and system requests must not wait for it meanwhile.
  vexu_check(vexu_mutex_acquire(instance->ble_lock, VexuWaitForever) == VexuStatusOk);
  instance->status = connected ? BleServiceStatusConnected : advertising_status();
  BleIntercomFrameGeneric* frame = &instance->report;
  memset(&frame->header, 0, sizeof frame->header);
  frame->header.command = BleCommandSetStatus;
  frame->header.result = true;
  frame->header.data_size = sizeof(BleState);
  BleState state;
  state.status = instance->status;
  memcpy(state.remote_device_address, remote_dev_address, sizeof state.remote_device_address);
  memcpy(frame->data, &state, sizeof state);
  memcpy(instance->remote_device_address, remote_dev_address, sizeof instance->remote_device_address);
  frame->header.source = BleIntercomFrameSourceSystem;
  frame->header.frame_type = BleIntercomFrameTypeRequest;
  vexu_mutex_release(instance->ble_lock);
  send_frame(instance, frame);
}

void ble_command_refuse(Ble* instance, BleIntercomFrameGeneric* frame, const char* text) {
  const BleIntercomFrameHeader& h = frame->header;
  // Only a request of the main processor waits for an answer.
  if (h.frame_type != BleIntercomFrameTypeRequest || h.command == 0 || h.command >= BleCommandCount ||
      ble_commands[h.command].request == nullptr) {
    return;
  }
  const size_t size = strlen(text);
  memcpy(frame->data, text, size);
  reply(frame, instance, false, static_cast<uint32_t>(size));
}

}  // extern "C"
