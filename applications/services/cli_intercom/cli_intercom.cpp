// The service "CliIntercomSrv": one shell at a time over channel Cli.
//
// Keystrokes: the receive callback ("IntercomRxSrv") writes them into the
// receive stream buffer; the service loop moves them into the pipe whenever
// the buffer fills or the pipe frees room. Output: the shell writes into the
// pipe; the loop wakes the transmit worker, which sends the bytes as Data
// messages. Everything else (spawn, teardown) happens on the service loop.
#include "cli_intercom/cli_intercom.h"

#include <algorithm>
#include <new>

#include "cli/shell/cli_shell.h"
#include "cli_intercom/cli_intercom_private.h"
#include "cli_si917/cli_si917.h"
#include "containers/pipe.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/record.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/state.h"
#include "vexu/core/stream_buffer.h"
#include "vexu/core/thread.h"
#include "vexu/core/trace.h"

namespace {

constexpr const char* kTag = "CliIntercom";
constexpr const char* kTxThreadName = "CliIntercomTx";
constexpr const char* kPrompt = "917";

CliIntercom* instance_of(void* context) {
  vexu_assert(context != nullptr);
  return static_cast<CliIntercom*>(context);
}

// ---- the service's end of the pipe ----

// The shell wrote: wake the worker.
void own_pipe_data_arrived(PipeSide* /*side*/, void* context) {
  (void)vexu_semaphore_release(instance_of(context)->tx_data_available);
}

// The shell read: there is room for more of what was typed.
void own_pipe_space_freed(PipeSide* /*side*/, void* context) { cli_intercom_drain_rx_to_pipe(instance_of(context)); }

// The shell has ended ("exit" or end-of-transmission) and freed its end.
void own_pipe_broken(PipeSide* /*side*/, void* context) {
  CliIntercom* instance = instance_of(context);
  // What the shell printed last (the line end after "exit", "^D", output of
  // commands typed ahead) still goes out before the Disconnect.
  instance->tx_flush_on_shutdown = true;
  cli_intercom_handle_disconnect(instance);
}

// The stream buffer took bytes from the receive callback.
void rx_stream_callback(VexuEventLoopObject* /*object*/, void* context) {
  cli_intercom_drain_rx_to_pipe(instance_of(context));
}

// Writes one Data message's bytes into the receive stream buffer. The
// callback runs on the link's receive thread, which every channel shares, so
// it waits for room only while input flows: once bytes had to be dropped, a
// message that does not fit whole is dropped at once, until the shell has
// read enough to make room for it again.
void receive_terminal_bytes(CliIntercom* instance, const uint8_t* data, size_t size) {
  VexuStreamBuffer* stream = instance->intercom_rx_stream;
  if (instance->rx_overflow) {
    if (vexu_stream_buffer_spaces_available(stream) < size) {
      instance->rx_overflow_dropped += size;
      return;
    }
    instance->rx_overflow = false;
    if (instance->rx_overflow_dropped != 0) {
      VEXU_LOG_W(kTag, "Input overflow, %u bytes dropped", static_cast<unsigned>(instance->rx_overflow_dropped));
    }
  }

  const uint32_t start = vexu_get_tick();
  const uint32_t limit = vexu_ms_to_ticks(CLI_INTERCOM_RX_WAIT_LIMIT_MS);
  size_t written = 0;
  while (written < size) {
    const uint32_t elapsed = vexu_get_tick() - start;
    if (elapsed >= limit) {
      break;
    }
    written += vexu_stream_buffer_send(stream, data + written, size - written, limit - elapsed);
  }
  if (written < size) {
    // Said now, and what the overflow drops after this once it is over.
    VEXU_LOG_W(kTag, "Input overflow, %u bytes dropped", static_cast<unsigned>(size - written));
    instance->rx_overflow = true;
    instance->rx_overflow_dropped = 0;
  }
}

// One Data message, written into the link's frame once the frame is the
// worker's: the shell's output up to that moment (at most 63 bytes), so that
// what the shell wrote while the frame waited for its turn (a command's
// answer and the prompt after the echoed line) goes with it. Only the worker
// takes from the pipe, and it sends only when bytes wait.
size_t fill_data_message(uint8_t* out, size_t room, void* context) {
  CliIntercom* instance = instance_of(context);
  vexu_assert(room > CLI_INTERCOM_MAX_DATA_LENGTH);
  const size_t n = std::min<size_t>(pipe_bytes_available(instance->own_pipe), CLI_INTERCOM_MAX_DATA_LENGTH);
  vexu_check(n > 0);
  vexu_check(pipe_receive(instance->own_pipe, out + 1, n) == n);
  vexu_trace_mark(VexuTraceCliOutput, static_cast<uint32_t>(n));
  out[0] = cli_intercom_construct_status(CliIntercomMessageTypeData, static_cast<uint8_t>(n));
  return n + 1;
}

// Sends every byte the shell has written as Data messages; false when a send
// failed.
bool send_pending_output(CliIntercom* instance, bool stop_on_shutdown) {
  for (;;) {
    if (stop_on_shutdown && instance->tx_shutdown) {
      return true;
    }
    if (pipe_bytes_available(instance->own_pipe) == 0) {
      return true;
    }
    // stack: @intercom-tx-fill += fill_data_message
    if (intercom_tx_fill(instance->intercom_ch, fill_data_message, instance, CLI_INTERCOM_DATA_TIMEOUT_MS) == 0) {
      return false;
    }
  }
}

}  // namespace

extern "C" {

int32_t cli_intercom_srv(void* /*context*/) {
  CliIntercom* instance = cli_intercom_alloc();
  // Nothing stops this loop: the service serves shells for the life of the
  // system.
  vexu_event_loop_run(instance->event_loop);
  return 0;
}

CliIntercom* cli_intercom_alloc(void) {
  auto* instance = new (pvPortMalloc(sizeof(CliIntercom))) CliIntercom{};

  // The start-up hook creates the system registry.
  instance->registry = static_cast<CliRegistry*>(vexu_record_open("cli"));
  auto* intercom = static_cast<Intercom*>(vexu_record_open("intercom"));

  instance->event_loop = vexu_event_loop_alloc();
  instance->msg_queue = vexu_message_queue_alloc(CLI_INTERCOM_EVENT_QUEUE_LENGTH, sizeof(CliIntercomInternalEvent));
  // stack: @event-loop[CliIntercomSrv] += cli_intercom_msg_handler
  vexu_event_loop_subscribe_message_queue(instance->event_loop, instance->msg_queue, VexuEventLoopEventIn,
                                          cli_intercom_msg_handler, instance);
  instance->intercom_rx_stream = vexu_stream_buffer_alloc(CLI_INTERCOM_RX_STREAM_SIZE, 1);
  // stack: @event-loop[CliIntercomSrv] += rx_stream_callback
  vexu_event_loop_subscribe_stream_buffer(
      instance->event_loop, instance->intercom_rx_stream,
      static_cast<VexuEventLoopEvent>(VexuEventLoopEventIn | VexuEventLoopEventFlagEdge), rx_stream_callback, instance);
  instance->tx_data_available = vexu_semaphore_alloc(1, 0);

  // Returns once the link is up and the channel announced.
  instance->intercom_ch =
      intercom_channel_open(intercom, IntercomChannelIdCli, cli_intercom_intercom_rx_callback, instance);
  // stack: @state[IntercomSrv|IntercomRxSrv] += cli_intercom_intercom_state_callback
  // stack: @state-subscribe[CliIntercomSrv] += cli_intercom_intercom_state_callback
  vexu_state_subscribe(intercom_get_state(intercom), cli_intercom_intercom_state_callback, instance);

  vexu_record_create("cli_intercom", instance);
  return instance;
}

void cli_intercom_send_simple_event(CliIntercom* instance, CliIntercomInternalEventType type) {
  vexu_assert(instance != nullptr);
  CliIntercomInternalEvent event = {};
  event.type = type;
  vexu_check(vexu_message_queue_put(instance->msg_queue, &event, 0) == VexuStatusOk);
}

void cli_intercom_intercom_rx_callback(const void* data, size_t size, void* context) {
  CliIntercom* instance = instance_of(context);
  vexu_assert(data != nullptr);
  // Every message has its header byte.
  vexu_assert(size >= 1);
  const auto* bytes = static_cast<const uint8_t*>(data);
  CliIntercomMessageType type;
  uint8_t length;
  cli_intercom_parse_status(bytes[0], &type, &length);
  vexu_assert(size == static_cast<size_t>(length) + 1);
  switch (type) {
    case CliIntercomMessageTypeSpawn:
      instance->disconnect_pending = false;
      cli_intercom_send_simple_event(instance, CliIntercomInternalEventTypeProtocolSpawn);
      break;
    case CliIntercomMessageTypeDisconnect:
      if (!instance->disconnect_pending) {
        instance->disconnect_pending = true;
        cli_intercom_send_simple_event(instance, CliIntercomInternalEventTypeProtocolDisconnect);
      }
      break;
    case CliIntercomMessageTypeData:
      // Kept also while no shell runs: a Spawn posted just before is still
      // queued, and its shell gets these bytes.
      receive_terminal_bytes(instance, bytes + 1, length);
      break;
    default: vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
}

void cli_intercom_intercom_state_callback(const void* item, void* context) {
  CliIntercom* instance = instance_of(context);
  vexu_assert(item != nullptr);
  const IntercomStatus status = *static_cast<const IntercomStatus*>(item);
  if (status > IntercomStatusUnknown) {
    VEXU_LOG_W(kTag, "Intercom lost sync, signaling death");
    cli_intercom_send_simple_event(instance, CliIntercomInternalEventTypeIntercomDesync);
  }
}

void cli_intercom_msg_handler(VexuEventLoopObject* /*object*/, void* context) {
  CliIntercom* instance = instance_of(context);
  CliIntercomInternalEvent event;
  if (vexu_message_queue_get(instance->msg_queue, &event, 0) != VexuStatusOk) {
    return;
  }
  switch (event.type) {
    case CliIntercomInternalEventTypeProtocolSpawn: cli_intercom_do_protocol_spawn(instance); break;
    case CliIntercomInternalEventTypeProtocolDisconnect:
      instance->disconnect_pending = false;
      VEXU_LOG_D(kTag, "ProtocolDisconnect");
      cli_intercom_handle_disconnect(instance);
      break;
    case CliIntercomInternalEventTypeApiSpawn:
      // Nothing in this system opens a shell locally.
      VEXU_LOG_D(kTag, "ApiSpawn");
      vexu_crash(VEXU_CRASH_CODE_FATAL);
    case CliIntercomInternalEventTypeApiJoin: VEXU_LOG_D(kTag, "ApiJoin"); vexu_crash(VEXU_CRASH_CODE_FATAL);
    case CliIntercomInternalEventTypeIntercomDesync: cli_intercom_handle_disconnect(instance); break;
    default: break;
  }
}

void cli_intercom_do_protocol_spawn(CliIntercom* instance) {
  vexu_assert(instance != nullptr);
  VEXU_LOG_D(kTag, "ProtocolSpawn");
  // The peer opens a shell only while none runs.
  vexu_check(instance->own_pipe == nullptr);
  vexu_check(instance->cli_shell == nullptr);

  const PipeSideBundle pipe = pipe_alloc(CLI_INTERCOM_PIPE_SIZE, 1);

  instance->own_pipe = pipe.alices_side;
  // stack: @event-loop[CliIntercomSrv] += pipe_receiving_buffer_callback, pipe_sending_buffer_callback
  // stack: @event-loop[CliIntercomSrv] += pipe_semaphore_callback
  pipe_attach_to_event_loop(instance->own_pipe, instance->event_loop);
  pipe_set_callback_context(instance->own_pipe, instance);
  // stack: @pipe-data[CliIntercomSrv] += own_pipe_data_arrived
  pipe_set_data_arrived_callback(instance->own_pipe, own_pipe_data_arrived, VexuEventLoopEventFlagEdge);
  // stack: @pipe-space[CliIntercomSrv] += own_pipe_space_freed
  pipe_set_space_freed_callback(instance->own_pipe, own_pipe_space_freed, VexuEventLoopEventFlagEdge);
  // stack: @pipe-broken[CliIntercomSrv] += own_pipe_broken
  pipe_set_broken_callback(instance->own_pipe, own_pipe_broken, VexuEventLoopEventFlagEdge);
  instance->tx_shutdown = false;
  instance->tx_flush_on_shutdown = false;
  instance->tx_thread =
      // stack: thread "CliIntercomTx" size CLI_INTERCOM_TX_STACK_SIZE runs cli_intercom_tx_worker
      vexu_thread_alloc_ex(kTxThreadName, CLI_INTERCOM_TX_STACK_SIZE, cli_intercom_tx_worker, instance);
  vexu_thread_start(instance->tx_thread);
  // Bytes that came with or before the Spawn.
  cli_intercom_drain_rx_to_pipe(instance);
  (void)vexu_semaphore_release(instance->tx_data_available);

  // stack: @shell-motd += cli_main_motd
  instance->cli_shell = cli_shell_alloc(cli_main_motd, nullptr, pipe.bobs_side, instance->registry, nullptr);
  cli_shell_free_pipe_on_exit(instance->cli_shell);
  cli_shell_set_prompt(instance->cli_shell, kPrompt);
  cli_shell_start(instance->cli_shell);
}

void cli_intercom_drain_rx_to_pipe(CliIntercom* instance) {
  vexu_assert(instance != nullptr);
  uint8_t chunk[CLI_INTERCOM_RX_CHUNK];
  while (instance->own_pipe != nullptr) {
    const size_t waiting = vexu_stream_buffer_bytes_available(instance->intercom_rx_stream);
    const size_t room = pipe_spaces_available(instance->own_pipe);
    const size_t n = std::min({waiting, room, sizeof chunk});
    if (n == 0) {
      return;
    }
    vexu_check(vexu_stream_buffer_receive(instance->intercom_rx_stream, chunk, n, 0) == n);
    (void)pipe_send(instance->own_pipe, chunk, n);
    vexu_trace_mark(VexuTraceCliToShell, static_cast<uint32_t>(n));
  }
}

int32_t cli_intercom_tx_worker(void* context) {
  CliIntercom* instance = instance_of(context);
  for (;;) {
    if (instance->tx_shutdown) {
      if (instance->tx_flush_on_shutdown && !send_pending_output(instance, false)) {
        // The link does not take data: no Disconnect either.
        return 0;
      }
      (void)cli_intercom_send_protocol_status(instance, CliIntercomMessageTypeDisconnect,
                                              CLI_INTERCOM_DISCONNECT_TIMEOUT_MS);
      return 0;
    }
    // A time-out is no error: the shutdown request is looked at again.
    (void)vexu_semaphore_acquire(instance->tx_data_available, CLI_INTERCOM_TX_POLL_MS);
    if (instance->tx_shutdown) {
      continue;
    }
    if (!send_pending_output(instance, true)) {
      if (instance->tx_shutdown) {
        return 0;
      }
      VEXU_LOG_E(kTag, "TX failed, disconnecting");
      // The main processor learns that the shell is gone, as at any other
      // end of the session; the link may take the message by now.
      (void)cli_intercom_send_protocol_status(instance, CliIntercomMessageTypeDisconnect, CLI_INTERCOM_DATA_TIMEOUT_MS);
      cli_intercom_send_simple_event(instance, CliIntercomInternalEventTypeProtocolDisconnect);
      return 0;
    }
  }
}

void cli_intercom_handle_disconnect(CliIntercom* instance) {
  vexu_assert(instance != nullptr);
  if (instance->tx_thread != nullptr) {
    instance->tx_shutdown = true;
    (void)vexu_semaphore_release(instance->tx_data_available);
    // The worker sends the Disconnect (after a failed send it has tried one
    // already).
    vexu_thread_join(instance->tx_thread);
    vexu_thread_free(instance->tx_thread);
    instance->tx_thread = nullptr;
  }
  if (instance->own_pipe != nullptr) {
    // The shell's end becomes broken: the shell, and a command that polls
    // the pipe, end.
    pipe_detach_from_event_loop(instance->own_pipe);
    pipe_free(instance->own_pipe);
    instance->own_pipe = nullptr;
  }
  // Keystrokes for the shell that is gone. The receive callback may be
  // waiting to write, so the buffer is emptied by reading, not reset.
  uint8_t discard[CLI_INTERCOM_RX_CHUNK];
  while (vexu_stream_buffer_receive(instance->intercom_rx_stream, discard, sizeof discard, 0) > 0) {
  }
  if (instance->join_lock != nullptr) {
    api_lock_unlock(instance->join_lock);
    instance->join_lock = nullptr;
  }
  if (instance->cli_shell != nullptr) {
    // The shell frees its own end of the pipe.
    cli_shell_join(instance->cli_shell);
    cli_shell_free(instance->cli_shell);
    instance->cli_shell = nullptr;
  }
  instance->tx_flush_on_shutdown = false;
}

}  // extern "C"
