// Per-thread standard streams.
//
// Each VexuThread has its own stdout and stdin; the stdio functions of the
// print library write to and read from the calling thread's streams, which a
// shell connects to its pipe. A thread without a stdout callback writes into
// every log handler, without a log prefix. Output is line-buffered per thread.
// All operations act on the calling thread, take no lock, and crash
// ("vexu_check failed") when the caller is not a VexuThread or is an interrupt.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Receives a piece of the thread's output, in the writing thread.
typedef void (*VexuThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
// Delivers up to `size` bytes within `timeout` ticks; returns the count delivered.
typedef size_t (*VexuThreadStdinReadCallback)(char* buffer, size_t size, VexuWait timeout, void* context);

// Returns `size`, or 0 for an empty or NULL write (which only flushes).
size_t vexu_thread_stdout_write(const char* data, size_t size);
// Writes out the buffered partial line; returns 0.
int32_t vexu_thread_stdout_flush(void);
// Flushes the pending partial line to the old destination, then installs the
// callback (NULL: output goes to the log).
void vexu_thread_set_stdout_callback(VexuThreadStdoutWriteCallback callback, void* context);
void vexu_thread_set_stdin_callback(VexuThreadStdinReadCallback callback, void* context);
// Reads up to `size` bytes; returns the count delivered (0 without a callback).
size_t vexu_thread_stdin_read(char* buffer, size_t size, VexuWait timeout);

VEXU_EXTERN_C_END
