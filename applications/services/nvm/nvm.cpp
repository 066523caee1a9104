/*
 * Each operation checks its pointers, makes one NVM3 call on the default instance and reduces the
 * result to a bool or a lookup answer. The operations never take the mutex themselves: NVM3 calls
 * back into the two lock hooks below, which use the static instance directly. The start-up hook
 * therefore makes the mutex first, opens the store next and publishes the record last.
 */
#include "nvm/nvm.h"

#include "nvm3.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/record.h"

namespace {

constexpr const char* kTag = "Nvm";
// Record of the Wi-Fi service: exists once the network processor's start has
// been attempted.
constexpr const char* kRecordWifi = "wifi";

// The lock stays null until the start-up hook runs, so no NVM3 call may come before it.
Nvm nvm_instance = {nullptr};

bool ok(Ecode_t result) { return result == ECODE_NVM3_OK; }

}  // namespace

extern "C" {

// NVM3 serialises its own work through these two hooks.
void nvm3_lockBegin(void) { vexu_check(vexu_mutex_acquire(nvm_instance.lock, VexuWaitForever) == VexuStatusOk); }

void nvm3_lockEnd(void) { vexu_check(vexu_mutex_release(nvm_instance.lock) == VexuStatusOk); }

bool nvm_exists(Nvm* instance, uint32_t key, size_t* len) {
  vexu_check(instance);
  uint32_t type = 0;
  size_t scratch = 0;
  // NVM3 gets a valid size pointer even when the caller passes a null len.
  return ok(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, len != nullptr ? len : &scratch));
}

NvmLookup nvm_lookup(Nvm* instance, uint32_t key, size_t* len) {
  vexu_check(instance);
  uint32_t type = 0;
  size_t scratch = 0;
  const Ecode_t result = nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, len != nullptr ? len : &scratch);
  if (ok(result)) return NvmLookupFound;
  // Only the key-not-found code proves absence. A caller that writes defaults on Missing must not
  // do so on Failed, where an object may still exist.
  return result == ECODE_NVM3_ERR_KEY_NOT_FOUND ? NvmLookupMissing : NvmLookupFailed;
}

bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len) {
  vexu_check(instance);
  vexu_check(data);
  return ok(nvm3_readData(nvm3_defaultHandle, key, data, len));
}

bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len) {
  vexu_check(instance);
  vexu_check(data);
  return ok(nvm3_readPartialData(nvm3_defaultHandle, key, data, offset, len));
}

bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len) {
  vexu_check(instance);
  vexu_check(data);
  return ok(nvm3_writeData(nvm3_defaultHandle, key, data, len));
}

bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value) {
  vexu_check(instance);
  vexu_check(value);
  return ok(nvm3_readCounter(nvm3_defaultHandle, key, value));
}

bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value) {
  vexu_check(instance);
  return ok(nvm3_writeCounter(nvm3_defaultHandle, key, value));
}

bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value) {
  vexu_check(instance);
  // A null value is passed on unchecked, unlike in nvm_read_counter, because the new count is
  // optional.
  return ok(nvm3_incrementCounter(nvm3_defaultHandle, key, value));
}

bool nvm_delete(Nvm* instance, uint32_t key) {
  vexu_check(instance);
  return ok(nvm3_deleteObject(nvm3_defaultHandle, key));
}

bool nvm_erase_all(Nvm* instance) {
  vexu_check(instance);
  return ok(nvm3_eraseAll(nvm3_defaultHandle));
}

void nvm_on_system_start(void) {
  // The store shares the network processor's start-up; the record stays open.
  vexu_record_open(kRecordWifi);
  // A second run would replace a mutex that may be held.
  vexu_check(nvm_instance.lock == nullptr);
  // Must come before the store is opened, since opening it already goes through the lock hooks.
  nvm_instance.lock = vexu_mutex_alloc(VexuMutexTypeNormal);
  vexu_check(nvm3_initDefault() == ECODE_NVM3_OK);
  // Comes last, so that whoever waits for the record finds an open store.
  vexu_record_create(RECORD_NVM, &nvm_instance);
  VEXU_LOG_I(kTag, "Init OK");
}

}  // extern "C"
