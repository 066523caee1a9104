// Hooks that the vendor SDKs and the standard library call back into. Both
// stop the system: an SDK assertion is a broken contract, and no output may
// go through the standard library's file layer (text goes through the thread
// output redirection and the log instead).
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// The SDK's assertion hook (NVM3, memory pools, mbedTLS glue): crashes with
// "AssertEFM". File and line are not reported.
void assertEFM(const char* file, int line) __attribute__((noreturn));

// Replaces the standard library's reentrant low-level write (the firmware is
// linked with --wrap=_write_r): crashes with "write_r()".
int __wrap__write_r(void) __attribute__((noreturn));

VEXU_EXTERN_C_END
