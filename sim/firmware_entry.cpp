#include "firmware_entry.h"

#include <signal.h>

#include <exception>

#include "sim/core.h"
#include "sim/startup.h"
#include "vexu/core/check.h"
#include "wiseconnect_clock.h"

extern "C" int vexu_target_main(void);

namespace board {
namespace {

// A host fault in firmware code is the fault exception the chip would take;
// anywhere else it is a fault of the simulation itself.
void on_fault_signal(int signo, siginfo_t* info, void*) {
  if (sim::holds_cpu()) sim::raise_fault_for_signal(signo, reinterpret_cast<uintptr_t>(info->si_addr));
  signal(signo, SIG_DFL);
  raise(signo);
}

void on_abort_signal(int) {
  if (sim::holds_cpu()) vexu_crash("AbortHandler");
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

void install_signal_handlers() {
  struct sigaction fault {};
  fault.sa_sigaction = on_fault_signal;
  fault.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&fault.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &fault, nullptr);
  signal(SIGABRT, on_abort_signal);
  std::set_terminate([] { abort(); });
}

}  // namespace

void run_firmware() {
  sim::install_firmware_vectors();
  install_signal_handlers();
  SystemInit();
  vexu_target_main();
  sim::fatal("the firmware's entry returned");
}

}  // namespace board
