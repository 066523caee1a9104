// The worker "BleWorker": the stack's set-up, advertising start and stop,
// connections, and the thread that takes the stack's events, which the
// callbacks on the SDK's event thread (ble_worker_callbacks.cpp) hand over as
// thread flags. Phone writes are in ble_worker_gatt.cpp, pairing in
// ble_worker_pairing.cpp.
#include "ble/worker/ble_worker.h"

#include <string.h>

#include <map>
#include <vector>

#include "ble/ble_product_config.h"
#include "ble/worker/ble_worker_internal.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread_flags.h"

struct BleServiceEntryDict
    : std::map<uint16_t, BleServiceEntry, std::less<>, VexuHeapAllocator<std::pair<const uint16_t, BleServiceEntry>>> {
};

BleWorker* ble_worker_instance = nullptr;

namespace ble_worker_detail {

bool advertise(BleWorker* w) {
  return ble_worker_start_advertising(ble_worker_pairing_exists(), &w->security_data->irk, w->advertise);
}

void disconnect_phone(BleWorker* w) {
  int32_t status = rsi_ble_disconnect(reinterpret_cast<int8_t*>(w->remote_dev_address));
  if (status != 0) VEXU_LOG_W(kTag, "Failed to disconnect, error code : 0x%08lx", (unsigned long)(uint32_t)status);
}

}  // namespace ble_worker_detail

namespace {

using namespace ble_worker_detail;

constexpr uint32_t kStackSize = 3072;
constexpr uint16_t kAppearanceValue = 0x00C0;
constexpr uint16_t kGapLastHandle = 30;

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
  // stack: calls @ble-connection-changed
  w->on_connection_changed_cb(w->on_connection_changed_ctx, false, kNoAddress);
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
  register_callbacks();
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
  // stack: thread "BleWorker" size kStackSize runs ble_worker_thread_callback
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
