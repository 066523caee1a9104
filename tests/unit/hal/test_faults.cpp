// The fault handlers' reports, reached as the core takes the fault: through
// the simulated core's fault entry and through a real host fault in firmware
// code turned into the fault it stands for.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "irq_test_support.h"
#include "vexu_hal/vexu_hal_interrupt.h"

using irq_test::crash_line;
using irq_test::kHalt;
using runtime_test::literal_regex;
using testing::ExitedWithCode;

namespace {

// Raises faults on the simulated core and matches the text of the firmware's crash report.
// with_faults_enabled prepares the child process in the order of a start-up: vectors, interrupt
// init, then the fault. Most tests pass a fault status word and an address to sim::raise_fault,
// while the last two provoke a real SIGSEGV or SIGILL, which on_host_fault translates. The
// expected strings fix the wording, the order of the causes and the colour codes.
constexpr uint32_t kMmarValid = 1u << 7;
constexpr uint32_t kMStkErr = 1u << 4;
// One status word holds all three kinds of flags: MemManage in bits 0 to 7, bus fault in bits 8 to
// 15 and usage fault from bit 16 up.
constexpr uint32_t kPreciseErr = 1u << 9;
constexpr uint32_t kBfarValid = 1u << 15;

// The body of a run: the firmware's vectors, the faults enabled as at
// start-up, then `fault`.
void with_faults_enabled(void (*fault)()) {
  runtime_test::run_here([fault] {
    sim::install_firmware_vectors();
    vexu_hal_interrupt_init();
    fault();
  });
}

void on_host_fault(int signo, siginfo_t* info, void*) {
  sim::raise_fault_for_signal(signo, reinterpret_cast<uintptr_t>(info->si_addr));
}

void catch_host_faults() {
  struct sigaction action {};
  action.sa_sigaction = on_host_fault;
  // SA_SIGINFO delivers the faulting address to the handler. SA_NODEFER leaves the signal
  // unblocked while the handler runs, because the firmware's fault handler is entered from inside
  // it.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGILL, &action, nullptr);
}

// A load from address 0 that reaches the host's fault: the sanitizer's own
// null check would stop the program first.
__attribute__((no_sanitize("null"))) void load_from_address_zero() {
  // The volatile pointer keeps the compiler from knowing that it is null, and the volatile target
  // keeps the load from being dropped.
  volatile uint32_t* volatile nowhere = nullptr;
  (void)*nowhere;
}

}  // namespace

TEST(HalFaultDeath, BusFaultAtAddressZeroReportsANullPointerDereference) {
  EXPECT_EXIT(with_faults_enabled([] { sim::raise_fault(CORE_EXC_BUSFAULT, kPreciseErr | kBfarValid, 0); }),
              ExitedWithCode(kHalt),
              literal_regex("\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x00000000\r\n"
                            " -- NULL pointer dereference\x1b[0m\r\n\r\n" +
                            crash_line("BusFault", "BusFault")));
}

TEST(HalFaultDeath, BusFaultListsEveryCauseInOrderAndTheFullAddress) {
  // 0x3F00 sets bits 8 to 13, and the report lists them from bit 13 down to bit 8. The address is
  // valid but not 0, so the NULL pointer line is absent.
  EXPECT_EXIT(with_faults_enabled([] { sim::raise_fault(CORE_EXC_BUSFAULT, 0x3F00u | kBfarValid, 0x0001a2b0u); }),
              ExitedWithCode(kHalt),
              literal_regex("Bus fault:\r\n - lazy stacking for exception entry\r\n - stacking for exception entry\r\n"
                            " - unstacking for exception return\r\n - imprecise data access\r\n"
                            " - precise data access\r\n - instruction\r\n -- at 0x0001a2b0\r\n\x1b[0m\r\n"));
  // Without a valid address there is no address line.
  EXPECT_EXIT(
      with_faults_enabled([] { sim::raise_fault(CORE_EXC_BUSFAULT, 1u << 10, 0x1234u); }), ExitedWithCode(kHalt),
      literal_regex("Bus fault:\r\n - imprecise data access\r\n\x1b[0m\r\n\r\n" + crash_line("BusFault", "BusFault")));
}

TEST(HalFaultDeath, UsageFaultListsItsCausesAndEndsWithTheColourReset) {
  // Bits 25, 24 and 19 to 16 are set, again reported from the highest down.
  EXPECT_EXIT(with_faults_enabled([] { sim::raise_fault(CORE_EXC_USAGEFAULT, 0x030F0000u, 0); }), ExitedWithCode(kHalt),
              literal_regex("\r\n\x1b[0;31mUsage fault\r\n - division by zero\r\n - unaligned access\r\n"
                            " - no coprocessor\r\n - invalid PC\r\n - invalid state\r\n - undefined instruction\r\n"
                            "possible stack overflow\r\n\x1b[0m\r\n" +
                            crash_line("UsageFault", "UsageFault")));
}

TEST(HalFaultDeath, MemManageNamesItsCause) {
  struct Case {
    uint32_t cfsr;
    uint32_t address;
    const char* message;
  };
  // A valid address decides first: below 0x00100000 it counts as a null pointer, from there on as
  // an MPU fault, even with the stacking flag set. Without a valid address the stacking flag alone
  // suggests a stack overflow, and otherwise the plain name is printed.
  static const Case cases[] = {
      {kMmarValid, 0x000FFFFFu, "NULL pointer dereference"},
      {kMmarValid, 0x00100000u, "MPU fault, possibly stack overflow"},
      {kMmarValid | kMStkErr, 0x20010000u, "MPU fault, possibly stack overflow"},
      {kMStkErr, 0, "MemManage fault, possibly stack overflow"},
      {1u << 0, 0, "MemManage"},
  };
  for (const Case& c : cases) {
    static const Case* current;
    current = &c;
    EXPECT_EXIT(with_faults_enabled([] { sim::raise_fault(CORE_EXC_MEMMANAGE, current->cfsr, current->address); }),
                ExitedWithCode(kHalt), literal_regex(crash_line("MemMgmt", c.message) + "\r\n"))
        << c.message;
  }
}

TEST(HalFaultDeath, HardFaultAndNmiCrash) {
  EXPECT_EXIT(with_faults_enabled([] { sim::raise_fault(CORE_EXC_HARDFAULT, 0, 0); }), ExitedWithCode(kHalt),
              literal_regex(crash_line("HardFault", "HardFault")));
  EXPECT_EXIT(with_faults_enabled([] { sim::pend(CORE_EXC_NMI); }), ExitedWithCode(kHalt),
              literal_regex(crash_line("NMI", "NMIHandler")));
}

TEST(HalFaultDeath, BusFaultBeforeTheFaultsAreEnabledEscalatesToHardFault) {
  EXPECT_EXIT(runtime_test::run_here([] {
                sim::install_firmware_vectors();
                // The same fault as in the null pointer test, but vexu_hal_interrupt_init has not
                // run, so the bus fault is still disabled and the core takes a HardFault instead.
                sim::raise_fault(CORE_EXC_BUSFAULT, kPreciseErr | kBfarValid, 0);
              }),
              ExitedWithCode(kHalt), literal_regex(crash_line("HardFault", "HardFault")));
}

TEST(HalFaultDeath, HostNullDereferenceInFirmwareCodeIsABusFault) {
  EXPECT_EXIT(with_faults_enabled([] {
                catch_host_faults();
                load_from_address_zero();
              }),
              ExitedWithCode(kHalt),
              literal_regex(" - precise data access\r\n -- at 0x00000000\r\n -- NULL pointer dereference\x1b[0m\r\n"
                            "\r\n" +
                            crash_line("BusFault", "BusFault")));
}

TEST(HalFaultDeath, HostIllegalInstructionInFirmwareCodeIsAUsageFault) {
  EXPECT_EXIT(with_faults_enabled([] {
                catch_host_faults();
                // The trap has to arrive as SIGILL, since only that signal and SIGSEGV are caught.
                __builtin_trap();
              }),
              ExitedWithCode(kHalt),
              literal_regex("Usage fault\r\n - undefined instruction\r\npossible stack overflow\r\n\x1b[0m\r\n" +
                            crash_line("UsageFault", "UsageFault")));
}
