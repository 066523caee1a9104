// Crash and check: the single stop of the whole system.
//
// A broken contract (NULL handle, wrong context, out-of-range value, exhausted
// memory) is never returned as an error: it stops the device with a crash
// report on the log output, and the processor is parked until reset.
//
//   vexu_check(cond)   crashes with "vexu_check failed" when cond is false
//   vexu_assert(cond)  crashes with "vexu_assert failed" when cond is false
//   vexu_crash(text)   crashes with text (NULL gives "Fatal Error")
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Small message codes that select a built-in text; any other value is a
// pointer to the caller's NUL-terminated message.
#define VEXU_CRASH_CODE_FATAL ((const char*)0)   // "Fatal Error"
#define VEXU_CRASH_CODE_ASSERT ((const char*)1)  // "vexu_assert failed"
#define VEXU_CRASH_CODE_CHECK ((const char*)2)   // "vexu_check failed"

// The message of the crash in progress, and r0-r11 then lr as they were when
// the crash routine was entered.
extern const char* __vexu_check_message;
extern uint32_t __vexu_check_registers[13];

#if defined(__arm__)
// Entered by branch-with-link with the message in r12, so that the caller's
// r0-r11 are saved untouched. Never returns.
void __vexu_crash_implementation(void) __attribute__((noreturn));
#else
// On the simulated board there are no caller registers to keep; the register
// lines of the report come from the simulated core. Never returns.
void __vexu_crash_implementation(const char* message) __attribute__((noreturn, noinline));
#endif

// Called once during the report; a program may define its own to add lines.
// The default writes "No additional crash handler defined.\r\n".
void vexu_crash_handler(void);

VEXU_EXTERN_C_END

#if defined(__arm__)
#define __vexu_crash(message)                                                                    \
  do {                                                                                           \
    register const char* __vexu_crash_r12 __asm__("r12") = (message);                            \
    __asm__ volatile("bl __vexu_crash_implementation" ::"r"(__vexu_crash_r12) : "lr", "memory"); \
    __builtin_unreachable();                                                                     \
  } while (0)
#else
#define __vexu_crash(message) __vexu_crash_implementation(message)
#endif

#define vexu_crash(message) __vexu_crash((const char*)(message))

#define vexu_check(condition)                \
  do {                                       \
    if (__builtin_expect(!(condition), 0)) { \
      __vexu_crash(VEXU_CRASH_CODE_CHECK);   \
    }                                        \
  } while (0)

#define vexu_assert(condition)               \
  do {                                       \
    if (__builtin_expect(!(condition), 0)) { \
      __vexu_crash(VEXU_CRASH_CODE_ASSERT);  \
    }                                        \
  } while (0)
