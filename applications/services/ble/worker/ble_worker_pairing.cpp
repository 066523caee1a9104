// Pairing and the bond, as the worker's thread takes the stack's security
// events: the phone's pairing request, encryption, the keys that make the
// bond, and the long-term key a bonded phone asks for when it comes back.
#include <string.h>

#include "ble/worker/ble_worker_internal.h"
#include "vexu/core/log.h"

namespace ble_worker_detail {
namespace {

// Tells the service whether a phone is connected.
void report(bool connected) {
  BleWorker* w = worker();
  // stack: calls @ble-connection-changed
  w->on_connection_changed_cb(w->on_connection_changed_ctx, connected, w->str_remote_address);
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

}  // namespace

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

}  // namespace ble_worker_detail
