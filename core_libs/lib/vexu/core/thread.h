// VexuThread: the unit of execution of the whole system.
//
// A thread wraps one statically created kernel task whose control block is the
// first field of the record, so the record's address is at once the task
// handle and the thread id. Life cycle:
//   Stopped -> Starting (vexu_thread_start, in the caller)
//           -> Running (in the thread, before its callback)
//           -> Stopping (in the thread, after its callback)
//           -> Stopped (on the "Init" thread, once the scrubber deleted the task).
// A finished thread parks itself on the scrub queue; the scrubber deletes its
// task. The owner then joins and frees it, or frees it from its state
// callback on Stopped, or starts it again. Service threads never end.
#pragma once

#include "FreeRTOS.h"
#include "vexu/core/base.h"
#include "vexu/core/thread_flags.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/vexu_string.h"

VEXU_EXTERN_C_BEGIN

typedef enum {
  VexuThreadStateStopped = 0,
  VexuThreadStateStopping = 1,
  VexuThreadStateStarting = 2,
  VexuThreadStateRunning = 3,
} VexuThreadState;

// Kernel priority; any value 0..31 is accepted and used unchanged.
typedef enum : uint8_t {
  VexuThreadPriorityIdle = 0,
  VexuThreadPriorityInit = 4,
  VexuThreadPriorityLowest = 14,
  VexuThreadPriorityLow = 15,
  VexuThreadPriorityNormal = 16,
  VexuThreadPriorityHigh = 17,
  VexuThreadPriorityHighest = 18,
  VexuThreadPriorityIsr = 31,
} VexuThreadPriority;

typedef struct VexuThread VexuThread;

// The thread's body.
typedef int32_t (*VexuThreadCallback)(void* context);
// Called on every state change, in the thread that makes the change.
typedef void (*VexuThreadStateCallback)(VexuThread* thread, VexuThreadState state, void* context);
// Stored for the event loop; nothing in this system delivers signals.
typedef bool (*VexuThreadSignalCallback)(uint32_t signal, void* argument, void* context);

typedef struct {
  VexuThreadStdoutWriteCallback write_callback;
  VexuString* buffer;  // the pending partial line
  void* context;
} VexuThreadStdout;

typedef struct {
  VexuThreadStdinReadCallback read_callback;
  VexuString* unread_buffer;  // bytes delivered before the callback's
  void* context;
} VexuThreadStdin;

struct VexuThread {
  StaticTask_t container;  // the task itself; its address is the task handle
  uint32_t* stack_buffer;  // heap block of stack_size bytes
  volatile VexuThreadState state;
  int32_t ret;  // the body's return value
  VexuThreadCallback callback;
  void* context;
  VexuThreadStateCallback state_callback;
  void* state_context;
  VexuThreadSignalCallback signal_callback;
  void* signal_context;
  char* name;   // own heap copy or NULL; also the task's name
  char* appid;  // own heap copy
  VexuThreadPriority priority;
  size_t stack_size;  // bytes
  size_t heap_size;   // traced heap still held when the body returned
  VexuThreadStdout output;
  VexuThreadStdin input;
  bool is_service;
  bool heap_trace_enabled;
};

// Creation and set-up. Every setter crashes ("vexu_check failed") on a NULL
// thread or when the thread is not Stopped.
VexuThread* vexu_thread_alloc(void);
VexuThread* vexu_thread_alloc_ex(const char* name, uint32_t stack_size, VexuThreadCallback callback, void* context);
// A thread that must never end: record and stack come from the memory pool and
// are never released; the stack size is taken as given.
VexuThread* vexu_thread_alloc_service(const char* name, uint32_t stack_size, VexuThreadCallback callback,
                                      void* context);
void vexu_thread_set_name(VexuThread* thread, const char* name);
void vexu_thread_set_appid(VexuThread* thread, const char* appid);
// 4..262,140 bytes, a multiple of 4; not for service threads.
void vexu_thread_set_stack_size(VexuThread* thread, size_t stack_size);
void vexu_thread_set_callback(VexuThread* thread, VexuThreadCallback callback);
void vexu_thread_set_context(VexuThread* thread, void* context);
void vexu_thread_set_priority(VexuThread* thread, VexuThreadPriority priority);
void vexu_thread_set_state_callback(VexuThread* thread, VexuThreadStateCallback callback);
// Allowed while Stopped or from the thread itself.
void vexu_thread_set_signal_callback(VexuThread* thread, VexuThreadSignalCallback callback, void* context);
VexuThreadSignalCallback vexu_thread_get_signal_callback(const VexuThread* thread);

// Running and ending.
void vexu_thread_start(VexuThread* thread);
// Waits until the thread is Stopped; returns true.
bool vexu_thread_join(VexuThread* thread);
void vexu_thread_free(VexuThread* thread);
VexuThreadState vexu_thread_get_state(VexuThread* thread);
// Creates the scrub queue (start-up, before the scheduler runs).
void vexu_thread_init(void);
// The scrubber loop of the "Init" thread; never returns.
void vexu_thread_scrub(void) __attribute__((noreturn));
// The return address of every task: a task function that returns crashes here.
void vexu_thread_catch(void) __attribute__((noreturn));
// The entry of every task the runtime starts (the argument is the thread).
void vexu_thread_body(void* argument);

// Identity and control.
VexuThreadId vexu_thread_get_id(VexuThread* thread);
// The calling task's handle.
VexuThreadId vexu_thread_get_current_id(void);
// The calling task's VexuThread, or NULL (kernel idle and timer tasks).
VexuThread* vexu_thread_get_current(void);
// "system" in an interrupt, for a NULL id or a task without a VexuThread.
const char* vexu_thread_get_appid(VexuThreadId thread_id);
// The stack high-water mark in bytes; 0 in an interrupt or for a NULL id.
uint32_t vexu_thread_get_stack_space(VexuThreadId thread_id);
void vexu_thread_suspend(VexuThreadId thread_id);
void vexu_thread_yield(void);

// The queue of finished threads waiting for the scrubber.
typedef struct VexuMessageQueue VexuMessageQueue;
extern VexuMessageQueue* vexu_thread_scrub_message_queue;

VEXU_EXTERN_C_END
