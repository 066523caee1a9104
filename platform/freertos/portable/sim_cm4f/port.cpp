// The port layer: critical sections over BASEPRI, the kernel's interrupt
// priorities, the SysTick timer and the PendSV context switch on the
// simulated core, and the core's contexts, preemption point and idle wait
// for the kernel's sources (portmacro.h).
#include <cstdarg>
#include <cstdio>

#include "kernel_internal.h"
#include "sim/core.h"
#include "sim/heap_trace.h"
#include "sim/stack_figures.h"

namespace kernel {
namespace {

// Connects the kernel to the simulated core. SysTick advances the kernel's time and pends PendSV
// when a switch is due; PendSV lets the kernel choose a task and names that task's context as the
// one to resume. Critical sections mask interrupts through BASEPRI and share this nesting count.
// It starts far from zero, so a critical section left before the scheduler starts does not unmask
// interrupts; starting the scheduler sets it to 0.
UBaseType_t critical_nesting = 0xAAAAAAAAu;

sim::Context* context_of(PortContext_t* context) { return reinterpret_cast<sim::Context*>(context); }
PortContext_t* port_context(sim::Context* context) { return reinterpret_cast<PortContext_t*>(context); }

}  // namespace

// Keeps the lower half of SHPR3 and sets its two top bytes, the priorities of PendSV and SysTick.
void port_start_scheduler() {
  // The kernel's own interrupts run at the least urgent level in use.
  hw_write32(SCB_SHPR3, (hw_read32(SCB_SHPR3) & 0x0000FFFFu) | (configKERNEL_INTERRUPT_PRIORITY << 16) |
                            (configKERNEL_INTERRUPT_PRIORITY << 24));
  // Fills only empty vectors, so handlers the application has installed stay in place.
  if (sim::get_vector(CORE_EXC_PENDSV) == nullptr) sim::set_vector(CORE_EXC_PENDSV, xPortPendSVHandler);
  if (sim::get_vector(CORE_EXC_SVCALL) == nullptr) sim::set_vector(CORE_EXC_SVCALL, vPortSVCHandler);
  if (sim::get_vector(CORE_EXC_SYSTICK) == nullptr) sim::set_vector(CORE_EXC_SYSTICK, xPortSysTickHandler);
  hw_write32(SYSTICK_CTRL, 0);
  hw_write32(SYSTICK_VAL, 0);
  // The counter runs from LOAD down to 0, which is LOAD + 1 cycles, hence the minus one: 64 MHz at
  // 1000 ticks a second gives 63999.
  hw_write32(SYSTICK_LOAD, configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u);
  hw_write32(SYSTICK_CTRL, SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE);
  critical_nesting = 0;
}

}  // namespace kernel

using namespace kernel;

extern "C" {

// Masks before counting, so that no kernel-level interrupt comes between the two. The outermost
// entry asserts thread mode; interrupts must use the mask calls instead.
void vPortEnterCritical(void) {
  sim::point();
  ulPortRaiseBASEPRI();
  ++critical_nesting;
  if (critical_nesting == 1) configASSERT((hw_read32(SCB_ICSR) & SCB_ICSR_VECTACTIVE_Msk) == 0);
}

// Only the outermost exit unmasks, and it sets BASEPRI to 0 rather than to its value before entry.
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

// Only pends the switch. While BASEPRI masks PendSV, as in a critical section, the switch waits
// until the mask is lifted.
void vPortYield(void) {
  hw_write32(SCB_ICSR, SCB_ICSR_PENDSVSET);
  __DSB();
  __ISB();
}

void xPortPendSVHandler(void) {
  uint32_t saved = ulPortRaiseBASEPRI();
  vTaskSwitchContext();
  // Must follow the kernel's choice, which updates current_tcb.
  sim::set_thread_context(context_of(current_tcb->context));
  vPortSetBASEPRI(saved);
}

void xPortSysTickHandler(void) {
  uint32_t saved = ulPortRaiseBASEPRI();
  // Ticks that arrive before the scheduler runs are not counted.
  if (scheduler_running() && xTaskIncrementTick() != pdFALSE) {
    hw_write32(SCB_ICSR, SCB_ICSR_PENDSVSET);
  }
  vPortSetBASEPRI(saved);
}

void vPortSVCHandler(void) {}

PortContext_t* pxPortContextCreate(const char* name, void (*entry)(void*), void* arg) {
  return port_context(sim::context_create(name, entry, arg));
}

PortContext_t* pxPortContextSelf(void) { return port_context(sim::context_self()); }

void vPortContextSwitchTo(PortContext_t* context) { sim::switch_to(context_of(context)); }

void vPortContextKill(PortContext_t* context) { sim::context_kill(context_of(context)); }

void vPortContextExitSelf(PortContext_t* next) { sim::context_exit_self(context_of(next)); }

size_t xPortContextStackUsed(PortContext_t* context) { return sim::context_stack_used(context_of(context)); }

// A non-zero figure from the stack check wins over measurement. Without one, 3000 bytes used on
// the host count as 1500, and a null context gives 0.
size_t xPortTaskStackUsed(const char* name, size_t stack_bytes, PortContext_t* context) {
  if (const size_t worst = sim::stack_figure(name, stack_bytes)) return worst;
  // The host's frames are about twice the chip's.
  return context ? xPortContextStackUsed(context) / 2 : 0;
}

void vPortPreemptionPoint(void) { sim::point(); }

void vPortIdleWait(uint32_t idle_ticks, void (*step)(uint32_t skipped)) { sim::idle_wait(idle_ticks, step); }

uint32_t ulPortGetRunTimeCounterValue(void) { return sim::cycle_counter(); }

// Cuts the message to 511 characters, then passes it on as an argument so that percent signs in it
// are not read as formats.
void vPortFatal(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  sim::fatal("%s", text);
}

}  // extern "C"

// The heap's trace hooks: the simulation's observer hears of every block with
// the running task's name.
void vPortHeapTraceMalloc(void* pvAddress, size_t uiSize) {
  if (sim::HeapObserver* o = sim::heap_observer()) {
    sim::HostScope host;
    o->allocated(pvAddress, uiSize, kernel::running_task_name());
  }
}

// A release carries no task name, so an observer can match it to its allocation only by address.
void vPortHeapTraceFree(void* pvAddress, size_t uiSize) {
  if (sim::HeapObserver* o = sim::heap_observer()) {
    sim::HostScope host;
    o->freed(pvAddress, uiSize);
  }
}
