// "crash": stops the system on request.
#include "crash/crash.h"

#include "print/print.h"
#include "vexu/core/check.h"
#include "vexu/core/thread_stdio.h"

extern "C" void crash_cli_command(PipeSide* /*pipe*/, VexuString* /*args*/, void* /*context*/) {
  printf_("No regrets.");
  // The line has no end, so it would stay in the thread's output buffer.
  vexu_thread_stdout_flush();
  vexu_crash("Crash CLI command invoked");
}
