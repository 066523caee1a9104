// The port layer: critical sections over BASEPRI, the kernel's interrupt
// priorities, the SysTick timer and the PendSV context switch on the
// simulated core.
#include "kernel_internal.h"

namespace kernel {
namespace {

// Masks kernel-level interrupts through BASEPRI, counts nested critical sections, and drives task
// switches from PendSV and the tick. The count starts far from 0, so an enter and exit pair before
// port_start_scheduler leaves BASEPRI raised; starting the scheduler zeroes it, and from then on
// the outermost exit unmasks.
UBaseType_t critical_nesting = 0xAAAAAAAAu;

}  // namespace

void port_start_scheduler() {
  // The kernel's own interrupts run at the least urgent level in use.
  hw_write32(SCB_SHPR3, (hw_read32(SCB_SHPR3) & 0x0000FFFFu) | (configKERNEL_INTERRUPT_PRIORITY << 16) |
                            (configKERNEL_INTERRUPT_PRIORITY << 24));
  // A vector that is already set is kept.
  if (sim::get_vector(CORE_EXC_PENDSV) == nullptr) sim::set_vector(CORE_EXC_PENDSV, xPortPendSVHandler);
  if (sim::get_vector(CORE_EXC_SVCALL) == nullptr) sim::set_vector(CORE_EXC_SVCALL, vPortSVCHandler);
  if (sim::get_vector(CORE_EXC_SYSTICK) == nullptr) sim::set_vector(CORE_EXC_SYSTICK, xPortSysTickHandler);
  hw_write32(SYSTICK_CTRL, 0);
  hw_write32(SYSTICK_VAL, 0);
  // The counter passes through 0, so a period of 1000 cycles needs a load of 999.
  hw_write32(SYSTICK_LOAD, configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u);
  hw_write32(SYSTICK_CTRL, SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE);
  critical_nesting = 0;
}

}  // namespace kernel

using namespace kernel;

extern "C" {

void vPortEnterCritical(void) {
  sim::point();
  ulPortRaiseBASEPRI();
  ++critical_nesting;
  // Only the outermost entry checks that no interrupt is active.
  if (critical_nesting == 1) configASSERT((hw_read32(SCB_ICSR) & SCB_ICSR_VECTACTIVE_Msk) == 0);
}

void vPortExitCritical(void) {
  configASSERT(critical_nesting > 0);
  --critical_nesting;
  if (critical_nesting == 0) vPortSetBASEPRI(0);
}

uint32_t ulPortRaiseBASEPRI(void) {
  uint32_t previous = __get_BASEPRI();
  __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  return previous;
}

void vPortSetBASEPRI(uint32_t basepri) { __set_BASEPRI(basepri); }

BaseType_t xPortIsInsideInterrupt(void) { return __get_IPSR() != 0 ? pdTRUE : pdFALSE; }

void vPortYield(void) {
  hw_write32(SCB_ICSR, SCB_ICSR_PENDSVSET);
  __DSB();
  __ISB();
}

void xPortPendSVHandler(void) {
  uint32_t saved = ulPortRaiseBASEPRI();
  vTaskSwitchContext();
  // Must follow vTaskSwitchContext, which chooses the new current_tcb.
  sim::set_thread_context(current_tcb->context);
  vPortSetBASEPRI(saved);
}

void xPortSysTickHandler(void) {
  uint32_t saved = ulPortRaiseBASEPRI();
  if (scheduler_running() && xTaskIncrementTick() != pdFALSE) {
    // Pends the switch only; PendSV performs it after this handler.
    hw_write32(SCB_ICSR, SCB_ICSR_PENDSVSET);
  }
  vPortSetBASEPRI(saved);
}

void vPortSVCHandler(void) {}

}  // extern "C"
