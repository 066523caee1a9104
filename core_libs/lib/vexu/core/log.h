// The process-wide log: levelled, coloured lines with a tick time stamp and a
// tag, written to every registered handler.
//
// A line reaches each handler in three writes: the prefix
// "<tick> <colour>[<L>][<tag>] \x1b[0m", the message, then "\r\n". Handlers run
// in the writer's context (a thread, an interrupt, or the crash routine with
// interrupts disabled): they must not log and must not wait for interrupts.
#pragma once

#include <stdarg.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef void (*VexuLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are equal when both members are equal.
typedef struct {
  VexuLogHandlerCallback callback;
  void* context;
} VexuLogHandler;

typedef struct {
  const char* str;
  VexuLogLevel level;
} VexuLogLevelDescription;

// "default", "none", "error", "warn", "info", "debug", "trace" with their levels.
constexpr int VEXU_LOG_LEVEL_DESCRIPTIONS_COUNT = 7;
extern const VexuLogLevelDescription VEXU_LOG_LEVEL_DESCRIPTIONS[VEXU_LOG_LEVEL_DESCRIPTIONS_COUNT];

// Level Info, a new recursive mutex, no handlers. Called once by vexu_init.
void vexu_log_init(void);

// Registers a handler (newest first). False when an equal one is registered.
// Crashes on a NULL callback.
bool vexu_log_add_handler(VexuLogHandler handler);
// False when no equal handler was registered.
bool vexu_log_remove_handler(VexuLogHandler handler);

// Raw output to every handler, newest first. From an interrupt or with
// interrupts masked the bytes are written only when no thread holds the log
// lock, and dropped otherwise (until the crash routine takes the log over).
// Nothing is written before vexu_log_init, and an empty write reaches no
// handler.
void vexu_log_tx(const uint8_t* data, size_t size);
// For the crash routine only, with interrupts masked for good: raw writes from
// now on go to the handlers even while a thread holds the log lock (that thread
// never runs again; an interrupted line stays cut short).
void vexu_log_take_over_for_crash(void);
// vexu_log_tx of a text without its terminator; crashes on NULL.
void vexu_log_puts(const char* data);
// Unsigned decimal.
void vexu_log_putu32(uint32_t data);
// Lowercase hexadecimal without prefix and without leading zeros (0 is "0").
void vexu_log_puthex32(uint32_t data);

// One log line. Lines above the global level are skipped; lines from an
// interrupt are always dropped.
void vexu_log_print_format(VexuLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vexu_log_vprint_format(VexuLogLevel level, const char* tag, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Crashes above Trace; Default is stored as Info.
void vexu_log_set_level(VexuLogLevel level);
VexuLogLevel vexu_log_get_level(void);

bool vexu_log_level_to_string(VexuLogLevel level, const char** str);
// Exact, case-sensitive match against the level names.
bool vexu_log_level_from_string(const char* str, VexuLogLevel* level);

VEXU_EXTERN_C_END

#define VEXU_LOG_E(tag, format, ...) vexu_log_print_format(VexuLogLevelError, (tag), (format), ##__VA_ARGS__)
#define VEXU_LOG_W(tag, format, ...) vexu_log_print_format(VexuLogLevelWarn, (tag), (format), ##__VA_ARGS__)
#define VEXU_LOG_I(tag, format, ...) vexu_log_print_format(VexuLogLevelInfo, (tag), (format), ##__VA_ARGS__)
#define VEXU_LOG_D(tag, format, ...) vexu_log_print_format(VexuLogLevelDebug, (tag), (format), ##__VA_ARGS__)
#define VEXU_LOG_T(tag, format, ...) vexu_log_print_format(VexuLogLevelTrace, (tag), (format), ##__VA_ARGS__)
