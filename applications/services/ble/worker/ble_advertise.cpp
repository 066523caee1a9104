// The advertising payload (flags, appearance, manufacturer data, one service
// UUID, the name) and the start of advertising with its parameters.
#include <string.h>

#include "ble/ble_product_config.h"
#include "ble/worker/ble_worker.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"

namespace {

constexpr const char* kTag = "BleAdvertise";
constexpr const char* kWorkerTag = "BleWorker";

// Each element starts with a length that counts the type byte and the value but not itself: 2 for
// a one-byte value, 3 for a 16-bit one. The last element is only the header of the name;
// ble_advertise_set_name fills in its length and puts the characters behind it.
constexpr BleAdvertiseConfig advertise_config_template = {
    {2, 0x01, 0x06},
    {3, 0x19, 0x0880},
    {3, 0xFF, BLE_PRODUCT_COMPANY_ID},
    {3, 0x02, BLE_PRODUCT_ADVERTISED_SERVICE_UUID},
    {0, 0x09},
};
// The elements take 3 + 4 + 4 + 4 + 2 = 17 bytes. Padding would corrupt the payload, and a larger
// template would leave less room for the name: 17 + 14 characters is exactly the 31 bytes of a
// legacy advertising payload.
static_assert(sizeof(BleAdvertiseConfig) == 17, "advertising template");

// Holds the mutex until the end of the scope, so early returns release it too.
struct Lock {
  explicit Lock(VexuMutex* m) : m_(m) { vexu_check(vexu_mutex_acquire(m_, VexuWaitForever) == VexuStatusOk); }
  ~Lock() { vexu_mutex_release(m_); }
  VexuMutex* m_;
};

BleAdvertiseConfig* config_of(const BleAdvertiseContext* c) {
  return static_cast<BleAdvertiseConfig*>(c->advertise_config);
}
// The name follows the fixed part directly in the same buffer, so both go to the stack as one
// block.
char* name_of(const BleAdvertiseContext* c) {
  return static_cast<char*>(c->advertise_config) + sizeof(BleAdvertiseConfig);
}

}  // namespace

extern "C" {

// The buffer has its full size from the start, so a new name never moves it. Until a name is set,
// actual_size covers just the 17 template bytes.
BleAdvertiseContext* ble_advertise_alloc(void) {
  auto* c = static_cast<BleAdvertiseContext*>(pvPortMalloc(sizeof(BleAdvertiseContext)));
  c->lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  c->actual_size = sizeof(BleAdvertiseConfig);
  c->advertise_config = pvPortMalloc(BLE_ADVERTISE_MAX_SIZE);
  memset(c->advertise_config, 0, BLE_ADVERTISE_MAX_SIZE);
  memcpy(c->advertise_config, &advertise_config_template, sizeof advertise_config_template);
  return c;
}

// Changes only the buffer; the stack gets the new name with the next ble_advertise_refresh_data,
// which ble_worker_start_advertising calls.
void ble_advertise_set_name(BleAdvertiseContext* instance, const char* new_name) {
  vexu_assert(instance != nullptr && new_name != nullptr);
  Lock lock(instance->lock);
  char name[BLE_ADVERTISE_NAME_MAX + 1];
  // Looking one character past the limit is enough to tell a name that fits from one that does
  // not. With a limit of 14, a name of 14 stays whole, while a longer one keeps its first 11
  // characters and ends in "...".
  size_t length = strnlen(new_name, BLE_ADVERTISE_NAME_MAX + 1);
  if (length > BLE_ADVERTISE_NAME_MAX) {
    memcpy(name, new_name, BLE_ADVERTISE_NAME_MAX - 3);
    memcpy(name + BLE_ADVERTISE_NAME_MAX - 3, "...", 3);
    length = BLE_ADVERTISE_NAME_MAX;
  } else {
    memcpy(name, new_name, length);
  }
  // The terminator is for the log line only; it is not copied to the payload.
  name[length] = '\0';
  VEXU_LOG_I(kTag, "New device name: %s, size: %d", name, (int)length);
  // The extra one counts the type byte: a name of 5 characters gives a length of 6 here and an
  // actual_size of 17 + 5 = 22 below.
  config_of(instance)->local_name.length = static_cast<uint8_t>(length + 1);
  memset(name_of(instance), 0, BLE_ADVERTISE_NAME_MAX);
  memcpy(name_of(instance), name, length);
  instance->actual_size = sizeof(BleAdvertiseConfig) + length;
}

bool ble_advertise_refresh_data(const BleAdvertiseContext* instance) {
  vexu_assert(instance != nullptr);
  Lock lock(instance->lock);
  // The lock is held across the call so that a concurrent rename cannot mix an old size with new
  // bytes.
  if (rsi_ble_set_advertise_data(static_cast<uint8_t*>(instance->advertise_config),
                                 static_cast<uint16_t>(instance->actual_size)) != 0) {
    VEXU_LOG_W(kTag, "Failed to set advertise data");
    return false;
  }
  return true;
}

void ble_advertise_print_data(const BleAdvertiseContext* instance) {
  vexu_assert(instance != nullptr);
  Lock lock(instance->lock);
  const BleAdvertiseConfig* c = config_of(instance);
  VEXU_LOG_I(kTag, "Flags: %d", c->flags.value);
  VEXU_LOG_I(kTag, "Appearance: %04X", c->appearance.value);
  VEXU_LOG_I(kTag, "Manufacturer: %04X", c->manufacturer.value);
  // A name of the full 14 characters has no NUL behind it in the payload.
  const int length = c->local_name.length > 0 ? c->local_name.length - 1 : 0;
  // The size logged is the raw length field, one more than the characters printed.
  VEXU_LOG_I(kTag, "Local name: %.*s, size: %d", length, name_of(instance), c->local_name.length);
}

// Without a key, a request for the paired phone only falls back to open advertising. The accept
// list is settled first, then the payload, and advertising starts last, so a failure before that
// starts nothing.
bool ble_worker_start_advertising(bool advertise_to_paired_only, const rsi_bt_event_le_security_keys_t* key,
                                  const BleAdvertiseContext* advertise) {
  // The list serves only advertising to the bonded phone; there it must be
  // exactly that phone.
  const bool paired = advertise_to_paired_only && key != nullptr;
  if (rsi_ble_clear_acceptlist() != 0 && paired) {
    VEXU_LOG_W(kWorkerTag, "Failed to clear the accept list");
    return false;
  }
  rsi_ble_req_adv_t p = {};
  p.status = 1;
  p.adv_type = 0x80;
  // Intervals count in units of 0.625 ms: 0x100 is 160 ms and 0x200 is 320 ms.
  p.adv_int_min = 0x100;
  p.adv_int_max = 0x200;
  p.adv_channel_map = 7;
  if (paired) {
    int32_t listed = rsi_ble_addto_acceptlist(reinterpret_cast<int8_t*>(const_cast<uint8_t*>(key->Identity_addr)),
                                              key->Identity_addr_type);
    if (listed != 0) {
      // The casts print a negative status as eight hex digits: -2 appears as 0xfffffffe.
      VEXU_LOG_W(kWorkerTag, "Failed to add to the accept list, error code : 0x%08lx", (unsigned long)(uint32_t)listed);
      return false;
    }
    p.filter_type = 3;
    p.direct_addr_type = key->Identity_addr_type;
    memcpy(p.direct_addr, key->Identity_addr, sizeof p.direct_addr);
    p.own_addr_type = 3;
  }
  // Advertising without the payload would hide the device's name.
  if (!ble_advertise_refresh_data(advertise)) return false;
  int32_t status = rsi_ble_start_advertising_with_values(&p);
  if (status == 0) {
    VEXU_LOG_I(kWorkerTag, "Start advertising...");
    return true;
  }
  VEXU_LOG_W(kWorkerTag, "Failed to start advertising, error code : 0x%08lx", (unsigned long)(uint32_t)status);
  return false;
}

// A 16-bit UUID never equals its 128-bit form, and sizes other than 2 and 16 never match. The 16
// bytes are compared as they lie, so both sides must use the same byte order.
bool ble_compare_uuid(const uuid_t* uuid_1, const uuid_t* uuid_2) {
  if (uuid_1->size != uuid_2->size) return false;
  if (uuid_1->size == 2) return uuid_1->val.val16 == uuid_2->val.val16;
  if (uuid_1->size == 16) return memcmp(&uuid_1->val.val128, &uuid_2->val.val128, 16) == 0;
  return false;
}

// Walks the local attribute table from handle 1 through last_handle and tells declarations by the
// length of their value. The output is written only on a match.
bool ble_find_characteristic_value_handle_by_uiid(const uuid_t* uuid, uint16_t last_handle, uint16_t* output_handle) {
  enum { InService, InCharacteristic } state = InService;
  uint16_t handle = 1;
  for (;;) {
    if (handle > last_handle) {
      VEXU_LOG_I("BleUtil", "Exit");
      return false;
    }
    rsi_ble_resp_local_att_value_t value = {};
    // A handle that cannot be read is stepped over as a gap and does not end the search.
    if (rsi_ble_get_local_att_value(handle, &value) != 0 || value.handle == 0) {
      ++handle;
      continue;
    }
    const uint16_t length = value.data_len;
    if (state == InService && (length == 2 || length == 16 || length == 32)) {
      // A service declaration: the characteristics follow.
      state = InCharacteristic;
      ++handle;
      continue;
    }
    // A characteristic declaration: properties, value handle, UUID.
    if (length != 5 && length != 19) {
      ++handle;
      continue;
    }
    const uint8_t properties = value.data[0];
    const uint16_t value_handle = static_cast<uint16_t>(value.data[1] | value.data[2] << 8);
    uuid_t found = {};
    // Properties and value handle take three bytes, so a length of 5 leaves a 2-byte UUID and 19
    // leaves a 16-byte one.
    found.size = static_cast<uint8_t>(length - 3);
    if (found.size == 2) {
      found.val.val16 = static_cast<uint16_t>(value.data[3] | value.data[4] << 8);
    } else {
      memcpy(&found.val.val128, value.data + 3, 16);
    }
    if (ble_compare_uuid(&found, uuid)) {
      *output_handle = value_handle;
      return true;
    }
    // Past the value (and its descriptor), or at least one step on.
    uint16_t next = static_cast<uint16_t>(value_handle + 1 + ((properties & 0x30) != 0 ? 1 : 0));
    // A value handle at or below the current one, or a sum that wraps to 0, would otherwise send
    // the walk backwards and repeat it without end.
    handle = next > handle ? next : static_cast<uint16_t>(handle + 1);
    state = InService;
  }
}

}  // extern "C"
