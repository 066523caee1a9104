// One characteristic's value as the BLE service keeps it: a buffer of fixed
// capacity (set by the descriptor, or by the first value), the modified flag
// of phone writes not yet reported, and its attribute handles.
#include <string.h>

#include "ble/service/ble_service.h"
#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"

extern "C" {

// The object starts zeroed: no callback, not modified, and both handles 0, which stands for not
// yet assigned. The descriptor is kept by pointer, so it must outlive the object.
BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* config) {
  vexu_assert(config != nullptr);
  auto* c = static_cast<BleCharacteristicObject*>(pvPortMalloc(sizeof(BleCharacteristicObject)));
  memset(c, 0, sizeof *c);
  c->descriptor = config;
  // A size of 0 leaves the buffer null and the capacity 0, by which ble_characteristic_set_data
  // knows that the first value is still to come.
  if (config->initial_data_size != 0) {
    c->data = pvPortMalloc(config->initial_data_size);
    memset(c->data, 0, config->initial_data_size);
    c->max_data_size = config->initial_data_size;
    c->data_size = config->initial_data_size;
  }
  return c;
}

void ble_characteristic_set_data(BleCharacteristicObject* instance, const void* data, size_t data_size) {
  vexu_assert(instance != nullptr);
  vexu_assert(data != nullptr && data_size != 0);
  // The first value fixes the capacity for good: after a first value of 5 bytes, one of 3 is
  // stored with data_size 3, while one of 6 fails the assert below.
  if (instance->max_data_size == 0) {
    vexu_assert(data_size <= 0xFF);
    instance->data = pvPortMalloc(data_size);
    instance->max_data_size = static_cast<uint8_t>(data_size);
  }
  vexu_assert(data_size <= instance->max_data_size);
  memcpy(instance->data, data, data_size);
  instance->data_size = static_cast<uint8_t>(data_size);
  instance->modified = true;
}

// The callback gets the caller's data, not the stored copy. Without a callback the flag stays set
// until ble_characteristic_get_data or ble_characteristic_fill_update_struct takes the value.
void ble_characteristic_set_data_from_remote(BleCharacteristicObject* instance, const void* data, size_t data_size) {
  ble_characteristic_set_data(instance, data, data_size);
  if (instance->update_cb != nullptr) {
    // stack: calls @ble-characteristic-update
    instance->update_cb(data_size, data, instance->update_ctx);
    instance->modified = false;
  }
}

// Reading counts as taking the value, so ask ble_characteristic_is_modified first. The pointer is
// to the object's own buffer, which the next set overwrites, and is null while no buffer exists.
const void* ble_characteristic_get_data(BleCharacteristicObject* instance) {
  vexu_assert(instance != nullptr);
  instance->modified = false;
  return instance->data;
}

uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* instance) {
  vexu_assert(instance != nullptr);
  return instance->data_size;
}

bool ble_characteristic_is_modified(const BleCharacteristicObject* instance) {
  vexu_assert(instance != nullptr);
  return instance->modified;
}

const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* instance) {
  vexu_assert(instance != nullptr);
  return instance->descriptor;
}

uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* instance) {
  vexu_assert(instance != nullptr);
  return instance->handle;
}

uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* instance) {
  vexu_assert(instance != nullptr);
  return instance->cccd_value;
}

void ble_characteristic_set_cccd_value(BleCharacteristicObject* instance, uint8_t value) {
  vexu_assert(instance != nullptr);
  instance->cccd_value = value;
}

bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* instance, uint16_t possible_cccd) {
  vexu_assert(instance != nullptr);
  return instance->cccd_handle == possible_cccd;
}

void ble_characteristic_set_handle(BleCharacteristicObject* instance, uint16_t handle) {
  vexu_assert(instance != nullptr);
  // A handle is assigned once; registering again needs ble_characteristic_forget_handles first, as
  // ble_command_nwp_returned does.
  vexu_assert(instance->handle == 0);
  instance->handle = handle;
}

void ble_characteristic_set_cccd_handle(BleCharacteristicObject* instance, uint16_t handle) {
  vexu_assert(instance != nullptr);
  vexu_assert(instance->cccd_handle == 0);
  instance->cccd_handle = handle;
}

// Only the handles go: the value, its modified flag and cccd_value survive a new registration.
void ble_characteristic_forget_handles(BleCharacteristicObject* instance) {
  vexu_assert(instance != nullptr);
  instance->handle = 0;
  instance->cccd_handle = 0;
}

uint8_t ble_characteristic_fill_update_struct(BleCharacteristicObject* instance, BleCharacteristicData* output) {
  vexu_assert(instance != nullptr && output != nullptr);
  output->index = static_cast<uint8_t>(instance->descriptor->intercom_index);
  output->data_size = instance->data_size;
  // Without a value the buffer may be null, which memcpy must not be given even for zero bytes.
  if (instance->data_size != 0) memcpy(output->data, instance->data, instance->data_size);
  instance->modified = false;
  // The length to send is the index and size bytes plus the value: 5 bytes of value give 7.
  return static_cast<uint8_t>(2 + instance->data_size);
}

}  // extern "C"
