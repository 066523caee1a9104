/*
 * Keeps Matter settings as numbered objects in the NVM service, reached through one shared handle
 * that Init opens, so Init has to run before any call that touches the store. Typed, string and
 * binary reads go through FindConfigValue first, which checks the key and learns the stored size,
 * and then fetch the bytes; the matching writes check the key and pass the bytes straight on.
 * Counters skip both steps and use the service's own counter calls. A store failure is reported as
 * CHIP_ERROR_INTERNAL, apart from a missing object.
 */
#include "SilabsConfig.h"

#include <string.h>

#include "lib/support/CodeUtils.h"
#include "vexu/core/record.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

Nvm* SilabsConfig::mNvmInstance = nullptr;

CHIP_ERROR SilabsConfig::Init() {
  mNvmInstance = static_cast<Nvm*>(vexu_record_open(RECORD_NVM));
  return CHIP_NO_ERROR;
}

bool SilabsConfig::ValidConfigKey(Key key) {
  return (key >= kMinConfigKey_MatterFactory && key <= kMaxConfigKey_MatterKvs) || key < 0x10000;
}

template <typename T>
CHIP_ERROR SilabsConfig::ReadTyped(Key key, T& val) {
  size_t len = 0;
  ReturnErrorOnFailure(FindConfigValue(key, &len));
  // The stored size must match the type exactly: an object written as uint16_t has 2 bytes, so
  // reading it as uint32_t, 4 bytes, fails here.
  if (len != sizeof(T)) return CHIP_ERROR_INVALID_ARGUMENT;
  // Read into a temporary: a failed read leaves the caller's value alone.
  T value{};
  if (!nvm_read(mNvmInstance, key, &value, sizeof value)) return CHIP_ERROR_INTERNAL;
  val = value;
  return CHIP_NO_ERROR;
}

template <typename T>
CHIP_ERROR SilabsConfig::WriteTyped(Key key, T val) {
  if (!ValidConfigKey(key)) return CHIP_ERROR_INVALID_ARGUMENT;
  return nvm_write(mNvmInstance, key, &val, sizeof val) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, bool& val) { return ReadTyped(key, val); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint16_t& val) { return ReadTyped(key, val); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint32_t& val) { return ReadTyped(key, val); }
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint64_t& val) { return ReadTyped(key, val); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, bool val) { return WriteTyped(key, val); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint16_t val) { return WriteTyped(key, val); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint32_t val) { return WriteTyped(key, val); }
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint64_t val) { return WriteTyped(key, val); }

CHIP_ERROR SilabsConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
  outLen = 0;
  size_t len = 0;
  ReturnErrorOnFailure(FindConfigValue(key, &len));
  if (len == 0) return CHIP_ERROR_INVALID_STRING_LENGTH;
  if (buf != nullptr) {
    if (len >= bufSize) return CHIP_ERROR_BUFFER_TOO_SMALL;  // room for the terminator
    if (!nvm_read(mNvmInstance, key, buf, len)) return CHIP_ERROR_INTERNAL;
    // The empty string is stored as one zero byte.
    outLen = (len == 1 && buf[0] == 0) ? 0 : len;
    buf[outLen] = 0;
    return CHIP_NO_ERROR;
  }
  // One byte may be the empty string's marker or a real one-character string, so it has to be read
  // even when only the length is wanted.
  if (len == 1) {
    uint8_t first = 0;
    if (!nvm_read(mNvmInstance, key, &first, 1)) return CHIP_ERROR_INTERNAL;
    outLen = first == 0 ? 0 : 1;
    return CHIP_NO_ERROR;
  }
  outLen = len;
  return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen, size_t offset) {
  outLen = 0;
  size_t len = 0;
  ReturnErrorOnFailure(FindConfigValue(key, &len));
  if (buf == nullptr) return CHIP_NO_ERROR;
  // An offset past the object's end is a failed read, never a huge length.
  if (offset > len) return CHIP_ERROR_INTERNAL;
  const size_t remaining = len - offset;
  if (remaining <= bufSize) {
    if (!nvm_read_partial(mNvmInstance, key, buf, offset, remaining)) return CHIP_ERROR_INTERNAL;
    outLen = remaining;
    return CHIP_NO_ERROR;
  }
  // Fills the buffer and signals the rest by the error code: with 10 stored bytes, offset 4 and
  // bufSize 4, bytes 4 to 7 are copied, outLen is 4 and the caller can go on from offset 8.
  if (!nvm_read_partial(mNvmInstance, key, buf, offset, bufSize)) return CHIP_ERROR_INTERNAL;
  outLen = bufSize;
  return CHIP_ERROR_BUFFER_TOO_SMALL;
}

CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
  if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  if (str == nullptr) return CHIP_NO_ERROR;
  // Zero means "measure it", so str must then be terminated; an empty string still measures 0 and
  // gets the one-byte marker that ReadConfigValueStr turns back into length 0.
  if (strLen == 0) strLen = strlen(str);
  static const char kEmpty = 0;
  const bool ok = strLen == 0 ? nvm_write(mNvmInstance, key, &kEmpty, 1) : nvm_write(mNvmInstance, key, str, strLen);
  return ok ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
  if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  if (data == nullptr && dataLen != 0) return CHIP_ERROR_INVALID_ARGUMENT;
  static const uint8_t kNothing = 0;
  // Null data gets this far only with length 0; kNothing then supplies a non-null pointer for the
  // call.
  return nvm_write(mNvmInstance, key, data ? data : &kNothing, dataLen) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val) {
  const Key key = SilabsConfigKey(kMatterCounter_KeyBase, counterIdx);
  uint32_t value = 0;
  if (!nvm_read_counter(mNvmInstance, key, &value)) return CHIP_ERROR_INTERNAL;
  val = value;
  return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::WriteConfigValueCounter(uint8_t counterIdx, uint32_t val) {
  const Key key = SilabsConfigKey(kMatterCounter_KeyBase, counterIdx);
  return nvm_write_counter(mNvmInstance, key, val) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::FindConfigValue(Key key, size_t* dataLen) {
  if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
  switch (nvm_lookup(mNvmInstance, key, dataLen)) {
    case NvmLookupFound: return CHIP_NO_ERROR;
    case NvmLookupMissing: return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    default: return CHIP_ERROR_INTERNAL;
  }
}

CHIP_ERROR SilabsConfig::ClearConfigValue(Key key) {
  // Checked before the lookup because FindConfigValue gives an invalid key the same code as a
  // missing object, which would count as success below.
  if (!ValidConfigKey(key)) return CHIP_ERROR_INVALID_ARGUMENT;
  const CHIP_ERROR err = FindConfigValue(key);
  // Only an object the store says is missing needs no delete.
  if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) return CHIP_NO_ERROR;
  ReturnErrorOnFailure(err);
  return nvm_delete(mNvmInstance, key) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

bool SilabsConfig::ConfigValueExists(Key key) { return FindConfigValue(key) == CHIP_NO_ERROR; }

bool SilabsConfig::ConfigValueExists(Key key, size_t& dataLen) {
  return FindConfigValue(key, &dataLen) == CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::FactoryResetConfig() {
  // Ids without a named constant are walked too, and missing objects pass as cleared. The first
  // failure ends the walk, so the keys after it keep their values until the reset is run again.
  for (Key key = kMinConfigKey_MatterConfig; key <= kMaxConfigKey_MatterConfig; ++key) {
    const CHIP_ERROR err = ClearConfigValue(key);
    if (err != CHIP_NO_ERROR) return err;
  }
  return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
