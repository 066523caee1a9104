// The application hooks the kernel calls, as a bare test program provides them.
#include <cstdio>

#include "FreeRTOS.h"
#include "task.h"

namespace {
// The kernel keeps using these buffers after the hooks below return, so they have static storage;
// the 512 must match the word count each hook reports.
StaticTask_t idle_tcb;
StackType_t idle_stack[512];
StaticTask_t timer_tcb;
StackType_t timer_stack[512];

[[noreturn]] void halt() {
  // Interrupts go off first so that no task switch can follow; the loop goes back to sleep
  // whenever WFI returns.
  __disable_irq();
  for (;;) __WFI();
}
}  // namespace

extern "C" {

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
  *tcb = &idle_tcb;
  *stack = idle_stack;
  *words = 512;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
  *tcb = &timer_tcb;
  *stack = timer_stack;
  *words = 512;
}

void vAssertCalled(const char* file, int line) {
  fprintf(stderr, "kernel assertion failed at %s:%d\n", file, line);
  halt();
}

void vexu_thread_catch(void) {
  fprintf(stderr, "a task function returned\n");
  halt();
}
}
