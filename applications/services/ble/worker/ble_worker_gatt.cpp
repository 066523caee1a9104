// The services in the stack's GATT database, and the data path: values to
// phones in chunks that fit the connection, and the answer to a phone's write
// once the main processor has taken it.
#include <string.h>

#include "ble/worker/ble_worker.h"
#include "ble/worker/ble_worker_internal.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"

namespace {

using ble_worker_detail::kTag;
constexpr uint16_t kUuidCharacteristic = 0x2803;
constexpr uint16_t kUuidCccd = 0x2902;
constexpr uint8_t kConfigBitmap = 0x10;

uuid_t uuid16(uint16_t v) {
  uuid_t u = {};
  u.size = 2;
  u.val.val16 = v;
  return u;
}

// Cleared by an attribute the stack refused during a registration.
bool g_added_all = true;

void add_attribute(void* serv_handler, uint16_t handle, uuid_t uuid, uint8_t property, const uint8_t* data,
                   uint16_t data_len, uint16_t config) {
  rsi_ble_req_add_att_t record;
  memset(&record, 0, sizeof record);
  record.serv_handler = serv_handler;
  record.handle = handle;
  record.config_bitmap = config;
  record.att_uuid = uuid;
  record.property = property;
  record.data_len = data_len > RSI_BLE_MAX_DATA_LEN ? RSI_BLE_MAX_DATA_LEN : data_len;
  if (data != nullptr) memcpy(record.data, data, record.data_len);
  int32_t status = rsi_ble_add_attribute(&record);
  if (status != 0) {
    VEXU_LOG_W(kTag, "Status: %04lX", (unsigned long)(uint32_t)status);
    g_added_all = false;
  }
}

bool indicating(const BleWorker* w, uint16_t cccd_value) { return w->connected && (cccd_value & 0x02) != 0; }

}  // namespace

extern "C" {

void ble_worker_prepare_128bit_uuid(const uint8_t* b, uuid_t* uuid) {
  uuid->val.val128.data1 =
      static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
  uuid->val.val128.data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  uuid->val.val128.data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  static constexpr uint8_t kOrder[8] = {9, 8, 11, 10, 15, 14, 13, 12};
  for (int i = 0; i < 8; ++i) uuid->val.val128.data4[i] = b[kOrder[i]];
}

void ble_prepare_uuid(const Char_UUID_t* temp, uint8_t size, uuid_t* uuid) {
  uuid->size = size;
  if (size == 2) {
    uuid->val.val16 = temp->uuid16;
  } else if (size == 16) {
    ble_worker_prepare_128bit_uuid(temp->uuid128, uuid);
  }
}

uint16_t ble_worker_add_char_serv_att(void* serv_handler, uint16_t handle, uint8_t val_prop, uint16_t att_val_handle,
                                      uuid_t att_val_uuid) {
  uint8_t value[20] = {};
  value[0] = val_prop;
  value[1] = 0;
  value[2] = static_cast<uint8_t>(att_val_handle);
  value[3] = static_cast<uint8_t>(att_val_handle >> 8);
  uint16_t length;
  if (att_val_uuid.size == 2) {
    memcpy(value + 4, &att_val_uuid.val.val16, 2);
    length = 6;
  } else {
    memcpy(value + 4, &att_val_uuid.val.val128, 16);
    length = 20;
  }
  add_attribute(serv_handler, handle, uuid16(kUuidCharacteristic), BLE_CHAR_PROPERTY_READ, value, length, 0);
  return handle;
}

uint16_t ble_worker_add_char_val_att(void* serv_handler, uint16_t handle, uuid_t att_type_uuid, uint8_t val_prop,
                                     const uint8_t* data, uint8_t data_len, uint8_t auth_read) {
  add_attribute(serv_handler, handle, att_type_uuid, val_prop, data, data_len, auth_read);
  if ((val_prop & (BLE_CHAR_PROPERTY_NOTIFY | BLE_CHAR_PROPERTY_INDICATE)) != 0) {
    const uint8_t cccd[2] = {0, 0};
    add_attribute(serv_handler, static_cast<uint16_t>(handle + 1), uuid16(kUuidCccd),
                  BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_WRITE, cccd, sizeof cccd, kConfigBitmap);
    return static_cast<uint16_t>(handle + 1);
  }
  return handle;
}

bool ble_worker_register_service(BleServiceObject* service) {
  vexu_assert(service != nullptr);
  // Without a worker (no system Init yet) there is no stack to register in.
  if (ble_worker_instance == nullptr || !ble_worker_instance->configured) return false;
  uuid_t uuid = {};
  ble_prepare_uuid(&service->config->uuid, service->config->uuid_size, &uuid);
  rsi_ble_resp_add_serv_t response = {};
  if (rsi_ble_add_service(uuid, &response) != 0) return false;
  g_added_all = true;
  service->service_handler = response.serv_handler;
  service->handle = response.start_handle;
  uint16_t h = response.start_handle;
  for (uint8_t i = 0; i < service->config->char_count; ++i) {
    BleCharacteristicObject* c = service->chars[i];
    const BleCharacteristicDescriptor* d = ble_characteristic_get_config(c);
    uuid_t char_uuid = {};
    ble_prepare_uuid(&d->uuid, d->uuid_size, &char_uuid);
    const uint16_t value_handle = static_cast<uint16_t>(h + 2);
    ble_worker_add_char_serv_att(response.serv_handler, static_cast<uint16_t>(h + 1), d->char_properties, value_handle,
                                 char_uuid);
    ble_characteristic_set_handle(c, value_handle);
    const uint8_t size = ble_characteristic_get_data_size(c);
    const auto* value = static_cast<const uint8_t*>(ble_characteristic_get_data(c));
    uint16_t last = ble_worker_add_char_val_att(response.serv_handler, value_handle, char_uuid, d->char_properties,
                                                value, size, kConfigBitmap);
    ble_worker_dict_set(value_handle, service, d->intercom_index);
    if ((d->char_properties & (BLE_CHAR_PROPERTY_NOTIFY | BLE_CHAR_PROPERTY_INDICATE)) != 0) {
      ble_characteristic_set_cccd_handle(c, static_cast<uint16_t>(h + 3));
      ble_worker_dict_set(static_cast<uint16_t>(h + 3), service, d->intercom_index);
    }
    h = last;
  }
  if (!g_added_all) {
    // A service without all its attributes is not registered: phones would
    // miss a characteristic. A later Init registers it anew.
    for (uint8_t i = 0; i < service->config->char_count; ++i) ble_characteristic_forget_handles(service->chars[i]);
    ble_worker_dict_forget(service);
    service->service_handler = nullptr;
    service->handle = 0;
    return false;
  }
  return true;
}

bool ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value) {
  BleWorker* w = ble_worker_instance;
  if (w == nullptr) return false;
  // Only what goes to a phone must fit the link; a value that only stays
  // in the stack's database (for reads) is handed over whole.
  const bool to_phone = indicating(w, cccd_value) || (w->connected && (cccd_value & 0x01) != 0);
  const uint16_t limit = to_phone ? w->max_payload_size : RSI_BLE_MAX_DATA_LEN;
  bool sent_all = true;
  for (uint16_t sent = 0; sent < data_size;) {
    const uint16_t remaining = static_cast<uint16_t>(data_size - sent);
    const uint16_t chunk = remaining < limit ? remaining : limit;
    sent_all = ble_worker_send_chunk(handle, chunk, data + sent, cccd_value) && sent_all;
    sent = static_cast<uint16_t>(sent + chunk);
  }
  return sent_all;
}

bool ble_worker_send_chunk(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value) {
  BleWorker* w = ble_worker_instance;
  vexu_assert(w != nullptr);
  if (indicating(w, cccd_value)) {
    // A confirmation left over from an earlier indication or connection
    // must not stand for this one.
    while (vexu_semaphore_acquire(w->indication_sem, 0) == VexuStatusOk) {
    }
    int32_t status = rsi_ble_indicate_value(w->remote_dev_address, handle, data_size, data);
    if (status == 0) {
      // Bounded like any ATT transaction; a disconnection ends it at once.
      if (vexu_semaphore_acquire(w->indication_sem, BLE_WORKER_ATT_TIMEOUT_MS) != VexuStatusOk) {
        VEXU_LOG_W(kTag, "Indicate fail %08lX", 0xFFFFFFFFul);
        return false;
      }
      // Ended by a disconnection rather than confirmed.
      return w->link_up;
    }
    VEXU_LOG_W(kTag, "Indicate fail %08lX", (unsigned long)(uint32_t)status);
    rsi_ble_disconnect(reinterpret_cast<int8_t*>(w->remote_dev_address));
    return false;
  }
  int32_t status = rsi_ble_set_local_att_value(handle, data_size, data);
  if (status != 0) {
    VEXU_LOG_W(kTag, "Send fail %08lX", (unsigned long)(uint32_t)status);
    return false;
  }
  return true;
}

void ble_worker_write_reported(BleServiceObject* service) {
  BleWorker* w = ble_worker_instance;
  if (w != nullptr && w->write_pending && w->write_service == service) w->write_reported = true;
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t /*cccd_value*/) {
  BleWorker* w = ble_worker_instance;
  // Only the main processor's answer to the Run that reported the pending
  // write answers it: not one about another characteristic, nor one that
  // came before that Run (from an earlier phone's write).
  if (w == nullptr || !w->write_pending || !w->write_reported || handle != w->write_pending_handle) return;
  // Exactly one answer per phone write, and always a write response: a
  // server never answers a write with an indication confirmation.
  w->write_pending = false;
  w->write_reported = false;
  w->write_service = nullptr;
  int32_t status = rsi_ble_gatt_write_response(w->remote_dev_address, 0);
  vexu_semaphore_release(w->receive_sem);
  if (status != 0) {
    VEXU_LOG_W(kTag, "Recv fail %08lX", (unsigned long)(uint32_t)status);
    // The phone's request stays unanswered, which ends what it may do on
    // this link: it is let go, to come back.
    rsi_ble_disconnect(reinterpret_cast<int8_t*>(w->remote_dev_address));
  }
}

}  // extern "C"

// ---- a phone's writes, on the worker's thread ----

namespace ble_worker_detail {
namespace {

constexpr uint16_t kMinimumMtu = 23;

// A phone's request the stack could not answer ends what the phone may do on
// this link: it is let go, to come back.
void unanswered(BleWorker* w, int32_t status) {
  VEXU_LOG_W(kTag, "Recv fail %08lX", (unsigned long)(uint32_t)status);
  disconnect_phone(w);
}

void answer_write(BleWorker* w) {
  int32_t status = rsi_ble_gatt_write_response(w->remote_dev_address, 0);
  if (status != 0) unanswered(w, status);
}

void answer_write_error(BleWorker* w, uint16_t handle, uint8_t error) {
  int32_t status = rsi_ble_att_error_response(w->remote_dev_address, handle, RSI_BLE_ATT_OPCODE_WRITE_REQUEST, error);
  if (status != 0) unanswered(w, status);
}

}  // namespace

// The phone's pending write, which can no longer be answered, is forgotten
// (the service's lock held, or the service not reachable otherwise).
void forget_write(BleWorker* w) {
  BleServiceObject* service = w->write_service;
  if (service == nullptr) return;
  if (!ble_service_lock(service)) return;
  if (w->write_pending) {
    w->write_pending = false;
    w->write_reported = false;
    w->write_service = nullptr;
    vexu_semaphore_release(w->receive_sem);
  }
  ble_service_unlock(service);
}

void handle_write(BleWorker* w) {
  const rsi_ble_event_write_t& e = w->app_ble_write_event;
  const uint16_t handle = static_cast<uint16_t>(e.handle[0] | e.handle[1] << 8);
  switch (e.pkt_type) {
    case 2: break;
    case 3: VEXU_LOG_W(kTag, "Notification event"); return;
    case 4: VEXU_LOG_W(kTag, "Indication event"); return;
    case 1: VEXU_LOG_W(kTag, "CMD event"); return;
    default: return;
  }
  BleServiceEntry entry;
  if (!ble_worker_dict_get(handle, &entry)) {
    VEXU_LOG_W(kTag, "Not found: %04X", handle);
    answer_write(w);
    return;
  }
  // One phone write at a time, until the main processor has taken it.
  if (vexu_semaphore_acquire(w->receive_sem, BLE_WORKER_ATT_TIMEOUT_MS) != VexuStatusOk) {
    answer_write_error(w, handle, RSI_BLE_ATT_ERR_UNLIKELY);
    return;
  }
  BleServiceObject* service = entry.service;
  if (!ble_service_lock(service)) vexu_crash("FAIL!");
  BleCharacteristicObject* c = service->chars[entry.char_index];
  const uint8_t length = e.length < sizeof e.att_value ? e.length : sizeof e.att_value;
  if (ble_characteristic_is_cccd_handle(c, handle)) {
    if (length == 0) {
      answer_write_error(w, handle, RSI_BLE_ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH);
    } else {
      ble_characteristic_set_cccd_value(c, e.att_value[0]);
      answer_write(w);
      if (handle == 29) VEXU_LOG_W(kTag, "Subscribed!");
    }
    vexu_semaphore_release(w->receive_sem);
  } else {
    // A phone's value must fit the characteristic: anything else is
    // refused, never stored or cut.
    const uint8_t capacity = c->max_data_size;
    if (length == 0 || (capacity != 0 && length > capacity)) {
      answer_write_error(w, handle, RSI_BLE_ATT_ERR_INVALID_ATTRIBUTE_VALUE_LENGTH);
      vexu_semaphore_release(w->receive_sem);
    } else if (!ble_service_enqueue_run(service)) {
      // Nothing would report it: the phone is told at once, not after its
      // time-out, and the value is not taken.
      answer_write_error(w, handle, RSI_BLE_ATT_ERR_UNLIKELY);
      vexu_semaphore_release(w->receive_sem);
    } else {
      ble_characteristic_set_data(c, e.att_value, length);
      w->write_pending = true;
      w->write_pending_handle = handle;
      w->write_service = service;
      w->write_reported = false;
    }
  }
  ble_service_unlock(service);
}

void handle_mtu(BleWorker* w) {
  const uint16_t mtu = w->app_ble_mtu_event.mtu_size;
  VEXU_LOG_I(kTag, "MTU size received from remote device(%s) is %u", w->str_remote_address, mtu);
  w->max_payload_size = static_cast<uint16_t>((mtu < kMinimumMtu ? kMinimumMtu : mtu) - 3);
  VEXU_LOG_I(kTag, "Max payload size: %u", w->max_payload_size);
  int32_t status = rsi_ble_set_wo_resp_notify_buf_info(w->remote_dev_address, 1, 1);
  if (status == 0) {
    VEXU_LOG_I(kTag, "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d", 1, 1);
  } else {
    VEXU_LOG_W(kTag, "Failed to set the buffer configuration mode, error: 0x%08lx", (unsigned long)(uint32_t)status);
  }
}

}  // namespace ble_worker_detail
