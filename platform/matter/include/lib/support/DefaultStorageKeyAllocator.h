// Storage key names: formatted, at most 32 characters.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace chip {

// Holds a storage key by value in a fixed, zero-filled buffer, so a key can be returned and copied
// without allocation. An empty string stands for no usable key, which IsInitialized() tests.
class StorageKeyName {
 public:
  static constexpr size_t kKeyLengthMax = 32;

  static StorageKeyName Formatted(const char* format, ...) __attribute__((format(printf, 1, 2))) {
    StorageKeyName name;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(name.mKeyNameBuffer, sizeof name.mKeyNameBuffer, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length: 32 fits with its terminator, while 33 clears the
    // key, so two long names cannot collide after truncation.
    if (n < 0 || static_cast<size_t>(n) > kKeyLengthMax) name.mKeyNameBuffer[0] = 0;  // not a usable key
    return name;
  }
  static StorageKeyName FromConst(const char* key) {
    StorageKeyName name;
    // Copies at most 32 characters; the zeroed 33rd byte remains the terminator.
    strncpy(name.mKeyNameBuffer, key, kKeyLengthMax);
    return name;
  }
  const char* KeyName() const { return mKeyNameBuffer; }
  bool IsInitialized() const { return mKeyNameBuffer[0] != 0; }

 private:
  char mKeyNameBuffer[kKeyLengthMax + 1] = {};
};

}  // namespace chip
