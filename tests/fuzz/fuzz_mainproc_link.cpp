// libFuzzer target: the main processor's own decoder (tools/mainproc): a Link
// that has completed its handshake takes the input's frames off a socket as
// the firmware would send them, validates each, takes in Meta's readiness
// announcements and queues every other payload; the wire helpers then decode
// every payload as a Cli and a Meta message.
//
// Input: records, one frame each, as for fuzz_intercom_rx:
//   flags (bit 0: the check below is taken as it stands; otherwise the right
//   one is stored; bit 1: the frame's unused data bytes are 0xA5, not left
//   from the previous frame), channel id, data size (2 bytes LE, raw),
//   min(size, 1019) data bytes (as far as the input reaches), [check].
//
// What counts as a fault, besides a crash or an exception: queued payloads
// or readiness flags that differ from what the frames carried up to the first
// unusable one; a link that stays alive after a framing or protocol error or
// dies before one; a Cli or Meta message that parses but does not encode back
// to the same bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

#include "mainproc/link.h"
#include "mainproc/wire.h"
#include "support/fuzz_fail.h"

namespace {

using namespace mainproc;

using fuzz::fail;

// Parsed messages encode back to the bytes they came from.
void check_messages(std::span<const uint8_t> payload) {
  if (auto cli = parse_cli_message(payload)) {
    Bytes again;
    switch (cli->type) {
      case CliMessageType::Spawn: again = cli_spawn_message(); break;
      case CliMessageType::Disconnect: again = cli_disconnect_message(); break;
      case CliMessageType::Data: again = cli_data_message(cli->data); break;
      default: fail("parse_cli_message returned type Invalid");
    }
    if (!std::equal(payload.begin(), payload.end(), again.begin(), again.end())) {
      fail("a Cli message does not encode back:", hex_string(payload));
    }
  }
  if (auto meta = parse_meta(payload)) {
    if (payload.size() != kMetaSize || meta->type != payload[0] || meta->channel != payload[1]) {
      fail("a Meta message does not decode as stored:", hex_string(payload));
    }
  }
  (void)quoted(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

struct Expected {
  std::deque<Bytes> queues[kChannelCount];
  bool ready[kChannelCount] = {};
  bool dead = false;
};

void run_input(const uint8_t* data, size_t size) {
  std::string stream;
  Expected expected;
  Frame frame{};
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  auto bytes = [&](uint8_t* out, size_t n) {
    const size_t take = std::min(n, size - std::min(at, size));
    memcpy(out, data + at, take);
    at += take;
  };
  while (at < size) {
    const uint8_t flags = byte();
    if ((flags & 2) != 0) memset(frame.data(), 0xA5, frame.size());
    frame[0] = byte();
    frame[1] = byte();
    frame[2] = byte();
    const uint16_t data_size = frame_data_size(frame);
    bytes(frame.data() + kFrameHeaderSize, std::min<size_t>(data_size, kFrameMaxPayload));
    if ((flags & 1) != 0) {
      bytes(frame.data() + kFrameCheckOffset, 2);
    } else {
      frame_seal(frame);
    }
    stream.append(reinterpret_cast<const char*>(frame.data()), frame.size());

    if (expected.dead) continue;
    if (validate_frame(frame) != FrameError::None) {
      expected.dead = true;
      continue;
    }
    const auto payload = frame_payload(frame);
    check_messages(payload);
    const uint8_t channel = frame_channel(frame);
    if (channel != static_cast<uint8_t>(ChannelId::Meta)) {
      expected.queues[channel].emplace_back(payload.begin(), payload.end());
      continue;
    }
    const auto meta = parse_meta(payload);
    if (!meta || (meta->type == kMetaTypeChannelReady && meta->channel >= static_cast<uint8_t>(ChannelId::Meta))) {
      expected.dead = true;
    } else if (meta->type == kMetaTypeChannelReady) {
      expected.ready[meta->channel] = true;
    }
  }

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair failed");
  LinkOptions options;
  options.hash = "fz";
  options.announce = {};
  // The handshake answers wait in the socket; the frames follow them.
  const std::string wire = *options.hash + stream;
  std::thread writer([fd = sv[0], &wire] {
    for (size_t sent = 0; sent < wire.size();) {
      const ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  auto link = Link::attach(sv[1], options);
  writer.join();
  if (!link->wait_dead(Millis(10000))) fail("the link did not end with the stream");
  const std::string reason = link->dead_reason();
  const bool decoding_error = reason.rfind("framing error", 0) == 0 || reason.rfind("protocol error", 0) == 0;
  if (decoding_error != expected.dead) fail("the link died with:", reason);
  for (unsigned channel = 0; channel < kChannelCount; ++channel) {
    const auto id = static_cast<ChannelId>(channel);
    if (channel != static_cast<unsigned>(ChannelId::Meta) && link->peer_ready(id) != expected.ready[channel]) {
      fail("peer-ready differs on channel", channel_name(id));
    }
    auto& queue = expected.queues[channel];
    while (auto payload = link->recv(id, Millis(0))) {
      if (queue.empty() || *payload != queue.front()) fail("a payload differs on channel", channel_name(id));
      queue.pop_front();
    }
    if (!queue.empty()) fail("payloads missing on channel", channel_name(id));
  }
  link->stop();
  ::close(sv[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run_input(data, size);
  return 0;
}
