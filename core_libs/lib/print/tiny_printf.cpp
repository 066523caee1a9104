// The small printf on the simulated board: the host C library's formatting
// behind the names the firmware uses, emitting its output through _putchar.
// On the chip the small printf library itself provides these names.
#if !defined(__arm__)
#include <stdio.h>

#include "print/print.h"
#include "vexu/core/memmgr.h"

// The C library's formatter under a name the link does not wrap: the firmware
// wraps vsnprintf itself, which would otherwise lead straight back here.
extern "C" int __vsnprintf(char* str, size_t size, const char* format, va_list args);

namespace {

// Texts up to this size are formatted on the stack.
constexpr size_t kStackBufferSize = 128;

}  // namespace

int vsnprintf_(char* str, size_t size, const char* format, va_list args) {
  return __vsnprintf(str, size, format, args);
}

int snprintf_(char* str, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf_(str, size, format, args);
  va_end(args);
  return length;
}

int vprintf_(const char* format, va_list args) {
  char local[kStackBufferSize];
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf_(local, sizeof(local), format, measure);
  va_end(measure);
  if (length <= 0) {
    return length;
  }
  char* text = local;
  if (static_cast<size_t>(length) >= sizeof(local)) {
    text = static_cast<char*>(pvPortMalloc(static_cast<size_t>(length) + 1));
    vsnprintf_(text, static_cast<size_t>(length) + 1, format, args);
  }
  for (int i = 0; i < length; ++i) {
    _putchar(text[i]);
  }
  if (text != local) {
    vPortFree(text);
  }
  return length;
}

int printf_(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vprintf_(format, args);
  va_end(args);
  return length;
}

#endif  // !defined(__arm__)
