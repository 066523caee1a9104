// Standard I/O redirected to the calling thread's streams.
#include "print/print.h"

#include <string.h>

#include "vexu/core/check.h"
#include "vexu/core/thread_stdio.h"

// Formatted text passes through the small printf, which emits it byte by byte through _putchar,
// while puts and putchar write straight to the thread's stdout. Both paths end in
// vexu_thread_stdout_write, so mixed calls from one thread share one stream. Input calls lead to
// __wrap_fgetc, and the two assertion hooks end in vexu_crash.
void _putchar(char character) { vexu_thread_stdout_write(&character, 1); }

int __wrap_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vprintf_(format, args);
  va_end(args);
  return length;
}

int __wrap_vsnprintf(char* str, size_t size, const char* format, va_list args) {
  return vsnprintf_(str, size, format, args);
}

int __wrap_snprintf(char* str, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = __wrap_vsnprintf(str, size, format, args);
  va_end(args);
  return length;
}

int __wrap_puts(const char* str) {
  // str must not be null, because strlen reads it before anything is written.
  size_t written = vexu_thread_stdout_write(str, strlen(str));
  written += vexu_thread_stdout_write("\n", 1);
  return static_cast<int>(written);
}

int __wrap_putchar(int ch) {
  char byte = static_cast<char>(ch);
  return static_cast<int>(vexu_thread_stdout_write(&byte, 1));
}

int __wrap_putc(int ch, FILE* stream) {
  (void)stream;
  return __wrap_putchar(ch);
}

int __wrap_fflush(FILE* stream) {
  if (stream != nullptr && stream == stdout) {
    vexu_thread_stdout_flush();
  }
  return 0;
}

int __wrap_fgetc(FILE* stream) {
  if (stream == nullptr || stream != stdin) {
    return EOF;
  }
  char byte = 0;
  if (vexu_thread_stdin_read(&byte, 1, VexuWaitForever) == 0) {
    return EOF;
  }
  // Going through unsigned char keeps a received 0xFF at 255; a signed char would turn it into -1,
  // which callers would take for EOF.
  return static_cast<unsigned char>(byte);
}

int __wrap_getc(FILE* stream) { return __wrap_fgetc(stream); }

int __wrap_getchar(void) { return __wrap_fgetc(stdin); }

void __wrap___assert_func(const char* file, int line, const char* func, const char* e) {
  (void)file;
  (void)line;
  (void)func;
  // Only the expression reaches the crash report; file, line and function are dropped.
  vexu_crash(e);
}

void __wrap___assert_fail(const char* e, const char* file, unsigned int line, const char* func) {
  (void)file;
  (void)line;
  (void)func;
  vexu_crash(e);
}
