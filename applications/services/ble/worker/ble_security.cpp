// The one bond the device keeps: its keys as the stack reported them, stored
// raw as one NVM object, and the privacy set-up for the bonded phone.
#include <stdio.h>
#include <string.h>

#include "ble/worker/ble_worker.h"
#include "nvm/nvm.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"

namespace {

// Keeps one RAM record of the phone's keys in step with its NVM copy and programs the stack's
// address privacy from it. At start-up ble_security_init loads the record, then sets the local
// IRK, refills the resolving list and turns address resolution on. The setters change only the RAM
// record, so new keys last only once ble_security_save_data has run. An all-zero local IRK means
// there is no bond. Nothing here takes a lock: ble_hw_config and ble_worker_forget_pairing hold
// security_lock around their calls.
constexpr const char* kTag = "BleSecurity";
constexpr size_t kSize = sizeof(BleSecurityData);

// rsi_ble_resolvlist's process types.
constexpr uint8_t kResolvingListAdd = 1;
constexpr uint8_t kResolvingListClear = 3;
// Address resolution with resolvable private addresses, renewed every 900 s.
constexpr uint8_t kAddressResolutionOn = 1;
constexpr uint8_t kAddressResolutionOff = 0;
constexpr uint16_t kPrivateAddressTimeoutS = 900;
constexpr uint8_t kNetworkPrivacyMode = 0;
// The numbers the "line %d -> status" log lines carry, one per step.
constexpr int kLineResolutionOn = 255;
constexpr int kLinePrivacyMode = 263;
constexpr int kLineResolutionOff = 278;

// Holds the NVM record open for one scope, so every early return in the callers still closes it.
struct NvmRecord {
  NvmRecord() : nvm(static_cast<Nvm*>(vexu_record_open(RECORD_NVM))) {}
  ~NvmRecord() { vexu_record_close(RECORD_NVM); }
  Nvm* nvm;
};

// "66:55:44:33:22:11" for an address stored as 11 22 33 44 55 66.
void address_text(char* out, size_t size, const uint8_t* a) {
  // Needs 18 bytes in out: six pairs of digits, five colons and the terminator. The last %s prints
  // an empty string, so no colon trails.
  snprintf(out, size, "%02X%s%02X%s%02X%s%02X%s%02X%s%02X%s", a[5], ":", a[4], ":", a[3], ":", a[2], ":", a[1], ":",
           a[0], "");
}

// Empties the stack's resolving list: false (logged) when it refuses.
bool clear_resolving_list() {
  uint8_t zero_address[RSI_DEV_ADDR_LEN] = {};
  uint8_t zero_irk[sizeof(rsi_bt_event_le_security_keys_t::local_irk)] = {};
  // Clearing names no entry, so the address and both keys are passed as zeros.
  int32_t status = rsi_ble_resolvlist(kResolvingListClear, 0, zero_address, zero_irk, zero_irk);
  if (status != 0) {
    // The cast to uint32_t prints a negative status as its 32-bit pattern, for example -2 as
    // FFFFFFFE.
    VEXU_LOG_W(kTag, "Unable to clear resolvlist %08lX", (unsigned long)(uint32_t)status);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

BleSecurityData* ble_security_alloc(void) {
  auto* s = static_cast<BleSecurityData*>(pvPortMalloc(kSize));
  // Zeroed memory reads as "no bond" until a load or a setter fills it.
  memset(s, 0, kSize);
  return s;
}

bool ble_security_init(BleSecurityData* instance) {
  vexu_assert(instance != nullptr);
  // The result is not needed: after a failed load into a fresh record the IRK is still zero, and
  // ble_security_rpa_init returns false for it.
  ble_security_load_data(instance);
  return ble_security_rpa_init(instance);
}

bool ble_security_load_data(BleSecurityData* security) {
  vexu_assert(security != nullptr);
  NvmRecord record;
  size_t length = 0;
  if (!nvm_exists(record.nvm, NvmKeyBlePairingData, &length)) {
    VEXU_LOG_W(kTag, "Security data missing");
    return false;
  }
  // The object is a raw image of the struct, 80 + 36 = 116 bytes here. A change to the struct's
  // size makes bonds stored earlier fail this test, and the phone has to pair again.
  if (length != kSize) {
    VEXU_LOG_W(kTag, "Wrong entity size %d != %d", (int)length, (int)kSize);
    return false;
  }
  if (!nvm_read(record.nvm, NvmKeyBlePairingData, security, kSize)) {
    VEXU_LOG_W(kTag, "Failed to read security data");
    return false;
  }
  ble_security_log_keys(security);
  return true;
}

bool ble_security_save_data(const BleSecurityData* security) {
  vexu_assert(security != nullptr);
  bool result;
  {
    NvmRecord record;
    result = nvm_write(record.nvm, NvmKeyBlePairingData, security, kSize);
  }
  // Logs the RAM record whether or not the write succeeded; only the return value tells.
  ble_security_log_keys(security);
  return result;
}

bool ble_security_delete_data(BleSecurityData* security) {
  vexu_assert(security != nullptr);
  bool result;
  {
    NvmRecord record;
    result = nvm_delete(record.nvm, NvmKeyBlePairingData);
  }
  // Runs whatever nvm_delete returned, so ble_security_rpa_present is false afterwards even when
  // this method returns false.
  memset(security, 0, kSize);
  return result;
}

void ble_security_set_rpa_data(BleSecurityData* security, const rsi_bt_event_le_security_keys_t* rpa_keys) {
  vexu_assert(security != nullptr && rpa_keys != nullptr);
  memcpy(&security->irk, rpa_keys, sizeof security->irk);
}

const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* security) {
  vexu_assert(security != nullptr);
  // Points into the record itself, so later loads, setters and deletes show through it.
  return &security->irk;
}

void ble_security_set_pairing_data(BleSecurityData* security, const rsi_bt_event_encryption_enabled_t* encryption) {
  vexu_assert(security != nullptr && encryption != nullptr);
  memcpy(&security->ltk, encryption, sizeof security->ltk);
}

const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(const BleSecurityData* security) {
  vexu_assert(security != nullptr);
  return &security->ltk;
}

// One non-zero byte is enough; a size of 0 gives false.
bool ble_security_key_is_present(const uint8_t* key, size_t key_size) {
  for (size_t i = 0; i < key_size; ++i) {
    if (key[i] != 0) return true;
  }
  return false;
}

bool ble_security_rpa_present(const BleSecurityData* security) {
  vexu_assert(security != nullptr);
  // Only the local IRK decides; the LTK and the phone's IRK are not looked at.
  return ble_security_key_is_present(security->irk.local_irk, sizeof security->irk.local_irk);
}

bool ble_security_rpa_init(BleSecurityData* security) {
  vexu_assert(security != nullptr);
  if (!ble_security_rpa_present(security)) {
    VEXU_LOG_W(kTag, "IRK not present");
    return false;
  }
  int32_t status = rsi_ble_set_local_irk_value(security->irk.local_irk);
  if (status != 0) {
    VEXU_LOG_W(kTag, "Failed to set IRK: %08lX", (unsigned long)(uint32_t)status);
    return false;
  }
  if (!ble_security_rpa_enable(security)) {
    VEXU_LOG_W(kTag, "RPA init failed");
    return false;
  }
  VEXU_LOG_I(kTag, "RPA init done");
  return true;
}

bool ble_security_rpa_enable(BleSecurityData* security) {
  vexu_assert(security != nullptr);
  uint8_t size = 0;
  // The size is only logged, yet a failure to read it ends the set-up before the list is touched.
  int32_t status = rsi_ble_get_resolving_list_size(&size);
  if (status != 0) {
    VEXU_LOG_W(kTag, "Failed to get resolving list size: 0x%08lx", (unsigned long)(uint32_t)status);
    return false;
  }
  VEXU_LOG_I(kTag, "Resolving list size: %d", size);
  // There is only ever one bond: a new pairing replaces the entry, it does
  // not add a second one for the same phone.
  if (!clear_resolving_list()) return false;
  rsi_bt_event_le_security_keys_t& k = security->irk;
  // The stack matches the phone's private addresses with remote_irk and makes the device's own
  // from local_irk.
  status = rsi_ble_resolvlist(kResolvingListAdd, k.Identity_addr_type, k.Identity_addr, k.remote_irk, k.local_irk);
  if (status != 0) {
    VEXU_LOG_W(kTag, "rsi_ble_resolvlist status: 0x%08lx", (unsigned long)(uint32_t)status);
    return false;
  }
  status = rsi_ble_set_addr_resolution_enable(kAddressResolutionOn, kPrivateAddressTimeoutS);
  if (status != 0) {
    VEXU_LOG_W(kTag, "line %d -> status: 0x%lx", kLineResolutionOn, (unsigned long)(uint32_t)status);
    return false;
  }
  // Names the entry by the same identity type and address as the add above, so it has to come
  // after it.
  status = rsi_ble_set_privacy_mode(k.Identity_addr_type, k.Identity_addr, kNetworkPrivacyMode);
  if (status != 0) {
    VEXU_LOG_W(kTag, "line %d -> status: 0x%lx", kLinePrivacyMode, (unsigned long)(uint32_t)status);
    return false;
  }
  return true;
}

bool ble_security_rpa_disable(void) {
  // Resolution goes off before the list is emptied; if the stack refuses, the entry stays.
  // ble_worker_forget_pairing deletes the bond only after this method returned true.
  int32_t status = rsi_ble_set_addr_resolution_enable(kAddressResolutionOff, kPrivateAddressTimeoutS);
  if (status != 0) {
    VEXU_LOG_W(kTag, "line %d -> status: 0x%lx", kLineResolutionOff, (unsigned long)(uint32_t)status);
    return false;
  }
  if (!clear_resolving_list()) return false;
  VEXU_LOG_I(kTag, "RPA disabled");
  return true;
}

// Writes address types, addresses and the encryption flags, but no key bytes.
void ble_security_log_keys(const BleSecurityData* security) {
  vexu_assert(security != nullptr);
  char a[24];
  char b[24];
  char text[160];
  address_text(a, sizeof a, security->irk.dev_addr);
  address_text(b, sizeof b, security->irk.Identity_addr);
  // The longest text here is 104 characters plus the terminator, within the 160 bytes.
  snprintf(text, sizeof text, "Dev addr type: %02X\r\nDev addr: %s\r\nIdentity addr type: %02X\r\nIdentity addr: %s",
           security->irk.dev_addr_type, a, security->irk.Identity_addr_type, b);
  VEXU_LOG_I(kTag, "Privacy:\r\n%s", text);
  // Buffer a can be used again because the first text has already been formatted and logged.
  address_text(a, sizeof a, security->ltk.dev_addr);
  snprintf(text, sizeof text, "Encryption: %02X, sc: %02X addr type: %02X\r\nDev addr: %s", security->ltk.enabled,
           security->ltk.sc_enable, security->ltk.dev_addr_type, a);
  VEXU_LOG_I(kTag, "Pairing:\r\n%s", text);
}

}  // extern "C"
