// The worker "BleWorker": the stack's set-up, advertising start and stop,
// and the handling of the stack's events, which the callbacks on the SDK's
// event thread hand over as thread flags.
#include "ble/worker/ble_worker.h"

#include <string.h>

#include <map>
#include <vector>

#include "ble/ble_product_config.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread_flags.h"

struct BleServiceEntryDict
    : std::map<uint16_t, BleServiceEntry, std::less<>, VexuHeapAllocator<std::pair<const uint16_t, BleServiceEntry>>> {};

BleWorker* ble_worker_instance = nullptr;

namespace {

constexpr const char* kTag = "BleWorker";
constexpr uint32_t kStackSize = 3072;
constexpr uint16_t kAppearanceValue = 0x00C0;
constexpr uint16_t kGapLastHandle = 30;
constexpr uint16_t kMinimumMtu = 23;

BleWorker* worker() { return ble_worker_instance; }

// A held core mutex for the scope.
struct Hold {
  explicit Hold(VexuMutex* m) : m_(m) { vexu_check(vexu_mutex_acquire(m_, VexuWaitForever) == VexuStatusOk); }
  ~Hold() { vexu_mutex_release(m_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  VexuMutex* m_;
};

// Hands an event to the thread, or drops it when the thread does not run.
void flag(uint32_t bits) {
  BleWorker* w = worker();
  if (w == nullptr || !w->running) return;
  vexu_thread_flags_set(vexu_thread_get_id(w->thread), bits);
}

void copy_address(const uint8_t* address) {
  BleWorker* w = worker();
  memcpy(w->remote_dev_address, address, sizeof w->remote_dev_address);
  rsi_6byte_dev_address_to_ascii(w->str_remote_address, w->remote_dev_address);
}

bool running() { return worker() != nullptr && worker()->running; }

// False when the GAP appearance could not be found or set (the stack is not
// set up as it should be).
bool set_appearance() {
  uuid_t appearance = {};
  appearance.size = 2;
  appearance.val.val16 = 0x2A01;
  uint16_t handle = 0;
  if (!ble_find_characteristic_value_handle_by_uiid(&appearance, kGapLastHandle, &handle)) return false;
  const uint8_t value[2] = {static_cast<uint8_t>(kAppearanceValue), static_cast<uint8_t>(kAppearanceValue >> 8)};
  return rsi_ble_set_local_att_value(handle, sizeof value, value) == 0;
}

// The stack's set-up, as far as a later Init may try it again.
bool configure() {
  BleWorker* w = worker();
  w->configured = ble_hw_config() && set_appearance();
  if (!w->configured) VEXU_LOG_W(kTag, "BLE stack set-up failed");
  return w->configured;
}

bool paired_only() { return ble_worker_pairing_exists(); }

// Starts advertising as the worker's state asks (to the bonded phone when a
// bond exists).
bool advertise(BleWorker* w) { return ble_worker_start_advertising(paired_only(), &w->security_data->irk, w->advertise); }

// A connection the worker did not take (it came while advertising stopped
// or before the thread listened) is ended, so that the device is never
// connected without knowing it.
void drop_unknown_link(BleWorker* w) {
  if (!w->link_up || w->connected) return;
  uint8_t address[6];
  memcpy(address, w->link_address, sizeof address);
  int32_t status = rsi_ble_disconnect(reinterpret_cast<int8_t*>(address));
  if (status == 0) {
    w->link_up = false;
    VEXU_LOG_I(kTag, "Disconnected");
  } else {
    VEXU_LOG_W(kTag, "Failed to disconnect, error code : 0x%08lx", (unsigned long)(uint32_t)status);
  }
}

void disconnect_phone(BleWorker* w) {
  int32_t status = rsi_ble_disconnect(reinterpret_cast<int8_t*>(w->remote_dev_address));
  if (status != 0) VEXU_LOG_W(kTag, "Failed to disconnect, error code : 0x%08lx", (unsigned long)(uint32_t)status);
}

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

// Forgets what belonged to the connection: its CCCD values, address, chunk
// size, and a phone's write that can no longer be answered.
void reset_connection_state(BleWorker* w) {
  w->connected = false;
  w->device_found = 0;
  w->conn_params_updated = 0;
  w->max_payload_size = BLE_WORKER_DEFAULT_PAYLOAD;
  w->pairing = false;
  std::vector<BleServiceEntry, VexuHeapAllocator<BleServiceEntry>> entries;
  {
    Hold dict(w->dict_lock);
    for (auto& [handle, entry] : *w->service_dict) entries.push_back(entry);
  }
  for (const BleServiceEntry& entry : entries) {
    if (!ble_service_lock(entry.service)) continue;
    ble_characteristic_set_cccd_value(entry.service->chars[entry.char_index], 0);
    ble_service_unlock(entry.service);
  }
  forget_write(w);
  vexu_semaphore_release(w->indication_sem);
}

void report(bool connected) {
  BleWorker* w = worker();
  w->on_connection_changed_cb(w->on_connection_changed_ctx, connected, w->str_remote_address);
}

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

void handle_disconnected(BleWorker* w) {
  VEXU_LOG_I(kTag, "Disconnected, str_remote_address : %s", w->str_remote_address);
  reset_connection_state(w);
  // Cleared before advertising starts again: the next phone may connect at
  // once, and its address is copied in by its connection event.
  memset(w->str_remote_address, 0, sizeof w->str_remote_address);
  {
    Hold state(w->state_lock);
    bool started = advertise(w);
    w->state = started ? BleWorkerStateAdvertising : BleWorkerStateError;
  }
  static const uint8_t kNoAddress[sizeof w->str_remote_address] = {};
  w->on_connection_changed_cb(w->on_connection_changed_ctx, false, kNoAddress);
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

void handle_ltk_request(BleWorker* w) {
  VEXU_LOG_I(kTag, "BLEWorkerSmpLtkRequest");
  if (w->pairing_info_available) {
    rsi_bt_event_encryption_enabled_t ltk;
    {
      Hold bond(w->security_lock);
      ltk = w->security_data->ltk;
    }
    const uint8_t type = static_cast<uint8_t>(0x01 | ltk.enabled | (ltk.sc_enable << 7));
    int32_t status = rsi_ble_ltk_req_reply(w->remote_dev_address, type, ltk.localltk);
    if (status != 0) {
      // The link stays unencrypted: it is not the bonded phone's connection
      // the main processor is told of. The phone may come back.
      VEXU_LOG_W(kTag, "ltk req reply cmd failed with reason = %lx", (unsigned long)(uint32_t)status);
      disconnect_phone(w);
      return;
    }
    VEXU_LOG_I(kTag, "Paired device");
    report(w->connected);
  } else {
    VEXU_LOG_I(kTag, "Not paired device");
    int32_t status = rsi_ble_ltk_req_reply(w->remote_dev_address, 0, nullptr);
    if (status != 0) {
      VEXU_LOG_W(kTag, "ltk negative req reply cmd failed with reason = %lx \n", (unsigned long)(uint32_t)status);
    }
  }
}

// True while the pairing in progress may still be stored: it began after
// the last ForgetPairing (the bond lock held).
bool pairing_current(const BleWorker* w) { return w->pairing && w->pairing_epoch == w->bond_epoch; }

// A pairing that cannot become a bond: nothing of it is kept, and the phone,
// which believes itself bonded, is let go.
void abandon_pairing(BleWorker* w) {
  {
    Hold bond(w->security_lock);
    w->pairing = false;
    w->pairing_info_available = 0;
    ble_security_delete_data(w->security_data);
  }
  VEXU_LOG_W(kTag, "Pairing failed");
  disconnect_phone(w);
}

void handle_smp_response(BleWorker* w) {
  VEXU_LOG_I(kTag, "BLEWorkerSmpResponse");
  {
    Hold bond(w->security_lock);
    w->pairing = true;
    w->pairing_epoch = w->bond_epoch;
  }
  int32_t status = rsi_ble_smp_pair_response(w->remote_dev_address, 3, 1);
  w->pairing_info_available = 0;
  if (status != 0) {
    // The phone's pairing request stays unanswered: it is let go, to try
    // again.
    VEXU_LOG_W(kTag, "Passkey Status: %lX", (unsigned long)(uint32_t)status);
    {
      Hold bond(w->security_lock);
      w->pairing = false;
    }
    disconnect_phone(w);
  }
}

void handle_encrypt_started(BleWorker* w) {
  VEXU_LOG_I(kTag, "BLEWorkerSmpEncryptStarted");
  if (w->pairing_info_available != 0) return;
  Hold bond(w->security_lock);
  // Encryption of a pairing that ForgetPairing overtook (or of no pairing
  // of ours) is no bond to store.
  if (!pairing_current(w)) return;
  w->pairing_info_available = 1;
  if (ble_security_save_data(w->security_data)) {
    VEXU_LOG_I(kTag, "Security data saved");
  } else {
    VEXU_LOG_W(kTag, "Failed to save Security");
  }
}

void handle_security_keys(BleWorker* w) {
  VEXU_LOG_I(kTag, "BLEWorkerSmpSecurityKeys");
  bool saved = false;
  {
    Hold bond(w->security_lock);
    if (!pairing_current(w)) {
      // The main processor forgot the bond while this pairing ran.
      w->pairing = false;
      w->pairing_info_available = 0;
      memset(w->security_data, 0, sizeof *w->security_data);
    } else if (ble_security_rpa_enable(w->security_data)) {
      w->pairing = false;
      saved = ble_security_save_data(w->security_data);
      if (!saved) VEXU_LOG_W(kTag, "Failed to save Security");
    }
  }
  if (!saved) {
    abandon_pairing(w);
    return;
  }
  if (w->connected) {
    report(true);
  } else {
    // The phone left while the pairing ended: advertising, restarted open
    // at its disconnection, now serves the bonded phone only.
    Hold state(w->state_lock);
    if (w->state == BleWorkerStateAdvertising && !w->link_up) {
      rsi_ble_stop_advertising();
      w->state = advertise(w) ? BleWorkerStateAdvertising : BleWorkerStateError;
    }
  }
  VEXU_LOG_I(kTag, "Security keys saved");
  if (!w->connected) report(false);
}

// ---- callbacks, on the SDK's event thread ----

void ble_worker_on_adv_report_event(rsi_ble_event_adv_report_t*) {}

void ble_worker_on_disconnect_event(rsi_ble_event_disconnect_t* e, uint16_t /*reason*/) {
  BleWorker* w = worker();
  if (w == nullptr) return;
  w->link_up = false;
  if (!running()) return;
  copy_address(e->dev_addr);
  // A send waiting for an indication's confirmation waits no longer.
  vexu_semaphore_release(worker()->indication_sem);
  flag(BLEWorkerEvtDisconnected);
}

void ble_worker_phy_update_complete_event(rsi_ble_event_phy_update_t* e) {
  VEXU_LOG_W(kTag, "ble_worker_phy_update_complete_event");
  if (!running()) return;
  worker()->app_phy_update_complete = *e;
  flag(BLEWorkerEvtPhyUpdateComplete);
}

void ble_worker_data_length_change_event(rsi_ble_event_data_length_update_t* e) {
  if (!running()) return;
  worker()->data_length_update = *e;
  flag(BLEWorkerEvtDataLengthChange);
}

void ble_worker_on_enhance_conn_status_event(rsi_ble_event_enhance_conn_status_t* e) {
  BleWorker* w = worker();
  if (w == nullptr) return;
  memcpy(w->link_address, e->dev_addr, sizeof w->link_address);
  w->link_up = true;
  if (!running()) return;
  copy_address(e->dev_addr);
  flag(BLEWorkerEvtConnected);
}

void rsi_ble_on_directed_adv_report_event(rsi_ble_event_directedadv_report_t*) {
  VEXU_LOG_W(kTag, "rsi_ble_on_directed_adv_report_event");
}

void ble_worker_on_conn_update_complete_event(rsi_ble_event_conn_update_t* e, uint16_t /*status*/) {
  if (!running()) return;
  worker()->event_conn_update_complete = *e;
  memcpy(worker()->remote_dev_address, e->dev_addr, 6);
  flag(BLEWorkerEvtConnUpdate);
}

void rsi_ble_on_remote_conn_params_request(rsi_ble_event_remote_conn_param_req_t*, uint16_t status) {
  VEXU_LOG_W(kTag, "rsi_ble_on_remote_conn_params_request: %04X", status);
}

void rsi_ble_on_smp_request(rsi_bt_event_smp_req_t*) { VEXU_LOG_W(kTag, "rsi_ble_on_smp_request"); }

void rsi_ble_on_smp_response(rsi_bt_event_smp_resp_t* e) {
  if (!running()) return;
  worker()->rsi_bt_event_smp_resp = *e;
  flag(BLEWorkerSmpResponse);
}

void rsi_ble_on_smp_passkey(rsi_bt_event_smp_passkey_t*) { VEXU_LOG_W(kTag, "rsi_ble_on_smp_passkey"); }

void rsi_ble_on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t*) {
  VEXU_LOG_W(kTag, "rsi_ble_on_smp_failed status: %X", status);
}

void rsi_ble_on_encrypt_started(uint16_t /*status*/, rsi_bt_event_encryption_enabled_t* e) {
  if (!running()) return;
  {
    Hold bond(worker()->security_lock);
    ble_security_set_pairing_data(worker()->security_data, e);
  }
  flag(BLEWorkerSmpEncryptStarted);
}

void rsi_ble_on_le_ltk_req_event(rsi_bt_event_le_ltk_request_t* e) {
  if (!running()) return;
  worker()->ble_ltk_req = *e;
  flag(BLEWorkerSmpLtkRequest);
}

void rsi_ble_on_le_security_keys(rsi_bt_event_le_security_keys_t* e) {
  if (!running()) return;
  {
    Hold bond(worker()->security_lock);
    ble_security_set_rpa_data(worker()->security_data, e);
  }
  flag(BLEWorkerSmpSecurityKeys);
}

void ble_on_cli_smp_response_event(rsi_bt_event_smp_resp_t*) { VEXU_LOG_W(kTag, "ble_on_cli_smp_response_event"); }

void rsi_ble_on_sc_method(rsi_bt_event_sc_method_t*) { VEXU_LOG_W(kTag, "rsi_ble_on_sc_method"); }

void ble_worker_simple_peripheral_on_remote_features_event(rsi_ble_event_remote_features_t* e) {
  if (!running()) return;
  worker()->remote_dev_feature = *e;
  flag(BLEWorkerEvtReceveRemoteFeatures);
}

void ble_worker_more_data_req_event(rsi_ble_event_le_dev_buf_ind_t*) { flag(BLEWorkerEvtMoreDataReq); }

void rsi_ble_on_char_services_resp(uint16_t status, rsi_ble_event_gatt_client_t*) {
  VEXU_LOG_W(kTag, "rsi_ble_on_char_services_resp status: %04X", status);
}

void rsi_ble_on_att_desc_resp(uint16_t, rsi_ble_event_gatt_client_t*) { VEXU_LOG_W(kTag, "rsi_ble_on_att_desc_resp_t"); }

void ble_worker_on_gatt_write_event(uint16_t /*event_id*/, rsi_ble_event_write_t* e) {
  if (!running()) return;
  worker()->app_ble_write_event = *e;
  flag(BLEWorkerEvtWrite);
}

void rsi_ble_on_gatt_prepare_write_event(uint16_t event_id, rsi_ble_event_prepare_write_t*) {
  VEXU_LOG_W(kTag, "Prep: %04X", event_id);
}

void rsi_ble_on_execute_write_event(uint16_t event_id, rsi_ble_execute_write_t*) {
  VEXU_LOG_W(kTag, "Exec: %04X", event_id);
}

void ble_worker_on_mtu_event(rsi_ble_event_mtu_t* e) {
  if (!running()) return;
  worker()->app_ble_mtu_event = *e;
  flag(BLEWorkerEvtMtu);
}

void rsi_ble_on_gatt_error_resp(uint16_t status, rsi_ble_event_error_resp_t* e) {
  VEXU_LOG_W(kTag, "Status: %04X, err: %04X, handle: %04X", status, (unsigned)(e->error[0] | e->error[1] << 8),
             (unsigned)(e->handle[0] | e->handle[1] << 8));
}

void ble_worker_on_indicate_confirmation_event(uint16_t status, rsi_ble_set_att_resp_t*) {
  if (status != 0) VEXU_LOG_W(kTag, "Indicate_CB: %d", status);
  if (!running()) return;
  // Given here and not by the thread, which may itself wait for the main
  // processor while a send waits for this confirmation.
  vexu_semaphore_release(worker()->indication_sem);
  flag(BLEWorkerEvtIndicateConfirm);
}

}  // namespace

extern "C" {

bool ble_hw_config(void) {
  BleWorker* w = worker();
  bool bond_unusable;
  {
    Hold bond(w->security_lock);
    w->pairing_info_available = ble_security_init(w->security_data) ? 1 : 0;
    // A stored bond whose privacy could not be set up is not given up
    // silently: the set-up failed.
    bond_unusable = w->pairing_info_available == 0 && ble_security_rpa_present(w->security_data);
  }
  if (bond_unusable) return false;
  uint8_t address[6] = {};
  int32_t status = rsi_bt_get_local_device_address(address);
  if (status != 0) {
    // No stack to set up (the network processor is not there): the caller
    // answers with a failure and may try again.
    VEXU_LOG_W(kTag, "Get local device address failed = 0x%08lx", (unsigned long)(uint32_t)status);
    return false;
  }
  uint8_t text[18];
  rsi_6byte_dev_address_to_ascii(text, address);
  VEXU_LOG_I(kTag, "Local device address %s", text);
  rsi_ble_gap_register_callbacks(ble_worker_on_adv_report_event, nullptr, ble_worker_on_disconnect_event, nullptr,
                                 ble_worker_phy_update_complete_event, ble_worker_data_length_change_event,
                                 ble_worker_on_enhance_conn_status_event, rsi_ble_on_directed_adv_report_event,
                                 ble_worker_on_conn_update_complete_event, rsi_ble_on_remote_conn_params_request);
  rsi_ble_smp_register_callbacks(rsi_ble_on_smp_request, rsi_ble_on_smp_response, rsi_ble_on_smp_passkey,
                                 rsi_ble_on_smp_failed, rsi_ble_on_encrypt_started, nullptr, nullptr,
                                 rsi_ble_on_le_ltk_req_event, rsi_ble_on_le_security_keys,
                                 ble_on_cli_smp_response_event, rsi_ble_on_sc_method);
  rsi_ble_gap_extended_register_callbacks(ble_worker_simple_peripheral_on_remote_features_event,
                                          ble_worker_more_data_req_event);
  rsi_ble_gatt_register_callbacks(nullptr, nullptr, rsi_ble_on_char_services_resp, nullptr, rsi_ble_on_att_desc_resp,
                                  nullptr, nullptr, ble_worker_on_gatt_write_event, rsi_ble_on_gatt_prepare_write_event,
                                  rsi_ble_on_execute_write_event, nullptr, ble_worker_on_mtu_event,
                                  rsi_ble_on_gatt_error_resp, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, ble_worker_on_indicate_confirmation_event, nullptr);
  status = rsi_bt_set_local_name(reinterpret_cast<uint8_t*>(const_cast<char*>(BLE_PRODUCT_DEFAULT_NAME)));
  const bool named = status == 0;
  if (!named) {
    VEXU_LOG_W(kTag, "Failed to set default local name, error code : 0x%08lx", (unsigned long)(uint32_t)status);
  }
  ble_advertise_print_data(w->advertise);
  status = rsi_ble_set_random_address_with_value(address);
  if (status != 0) VEXU_LOG_W(kTag, "Failed to set address: %08lX", (unsigned long)(uint32_t)status);
  // Without the default name phones would read the stack's own.
  return named;
}

bool ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx) {
  vexu_assert(connect_callback != nullptr && ctx != nullptr);
  BleWorker* w = worker();
  if (w != nullptr) {
    // Made by an earlier Init; only a stack that could not be set up then
    // is set up again.
    if (w->configured) return true;
    return configure();
  }
  w = static_cast<BleWorker*>(pvPortMalloc(sizeof(BleWorker)));
  memset(w, 0, sizeof *w);
  w->state = BleWorkerStateIdle;
  w->thread = vexu_thread_alloc_ex(kTag, kStackSize, ble_worker_thread_callback, w);
  vexu_thread_set_priority(w->thread, VexuThreadPriorityNormal);
  w->on_connection_changed_cb = connect_callback;
  w->on_connection_changed_ctx = ctx;
  w->indication_sem = vexu_semaphore_alloc(1, 0);
  w->receive_sem = vexu_semaphore_alloc(1, 1);
  w->state_lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  w->dict_lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  w->security_lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  w->stop_sem = vexu_semaphore_alloc(1, 0);
  w->max_payload_size = BLE_WORKER_DEFAULT_PAYLOAD;
  w->security_data = ble_security_alloc();
  w->advertise = ble_advertise_alloc();
  ble_advertise_set_name(w->advertise, BLE_PRODUCT_DEFAULT_NAME);
  void* dict = pvPortMalloc(sizeof(BleServiceEntryDict_t));
  w->service_dict = new (dict) BleServiceEntryDict_t();
  ble_worker_instance = w;
  return configure();
}

void ble_worker_nwp_restart(void) {
  BleWorker* w = worker();
  vexu_assert(w != nullptr && !w->running);
  {
    Hold dict(w->dict_lock);
    w->service_dict->clear();
  }
  w->link_up = false;
  configure();
}

BleWorkerStartResult ble_worker_start(void) {
  BleWorker* w = worker();
  vexu_assert(w != nullptr);
  Hold state(w->state_lock);
  if (w->state == BleWorkerStateIdle) {
    // The thread listens before the radio advertises: a phone may connect
    // at the first advertisement.
    w->state = BleWorkerStateAdvertising;
    w->running = true;
    vexu_thread_start(w->thread);
  } else if (w->state != BleWorkerStateError) {
    VEXU_LOG_W(kTag, "BLE not in Idle state, skip advertise start");
    return BleWorkerStartSkipped;
  }
  drop_unknown_link(w);
  w->state = BleWorkerStateAdvertising;
  if (advertise(w)) return BleWorkerStartStarted;
  w->state = BleWorkerStateError;
  return BleWorkerStartFailed;
}

bool ble_worker_stop(bool even_advertising) {
  BleWorker* w = worker();
  vexu_assert(w != nullptr);
  if (!w->running) return true;
  w->exit_anyway = even_advertising;
  vexu_thread_flags_set(vexu_thread_get_id(w->thread), BLEWorkerEvtExit);
  vexu_check(vexu_semaphore_acquire(w->stop_sem, VexuWaitForever) == VexuStatusOk);
  if (w->running) return false;
  vexu_thread_join(w->thread);
  VEXU_LOG_I(kTag, "BLE Stopped");
  return true;
}

bool ble_worker_pairing_exists(void) {
  BleWorker* w = worker();
  // Bonded only when the keys are there and privacy for them was set up.
  return w != nullptr && w->pairing_info_available != 0 && ble_security_rpa_present(w->security_data);
}

// Advertising, when it runs, starts again with what changed; false when it
// ran and could not start again (the worker is then in state Error).
bool restart_advertising(BleWorker* w, bool was_advertising) {
  if (!was_advertising) return true;
  // A phone that connected meanwhile ended the advertising itself.
  if (w->link_up) return true;
  const bool started = advertise(w);
  w->state = started ? BleWorkerStateAdvertising : BleWorkerStateError;
  return started;
}

bool ble_worker_forget_pairing(void) {
  BleWorker* w = worker();
  vexu_assert(w != nullptr);
  Hold state(w->state_lock);
  const bool advertising = w->state == BleWorkerStateAdvertising;
  if (advertising) ble_worker_stop_advertising();
  bool result;
  {
    Hold bond(w->security_lock);
    // Privacy that cannot be torn down leaves the bond as it is: the
    // forget did not take place and may be asked again.
    result = ble_security_rpa_disable() && ble_security_delete_data(w->security_data);
    if (result) {
      w->pairing_info_available = 0;
      ++w->bond_epoch;
    }
  }
  if (result) VEXU_LOG_I(kTag, "Security data removed");
  return restart_advertising(w, advertising) && result;
}

bool ble_worker_set_name(const char* new_name) {
  BleWorker* w = worker();
  vexu_assert(w != nullptr && new_name != nullptr);
  Hold state(w->state_lock);
  const bool advertising = w->state == BleWorkerStateAdvertising;
  if (advertising) ble_worker_stop_advertising();
  ble_advertise_set_name(w->advertise, new_name);
  int32_t status = rsi_bt_set_local_name(reinterpret_cast<uint8_t*>(const_cast<char*>(new_name)));
  if (status != 0) {
    VEXU_LOG_W(kTag, "Failed to set local name, error code : 0x%08lx", (unsigned long)(uint32_t)status);
  }
  // A new name does not open the device to phones other than the bonded one.
  return restart_advertising(w, advertising) && status == 0;
}

bool ble_worker_stop_advertising(void) {
  BleWorker* w = worker();
  if (w->connected) {
    int32_t status = rsi_ble_disconnect(reinterpret_cast<int8_t*>(w->remote_dev_address));
    if (status == 0) {
      VEXU_LOG_I(kTag, "Disconnected");
    } else {
      VEXU_LOG_W(kTag, "Failed to disconnect, error code : 0x%08lx", (unsigned long)(uint32_t)status);
    }
  }
  int32_t status = rsi_ble_stop_advertising();
  if (status == 0) {
    VEXU_LOG_I(kTag, "Stop advertising...");
    return true;
  }
  VEXU_LOG_W(kTag, "Failed to stop advertising, error code : 0x%08lx", (unsigned long)(uint32_t)status);
  return false;
}

int32_t ble_worker_thread_callback(void* context) {
  auto* w = static_cast<BleWorker*>(context);
  VEXU_LOG_D(kTag, "Worker Thread Start");
  for (;;) {
    uint32_t flags = vexu_thread_flags_wait(BLEWorkerEvtAll, VexuFlagWaitAny, VexuWaitForever);
    if ((flags & VexuFlagError) != 0) continue;
    if (flags & BLEWorkerEvtIndicateConfirm) {
      // The confirmation callback has already given indication_sem.
    }
    // The connection before what came on it: a phone's first write may be
    // answered, and the main processor's next value sent, before the rest
    // of this wake-up.
    if (flags & BLEWorkerEvtConnected) {
      VEXU_LOG_I(kTag, "Connected, str_remote_address : %s", w->str_remote_address);
      Hold state(w->state_lock);
      w->state = BleWorkerStateConnected;
      w->connected = true;
    }
    if (flags & BLEWorkerEvtWrite) handle_write(w);
    if (flags & BLEWorkerEvtReceveRemoteFeatures) {
      VEXU_LOG_I(kTag, "Feature received is 0x%04X",
                 (unsigned)(w->remote_dev_feature.remote_features[0] | w->remote_dev_feature.remote_features[1] << 8));
    }
    if (flags & BLEWorkerEvtPhyUpdateComplete) {
      VEXU_LOG_I(kTag, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", w->app_phy_update_complete.TxPhy,
                 w->app_phy_update_complete.RxPhy);
    }
    if (flags & BLEWorkerEvtConnUpdate) {
      const rsi_ble_event_conn_update_t& u = w->event_conn_update_complete;
      VEXU_LOG_I(kTag,
                 "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, Supervision "
                 "Timeout = %d",
                 u.conn_interval, u.conn_latency, u.timeout);
    }
    if (flags & BLEWorkerEvtMtu) handle_mtu(w);
    if (flags & BLEWorkerEvtExit) {
      bool stopped;
      {
        Hold state(w->state_lock);
        stopped = ble_worker_stop_advertising();
        if (!stopped && !w->exit_anyway) {
          // Still advertising: the worker goes on, in error, and a later
          // stop (or start) tries again.
          w->state = BleWorkerStateError;
        } else {
          // Events from here on are dropped; what the connection held is
          // reset, as it is gone once advertising has stopped, and so is a
          // connection that came as it stopped.
          w->running = false;
          drop_unknown_link(w);
          w->state = BleWorkerStateIdle;
        }
      }
      if (w->running) {
        vexu_semaphore_release(w->stop_sem);
        continue;
      }
      reset_connection_state(w);
      memset(w->str_remote_address, 0, sizeof w->str_remote_address);
      vexu_semaphore_release(w->stop_sem);
      return 0;
    }
    // The pairing's events come before the disconnection that may have
    // followed them in the same wake-up: the phone paired, then left.
    if (flags & BLEWorkerSmpResponse) handle_smp_response(w);
    if (flags & BLEWorkerSmpEncryptStarted) handle_encrypt_started(w);
    if (flags & BLEWorkerSmpLtkRequest) handle_ltk_request(w);
    if (flags & BLEWorkerSmpSecurityKeys) handle_security_keys(w);
    if (flags & BLEWorkerEvtDisconnected) handle_disconnected(w);
  }
}

void ble_worker_dict_set(uint16_t handle, BleServiceObject* service, uint16_t char_index) {
  BleWorker* w = worker();
  vexu_assert(w != nullptr);
  Hold dict(w->dict_lock);
  (*w->service_dict)[handle] = BleServiceEntry{service, char_index};
}

void ble_worker_dict_forget(const BleServiceObject* service) {
  BleWorker* w = worker();
  vexu_assert(w != nullptr);
  Hold dict(w->dict_lock);
  for (auto it = w->service_dict->begin(); it != w->service_dict->end();) {
    it = it->second.service == service ? w->service_dict->erase(it) : std::next(it);
  }
}

bool ble_worker_dict_get(uint16_t handle, BleServiceEntry* out) {
  BleWorker* w = worker();
  if (w == nullptr) return false;
  Hold dict(w->dict_lock);
  auto it = w->service_dict->find(handle);
  if (it == w->service_dict->end()) return false;
  *out = it->second;
  return true;
}

}  // extern "C"
