// Standard I/O redirection.
//
// The firmware is linked with the C library's console functions wrapped
// (--wrap=printf,vsnprintf,snprintf,puts,putchar,putc,fflush,fgetc,getchar,getc
// and the assertion hooks), so that everything that prints or reads a
// character uses the calling thread's standard streams: for a shell command
// the shell's pipe, for other threads the log handlers. Output is
// line-buffered per thread. The stream functions are for VexuThreads only and
// crash ("vexu_check failed") for any other caller.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// The small printf's character output hook: one byte to the thread's stdout.
void _putchar(char character);

// The small printf: formatting of the host C library, emitted through
// _putchar (vprintf_) or into a buffer (vsnprintf_).
int vprintf_(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int printf_(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vsnprintf_(char* str, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
int snprintf_(char* str, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

int __wrap_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int __wrap_vsnprintf(char* str, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
int __wrap_snprintf(char* str, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The text, then "\n", as two writes; returns length + 1.
int __wrap_puts(const char* str);
int __wrap_putchar(int ch);
int __wrap_putc(int ch, FILE* stream);
// Flushes the thread's stdout for the C library's stdout; other streams are
// left alone. Returns 0.
int __wrap_fflush(FILE* stream);
// For the C library's stdin: one byte from the thread's stdin (waiting without
// limit), or EOF when nothing was delivered. Other streams: EOF.
int __wrap_fgetc(FILE* stream);
int __wrap_getc(FILE* stream);
int __wrap_getchar(void);

// A failed assertion of the C library crashes with the failed expression's
// text as the message. newlib's hook, and glibc's on the simulated board.
void __wrap___assert_func(const char* file, int line, const char* func, const char* e) __attribute__((noreturn));
void __wrap___assert_fail(const char* e, const char* file, unsigned int line, const char* func)
    __attribute__((noreturn));

VEXU_EXTERN_C_END
