// lwIP's system port on the core runtime (the sys_* functions lwIP calls).
//
// Time is the kernel tick. sys_arch_protect takes one global recursive mutex,
// so protection nests on a thread and must not be used from interrupts. The
// core lock is a normal mutex. Mailboxes hold single pointers: posting waits
// for room, trying to post fails at once with ERR_MEM when the mailbox is full.
// Threads run at the default priority, Normal; the priority lwIP asks for is
// not applied. Misuse of the port crashes with "vexu_check failed".
#pragma once

#include "lwip/sys.h"
#include "vexu/core/thread.h"

// The record behind a sys_thread_t, made by sys_thread_new.
struct SysThread {
  VexuThread* thread;
  lwip_thread_fn fn;
  void* arg;
};

extern "C" {

// The body of every lwIP thread: `context` is its SysThread.
int32_t sys_thread_wrapper(void* context);

}  // extern "C"
