// Per-thread standard streams: a line-buffered stdout and a stdin.
#include "vexu/core/thread_stdio.h"

#include <string.h>

#include "core_cm4.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/thread.h"
#include "vexu/core/vexu_string.h"

namespace {

// A partial line this long is written out without waiting for its line feed,
// so that output without line feeds cannot fill the heap.
constexpr size_t kStdoutBufferLimit = 256;

// The streams of the calling thread. An interrupt would reach the streams of
// the thread it interrupted, so it is refused like any non-thread caller.
VexuThread* current_thread() {
  vexu_check(__get_IPSR() == 0);
  VexuThread* thread = vexu_thread_get_current();
  vexu_check(thread != NULL);
  return thread;
}

void deliver(VexuThread* thread, const char* data, size_t size) {
  if (thread->output.write_callback != nullptr) {
    // stack: calls @stdout
    thread->output.write_callback(data, size, thread->output.context);
  } else {
    vexu_log_tx(reinterpret_cast<const uint8_t*>(data), size);
  }
}

void flush(VexuThread* thread) {
  VexuString* buffer = thread->output.buffer;
  if (!vexu_string_empty(buffer)) {
    deliver(thread, vexu_string_get_cstr(buffer), vexu_string_size(buffer));
    vexu_string_reset(buffer);
  }
}

}  // namespace

size_t vexu_thread_stdout_write(const char* data, size_t size) {
  VexuThread* thread = current_thread();
  if (size == 0 || data == nullptr) {
    flush(thread);
    return 0;
  }
  if (data[size - 1] == '\n') {
    flush(thread);
    deliver(thread, data, size);
    return size;
  }
  VexuString* buffer = thread->output.buffer;
  for (size_t i = 0; i < size; ++i) {
    vexu_string_push_back(buffer, data[i]);
    if (data[i] == '\n' || vexu_string_size(buffer) >= kStdoutBufferLimit) {
      flush(thread);
    }
  }
  return size;
}

int32_t vexu_thread_stdout_flush(void) {
  flush(current_thread());
  return 0;
}

void vexu_thread_set_stdout_callback(VexuThreadStdoutWriteCallback callback, void* context) {
  VexuThread* thread = current_thread();
  flush(thread);
  thread->output.write_callback = callback;
  thread->output.context = context;
}

void vexu_thread_set_stdin_callback(VexuThreadStdinReadCallback callback, void* context) {
  VexuThread* thread = current_thread();
  thread->input.read_callback = callback;
  thread->input.context = context;
}

size_t vexu_thread_stdin_read(char* buffer, size_t size, VexuWait timeout) {
  VexuThread* thread = current_thread();
  VexuString* unread = thread->input.unread_buffer;
  size_t k = size < vexu_string_size(unread) ? size : vexu_string_size(unread);
  size_t delivered = 0;
  if (thread->input.read_callback != nullptr) {
    // stack: calls @stdin
    delivered = thread->input.read_callback(buffer + k, size - k, timeout, thread->input.context);
  }
  if (k != 0) {
    memcpy(buffer, vexu_string_get_cstr(unread), k);
    vexu_string_right(unread, k);
  }
  return k + delivered;
}
