/*
 * Routes SDK assertions and low-level library writes into vexu_crash, never returning.
 */
#include "sl_debug.h"

#include "vexu/core/check.h"

extern "C" {

void assertEFM(const char* file, int line) {
  (void)file;
  (void)line;
  vexu_crash("AssertEFM");
}

int __wrap__write_r(void) { vexu_crash("write_r()"); }

}  // extern "C"
