// Interrupt manager: exception names for the crash report and the cycles
// spent in interrupts.

#include "vexu_hal/vexu_hal_interrupt.h"

namespace {

// Exception number (IPSR) -> name; numbers without a name are NULL.
constexpr const char* kExceptionNames[] = {
    nullptr,  // 0
    nullptr,  // 1
    "NMI",  // 2
    "HardFault",  // 3
    "MemMgmt",  // 4
    "BusFault",  // 5
    "UsageFault",  // 6
    nullptr,  // 7
    nullptr,  // 8
    nullptr,  // 9
    nullptr,  // 10
    "SVC",  // 11
    "DebugMon",  // 12
    nullptr,  // 13
    "PendSV",  // 14
    "SysTick",  // 15
    nullptr,  // 16
    nullptr,  // 17
    "TIMER0",  // 18
    "TIMER1",  // 19
    "TIMER2",  // 20
    "TIMER3",  // 21
    "CAP_SENSOR",  // 22
    "COMP2",  // 23
    "COMP1",  // 24
    nullptr,  // 25
    "UDMA1",  // 26
    "ADC",  // 27
    "ULPSS_UART",  // 28
    "I2C2",  // 29
    "I2S1",  // 30
    "IR_DECODER",  // 31
    "SSI2",  // 32
    "FIM",  // 33
    "ULP_EGPIO_PIN",  // 34
    "ULP_EGPIO_GROUP",  // 35
    "NPSS_TO_MCU_WDT_INTR",  // 36
    "NPSS_TO_MCU_GPIO_INTR",  // 37
    "NPSS_TO_MCU_SYSRTC_INTR",  // 38
    "NPSS_TO_MCU_BOD_INTR",  // 39
    "NPSS_TO_MCU_BUTTON_INTR",  // 40
    "NPSS_TO_MCU_SDC_INTR",  // 41
    "NPSS_TO_MCU_WIRELESS_INTR",  // 42
    "NPSS_MCU_INTR",  // 43
    "MCU_CAL_ALARM",  // 44
    "MCU_CAL_RTC",  // 45
    nullptr,  // 46
    "GPDMA",  // 47
    nullptr,  // 48
    "UDMA0",  // 49
    "CT",  // 50
    "HIF0",  // 51
    "HIF1",  // 52
    "SIO",  // 53
    "USART0",  // 54
    "UART1",  // 55
    nullptr,  // 56
    "EGPIO_WAKEUP",  // 57
    "I2C0",  // 58
    nullptr,  // 59
    "SSISlave",  // 60
    nullptr,  // 61
    "GSPI0",  // 62
    "SSI0",  // 63
    "MCPWM",  // 64
    "QEI",  // 65
    "EGPIO_GROUP_0",  // 66
    "EGPIO_GROUP_1",  // 67
    "EGPIO_PIN_0",  // 68
    "EGPIO_PIN_1",  // 69
    "EGPIO_PIN_2",  // 70
    "EGPIO_PIN_3",  // 71
    "EGPIO_PIN_4",  // 72
    "EGPIO_PIN_5",  // 73
    "EGPIO_PIN_6",  // 74
    "EGPIO_PIN_7",  // 75
    "QSPI",  // 76
    "I2C1",  // 77
    "MVP",  // 78
    "MVP_WAKEUP",  // 79
    "I2S0",  // 80
    nullptr,  // 81
    nullptr,  // 82
    nullptr,  // 83
    nullptr,  // 84
    "PLL_CLOCK",  // 85
    nullptr,  // 86
    nullptr,  // 87
    nullptr,  // 88
    nullptr,  // 89
    "TASS_P2P",  // 90
};
constexpr unsigned kExceptionNameCount = sizeof(kExceptionNames) / sizeof(kExceptionNames[0]);
static_assert(kExceptionNameCount == 91, "exception numbers 0 to 90");

// Processor cycles in the counted handlers; a statistic, wraps at 2^32.
uint32_t counter_time_in_isr_total = 0;

}  // namespace

extern "C" {

uint32_t vexu_hal_interrupt_get_time_in_isr_total(void) { return counter_time_in_isr_total; }


const char* vexu_hal_interrupt_get_name(uint8_t exception_number) {
  return exception_number < kExceptionNameCount ? kExceptionNames[exception_number] : nullptr;
}

}  // extern "C"
