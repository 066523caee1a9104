// A GATT service as the BLE service keeps it: the host's frames for it, its
// characteristics, and the commands Init, Run and Update.
#include "ble/service/ble_service.h"

#include <stdarg.h>
#include <string.h>

#include "ble/ble.h"
#include "ble/worker/ble_worker.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"

namespace {

constexpr const char* kTagBase = "BleServiceBase";
constexpr const char* kTagService = "BleService917";
constexpr uint32_t kFrameLockWait = 500;
constexpr uint32_t kEnqueueWait = 100;

const char* name_of(const BleServiceObject* s) { return s->config->name; }

const BleIntercomFrameHeader* pending_header(const BleServiceObject* s) {
  return reinterpret_cast<const BleIntercomFrameHeader*>(s->frame_buf);
}

// Walks a values pack within `size` bytes; `visit` gets each entry. False as
// soon as an entry does not lie within the pack.
template <typename Visit>
bool walk_pack(const BleIntercomServiceData* pack, size_t size, Visit visit) {
  if (size < 1) return false;
  const uint8_t* at = pack->entries;
  const uint8_t* end = reinterpret_cast<const uint8_t*>(pack) + size;
  for (unsigned i = 0; i < pack->char_count; ++i) {
    if (end - at < 2) return false;
    const auto* entry = reinterpret_cast<const BleCharacteristicData*>(at);
    if (static_cast<size_t>(end - at - 2) < entry->data_size) return false;
    visit(entry);
    at += 2 + entry->data_size;
  }
  return true;
}

// The text of the last error, sent once as the data of the next Init or
// Update reply and then forgotten, so that later replies do not repeat it.
void reply_with_error(BleServiceObject* s, BleServiceCommandEnum command, bool result) {
  const char* text = vexu_string_get_cstr(s->error);
  const size_t size = vexu_string_size(s->error);
  ble_service_prepare_send_intercom_frame(s, BleIntercomFrameTypeResponse, command, result, size, text);
  vexu_string_reset(s->error);
}

void send_to_phones(BleCharacteristicObject* c);

// In the stack's database already (registration sets the start handle).
bool registered(const BleServiceObject* s) { return s->handle != 0; }

bool command_init(BleServiceObject* s, BleIntercomFrameType type, size_t size, const void* data) {
  if (type != BleIntercomFrameTypeRequest) return false;
  if (size == 0) {
    ble_service_set_error(s, "Empty init data");
  } else if (registered(s)) {
    // Again (a main processor that restarted): the service stays as it was
    // registered and takes the values as an update.
    ble_service_parse_intercom_service_data(s, static_cast<const BleIntercomServiceData*>(data), size,
                                            ble_nwp_is_lent() ? nullptr : send_to_phones);
    s->ready = true;
  } else {
    ble_service_parse_intercom_service_data(s, static_cast<const BleIntercomServiceData*>(data), size, nullptr);
    // While a tool has the processor the service is registered when the
    // processor comes back.
    if (ble_nwp_is_lent() || ble_worker_register_service(s)) {
      s->ready = true;
    } else {
      ble_service_set_error(s, "Failed to register service");
    }
  }
  VEXU_LOG_I(kTagService, "%s - %s", name_of(s), s->ready ? "Ready" : "Not ready");
  reply_with_error(s, BleServiceCommandInit, s->ready);
  return true;
}

bool command_run(BleServiceObject* s) {
  size_t pack_size = 0;
  BleIntercomServiceData* pack = ble_service_create_intercom_service_data_pack(s, true, &pack_size);
  s->run_pending = false;
  ble_service_prepare_send_intercom_frame(s, BleIntercomFrameTypeRequest, BleServiceCommandUpdate, true, pack_size,
                                          pack);
  ble_worker_write_reported(s);
  vPortFree(pack);
  return false;
}

bool any_modified(const BleServiceObject* s) {
  for (uint8_t i = 0; i < s->config->char_count; ++i) {
    if (ble_characteristic_is_modified(s->chars[i])) return true;
  }
  return false;
}

// Set while an update's values go to phones: false once one did not reach
// the stack ("BleSrv" only).
bool g_sent_all = true;

void send_to_phones(BleCharacteristicObject* c) {
  const uint8_t size = ble_characteristic_get_data_size(c);
  const auto* value = static_cast<const uint8_t*>(ble_characteristic_get_data(c));
  g_sent_all = ble_worker_send(ble_characteristic_get_handle(c), size, value, ble_characteristic_get_cccd_value(c)) &&
               g_sent_all;
}

bool update_request(BleServiceObject* s, size_t size, const void* data) {
  if (size == 0) {
    ble_service_set_error(s, "Empty data");
    reply_with_error(s, BleServiceCommandUpdate, false);
    return true;
  }
  g_sent_all = true;
  ble_service_parse_intercom_service_data(s, static_cast<const BleIntercomServiceData*>(data), size, send_to_phones);
  // Told as a failure, with a text, rather than confirmed.
  if (!g_sent_all) ble_service_set_error(s, "Failed to send value");
  reply_with_error(s, BleServiceCommandUpdate, g_sent_all);
  return true;
}

bool update_response(BleServiceObject* s, size_t size, const void* data) {
  walk_pack(static_cast<const BleIntercomServiceData*>(data), size, [&](const BleCharacteristicData* entry) {
    if (entry->index >= s->config->char_count) return;
    BleCharacteristicObject* c = s->chars[entry->index];
    ble_worker_receive_confirm(ble_characteristic_get_handle(c), ble_characteristic_get_cccd_value(c));
  });
  return true;
}

}  // namespace

extern "C" {

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config, VexuMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch) {
  vexu_assert(config != nullptr && message_queue != nullptr && intercom_ch != nullptr);
  auto* s = static_cast<BleServiceObject*>(pvPortMalloc(sizeof(BleServiceObject)));
  memset(s, 0, sizeof *s);
  s->config = config;
  s->message_queue = message_queue;
  s->intercom_ch = intercom_ch;
  s->service_lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  s->frame_lock = vexu_semaphore_alloc(1, 1);
  s->error = vexu_string_alloc();
  s->tx_buf = static_cast<uint8_t*>(pvPortMalloc(sizeof(BleIntercomFrameGeneric)));
  s->chars =
      static_cast<BleCharacteristicObject**>(pvPortMalloc(sizeof(BleCharacteristicObject*) * config->char_count));
  for (uint8_t i = 0; i < config->char_count; ++i) {
    const BleCharacteristicDescriptor* d = &config->char_descriptors[i];
    vexu_assert(d->intercom_index < config->char_count);
    s->chars[d->intercom_index] = ble_characteristic_alloc(d);
  }
  return s;
}

void ble_service_frame_buf_check_alloc(BleServiceObject* instance, size_t size) {
  vexu_assert(instance != nullptr);
  if (instance->buffer_size >= size) return;
  vexu_check(size < BLE_FRAME_MAX_SIZE);
  // The old contents are about to be replaced whole.
  vPortFree(instance->frame_buf);
  instance->frame_buf = static_cast<uint8_t*>(pvPortMalloc(size));
  instance->buffer_size = size;
}

void ble_service_process_mailbox(BleServiceObject* instance, const BleIntercomFrameGeneric* input_frame) {
  vexu_assert(instance != nullptr && input_frame != nullptr);
  if (vexu_semaphore_acquire(instance->frame_lock, kFrameLockWait) != VexuStatusOk) {
    VEXU_LOG_W(kTagBase, "%s - frame lock failed", name_of(instance));
    return;
  }
  // The frame is handed over only once it is whole: "BleSrv" may be at a
  // queued Run of this service meanwhile and looks at the buffer only when
  // a frame is pending.
  const size_t size = BLE_FRAME_HEADER_SIZE + input_frame->header.data_size;
  ble_service_frame_buf_check_alloc(instance, size);
  memcpy(instance->frame_buf, input_frame, size);
  __atomic_store_n(&instance->frame_pending, true, __ATOMIC_RELEASE);
  if (vexu_message_queue_put(instance->message_queue, &instance, kEnqueueWait) != VexuStatusOk) {
    VEXU_LOG_W(kTagBase, "%s - unable to enqueue for processing", name_of(instance));
    // Nothing would process it: the frame is dropped, the buffer given back.
    __atomic_store_n(&instance->frame_pending, false, __ATOMIC_RELEASE);
    vexu_semaphore_release(instance->frame_lock);
  }
}

bool ble_service_enqueue_run(BleServiceObject* instance) {
  vexu_assert(instance != nullptr);
  if (instance->run_pending) return true;
  if (vexu_message_queue_put(instance->message_queue, &instance, kEnqueueWait) != VexuStatusOk) {
    VEXU_LOG_W(kTagBase, "%s - unable to enqueue for processing", name_of(instance));
    return false;
  }
  instance->run_pending = true;
  return true;
}

bool ble_service_process(BleServiceObject* instance) {
  vexu_assert(instance != nullptr);
  if (!ble_service_lock(instance)) return false;
  bool result = false;
  if (__atomic_load_n(&instance->frame_pending, __ATOMIC_ACQUIRE)) {
    // A phone's write waiting for its Run is reported before the main
    // processor's frame, which may replace the value.
    if (instance->run_pending && any_modified(instance)) command_run(instance);
    const BleIntercomFrameHeader* h = pending_header(instance);
    if (!h->result) {
      ble_service_set_error(instance, "Error, frame_type: %d, cmd: %d,", h->frame_type, h->command);
      result = false;
    } else {
      result = ble_service_target_execute(instance, h->frame_type, h->command, h->data_size,
                                          instance->frame_buf + BLE_FRAME_HEADER_SIZE);
    }
    __atomic_store_n(&instance->frame_pending, false, __ATOMIC_RELEASE);
    if (vexu_semaphore_release(instance->frame_lock) != VexuStatusOk) {
      VEXU_LOG_W(kTagBase, "%s - frame unlock failed", name_of(instance));
    }
  } else if (instance->run_pending) {
    result = ble_service_target_execute(instance, BleIntercomFrameTypeRequest, BleServiceCommandRun, 0, nullptr);
  }
  // Otherwise the entry's work was done by an earlier one (a frame taken
  // together with a Run): nothing is left to do.
  ble_service_unlock(instance);
  return result;
}

bool ble_service_target_execute(BleServiceObject* instance, BleIntercomFrameType frame_type, uint8_t command,
                                size_t data_size, const void* data) {
  switch (command) {
    case BleServiceCommandInit: return command_init(instance, frame_type, data_size, data);
    case BleServiceCommandRun: return command_run(instance);
    case BleServiceCommandUpdate:
      if (frame_type == BleIntercomFrameTypeRequest) return update_request(instance, data_size, data);
      return update_response(instance, data_size, data);
    default: vexu_crash("Unknown command");
  }
}

bool ble_service_is_ready(BleServiceObject* instance) {
  vexu_assert(instance != nullptr);
  return instance->ready;
}

bool ble_service_lock(BleServiceObject* instance) {
  vexu_assert(instance != nullptr);
  if (vexu_mutex_acquire(instance->service_lock, VexuWaitForever) != VexuStatusOk) {
    VEXU_LOG_W(kTagBase, "%s - service lock failed", name_of(instance));
    return false;
  }
  return true;
}

void ble_service_unlock(BleServiceObject* instance) {
  vexu_assert(instance != nullptr);
  if (vexu_mutex_release(instance->service_lock) != VexuStatusOk) {
    VEXU_LOG_W(kTagBase, "%s - service unlock failed", name_of(instance));
  }
}

void ble_service_set_error(BleServiceObject* instance, const char* format, ...) {
  vexu_assert(instance != nullptr);
  va_list args;
  va_start(args, format);
  vexu_string_vprintf(instance->error, format, args);
  va_end(args);
  instance->ready = false;
}

void ble_service_prepare_send_intercom_frame(BleServiceObject* instance, BleIntercomFrameType frame_type,
                                             BleServiceCommandEnum command, bool result, size_t data_size,
                                             const void* data) {
  vexu_assert(instance != nullptr);
  vexu_assert(data_size <= BLE_FRAME_MAX_DATA);
  auto* frame = reinterpret_cast<BleIntercomFrameGeneric*>(instance->tx_buf);
  frame->header.source = BleIntercomFrameSourceService;
  frame->header.frame_type = frame_type;
  frame->header.command = command;
  frame->header.service_index = instance->config->index;
  frame->header.result = result;
  frame->header.data_size = static_cast<uint32_t>(data_size);
  if (data_size != 0 && data != nullptr) memcpy(frame->data, data, data_size);
  const size_t size = BLE_FRAME_HEADER_SIZE + data_size;
  vexu_assert(intercom_tx(instance->intercom_ch, frame, size, VexuWaitForever) == size);
}

size_t ble_service_count_characteristics_and_size(BleServiceObject* instance, bool modified_only,
                                                  BleCharacteristicCountType* count) {
  vexu_assert(instance != nullptr && count != nullptr);
  size_t size = 0;
  *count = 0;
  for (uint8_t i = 0; i < instance->config->char_count; ++i) {
    BleCharacteristicObject* c = instance->chars[i];
    if (modified_only && !ble_characteristic_is_modified(c)) continue;
    ++*count;
    size += ble_characteristic_get_data_size(c);
  }
  return size;
}

BleIntercomServiceData* ble_service_create_intercom_service_data_pack(BleServiceObject* instance, bool modified_only,
                                                                      size_t* output_pack_size) {
  vexu_assert(instance != nullptr && output_pack_size != nullptr);
  BleCharacteristicCountType count = 0;
  const size_t values = ble_service_count_characteristics_and_size(instance, modified_only, &count);
  const size_t size = 1 + 2u * count + values;
  auto* pack = static_cast<BleIntercomServiceData*>(pvPortMalloc(size));
  pack->char_count = count;
  uint8_t* at = pack->entries;
  for (uint8_t i = 0; i < instance->config->char_count; ++i) {
    BleCharacteristicObject* c = instance->chars[i];
    if (modified_only && !ble_characteristic_is_modified(c)) continue;
    at += ble_characteristic_fill_update_struct(c, reinterpret_cast<BleCharacteristicData*>(at));
  }
  *output_pack_size = size;
  return pack;
}

bool ble_service_parse_intercom_service_data(BleServiceObject* instance, const BleIntercomServiceData* data,
                                             size_t data_size,
                                             BleParseIntercomServiceDataCharacteristicExtraAction action) {
  vexu_assert(instance != nullptr && data != nullptr);
  // The whole pack is checked before anything is applied: every entry lies
  // within the frame and names a characteristic of this service.
  const uint8_t count = instance->config->char_count;
  bool names_known = true;
  vexu_check(walk_pack(data, data_size, [&](const BleCharacteristicData* e) { names_known &= e->index < count; }));
  vexu_check(names_known);
  walk_pack(data, data_size, [&](const BleCharacteristicData* e) {
    BleCharacteristicObject* c = instance->chars[e->index];
    ble_characteristic_set_data_from_remote(c, e->data, e->data_size);
    // stack: calls send_to_phones
    if (action != nullptr) action(c);
  });
  return true;
}

}  // extern "C"
