/*
 * Turns error codes into log text and ends the process on fatal errors. The text sits in one
 * static buffer, so a result holds only until the next call and must be copied to be kept.
 */
#include "lib/core/CHIPError.h"

#include <stdio.h>
#include <stdlib.h>

#include "lib/support/CodeUtils.h"

namespace chip {

const char* ErrorStr(ChipError error) {
  struct Name {
    uint32_t code;
    const char* text;
  };
  // The longest entry makes 58 characters with its "Error 0x000000A0: " prefix, which fits the
  // 64-byte buffer; snprintf would cut longer ones.
  static constexpr Name kNames[] = {
      {0x00, "No error"},
      {0x03, "Incorrect state"},
      {0x0B, "No memory"},
      {0x19, "Buffer too small"},
      {0x2D, "Not implemented"},
      {0x2F, "Invalid argument"},
      {0x32, "Timeout"},
      {0x6C, "Unsupported feature"},
      {0x9F, "Persisted storage failed"},
      {0xA0, "Value not found in the persisted storage"},
      {0xAC, "Internal error"},
      {0x201, "Configuration value not found"},
  };
  // One caller at a time: the stack's thread formats its own log lines.
  static char text[64];
  for (const Name& n : kNames) {
    if (n.code == error.AsInteger()) {
      snprintf(text, sizeof text, "Error 0x%08lX: %s", static_cast<unsigned long>(n.code), n.text);
      return text;
    }
  }
  snprintf(text, sizeof text, "Error 0x%08lX", error.Format());
  return text;
}

void chipDie() { abort(); }

}  // namespace chip
