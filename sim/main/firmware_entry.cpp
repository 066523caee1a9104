#include "firmware_entry.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <exception>

#include "sim/cortex_m.h"
#include "sim/startup.h"
#include "vexu/core/check.h"
#include "wiseconnect_clock.h"

extern "C" int vexu_target_main(void);

namespace board {
namespace {

void write_text(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  ssize_t ignored = write(STDERR_FILENO, text, n);
  (void)ignored;
}

void write_hex(uintptr_t value) {
  char digits[2 + 2 * sizeof value + 1];
  char* p = digits + sizeof digits - 1;
  *p = '\0';
  do {
    *--p = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  *--p = 'x';
  *--p = '0';
  write_text(p);
}

// A fault beyond the 32-bit bus touched host memory: a fault of the
// simulation, or firmware code holding a pointer into a host thread's stack
// or the host heap. The chip's report goes to the log as always; where in the
// host it happened goes to standard error for whoever debugs the simulation.
void note_host_fault(int signo, uintptr_t address) {
  write_text("firmware: host fault (signal ");
  write_hex(static_cast<uintptr_t>(signo));
  write_text(") at ");
  write_hex(address);
  // Host threads of simulated contexts carry their task's name.
  char name[17] = {};
  if (prctl(PR_GET_NAME, name) == 0) {
    write_text(" in thread \"");
    write_text(name);
    write_text("\"");
  }
  write_text(", host stack:\n");
  void* frames[48];
  backtrace_symbols_fd(frames, backtrace(frames, 48), STDERR_FILENO);
}

// A host fault in firmware code is the fault exception the chip would take;
// anywhere else it is a fault of the simulation itself.
void on_fault_signal(int signo, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (address > UINT32_MAX) note_host_fault(signo, address);
  if (sim::holds_cpu()) sim::raise_fault_for_signal(signo, address);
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
  // The first backtrace loads the unwinder, which allocates: not in a handler.
  void* frame[1];
  backtrace(frame, 1);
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
