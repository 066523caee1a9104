// NVM service: persistent small objects under 32-bit keys on the default
// NVM3 instance, shared by every user of the device.
//
// One static instance, published as record "nvm" once the store is open
// (after the network processor's start has been attempted: the hook waits for
// record "wifi"). Every operation makes one NVM3 call on the caller's thread
// and returns true exactly when that call succeeded; nothing is logged. All
// NVM3 work is serialised by the instance's mutex through NVM3's lock hooks,
// held only inside one call: a read followed by a write is not atomic.
// A NULL instance or a NULL data/value pointer crashes ("vexu_check failed").
// Not for interrupts.
//
//   Nvm* nvm = (Nvm*)vexu_record_open(RECORD_NVM);
//   nvm_write(nvm, NvmKeyBlePairingData, &bond, sizeof bond);
//   vexu_record_close(RECORD_NVM);
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vexu/core/base.h"
#include "vexu/core/mutex.h"

VEXU_EXTERN_C_BEGIN

#define RECORD_NVM "nvm"

// The key space, shared by all users. The service passes keys to NVM3 as they
// are; the store itself takes keys up to 0xFFFFF.
typedef enum {
  NvmKeyRangeMin = 0,
  NvmKeyRangeUser1Min = 0x10000,
  NvmKeyBlePairingData = 0x10001,  // the BLE bonding record
  NvmKeyNvmTestData = 0x10000,     // nvm_test's own objects: written and removed by its "test"
  NvmKeyNvmTestCounter = 0x10002,
  NvmKeyRangeUser1Max = 0x87000,  // the Matter objects lie from here to NvmKeyRangeUser2Min
  NvmKeyRangeUser2Min = 0x88000,
  NvmKeyRangeMax = 0x1000000,
} NvmKey;

typedef struct {
  VexuMutex* lock;
} Nvm;

// Whether `key` holds an object; its size in bytes goes to *len when len is
// not NULL (left alone when the key is absent).
bool nvm_exists(Nvm* instance, uint32_t key, size_t* len);

// The same question for callers that must tell a missing object from a
// store that could not answer (nvm_exists is false for both).
typedef enum {
  NvmLookupFound = 0,
  NvmLookupMissing = 1,  // the store has no object under the key
  NvmLookupFailed = 2,   // any other NVM3 error: nothing is known
} NvmLookup;
NvmLookup nvm_lookup(Nvm* instance, uint32_t key, size_t* len);
bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len);
bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len);
// Creates or replaces the data object.
bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len);
bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value);
// Creates or replaces the counter object.
bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value);
// *value (when not NULL) receives the new count.
bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value);
bool nvm_delete(Nvm* instance, uint32_t key);
// Removes every object of the store, every user's.
bool nvm_erase_all(Nvm* instance);

// Start-up hook: waits for record "wifi", opens the store, creates record
// "nvm". A store that cannot be opened stops the system.
void nvm_on_system_start(void);

VEXU_EXTERN_C_END
