// libFuzzer target: the shell over the link, as the main processor drives it
// on channel Cli: Spawn, Disconnect and Data messages go through the link's
// receive dispatch into the service "CliIntercomSrv", which runs a real shell
// (with the diagnostic commands) on its pipe and sends the output back.
//
// Input: a sequence of steps, one header byte each:
//   bits 7-6 = 0  Spawn (skipped while a shell may still run, see below)
//            = 1  Disconnect
//            = 2  Data: the next (bits 5-0) bytes of the input as typed keys
//            = 3  a pause of 4 x (bits 5-0) ms before the next step
// Each message takes at least one millisecond, as a frame does on the wire.
// After the last step the target sends Disconnect and waits until the
// service is idle again.
//
// The main processor's contract on this channel is kept by construction:
// every message is well formed (the firmware crashes by design on a malformed
// header, a size that disagrees with it, or type 3), and Spawn is sent only
// when no shell runs, that is when every Spawn sent so far has been answered
// by the firmware's Disconnect (the firmware crashes by design on a second
// Spawn). So any crash is a fault. So are: output that is not a well-formed
// Cli message (checked with the main processor's own decoder), a Spawn from
// the firmware, a session that does not end with exactly one Disconnect, a
// service that does not go idle, and firmware heap not given back.
#include <cstring>

#include "cli_intercom/cli_intercom.h"
#include "cli_intercom/cli_intercom_private.h"
#include "fuzz_link.h"
#include "fuzz_registry.h"
#include "fuzz_runtime.h"
#include "mainproc/wire.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/record.h"
#include "vexu/core/stream_buffer.h"
#include "vexu/core/thread.h"

namespace {

// Limits in simulated time.
constexpr uint32_t kSessionEndLimitMs = 20000;

struct Target {
  Intercom* intercom = nullptr;
  CliIntercom* service = nullptr;
  // What the main processor has seen.
  size_t disconnects_received = 0;
  size_t output_bytes = 0;
};
Target target;

// Every frame the firmware sends, as the main processor decodes it.
void on_wire(const IntercomFrame& sent) {
  mainproc::Frame frame;
  memcpy(frame.data(), &sent, frame.size());
  const mainproc::FrameError error = mainproc::validate_frame(frame);
  if (error != mainproc::FrameError::None) {
    fuzz_runtime::fail("the firmware sent a frame with %s", mainproc::frame_error_text(error));
  }
  const auto payload = mainproc::frame_payload(frame);
  switch (static_cast<mainproc::ChannelId>(mainproc::frame_channel(frame))) {
    case mainproc::ChannelId::Meta: {
      const auto meta = mainproc::parse_meta(payload);
      if (!meta || meta->type != mainproc::kMetaTypeChannelReady ||
          meta->channel != static_cast<uint8_t>(mainproc::ChannelId::Cli)) {
        fuzz_runtime::fail("unexpected Meta message %s", mainproc::hex_string(payload).c_str());
      }
      return;
    }
    case mainproc::ChannelId::Cli: {
      const auto message = mainproc::parse_cli_message(payload);
      if (!message || message->type == mainproc::CliMessageType::Spawn) {
        fuzz_runtime::fail("malformed Cli message from the firmware: %s", mainproc::hex_string(payload).c_str());
      }
      if (message->type == mainproc::CliMessageType::Disconnect) {
        target.disconnects_received++;
      } else {
        target.output_bytes += message->data.size();
      }
      return;
    }
    default: fuzz_runtime::fail("a frame on channel %u", mainproc::frame_channel(frame));
  }
}

void deliver(mainproc::ChannelId channel, std::span<const uint8_t> payload) {
  const mainproc::Frame frame = mainproc::encode_frame(channel, payload);
  uint8_t bytes[INTERCOM_FRAME_SIZE];
  memcpy(bytes, frame.data(), sizeof bytes);
  if (!fuzz_link::receive(target.intercom, bytes)) fuzz_runtime::fail("the firmware rejected a well-formed frame");
  // The next frame cannot follow sooner on the wire.
  vexu_delay_ms(1);
}

bool service_idle() {
  CliIntercom* s = target.service;
  return s->own_pipe == nullptr && s->cli_shell == nullptr && s->tx_thread == nullptr &&
         vexu_message_queue_get_count(s->msg_queue) == 0 &&
         vexu_stream_buffer_bytes_available(s->intercom_rx_stream) == 0;
}

void run_input(const uint8_t* data, size_t size) {
  size_t spawns = 0;
  const size_t disconnects_before = target.disconnects_received;
  auto answered = [&] { return target.disconnects_received - disconnects_before == spawns; };

  size_t at = 0;
  while (at < size) {
    const uint8_t header = data[at++];
    const unsigned length = header & 0x3F;
    switch (header >> 6) {
      case 0:
        if (answered()) {
          spawns++;
          deliver(mainproc::ChannelId::Cli, mainproc::cli_spawn_message());
        }
        break;
      case 1: deliver(mainproc::ChannelId::Cli, mainproc::cli_disconnect_message()); break;
      case 2: {
        const size_t n = std::min<size_t>(length, size - at);
        deliver(mainproc::ChannelId::Cli,
                mainproc::cli_data_message(std::string_view(reinterpret_cast<const char*>(data + at), n)));
        at += n;
        break;
      }
      default: vexu_delay_ms(4 * length); break;
    }
  }

  deliver(mainproc::ChannelId::Cli, mainproc::cli_disconnect_message());
  if (!fuzz_runtime::settle([&] { return answered() && service_idle(); }, kSessionEndLimitMs, 5)) {
    fuzz_runtime::fail("after the closing Disconnect: %zu Spawn, %zu Disconnect from the firmware, service %s", spawns,
                       target.disconnects_received - disconnects_before, service_idle() ? "idle" : "busy");
  }
  if (target.disconnects_received - disconnects_before != spawns) {
    fuzz_runtime::fail("%zu sessions ended with %zu Disconnect messages", spawns,
                       target.disconnects_received - disconnects_before);
  }
  fuzz_runtime::check_heap();
}

void setup() {
  vexu_log_set_level(VexuLogLevelDebug);
  vexu_record_create("cli", fuzz_registry::alloc());
  target.intercom = fuzz_link::start(on_wire, true);
  VexuThread* thread = vexu_thread_alloc_service("CliIntercomSrv", 2048, cli_intercom_srv, nullptr);
  vexu_thread_set_appid(thread, "cli_intercom");
  vexu_thread_start(thread);
  target.service = static_cast<CliIntercom*>(vexu_record_open("cli_intercom"));
  // The main processor announces its end of the channel.
  deliver(mainproc::ChannelId::Meta, mainproc::meta_channel_ready(mainproc::ChannelId::Cli));
  // One session first, so that what a first session sets up for good is in
  // the baseline of the heap.
  const uint8_t warm_up[] = {0x00, 0x85, 'f', 'r', 'e', 'e', '\r'};
  run_input(warm_up, sizeof warm_up);
  fuzz_runtime::set_heap_baseline();
}

}  // namespace

void fuzz_target_setup() { setup(); }

void fuzz_target_input(const uint8_t* data, size_t size) { run_input(data, size); }
