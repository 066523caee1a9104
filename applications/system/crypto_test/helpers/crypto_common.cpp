// Print routines of the crypto self-test.
#include <stdio.h>

#include "helpers/crypto_helpers.h"

extern "C" {

// Formats what the self-tests report on standard output. The verdict and wrap routines hand back
// the flag they were given, so a caller can print and branch in one expression.
void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, uint16_t length) {
  printf("%s", tag);
  for (uint16_t i = 0; i < length; ++i) printf("%02X", buffer[i]);
  printf("\r\n");
}

void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, uint16_t length) {
  printf("%s", tag);
  for (uint16_t i = 0; i < length; ++i) {
    if (buffer[i] == 0) {
      printf("[00]");
    } else {
      printf("%c", buffer[i]);
    }
  }
  printf("\r\n");
}

bool crypto_common_print_verdict(const char* tag, bool ok) {
  if (ok) {
    printf("\033[32m%s mode success\033[0m\r\n", tag);
  } else {
    printf("\033[31m%s mode failed\033[0m\r\n", tag);
  }
  return ok;
}

bool crypto_common_wrap_result(bool ok) {
  if (!ok) printf("\033[31mFailed to wrap key\033[0m\r\n");
  return ok;
}

void crypto_common_print_status(int32_t status, const char* success, const char* failure_format) {
  if (status == 0) {
    printf("%s", success);
  } else {
    // The format comes from the caller and must take one unsigned long. Going through uint32_t
    // keeps a negative status at eight digits: -132 prints as FFFFFF7C.
    printf(failure_format, (unsigned long)(uint32_t)status);
  }
}

}  // extern "C"
