// The five GATT services and their characteristics as the BLE service keeps
// them: constant descriptors, run-time objects, the values pack carried by
// service frames of channel Ble, and the per-service commands Init, Run and
// Update.
//
// Values pack: a count byte, then that many entries of {index, size, value}.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ble/ble.h"

VEXU_EXTERN_C_BEGIN

typedef union {
  uint16_t uuid16;
  uint8_t uuid128[16];  // in the order of the text form, first byte first
} Char_UUID_t;

typedef enum : uint8_t {
  BleServiceInitMethodLocal = 0,
  BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

typedef enum : uint8_t {
  BleServiceCommandUnknown = 0,
  BleServiceCommandInit = 1,
  BleServiceCommandRun = 2,
  BleServiceCommandUpdate = 3,
  BleServiceCommandCount = 4,
} BleServiceCommandEnum;

// A characteristic's properties, as its declaration carries them.
constexpr int BLE_CHAR_PROPERTY_READ = 0x02;
constexpr int BLE_CHAR_PROPERTY_WRITE = 0x08;
constexpr int BLE_CHAR_PROPERTY_NOTIFY = 0x10;
constexpr int BLE_CHAR_PROPERTY_INDICATE = 0x20;

typedef struct {
  uint16_t intercom_index;
  Char_UUID_t uuid;
  uint8_t uuid_size;
  uint8_t char_properties;
  uint8_t initial_data_size;
  uint8_t security_permissions;
  const char* name;
} BleCharacteristicDescriptor;

typedef bool (*BleServiceInit)(void* object);
typedef bool (*BleServiceRun)(void* object);

typedef struct {
  Char_UUID_t uuid;
  uint8_t uuid_size;
  BleServiceIndex index;
  uint8_t char_count;
  BleServiceInitMethod init_method;
  const BleCharacteristicDescriptor* char_descriptors;
  const char* name;
  BleServiceInit init;
  BleServiceRun run;
} BleServiceDescriptor;

extern const BleServiceDescriptor* const service_config[BleServiceIndexCount];

typedef uint8_t BleCharacteristicCountType;

typedef struct __attribute__((packed)) {
  uint8_t index;
  uint8_t data_size;
  uint8_t data[];
} BleCharacteristicData;

typedef struct __attribute__((packed)) {
  BleCharacteristicCountType char_count;
  uint8_t entries[];
} BleIntercomServiceData;

typedef void (*BleDataUpdatedCallback)(size_t size, const void* data, void* context);
typedef void (*BleDataTransmitDoneCallback)(void* context);

typedef struct {
  bool modified;
  uint8_t max_data_size;
  uint8_t data_size;
  uint8_t cccd_value;
  uint16_t cccd_handle;
  uint16_t handle;
  void* data;
  BleDataUpdatedCallback update_cb;
  void* update_ctx;
  BleDataTransmitDoneCallback tx_done_cb;
  void* tx_done_ctx;
  const BleCharacteristicDescriptor* descriptor;
} BleCharacteristicObject;

struct BleServiceObject {
  bool ready;
  const BleServiceDescriptor* config;
  BleCharacteristicObject** chars;
  VexuMessageQueue* message_queue;
  VexuMutex* service_lock;
  IntercomChannel* intercom_ch;
  VexuSemaphore* frame_lock;
  bool frame_pending;
  size_t buffer_size;
  uint8_t* frame_buf;
  VexuString* error;
  void* context;
  void* service_handler;
  uint16_t handle;
  // The frames this service sends are built here, apart from frame_buf,
  // which a received frame may fill at any time.
  uint8_t* tx_buf;
  // A Run is queued for a phone's write (the service's lock held).
  bool run_pending;
};

typedef void (*BleParseIntercomServiceDataCharacteristicExtraAction)(BleCharacteristicObject* characteristic);

// ---- characteristics ----
BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* config);
void ble_characteristic_set_data(BleCharacteristicObject* instance, const void* data, size_t data_size);
void ble_characteristic_set_data_from_remote(BleCharacteristicObject* instance, const void* data, size_t data_size);
const void* ble_characteristic_get_data(BleCharacteristicObject* instance);
uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* instance);
bool ble_characteristic_is_modified(const BleCharacteristicObject* instance);
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* instance);
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* instance);
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* instance);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* instance, uint8_t value);
bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* instance, uint16_t possible_cccd);
void ble_characteristic_set_handle(BleCharacteristicObject* instance, uint16_t handle);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* instance, uint16_t handle);
// The stack's database is gone (the network processor was rebooted): the
// characteristic may be registered again.
void ble_characteristic_forget_handles(BleCharacteristicObject* instance);
uint8_t ble_characteristic_fill_update_struct(BleCharacteristicObject* instance, BleCharacteristicData* output);

// ---- services ----
BleServiceObject* ble_service_alloc(const BleServiceDescriptor* service_config, VexuMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch);
void ble_service_process_mailbox(BleServiceObject* instance, const BleIntercomFrameGeneric* input_frame);
// Queues a Run for a phone's write (the service's lock held); false when the
// queue stayed full. A Run already queued reports the new value too.
bool ble_service_enqueue_run(BleServiceObject* instance);
bool ble_service_process(BleServiceObject* instance);
bool ble_service_is_ready(BleServiceObject* instance);
bool ble_service_lock(BleServiceObject* instance);
void ble_service_unlock(BleServiceObject* instance);
void ble_service_set_error(BleServiceObject* instance, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ble_service_prepare_send_intercom_frame(BleServiceObject* instance, BleIntercomFrameType frame_type,
                                             BleServiceCommandEnum command, bool result, size_t data_size,
                                             const void* data);
BleIntercomServiceData* ble_service_create_intercom_service_data_pack(BleServiceObject* instance, bool modified_only,
                                                                      size_t* output_pack_size);
size_t ble_service_count_characteristics_and_size(BleServiceObject* instance, bool modified_only,
                                                  BleCharacteristicCountType* count);
// `data_size` bounds the pack: a pack whose entries leave it, or name no
// characteristic of the service, breaks the channel's contract.
bool ble_service_parse_intercom_service_data(BleServiceObject* instance, const BleIntercomServiceData* data,
                                             size_t data_size,
                                             BleParseIntercomServiceDataCharacteristicExtraAction action);
bool ble_service_target_execute(BleServiceObject* instance, BleIntercomFrameType frame_type, uint8_t command,
                                size_t data_size, const void* data);
void ble_service_frame_buf_check_alloc(BleServiceObject* instance, size_t size);

VEXU_EXTERN_C_END
