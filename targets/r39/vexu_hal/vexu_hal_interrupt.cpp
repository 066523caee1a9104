// Interrupt manager: exception set-up, the handler registry, exception names
// for the crash report, the cycles spent in interrupts and the fault handlers.
// All of it executes from RAM on the chip.

#include "vexu_hal/vexu_hal_interrupt.h"

#include <atomic>

#include "core_cm4.h"
#include "siwx917_regs.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu_hal/vexu_hal_os.h"

namespace {

constexpr const char* kTag = "VexuHalInterrupt";

// Exception number (IPSR) -> name; numbers without a name are NULL.
constexpr const char* kExceptionNames[] = {
    nullptr,                      // 0
    nullptr,                      // 1
    "NMI",                        // 2
    "HardFault",                  // 3
    "MemMgmt",                    // 4
    "BusFault",                   // 5
    "UsageFault",                 // 6
    nullptr,                      // 7
    nullptr,                      // 8
    nullptr,                      // 9
    nullptr,                      // 10
    "SVC",                        // 11
    "DebugMon",                   // 12
    nullptr,                      // 13
    "PendSV",                     // 14
    "SysTick",                    // 15
    nullptr,                      // 16
    nullptr,                      // 17
    "TIMER0",                     // 18
    "TIMER1",                     // 19
    "TIMER2",                     // 20
    "TIMER3",                     // 21
    "CAP_SENSOR",                 // 22
    "COMP2",                      // 23
    "COMP1",                      // 24
    nullptr,                      // 25
    "UDMA1",                      // 26
    "ADC",                        // 27
    "ULPSS_UART",                 // 28
    "I2C2",                       // 29
    "I2S1",                       // 30
    "IR_DECODER",                 // 31
    "SSI2",                       // 32
    "FIM",                        // 33
    "ULP_EGPIO_PIN",              // 34
    "ULP_EGPIO_GROUP",            // 35
    "NPSS_TO_MCU_WDT_INTR",       // 36
    "NPSS_TO_MCU_GPIO_INTR",      // 37
    "NPSS_TO_MCU_SYSRTC_INTR",    // 38
    "NPSS_TO_MCU_BOD_INTR",       // 39
    "NPSS_TO_MCU_BUTTON_INTR",    // 40
    "NPSS_TO_MCU_SDC_INTR",       // 41
    "NPSS_TO_MCU_WIRELESS_INTR",  // 42
    "NPSS_MCU_INTR",              // 43
    "MCU_CAL_ALARM",              // 44
    "MCU_CAL_RTC",                // 45
    nullptr,                      // 46
    "GPDMA",                      // 47
    nullptr,                      // 48
    "UDMA0",                      // 49
    "CT",                         // 50
    "HIF0",                       // 51
    "HIF1",                       // 52
    "SIO",                        // 53
    "USART0",                     // 54
    "UART1",                      // 55
    nullptr,                      // 56
    "EGPIO_WAKEUP",               // 57
    "I2C0",                       // 58
    nullptr,                      // 59
    "SSISlave",                   // 60
    nullptr,                      // 61
    "GSPI0",                      // 62
    "SSI0",                       // 63
    "MCPWM",                      // 64
    "QEI",                        // 65
    "EGPIO_GROUP_0",              // 66
    "EGPIO_GROUP_1",              // 67
    "EGPIO_PIN_0",                // 68
    "EGPIO_PIN_1",                // 69
    "EGPIO_PIN_2",                // 70
    "EGPIO_PIN_3",                // 71
    "EGPIO_PIN_4",                // 72
    "EGPIO_PIN_5",                // 73
    "EGPIO_PIN_6",                // 74
    "EGPIO_PIN_7",                // 75
    "QSPI",                       // 76
    "I2C1",                       // 77
    "MVP",                        // 78
    "MVP_WAKEUP",                 // 79
    "I2S0",                       // 80
    nullptr,                      // 81
    nullptr,                      // 82
    nullptr,                      // 83
    nullptr,                      // 84
    "PLL_CLOCK",                  // 85
    nullptr,                      // 86
    nullptr,                      // 87
    nullptr,                      // 88
    nullptr,                      // 89
    "TASS_P2P",                   // 90
};
// Serves as the upper bound in vexu_hal_interrupt_get_name.
constexpr unsigned kExceptionNameCount = sizeof(kExceptionNames) / sizeof(kExceptionNames[0]);
static_assert(kExceptionNameCount == 91, "exception numbers 0 to 90");

// NVIC line of each registry slot.
constexpr int8_t vexu_hal_interrupt_irqn[VexuHalInterruptIdMax] = {
    TIMER0_IRQn, TIMER1_IRQn, TIMER2_IRQn, TIMER3_IRQn, QEI_IRQn,
};

// The registry and the interrupt-time statistic.
struct {
  // Indexed by VexuHalInterruptId, in the same order as vexu_hal_interrupt_irqn. A NULL isr marks
  // a free slot; static storage starts zeroed, so all slots are free at boot.
  VexuHalInterruptISRPair isr[VexuHalInterruptIdMax];
  // Processor cycles in the counted handlers; a statistic, wraps at 2^32.
  // Atomic: a handler of higher priority may add to it in the middle of
  // another's addition, and tasks read it.
  std::atomic<uint32_t> counter_time_in_isr_total;
} vexu_hal_interrupt;

// A registered interrupt of priority p runs at NVIC priority 10 - p.
constexpr int32_t kRegistryPriorityBase = 10;
// On Cortex-M a smaller number is more urgent, so 0 is the most urgent configurable level.
constexpr uint32_t kSvcPriority = 0;
// Numerically above the registry's base of 10, so PendSV waits until more urgent handlers have
// finished.
constexpr uint32_t kPendSvPriority = 15;

// Besides the contiguous range one further named value is accepted, so a plain range check would
// not do.
VEXU_RAMFUNC bool priority_is_valid(VexuHalInterruptPriority priority) {
  return (priority >= VexuHalInterruptPriorityLowest && priority <= VexuHalInterruptPriorityHighest) ||
         priority == VexuHalInterruptPriorityKamiSama;
}

VEXU_RAMFUNC uint32_t cycle_counter() { return hw_read32(DWT_CYCCNT); }

// Adds the cycles since `start` to the interrupt-time total (a statistic:
// nothing is ordered by it).
VEXU_RAMFUNC void count_since(uint32_t start) {
  // Unsigned subtraction stays right across one wrap of the cycle counter: from 0xFFFFFFF0 to
  // 0x00000010 gives 0x20. When a more urgent counted handler interrupts another, its cycles are
  // added by both, because the outer interval spans the inner one.
  vexu_hal_interrupt.counter_time_in_isr_total.fetch_add(cycle_counter() - start, std::memory_order_relaxed);
}

// Common path of the registry's vectors: look up the slot, run its handler with its context and
// add the time taken.
VEXU_RAMFUNC void dispatch(VexuHalInterruptId id) {
  // Works on a copy, so a handler that removes itself during the call does not change the pair in
  // use.
  const VexuHalInterruptISRPair pair = vexu_hal_interrupt.isr[id];
  // An interrupt on a line without a handler crashes here. vexu_hal_interrupt_set_isr_ex therefore
  // fills the slot before enabling a line and disables the line before emptying the slot.
  vexu_check(pair.isr != nullptr);
  const uint32_t start = cycle_counter();
  pair.isr(pair.context);
  count_since(start);
}

// Configurable fault status register: memory-management (bits 0-7), bus
// (8-15) and usage (16-31) fault status.
constexpr uint32_t kCfsrMmarValid = 1u << 7;
// Set when saving the registers on exception entry failed, which happens when the stack pointer
// has run into memory it may not write.
constexpr uint32_t kCfsrMStkErr = 1u << 4;
// The bus fault address register holds a meaningful address only while this bit is set.
constexpr uint32_t kCfsrBfarValid = 1u << 15;
// Fault addresses below this lie in the unmapped area around address 0.
constexpr uint32_t kNullAreaEnd = 0x100000u;

// One bit of the fault status register and the text to print when it is set.
struct CauseLine {
  uint32_t bit;
  const char* text;
};

// Bits 8 to 13 of the status register, its bus fault byte. Several can be set at once, and the
// lines then come out in table order, highest bit first.
constexpr CauseLine kBusFaultCauses[] = {
    {1u << 13, " - lazy stacking for exception entry"},
    {1u << 12, " - stacking for exception entry"},
    {1u << 11, " - unstacking for exception return"},
    {1u << 10, " - imprecise data access"},
    {1u << 9, " - precise data access"},
    {1u << 8, " - instruction"},
};

// Bits of the upper half of the status register. The core raises the division bit only while its
// divide-by-zero trap is enabled; otherwise such a division yields 0 without a fault.
constexpr CauseLine kUsageFaultCauses[] = {
    {1u << 25, " - division by zero"}, {1u << 24, " - unaligned access"}, {1u << 19, " - no coprocessor"},
    {1u << 18, " - invalid PC"},       {1u << 17, " - invalid state"},    {1u << 16, " - undefined instruction"},
};

// The table's length is deduced from the array reference, so a table can grow without a count to
// maintain. A status with none of the listed bits prints nothing.
template <size_t N>
VEXU_RAMFUNC void print_causes(uint32_t cfsr, const CauseLine (&causes)[N]) {
  for (const CauseLine& cause : causes) {
    if ((cfsr & cause.bit) != 0) {
      vexu_log_puts(cause.text);
      vexu_log_puts("\r\n");
    }
  }
}

// Eight lowercase hexadecimal digits, leading zeros kept, so that a fault
// address always reads as a full bus address.
VEXU_RAMFUNC void print_hex32_padded(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Eight digits and the terminator, on the stack, so printing an address needs no heap.
  char text[9];
  // Fills from the right, taking the lowest four bits each time: 0x1F4 becomes 000001f4.
  for (int i = 7; i >= 0; --i) {
    text[i] = kDigits[value & 0xFu];
    value >>= 4;
  }
  text[8] = '\0';
  vexu_log_puts(text);
}

}  // namespace

extern "C" {

VEXU_RAMFUNC void vexu_hal_interrupt_init(void) {
  NVIC_SetPriority(SVCall_IRQn, kSvcPriority);
  NVIC_SetPriority(PendSV_IRQn, kPendSvPriority);
  // Until these three enable bits are set, usage, bus and memory faults escalate to HardFault, and
  // the specific handlers below, with their more detailed reports, would not run.
  hw_set_bits32(SCB_SHCSR, SCB_SHCSR_USGFAULTENA);
  hw_set_bits32(SCB_SHCSR, SCB_SHCSR_BUSFAULTENA);
  hw_set_bits32(SCB_SHCSR, SCB_SHCSR_MEMFAULTENA);
  vexu_log_print_format(VexuLogLevelInfo, kTag, "Init OK");
}

// Registers a handler, or with a NULL isr removes it. A bad index or priority crashes in both
// cases, so even a removal has to pass a valid priority.
VEXU_RAMFUNC void vexu_hal_interrupt_set_isr_ex(VexuHalInterruptId index, VexuHalInterruptPriority priority,
                                                VexuHalInterruptISR isr, void* context) {
  vexu_check(index < VexuHalInterruptIdMax);
  vexu_check(priority_is_valid(priority));
  const int32_t irqn = vexu_hal_interrupt_irqn[index];
  VexuHalInterruptISRPair& slot = vexu_hal_interrupt.isr[index];
  if (isr == nullptr) {
    // Disable, then drop a pending request, then empty the slot. With the slot emptied first, an
    // interrupt in between would reach dispatch() with a NULL handler and crash.
    NVIC_DisableIRQ(irqn);
    NVIC_ClearPendingIRQ(irqn);
    slot.isr = nullptr;
    slot.context = context;
    return;
  }
  // A handler cannot be replaced directly: the slot has to be freed with a NULL isr first,
  // otherwise this check crashes.
  vexu_check(slot.isr == nullptr);
  slot.isr = isr;
  slot.context = context;
  // The handler must see the whole slot once the line can fire.
  __DMB();
  // Drops a request latched while the line was off, so that the new handler does not start with an
  // old event.
  NVIC_ClearPendingIRQ(irqn);
  // Turns the registry's scale, where larger is more urgent, into the NVIC's, where smaller is:
  // priority 3 becomes 10 - 3 = 7.
  NVIC_SetPriority(irqn, static_cast<uint32_t>(kRegistryPriorityBase - priority));
  // Comes last, because the handler may run as soon as the line is enabled.
  NVIC_EnableIRQ(irqn);
}

VEXU_RAMFUNC void vexu_hal_interrupt_set_isr(VexuHalInterruptId index, VexuHalInterruptISR isr, void* context) {
  vexu_hal_interrupt_set_isr_ex(index, VexuHalInterruptPriorityNormal, isr, context);
}

// Since the total wraps, take the unsigned difference of two readings to measure an interval; a
// single reading says little after long running.
VEXU_RAMFUNC uint32_t vexu_hal_interrupt_get_time_in_isr_total(void) {
  return vexu_hal_interrupt.counter_time_in_isr_total.load(std::memory_order_relaxed);
}

VEXU_RAMFUNC const char* vexu_hal_interrupt_get_name(uint8_t exception_number) {
  return exception_number < kExceptionNameCount ? kExceptionNames[exception_number] : nullptr;
}

// ---- counted handlers ----

VEXU_RAMFUNC void SysTick_Handler(void) {
  // The tick does not go through the registry and needs no slot, but its time enters the same
  // total.
  const uint32_t start = cycle_counter();
  vexu_hal_os_tick();
  count_since(start);
}

// The number in a vector's name is its NVIC line. The id passed here has to agree with
// vexu_hal_interrupt_irqn: registration enables the line listed there, and this vector then looks
// up the slot. A mismatch would run another slot's handler or crash on an empty one.
VEXU_RAMFUNC void IRQ002_Handler(void) { dispatch(VexuHalInterruptIdTimer0); }
VEXU_RAMFUNC void IRQ003_Handler(void) { dispatch(VexuHalInterruptIdTimer1); }
VEXU_RAMFUNC void IRQ004_Handler(void) { dispatch(VexuHalInterruptIdTimer2); }
VEXU_RAMFUNC void IRQ005_Handler(void) { dispatch(VexuHalInterruptIdTimer3); }
VEXU_RAMFUNC void IRQ049_Handler(void) { dispatch(VexuHalInterruptIdQEI); }

// ---- fault handlers: report the cause, then crash ----

VEXU_RAMFUNC void NMI_Handler(void) { vexu_crash("NMIHandler"); }

// Also the destination of faults that cannot be taken by their own handler, for instance one
// raised inside a handler of equal or higher urgency.
VEXU_RAMFUNC void HardFault_Handler(void) { vexu_crash("HardFault"); }

// Goes from the most specific cause to the least. The sequence relies on vexu_crash not returning,
// so the first match decides the message.
VEXU_RAMFUNC void MemManage_Handler(void) {
  const uint32_t cfsr = hw_read32(SCB_CFSR);
  if ((cfsr & kCfsrMmarValid) != 0) {
    // A range and not just zero, because accessing a member through a NULL pointer faults at the
    // member's offset: address 0x14 still counts as NULL, 0x100000 no longer does.
    if (hw_read32(SCB_MMFAR) < kNullAreaEnd) {
      vexu_crash("NULL pointer dereference");
    }
    vexu_crash("MPU fault, possibly stack overflow");
  }
  // Reached only when no fault address was recorded; a failed register save is then the remaining
  // hint at the stack.
  if ((cfsr & kCfsrMStkErr) != 0) {
    vexu_crash("MemManage fault, possibly stack overflow");
  }
  vexu_crash("MemManage");
}

VEXU_RAMFUNC void BusFault_Handler(void) {
  const uint32_t cfsr = hw_read32(SCB_CFSR);
  // Switches the terminal to red; the reset sequence before the crash call ends it, so later
  // output is not coloured.
  vexu_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
  print_causes(cfsr, kBusFaultCauses);
  // An imprecise access leaves no valid address, and the report then has the cause lines alone.
  if ((cfsr & kCfsrBfarValid) != 0) {
    const uint32_t address = hw_read32(SCB_BFAR);
    vexu_log_puts(" -- at 0x");
    print_hex32_padded(address);
    vexu_log_puts("\r\n");
    // Only address 0 itself gets this note, unlike the range test in MemManage_Handler. An access
    // at 0x14 prints its address without it.
    if (address == 0) {
      vexu_log_puts(" -- NULL pointer dereference");
    }
  }
  vexu_log_puts("\x1b[0m\r\n");
  vexu_crash("BusFault");
}

VEXU_RAMFUNC void UsageFault_Handler(void) {
  const uint32_t cfsr = hw_read32(SCB_CFSR);
  vexu_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
  print_causes(cfsr, kUsageFaultCauses);
  // Printed whatever the cause bits say, as a general hint: an overwritten return address often
  // shows up as an invalid state or an undefined instruction.
  vexu_log_puts("possible stack overflow\r\n");
  vexu_log_puts("\x1b[0m");
  vexu_crash("UsageFault");
}

// Does nothing and returns, so a debug monitor exception does not stop the system.
VEXU_RAMFUNC void DebugMon_Handler(void) {}

// ---- lines that are never enabled ----

VEXU_RAMFUNC void IRQ006_Handler(void) {}
// An empty body clears nothing in the peripheral. If such a line were enabled, a source that holds
// its request would enter the handler again and again, so a line put to use needs a handler that
// clears its source.
VEXU_RAMFUNC void IRQ007_Handler(void) {}
VEXU_RAMFUNC void IRQ008_Handler(void) {}
VEXU_RAMFUNC void IRQ009_Handler(void) {}
VEXU_RAMFUNC void IRQ011_Handler(void) {}
VEXU_RAMFUNC void IRQ013_Handler(void) {}
VEXU_RAMFUNC void IRQ014_Handler(void) {}
VEXU_RAMFUNC void IRQ015_Handler(void) {}
VEXU_RAMFUNC void IRQ016_Handler(void) {}
VEXU_RAMFUNC void IRQ017_Handler(void) {}
VEXU_RAMFUNC void IRQ020_Handler(void) {}
VEXU_RAMFUNC void IRQ022_Handler(void) {}
VEXU_RAMFUNC void IRQ023_Handler(void) {}
VEXU_RAMFUNC void IRQ024_Handler(void) {}
VEXU_RAMFUNC void IRQ025_Handler(void) {}
VEXU_RAMFUNC void IRQ026_Handler(void) {}
VEXU_RAMFUNC void IRQ027_Handler(void) {}
VEXU_RAMFUNC void IRQ028_Handler(void) {}
VEXU_RAMFUNC void IRQ029_Handler(void) {}
VEXU_RAMFUNC void IRQ034_Handler(void) {}
VEXU_RAMFUNC void HIF1_IRQHandler(void) {}
VEXU_RAMFUNC void HIF2_IRQHandler(void) {}
VEXU_RAMFUNC void IRQ037_Handler(void) {}
VEXU_RAMFUNC void IRQ041_Handler(void) {}
VEXU_RAMFUNC void IRQ042_Handler(void) {}
VEXU_RAMFUNC void IRQ044_Handler(void) {}
VEXU_RAMFUNC void IRQ046_Handler(void) {}
VEXU_RAMFUNC void IRQ048_Handler(void) {}
VEXU_RAMFUNC void IRQ060_Handler(void) {}
VEXU_RAMFUNC void IRQ061_Handler(void) {}
VEXU_RAMFUNC void IRQ062_Handler(void) {}
VEXU_RAMFUNC void IRQ064_Handler(void) {}
VEXU_RAMFUNC void IRQ066_Handler(void) {}
VEXU_RAMFUNC void IRQ068_Handler(void) {}
VEXU_RAMFUNC void IRQ069_Handler(void) {}
VEXU_RAMFUNC void IRQ071_Handler(void) {}
VEXU_RAMFUNC void IRQ072_Handler(void) {}
VEXU_RAMFUNC void IRQ073_Handler(void) {}

}  // extern "C"
