// "log": streams the system log into the shell until the interrupt key.
//
// The log calls its handlers in the writer's context: any thread that logs,
// with the log's lock held, and the crash routine with interrupts disabled.
// Such a handler must never wait, so it cannot write into the shell's pipe,
// which blocks while the terminal is slow (and the shell's own transmitter
// logs, which would then wait on itself). Instead the handler copies each
// write into a buffer of the command without waiting, and the command's
// thread, the only writer on its stdout, moves the buffer to the pipe. What
// does not fit is dropped a line at a time and reported in the stream.

#include <stddef.h>

#include "cli/cli_args.h"
#include "cli_commands_common/cli_commands_common.h"
#include "print/print.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/stream_buffer.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/vexu_string.h"

namespace {

constexpr size_t kStreamSize = 2048;
constexpr uint32_t kPollIntervalMs = 100;
constexpr const char kLineEnd[] = "\r\n";
constexpr size_t kLineEndLength = sizeof(kLineEnd) - 1;

constexpr const char* const kLevelHelp[] = {
    "<log> — start logging using the current level from the system settings",
    "<log error> — only critical errors and other important messages",
    "<log warn> — non-critical errors and warnings including <log error>",
    "<log info> — non-critical information including <log warn>",
    "<log default> — the default system log level (equivalent to <log info>)",
    "<log debug> — debug information including <log info> (may impact system performance)",
    "<log trace> — system traces including <log debug> (may impact system performance)",
};

// The handler's side. Handler calls are serialised by the log's lock, so the
// state below has one writer at a time; only the command's thread reads the
// stream.
struct LogStream {
  VexuStreamBuffer* buffer;
  bool line_open;    // part of the current line is in the buffer
  bool dropping;     // the rest of the current line is being dropped
  uint32_t dropped;  // bytes dropped since the last notice
};

constexpr char kNoticeStart[] = "[";
constexpr char kNoticeEnd[] = " log bytes dropped]\r\n";
constexpr size_t kNoticeSize = sizeof(kNoticeStart) - 1 + 10 + sizeof(kNoticeEnd) - 1;

// "[<count> log bytes dropped]\r\n" into `out` (kNoticeSize bytes); its length.
// Written by hand: the handler may run on a thread with a small stack.
size_t format_drop_notice(uint32_t count, char* out) {
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + count % 10u);
    count /= 10u;
  } while (count != 0);
  size_t length = 0;
  for (const char* c = kNoticeStart; *c != '\0'; ++c) out[length++] = *c;
  while (n > 0) out[length++] = digits[--n];
  for (const char* c = kNoticeEnd; *c != '\0'; ++c) out[length++] = *c;
  return length;
}

bool ends_line(const uint8_t* data, size_t size) { return size > 0 && data[size - 1] == '\n'; }

// Callers have made sure that the bytes fit.
void put(LogStream* stream, const void* data, size_t size) {
  (void)vexu_stream_buffer_send(stream->buffer, data, size, 0);
}

void log_stream_handler(const uint8_t* data, size_t size, void* context) {
  // Interrupts and the crash routine write raw bytes; a shell that is about to
  // stop with the system needs none of them, and the buffer is not theirs.
  if (vexu_kernel_is_irq_or_masked()) {
    return;
  }
  auto* stream = static_cast<LogStream*>(context);
  const bool last_piece = ends_line(data, size);
  if (stream->dropping) {
    stream->dropped += static_cast<uint32_t>(size);
    stream->dropping = !last_piece;
    return;
  }

  // Before a new line, say what was lost, once there is room for the notice
  // and the line's first piece.
  if (!stream->line_open && stream->dropped != 0) {
    char notice[kNoticeSize];
    const size_t notice_size = format_drop_notice(stream->dropped, notice);
    if (vexu_stream_buffer_spaces_available(stream->buffer) >= notice_size + size + kLineEndLength) {
      put(stream, notice, notice_size);
      stream->dropped = 0;
    }
  }

  // Every piece that leaves a line open keeps room for a line end, so that a
  // line cut short can always be closed.
  const size_t needed = size + (last_piece ? 0 : kLineEndLength);
  if (stream->dropped == 0 && vexu_stream_buffer_spaces_available(stream->buffer) >= needed) {
    put(stream, data, size);
    stream->line_open = !last_piece;
    return;
  }
  stream->dropped += static_cast<uint32_t>(size);
  if (stream->line_open) {
    put(stream, kLineEnd, kLineEndLength);
    stream->line_open = false;
  }
  stream->dropping = !last_piece;
}

const char* level_name(VexuLogLevel level) {
  const char* name = "unknown";
  vexu_log_level_to_string(level, &name);
  return name;
}

// Moves what the handler buffered to stdout, waiting up to one poll interval
// for something to arrive. At most one buffer's worth, so that a steady flood
// of lines cannot keep the command from looking at its input.
void forward(LogStream* stream) {
  char chunk[256];
  size_t moved = 0;
  size_t count = vexu_stream_buffer_receive(stream->buffer, chunk, sizeof(chunk), vexu_ms_to_ticks(kPollIntervalMs));
  while (count > 0) {
    vexu_thread_stdout_write(chunk, count);
    moved += count;
    if (moved >= kStreamSize) break;
    count = vexu_stream_buffer_receive(stream->buffer, chunk, sizeof(chunk), 0);
  }
  vexu_thread_stdout_flush();
}

}  // namespace

extern "C" void cli_command_log(PipeSide* pipe, VexuString* args, void* /*context*/) {
  const VexuLogLevel previous_level = vexu_log_get_level();
  bool level_changed = false;
  if (!vexu_string_empty(args)) {
    VexuLogLevel level = VexuLogLevelDefault;
    if (!vexu_log_level_from_string(vexu_string_get_cstr(args), &level)) {
      for (const char* line : kLevelHelp) {
        printf_("%s\r\n", line);
      }
      return;
    }
    vexu_log_set_level(level);
    level_changed = true;
  }
  printf_("Current log level: %s\r\n", level_name(vexu_log_get_level()));

  LogStream stream = {vexu_stream_buffer_alloc(kStreamSize, 1), false, false, 0};
  const VexuLogHandler handler = {log_stream_handler, &stream};
  vexu_log_add_handler(handler);

  printf_("Use <log ?> to list available log levels\r\n");
  printf_("Press CTRL+C to stop...\r\n");
  vexu_thread_stdout_flush();

  while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
    forward(&stream);
  }

  // Once removed, no writer can be inside the handler any more.
  vexu_log_remove_handler(handler);
  vexu_stream_buffer_free(stream.buffer);
  if (level_changed) {
    vexu_log_set_level(previous_level);
  }
}
