// NVM3: the object store in the application core's flash, default instance.
//
// Objects live under 20-bit keys (0 to 0xFFFFF) and are either data objects
// (byte strings of 0 to NVM3_MAX_OBJECT_SIZE bytes) or 32-bit counters. The
// default instance holds NVM3_DEFAULT_SIZE bytes; every object costs a header
// of NVM3_OBJECT_HEADER_SIZE bytes plus its data rounded up to 4 bytes.
//
// Rules of this store:
// - a write (data or counter) creates the object or replaces whatever the key
//   held, of either kind;
// - data calls on a counter and counter calls on a data object fail with
//   ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA / ..._NOT_A_COUNTER and change nothing;
// - nvm3_readData reads the first `len` bytes of the object: a shorter read
//   is allowed, a longer one fails with ECODE_NVM3_ERR_READ_DATA_SIZE;
//   nvm3_readPartialData needs offset + len within the object;
// - nvm3_incrementCounter and nvm3_deleteObject of an absent key fail with
//   ECODE_NVM3_ERR_KEY_NOT_FOUND; a counter wraps from 0xFFFFFFFF to 0;
// - every call but nvm3_initDefault fails with ECODE_NVM3_ERR_NOT_OPENED
//   until the store is open; a second nvm3_initDefault changes nothing;
// - a call that fails leaves the store as it was; a call that succeeded is
//   in flash when it returns.
//
// Each call runs between nvm3_lockBegin() and nvm3_lockEnd(), once each and
// never nested. The store's defaults do nothing; the application supplies its
// own to serialise callers on several threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;
typedef struct nvm3_Handle nvm3_Handle_t;

#define ECODE_NVM3_OK 0u
#define ECODE_NVM3_ERR_NOT_OPENED 0x000E0001u
#define ECODE_NVM3_ERR_PARAMETER 0x000E0002u
#define ECODE_NVM3_ERR_KEY_INVALID 0x000E0003u
#define ECODE_NVM3_ERR_KEY_NOT_FOUND 0x000E0004u
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA 0x000E0005u
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER 0x000E0006u
#define ECODE_NVM3_ERR_READ_DATA_SIZE 0x000E0007u
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE 0x000E0008u
#define ECODE_NVM3_ERR_STORAGE_FULL 0x000E0009u
#define ECODE_NVM3_ERR_WRITE_FAILED 0x000E000Au

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

#define NVM3_KEY_MAX 0xFFFFFu
#define NVM3_MAX_OBJECT_SIZE 4092u
#define NVM3_DEFAULT_SIZE (40u * 1024u)
#define NVM3_OBJECT_HEADER_SIZE 8u

// The default instance.
extern nvm3_Handle_t* const nvm3_defaultHandle;

Ecode_t nvm3_initDefault(void);
// `type` receives NVM3_OBJECTTYPE_*, `len` the object's size in bytes (4 for a
// counter); both are left alone when the key is absent.
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
Ecode_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t len);
Ecode_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t offset, size_t len);
Ecode_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* value, size_t len);
Ecode_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value);
Ecode_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value);
// `new_value` (may be NULL) receives the incremented count.
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* new_value);
Ecode_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key);
// Removes every object of the instance.
Ecode_t nvm3_eraseAll(nvm3_Handle_t* handle);

// Serialisation hooks around every call; weak empty defaults.
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

#ifdef __cplusplus
}
#endif
