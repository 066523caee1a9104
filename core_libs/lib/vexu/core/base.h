// Types and small definitions shared by every module of the core runtime.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Results of the runtime's operations. The values equal those of the CMSIS-RTOS2
// API that the vendor SDKs use, so the glue passes them through unchanged.
typedef enum {
  VexuStatusOk = 0,
  VexuStatusError = -1,
  VexuStatusErrorTimeout = -2,
  VexuStatusErrorResource = -3,
  VexuStatusErrorParameter = -4,
  VexuStatusErrorNoMemory = -5,
  VexuStatusErrorISR = -6,
} VexuStatus;

// A time-out in kernel ticks (1 tick = 1 ms).
typedef uint32_t VexuWait;
// Waits without time limit.
constexpr VexuWait VexuWaitForever = 0xFFFFFFFFu;

// Levels of the log, in increasing verbosity. Default is stored as Info.
typedef enum : uint8_t {
  VexuLogLevelDefault = 0,
  VexuLogLevelNone = 1,
  VexuLogLevelError = 2,
  VexuLogLevelWarn = 3,
  VexuLogLevelInfo = 4,
  VexuLogLevelDebug = 5,
  VexuLogLevelTrace = 6,
} VexuLogLevel;

// A thread's identity: the kernel task handle. For a VexuThread it equals the
// record's address.
typedef void* VexuThreadId;

// Code that must execute from RAM on the chip (it runs while the flash clock
// is changed, or is time-critical). No effect on the simulated board.
#if defined(__arm__)
#define VEXU_RAMFUNC __attribute__((section(".ramfunc"), noinline, long_call))
#else
#define VEXU_RAMFUNC
#endif

#ifdef __cplusplus
#define VEXU_EXTERN_C_BEGIN extern "C" {
#define VEXU_EXTERN_C_END }
#else
#define VEXU_EXTERN_C_BEGIN
#define VEXU_EXTERN_C_END
#endif
