// The stack's callbacks, on the SDK's event thread: each copies what its
// event carries into the worker and hands the event to the worker's thread as
// a thread flag (or only logs it, for events this device does not use).
#include <string.h>

#include "ble/worker/ble_worker_internal.h"
#include "vexu/core/log.h"
#include "vexu/core/semaphore.h"

namespace ble_worker_detail {
namespace {

// Hands an event to the thread, or drops it when the thread does not run.
void flag(uint32_t bits) {
  // The flag is a bare bit with no data, so a callback must finish its copy into the worker before
  // calling this. The check for a missing worker also lets a callback with nothing to copy call it
  // directly.
  BleWorker* w = worker();
  if (w == nullptr || !w->running) return;
  vexu_thread_flags_set(vexu_thread_get_id(w->thread), bits);
}

// The connected phone's address, as bytes and as text.
void copy_address(const uint8_t* address) {
  // There is no null check here: callers pass running() first. The text is made from the stored
  // bytes, so both forms name the same phone; report() later hands the text to the service.
  BleWorker* w = worker();
  memcpy(w->remote_dev_address, address, sizeof w->remote_dev_address);
  rsi_6byte_dev_address_to_ascii(w->str_remote_address, w->remote_dev_address);
}

// Guards every copy into the worker that is made only for its thread. The link state is kept apart
// from this and needs just a worker.
bool running() { return worker() != nullptr && worker()->running; }

void ble_worker_on_adv_report_event(rsi_ble_event_adv_report_t*) {}

void ble_worker_on_disconnect_event(rsi_ble_event_disconnect_t* e, uint16_t /*reason*/) {
  BleWorker* w = worker();
  if (w == nullptr) return;
  // Cleared even when the thread does not run, and before the semaphore is released below: a send
  // woken by that release returns link_up as its result, so the old value would pass a
  // disconnection off as a confirmation. If no send is waiting, the release stays in the semaphore
  // until ble_worker_send_chunk drains it before its next indication.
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
  // Copied whole, so the thread does not depend on the stack's event once this callback has
  // returned.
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
  // The link's address and state are recorded before the running() test, so they stay right while
  // the thread is stopped. link_up also runs ahead of the thread's handling of the event:
  // handle_security_keys reads it so as not to restart advertising when a phone has just
  // connected.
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
  // Only the bytes are refreshed; the text form stays as the last connection or disconnection
  // event left it.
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
  // The pairing is answered on the worker's thread: handle_smp_response notes the current bond
  // epoch before it replies, so a ForgetPairing that comes later can be told apart.
  flag(BLEWorkerSmpResponse);
}

void rsi_ble_on_smp_passkey(rsi_bt_event_smp_passkey_t*) { VEXU_LOG_W(kTag, "rsi_ble_on_smp_passkey"); }

void rsi_ble_on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t*) {
  VEXU_LOG_W(kTag, "rsi_ble_on_smp_failed status: %X", status);
}

void rsi_ble_on_encrypt_started(uint16_t /*status*/, rsi_bt_event_encryption_enabled_t* e) {
  if (!running()) return;
  {
    // The pairing data goes straight into the shared security data, which the worker's thread
    // reads, saves and clears under this same lock. The inner scope releases it before the flag is
    // set, so the woken thread need not wait for this one.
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
    // Same lock and order as for encryption. Whether these keys become a bond is decided in
    // handle_security_keys, which wipes them if the bond was forgotten while the pairing ran.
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

// Needs no running() test of its own, as nothing is copied and flag() makes that test.
void ble_worker_more_data_req_event(rsi_ble_event_le_dev_buf_ind_t*) { flag(BLEWorkerEvtMoreDataReq); }

void rsi_ble_on_char_services_resp(uint16_t status, rsi_ble_event_gatt_client_t*) {
  VEXU_LOG_W(kTag, "rsi_ble_on_char_services_resp status: %04X", status);
}

void rsi_ble_on_att_desc_resp(uint16_t, rsi_ble_event_gatt_client_t*) {
  VEXU_LOG_W(kTag, "rsi_ble_on_att_desc_resp_t");
}

void ble_worker_on_gatt_write_event(uint16_t /*event_id*/, rsi_ble_event_write_t* e) {
  if (!running()) return;
  // No answer is sent from here. handle_write answers subscriptions and refused values itself; an
  // accepted value is answered by ble_worker_receive_confirm, after the main processor has taken
  // it.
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
  // handle_mtu turns this into the chunk size for sends, three bytes less than the MTU and never
  // below 20: 247 gives 244, and 10 counts as 23 and gives 20.
  worker()->app_ble_mtu_event = *e;
  flag(BLEWorkerEvtMtu);
}

void rsi_ble_on_gatt_error_resp(uint16_t status, rsi_ble_event_error_resp_t* e) {
  // Both fields arrive as two bytes, low byte first: 0x1D, 0x00 is logged as 001D.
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

void register_callbacks() {
  // The callbacks are matched by position alone, here and in the calls below, so each null must
  // keep its place; it leaves that event without a callback.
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
}

}  // namespace ble_worker_detail
