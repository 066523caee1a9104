// Every abort of the standard library ends in the crash routine.
#include "vexu/core/check.h"

extern "C" {

void abort(void) { vexu_crash("AbortHandler"); }

}  // extern "C"
