// The BLE service's side of the network processor's BLE stack: set-up,
// advertising, the thread "BleWorker" that handles the stack's events, the
// bond, the GATT registration of the services and the data path to phones.
//
// The stack's callbacks run on the SDK's event thread: they copy the event
// into the worker record and set one flag on "BleWorker", which does the
// work. Events that arrive while the thread does not run are dropped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble/service/ble_service.h"
#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "vexu/core/mutex.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/thread.h"

VEXU_EXTERN_C_BEGIN

// ---- advertising data ----

typedef struct __attribute__((packed)) {
  uint8_t length;
  uint8_t type;
  uint8_t value;
} BleAdvertiseByteData;

typedef struct __attribute__((packed)) {
  uint8_t length;
  uint8_t type;
  uint16_t value;
} BleAdvertiseWordData;

typedef struct __attribute__((packed)) {
  uint8_t length;
  uint8_t type;
  uint16_t uuid;
} BleAdvertiseServiceClassUUID;

typedef struct __attribute__((packed)) {
  uint8_t length;
  uint8_t type;
} BleAdvertiseLocalName;

typedef struct __attribute__((packed)) {
  BleAdvertiseByteData flags;
  BleAdvertiseWordData appearance;
  BleAdvertiseWordData manufacturer;
  BleAdvertiseServiceClassUUID service_class;
  BleAdvertiseLocalName local_name;
} BleAdvertiseConfig;

constexpr unsigned BLE_ADVERTISE_MAX_SIZE = 31u;
constexpr unsigned BLE_ADVERTISE_NAME_MAX = 14u;

typedef struct {
  VexuMutex* lock;
  size_t actual_size;
  void* advertise_config;  // BLE_ADVERTISE_MAX_SIZE bytes
} BleAdvertiseContext;

BleAdvertiseContext* ble_advertise_alloc(void);
void ble_advertise_set_name(BleAdvertiseContext* instance, const char* new_name);
bool ble_advertise_refresh_data(const BleAdvertiseContext* instance);
void ble_advertise_print_data(const BleAdvertiseContext* instance);
bool ble_find_characteristic_value_handle_by_uiid(const uuid_t* uuid, uint16_t last_handle, uint16_t* output_handle);
bool ble_compare_uuid(const uuid_t* uuid_1, const uuid_t* uuid_2);
bool ble_worker_start_advertising(bool advertise_to_paired_only, const rsi_bt_event_le_security_keys_t* key,
                                  const BleAdvertiseContext* advertise);

// ---- bond ----

typedef struct {
  rsi_bt_event_le_security_keys_t irk;
  rsi_bt_event_encryption_enabled_t ltk;
} BleSecurityData;

#ifdef __cplusplus
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80, "security keys record");
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36, "encryption record");
static_assert(sizeof(BleSecurityData) == 116, "bond record");
static_assert(offsetof(BleSecurityData, ltk) == 80, "bond record");
static_assert(offsetof(rsi_bt_event_le_security_keys_t, remote_ediv) == 38, "security keys record");
static_assert(offsetof(rsi_bt_event_le_security_keys_t, Identity_addr) == 73, "security keys record");
static_assert(offsetof(rsi_bt_event_encryption_enabled_t, localediv) == 8, "encryption record");
static_assert(offsetof(rsi_bt_event_encryption_enabled_t, localltk) == 18, "encryption record");
static_assert(offsetof(rsi_bt_event_encryption_enabled_t, dev_addr_type) == 34, "encryption record");
#endif

BleSecurityData* ble_security_alloc(void);
bool ble_security_init(BleSecurityData* instance);
bool ble_security_load_data(BleSecurityData* security);
bool ble_security_save_data(const BleSecurityData* security);
bool ble_security_delete_data(BleSecurityData* security);
void ble_security_set_rpa_data(BleSecurityData* security, const rsi_bt_event_le_security_keys_t* rpa_keys);
const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* security);
void ble_security_set_pairing_data(BleSecurityData* security, const rsi_bt_event_encryption_enabled_t* encryption);
const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(const BleSecurityData* security);
bool ble_security_rpa_present(const BleSecurityData* security);
bool ble_security_key_is_present(const uint8_t* key, size_t key_size);
bool ble_security_rpa_init(BleSecurityData* security);
bool ble_security_rpa_enable(BleSecurityData* security);
bool ble_security_rpa_disable(void);
void ble_security_log_keys(const BleSecurityData* security);

// ---- worker ----

typedef enum : uint8_t {
  BleWorkerStateIdle = 0,
  BleWorkerStateAdvertising = 1,
  BleWorkerStateConnected = 2,
  BleWorkerStateError = 3,
} BleWorkerState;

typedef enum : uint32_t {
  BLEWorkerEvtExit = 0x1,
  BLEWorkerEvtAdvReport = 0x2,
  BLEWorkerEvtConnected = 0x4,
  BLEWorkerEvtDisconnected = 0x8,
  BLEWorkerEvtPhyUpdateComplete = 0x10,
  BLEWorkerEvtConnUpdate = 0x20,
  BLEWorkerEvtDataLengthChange = 0x40,
  BLEWorkerEvtReceveRemoteFeatures = 0x80,
  BLEWorkerEvtMoreDataReq = 0x100,
  BLEWorkerEvtWrite = 0x200,
  BLEWorkerEvtDataTransmit = 0x400,
  BLEWorkerEvtMtu = 0x800,
  BLEWorkerEvtIndicateConfirm = 0x1000,
  BLEWorkerSmpResponse = 0x2000,
  BLEWorkerSmpEncryptStarted = 0x4000,
  BLEWorkerSmpLtkRequest = 0x8000,
  BLEWorkerSmpSecurityKeys = 0x10000,
  BLEWorkerEvtAll = 0x1FFFF,
} BLEWorkerEvt;

typedef void (*BleConnectionStateChanged)(void* ctx, bool connected, const uint8_t* remote_dev_address);

typedef struct {
  BleServiceObject* service;
  uint16_t char_index;
} BleServiceEntry;

typedef struct BleServiceEntryDict BleServiceEntryDict_t;

typedef struct {
  VexuThread* thread;
  VexuSemaphore* receive_sem;
  VexuSemaphore* indication_sem;
  uint8_t pairing_info_available;
  bool connected;
  BleWorkerState state;
  uint16_t max_payload_size;
  uint8_t device_found;
  uint8_t conn_params_updated;
  uint8_t remote_name[31];
  uint8_t remote_addr_type;
  uint8_t remote_dev_str_addr[18];
  uint8_t remote_dev_bd_addr[6];
  uint8_t str_remote_address[18];
  uint8_t remote_dev_address[6];
  rsi_ble_event_phy_update_t app_phy_update_complete;
  rsi_ble_event_data_length_update_t data_length_update;
  rsi_ble_event_conn_update_t event_conn_update_complete;
  rsi_ble_event_remote_features_t remote_dev_feature;
  rsi_ble_event_write_t app_ble_write_event;
  rsi_ble_event_mtu_t app_ble_mtu_event;
  rsi_bt_event_smp_resp_t rsi_bt_event_smp_resp;
  rsi_bt_event_le_ltk_request_t ble_ltk_req;
  BleSecurityData* security_data;
  BleAdvertiseContext* advertise;
  BleServiceEntryDict_t* service_dict;
  BleConnectionStateChanged on_connection_changed_cb;
  void* on_connection_changed_ctx;
  // The thread runs: callbacks hand it events only then.
  volatile bool running;
  // The stack was set up (ble_hw_config succeeded).
  bool configured;
  // A phone's write waits for the main processor's confirmation: the
  // characteristic's value handle and service, and whether a Run has
  // reported it to the main processor yet (only then may a confirmation
  // answer it). Guarded by the service's lock.
  bool write_pending;
  uint16_t write_pending_handle;
  BleServiceObject* write_service;
  bool write_reported;
  // The stack's connection as its events tell it, whether or not the
  // thread runs (a phone may connect while advertising starts or stops).
  volatile bool link_up;
  uint8_t link_address[6];
  // Serialises the state changes of "BleSrv" (start, rename, forget) with
  // the worker's handling of connections and disconnections.
  VexuMutex* state_lock;
  // Guards the handle dictionary (filled on "BleSrv", read on "BleWorker").
  VexuMutex* dict_lock;
  // Guards the bond record (keys copied in by the stack's callbacks, saved
  // by the worker, deleted by ForgetPairing). A forget moves bond_epoch on;
  // a pairing that began before it is not stored.
  VexuMutex* security_lock;
  uint32_t bond_epoch;
  uint32_t pairing_epoch;
  bool pairing;
  // The thread's answer to a stop: given once it handled the Exit.
  VexuSemaphore* stop_sem;
  bool exit_anyway;
} BleWorker;

extern BleWorker* ble_worker_instance;

// The value bytes of one ATT write or notification on a link whose MTU was
// never exchanged (23 bytes less the 3-byte header); an exchange raises it.
constexpr unsigned BLE_WORKER_DEFAULT_PAYLOAD = 20u;
constexpr unsigned BLE_WORKER_ATT_TIMEOUT_MS = 30000u;

// False when the stack could not be set up (the network processor is not
// there); a later Init tries again.
bool ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx);
// What a start did.
typedef enum {
  BleWorkerStartStarted,  // advertising started, the thread listening
  BleWorkerStartSkipped,  // the worker already runs (advertising or connected): nothing changed
  BleWorkerStartFailed,   // advertising did not start: the worker is in state Error
} BleWorkerStartResult;

// Advertising starts with the thread listening. From state Error the start
// is tried again; a stop returns the worker to Idle.
BleWorkerStartResult ble_worker_start(void);
// Ends the thread once advertising has stopped; false (the worker goes on in
// state Error) when advertising could not be stopped, unless
// `even_advertising` (the processor is about to be rebooted).
bool ble_worker_stop(bool even_advertising);
bool ble_worker_pairing_exists(void);
// True when the bond was deleted and advertising (if it ran) restarted.
bool ble_worker_forget_pairing(void);
// True when the name was taken by the stack and advertising (if it ran)
// restarted with it.
bool ble_worker_set_name(const char* new_name);
bool ble_worker_stop_advertising(void);
bool ble_hw_config(void);
// After the network processor was rebooted under the stopped worker (a tool
// had it): sets up the stack as at init
// (callbacks, identity, name, appearance). The services' GATT entries are
// registered again by their owner.
void ble_worker_nwp_restart(void);
int32_t ble_worker_thread_callback(void* context);

// ---- GATT registration and data path ----
void ble_prepare_uuid(const Char_UUID_t* temp, uint8_t size, uuid_t* uuid);
void ble_worker_prepare_128bit_uuid(const uint8_t* bytes, uuid_t* uuid);
bool ble_worker_register_service(BleServiceObject* service);
uint16_t ble_worker_add_char_serv_att(void* serv_handler, uint16_t handle, uint8_t val_prop, uint16_t att_val_handle,
                                      uuid_t att_val_uuid);
uint16_t ble_worker_add_char_val_att(void* serv_handler, uint16_t handle, uuid_t att_type_uuid, uint8_t val_prop,
                                     const uint8_t* data, uint8_t data_len, uint8_t auth_read);
// False when a chunk did not reach the stack (or an indication was not
// confirmed).
bool ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value);
bool ble_worker_send_chunk(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value);
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value);
// A Run of `service` has sent its modified values to the main processor
// (BleSrv, the service's lock held).
void ble_worker_write_reported(BleServiceObject* service);
// The handle dictionary.
void ble_worker_dict_set(uint16_t handle, BleServiceObject* service, uint16_t char_index);
bool ble_worker_dict_get(uint16_t handle, BleServiceEntry* out);
// Removes the entries of `service` (a registration that failed half way).
void ble_worker_dict_forget(const BleServiceObject* service);

VEXU_EXTERN_C_END
