// libFuzzer target: the link's receive path, from the bytes of one received
// frame to its channel's callback: the validity check (size field, CRC-16,
// channel id), the hand-over to the channel, frames on channels nobody opened,
// and channel Meta's readiness announcements.
//
// Input: two bytes (little-endian) whose bits 0-10 say which data channels
// have a receive callback, then records, one received frame each:
//   flags (bit 0: the check below is taken as it stands; otherwise the
//   target stores the right one), channel id, data size (2 bytes LE, raw),
//   min(size, 1019) data bytes (as far as the input reaches), [check, 2 bytes].
// The frame buffer keeps what earlier frames left in it, as the sender's does.
//
// What counts as a fault: the firmware accepting a frame that the main
// processor's own decoder (tools/mainproc, written independently) rejects, or
// the reverse; a callback that gets other bytes than the frame carried, or a
// call for a dropped frame; readiness flags that disagree with the
// announcements; any crash. Meta messages that break the link's contract
// (other than 2 bytes, type 1, ChannelReady for Meta or above) crash the
// device by design: the target ends the input before such a frame instead
// of delivering it.
#include <cstring>
#include <vector>

#include "fuzz_link.h"
#include "fuzz_reader.h"
#include "fuzz_runtime.h"
#include "intercom/intercom_channel.h"
#include "mainproc/wire.h"
#include "vexu/core/event_flag.h"
#include "vexu/core/log.h"

namespace {

struct Call {
  IntercomChannelId channel;
  const void* data;
  size_t size;
  std::vector<uint8_t> bytes;
};

struct Target {
  Intercom* intercom = nullptr;
  std::vector<Call> calls;
};
Target target;

void record_call(const void* data, size_t size, void* context) {
  const auto id = static_cast<IntercomChannelId>(reinterpret_cast<uintptr_t>(context));
  const auto* bytes = static_cast<const uint8_t*>(data);
  target.calls.push_back(Call{id, data, size, std::vector<uint8_t>(bytes, bytes + size)});
}

bool peer_ready(IntercomChannelId id) { return intercom_channel_await_peer_ready(&target.intercom->channels[id], 0); }

// The link's contract for channel Meta, which the firmware enforces by
// crashing.
bool meta_breaks_contract(std::span<const uint8_t> payload) {
  if (payload.size() != sizeof(IntercomMetaFrame)) return true;
  if (payload[0] == IntercomMetaTypeMax) return true;
  return payload[0] == IntercomMetaTypeChannelReady && payload[1] >= IntercomChannelIdMeta;
}

using fuzz_support::Reader;

void run_input(const uint8_t* data, size_t size) {
  Intercom* intercom = target.intercom;
  Reader in(data, size);
  const uint16_t opened = in.u16();
  intercom_set_status(intercom, IntercomStatusOk);
  for (unsigned id = 0; id < IntercomChannelIdMeta; ++id) {
    IntercomChannel* channel = &intercom->channels[id];
    vexu_event_flag_clear(channel->flags, IntercomChannelFlagPeerReady);
    const bool has_callback = (opened >> id & 1) != 0;
    intercom_channel_set_callback(channel, has_callback ? record_call : nullptr,
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  }
  bool ready[IntercomChannelIdMeta] = {};

  mainproc::Frame frame{};
  while (!in.empty()) {
    const uint8_t flags = in.byte();
    frame[0] = in.byte();
    const uint16_t data_size = in.u16();
    frame[1] = static_cast<uint8_t>(data_size);
    frame[2] = static_cast<uint8_t>(data_size >> 8);
    in.bytes(frame.data() + mainproc::kFrameHeaderSize, std::min<size_t>(data_size, mainproc::kFrameMaxPayload));
    if ((flags & 1) != 0) {
      in.bytes(frame.data() + mainproc::kFrameCheckOffset, 2);
    } else {
      mainproc::frame_seal(frame);
    }

    const mainproc::FrameError verdict = mainproc::validate_frame(frame);
    const uint8_t channel = mainproc::frame_channel(frame);
    if (verdict == mainproc::FrameError::None && channel == IntercomChannelIdMeta &&
        meta_breaks_contract(mainproc::frame_payload(frame))) {
      return;
    }

    target.calls.clear();
    uint8_t bytes[INTERCOM_FRAME_SIZE];
    memcpy(bytes, frame.data(), sizeof bytes);
    const bool accepted = fuzz_link::receive(intercom, bytes);
    if (accepted != (verdict == mainproc::FrameError::None)) {
      fuzz_runtime::fail("the firmware %s a frame that the main processor's decoder finds %s (%s)",
                         accepted ? "accepted" : "rejected", mainproc::frame_error_text(verdict),
                         mainproc::hex_string(frame, 8).c_str());
    }
    if (!accepted) {
      if (intercom_get_status(intercom) != IntercomStatusErrorFraming) {
        fuzz_runtime::fail("a rejected frame left the status at %u", intercom_get_status(intercom));
      }
      return;
    }

    const auto payload = mainproc::frame_payload(frame);
    if (channel == IntercomChannelIdMeta) {
      if (!target.calls.empty()) fuzz_runtime::fail("a Meta frame reached a data channel's callback");
      if (payload[0] == IntercomMetaTypeChannelReady) ready[payload[1]] = true;
      for (unsigned id = 0; id < IntercomChannelIdMeta; ++id) {
        if (peer_ready(static_cast<IntercomChannelId>(id)) != ready[id]) {
          fuzz_runtime::fail("channel %u: peer ready is %d, the announcements say %d", id, !ready[id], ready[id]);
        }
      }
      continue;
    }
    const bool has_callback = (opened >> channel & 1) != 0;
    if (!has_callback) {
      if (!target.calls.empty()) fuzz_runtime::fail("a frame for channel %u without a callback was delivered", channel);
      continue;
    }
    if (target.calls.size() != 1) fuzz_runtime::fail("%zu callback calls for one frame", target.calls.size());
    const Call& call = target.calls.front();
    if (call.channel != channel || call.data != intercom->rx_frame.data || call.size != payload.size() ||
        !std::equal(payload.begin(), payload.end(), call.bytes.begin())) {
      fuzz_runtime::fail("channel %u's callback got %zu bytes on channel %u, the frame carried %zu", channel, call.size,
                         call.channel, payload.size());
    }
  }
}

}  // namespace

void fuzz_target_setup() {
  vexu_log_set_level(VexuLogLevelDebug);
  target.intercom = fuzz_link::start([](const IntercomFrame&) {}, false);
}

void fuzz_target_input(const uint8_t* data, size_t size) { run_input(data, size); }
