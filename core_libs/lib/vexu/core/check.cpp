// The crash routine: report on the log output, then park the core.

#include "vexu/core/check.h"

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "task.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu_hal/vexu_hal_debug.h"
#include "vexu_hal/vexu_hal_interrupt.h"

extern "C" {
const char* __vexu_check_message;
uint32_t __vexu_check_registers[13];
}

namespace {

// Set by the first entry; a crash while the report is being written (a log
// handler or heap query that fails in turn) goes straight to the halt instead
// of recursing until the stack is gone.
volatile bool crash_in_progress = false;

const char* message_text(const char* message) {
  switch (reinterpret_cast<uintptr_t>(message)) {
    case 0: return "Fatal Error";
    case 1: return "vexu_assert failed";
    case 2: return "vexu_check failed";
    default: return message;
  }
}

void write_origin(bool in_isr, uint32_t ipsr) {
  if (in_isr) {
    vexu_log_puts("[ISR ");
    const char* name = vexu_hal_interrupt_get_name(static_cast<uint8_t>(ipsr & 0xFFu));
    if (name != nullptr) {
      vexu_log_puts(name);
    } else {
      vexu_log_putu32(ipsr);
    }
    vexu_log_puts("] ");
  } else if (xTaskGetCurrentTaskHandle() == nullptr) {
    vexu_log_puts("[main] ");
  } else {
    vexu_log_puts("[");
    vexu_log_puts(pcTaskGetName(nullptr));
    vexu_log_puts("] ");
  }
}

void write_report(const char* message, bool in_isr, uint32_t ipsr) {
  vexu_log_puts("\r\n\x1b[0;31m[CRASH]");
  write_origin(in_isr, ipsr);
  vexu_log_puts(message);
  for (uint32_t i = 0; i < 12; i++) {
    vexu_log_puts("\r\n\tr");
    vexu_log_putu32(i);
    vexu_log_puts(" : ");
    vexu_log_puthex32(__vexu_check_registers[i]);
  }
  vexu_log_puts("\r\n\tlr : ");
  vexu_log_puthex32(__vexu_check_registers[12]);
  if (!in_isr && xTaskGetCurrentTaskHandle() != nullptr) {
    vexu_log_puts("\r\n\tstack watermark: ");
    vexu_log_putu32(static_cast<uint32_t>(uxTaskGetStackHighWaterMark(nullptr) * 4u));
  }
  // Before the first allocation the heap is not set up yet: report zeros
  // rather than tripping the heap's own assertion inside the report.
  const bool heap_set_up = memmgr_heap_is_set_up();
  vexu_log_puts("\r\n\t     heap total: ");
  vexu_log_putu32(heap_set_up ? static_cast<uint32_t>(xPortGetTotalHeapSize()) : 0u);
  vexu_log_puts("\r\n\t      heap free: ");
  vexu_log_putu32(heap_set_up ? static_cast<uint32_t>(xPortGetFreeHeapSize()) : 0u);
  vexu_log_puts("\r\n\t heap watermark: ");
  vexu_log_putu32(heap_set_up ? static_cast<uint32_t>(xPortGetMinimumEverFreeHeapSize()) : 0u);
  vexu_log_puts("\r\n\n");
  vexu_crash_handler();
}

// The report, its closing lines and the debug port left open; returns
// whether a debugger is attached.
bool report_and_close(const char* message) {
  const uint32_t ipsr = __get_IPSR();
  const bool in_isr = ipsr != 0;
  vexu_log_take_over_for_crash();
  write_report(message_text(message), in_isr, ipsr);
  const bool debugger = (hw_read32(COREDEBUG_DHCSR) & COREDEBUG_DHCSR_C_DEBUGEN) != 0;
  vexu_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
  vexu_log_puts("\x1b[0m\r\n");
  vexu_hal_debug_enable();
  return debugger;
}

}  // namespace

extern "C" {

__attribute__((weak)) void vexu_crash_handler(void) { vexu_log_puts("No additional crash handler defined.\r\n"); }

#if defined(__arm__)

// Halts for ever with r0-r11 reloaded from the saved copy, so that a debugger
// sees the registers of the crash site.
__attribute__((naked, noreturn, used)) static void vexu_crash_halt(uint32_t /* debugger_attached, in r0 */) {
  __asm__ volatile(
      "mov r12, r0\n"
      "ldr r0, =__vexu_check_registers\n"
      "ldmia r0, {r0-r11}\n"
      "cmp r12, #0\n"
      "beq 2f\n"
      "bkpt 0\n"
      "1:\n"
      "wfi\n"
      "bkpt 0\n"
      "b 1b\n"
      "2:\n"
      "wfi\n"
      "b 2b\n");
}

__attribute__((noreturn, used)) void __vexu_crash_report(const char* message) {
  if (!crash_in_progress) {
    crash_in_progress = true;
    const bool debugger = report_and_close(message);
    vexu_crash_halt(debugger ? 1u : 0u);
  }
  vexu_crash_halt(0);
}

// Entered by `bl` with the message in r12: interrupts off first, then every
// register saved before any of them is used as scratch.
__attribute__((naked, noreturn)) void __vexu_crash_implementation(void) {
  __asm__ volatile(
      "cpsid i\n"
      "push {r12}\n"
      "ldr r12, =__vexu_check_registers\n"
      "stmia r12!, {r0-r11}\n"
      "str lr, [r12]\n"
      "pop {r0}\n"
      "ldr r1, =__vexu_check_message\n"
      "str r0, [r1]\n"
      "b __vexu_crash_report\n");
}

#else  // simulated board

// The simulated core's register file (zeros unless a test sets them).
void sim_core_get_registers(uint32_t out[13]);

void __vexu_crash_implementation(const char* message) {
  __disable_irq();
  if (!crash_in_progress) {
    crash_in_progress = true;
    __vexu_check_message = message;
    sim_core_get_registers(__vexu_check_registers);
    const bool debugger = report_and_close(message);
    if (debugger) {
      __BKPT(0);
    }
    for (;;) {
      __WFI();
      if (debugger) {
        __BKPT(0);
      }
    }
  }
  for (;;) {
    __WFI();
  }
}

#endif

}  // extern "C"
