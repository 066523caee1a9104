// The stack's error value: a 32-bit code, 0 for success. Codes are grouped:
// the core range (0x0000-0x00FF), device-layer codes (0x0200-) and the
// operating system's statuses (0x01xxxxxx).
#pragma once

#include <stdint.h>

namespace chip {

class ChipError {
 public:
  using StorageType = uint32_t;
  constexpr ChipError() : mValue(0) {}
  constexpr explicit ChipError(StorageType value) : mValue(value) {}
  constexpr bool operator==(const ChipError& other) const { return mValue == other.mValue; }
  constexpr bool operator!=(const ChipError& other) const { return mValue != other.mValue; }
  constexpr StorageType AsInteger() const { return mValue; }
  // For "%lx".
  constexpr unsigned long Format() const { return mValue; }
  constexpr bool IsSuccess() const { return mValue == 0; }

  // An operating-system status (a negative core status) in the stack's range.
  static constexpr ChipError FromOsStatus(int32_t status) {
    return ChipError(0x01000000u | (static_cast<uint32_t>(status) & 0x00FFFFFFu));
  }

 private:
  StorageType mValue;
};

// Text for a log line: "CHIP Error 0x000000AC" style, or a name for the common ones.
const char* ErrorStr(ChipError error);

}  // namespace chip

using CHIP_ERROR = chip::ChipError;

#define CHIP_CORE_ERROR(n) chip::ChipError(static_cast<uint32_t>(n))

#define CHIP_NO_ERROR CHIP_CORE_ERROR(0x00)
#define CHIP_ERROR_INCORRECT_STATE CHIP_CORE_ERROR(0x03)
#define CHIP_ERROR_NO_MEMORY CHIP_CORE_ERROR(0x0B)
#define CHIP_ERROR_INTEGRITY_CHECK_FAILED CHIP_CORE_ERROR(0x13)
#define CHIP_ERROR_INVALID_SIGNATURE CHIP_CORE_ERROR(0x14)
#define CHIP_ERROR_BUFFER_TOO_SMALL CHIP_CORE_ERROR(0x19)
#define CHIP_ERROR_DUPLICATE_KEY_ID CHIP_CORE_ERROR(0x1A)
#define CHIP_ERROR_UNINITIALIZED CHIP_CORE_ERROR(0x1C)
#define CHIP_ERROR_INVALID_STRING_LENGTH CHIP_CORE_ERROR(0x1E)
#define CHIP_END_OF_TLV CHIP_CORE_ERROR(0x21)
#define CHIP_ERROR_TLV_UNDERRUN CHIP_CORE_ERROR(0x22)
#define CHIP_ERROR_INVALID_TLV_ELEMENT CHIP_CORE_ERROR(0x23)
#define CHIP_ERROR_INVALID_TLV_TAG CHIP_CORE_ERROR(0x24)
#define CHIP_ERROR_WRONG_TLV_TYPE CHIP_CORE_ERROR(0x26)
#define CHIP_ERROR_TLV_CONTAINER_OPEN CHIP_CORE_ERROR(0x27)
#define CHIP_ERROR_UNEXPECTED_TLV_ELEMENT CHIP_CORE_ERROR(0x28)
#define CHIP_ERROR_NOT_IMPLEMENTED CHIP_CORE_ERROR(0x2D)
#define CHIP_ERROR_INVALID_ARGUMENT CHIP_CORE_ERROR(0x2F)
#define CHIP_ERROR_TIMEOUT CHIP_CORE_ERROR(0x32)
#define CHIP_ERROR_CERT_NOT_FOUND CHIP_CORE_ERROR(0x53)
#define CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE CHIP_CORE_ERROR(0x6C)
#define CHIP_ERROR_UNSUPPORTED_UPTIME CHIP_CORE_ERROR(0x86)
#define CHIP_ERROR_INVALID_INTEGER_VALUE CHIP_CORE_ERROR(0x8F)
#define CHIP_ERROR_PERSISTED_STORAGE_FAILED CHIP_CORE_ERROR(0x9F)
#define CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND CHIP_CORE_ERROR(0xA0)
#define CHIP_ERROR_INTERNAL CHIP_CORE_ERROR(0xAC)
#define CHIP_ERROR_WRITE_FAILED CHIP_CORE_ERROR(0xAF)
#define CHIP_ERROR_REAL_TIME_NOT_SYNCED CHIP_CORE_ERROR(0xBF)
#define CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND CHIP_CORE_ERROR(0x201)
