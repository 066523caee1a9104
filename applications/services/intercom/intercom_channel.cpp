// Channels: receive callbacks, readiness announcements and channel Meta.
#include "intercom/intercom_channel.h"

#include "intercom/intercom_private.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"

// The two bytes on the wire are the type, then the channel id: announcing channel 4 sends 0, 4.
// The receiver insists on exactly this size, so a layout change must reach both sides together.
static_assert(sizeof(IntercomMetaFrame) == 2);
static_assert(sizeof(IntercomMetaType) == 1);

namespace {

constexpr const char* kTag = "IntercomChannel";

struct Callback {
  IntercomRxCallback function;
  void* context;
};

}  // namespace

extern "C" {

void intercom_channel_init(IntercomChannel* channel, Intercom* intercom) {
  vexu_assert(channel != nullptr);
  vexu_assert(intercom != nullptr);
  // Must come before the id is asked for: intercom_channel_get_id works from the owner's array and
  // asserts on this pointer.
  channel->intercom = intercom;
  channel->flags = vexu_event_flag_alloc();
  if (intercom_channel_get_id(channel) == IntercomChannelIdMeta) {
    // stack: @intercom-channel += intercom_meta_channel_data
    intercom_channel_set_callback(channel, intercom_meta_channel_data, intercom);
  }
}

IntercomChannelId intercom_channel_get_id(const IntercomChannel* channel) {
  vexu_assert(channel != nullptr && channel->intercom != nullptr);
  // Pointer subtraction counts elements, so &channels[4] gives 4. It works only on an element of
  // the owner's array, not on a copy of the struct.
  const ptrdiff_t index = channel - channel->intercom->channels;
  vexu_assert(index >= 0 && index < IntercomChannelIdMax);
  return static_cast<IntercomChannelId>(index);
}

void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context) {
  vexu_assert(channel != nullptr);
  // The receive thread reads the pair while the opener's thread may replace
  // it: both change together.
  VexuCriticalSection critical;
  channel->rx_callback = callback;
  channel->callback_context = context;
}

void intercom_channel_call_callback(const IntercomChannel* channel, const IntercomFrame* rx_frame) {
  vexu_assert(channel != nullptr);
  vexu_assert(rx_frame != nullptr);
  Callback callback;
  {
    // Only the copying is locked; the callback runs after the section ends, so it may take its
    // time. A callback replaced just after the copy can still be called once more with its old
    // context.
    VexuCriticalSection critical;
    callback = {channel->rx_callback, channel->callback_context};
  }
  if (callback.function == nullptr) {
    VEXU_LOG_W(kTag, "rx_callback==NULL, other side sent data");
    return;
  }
  // stack: calls @intercom-channel
  callback.function(rx_frame->data, rx_frame->data_size, callback.context);
}

void intercom_channel_send_ready(IntercomChannel* channel) {
  const IntercomChannelId id = intercom_channel_get_id(channel);
  vexu_check(id != IntercomChannelIdMeta);
  IntercomMetaFrame message = {};
  message.type = IntercomMetaTypeChannelReady;
  message.channel_ready.channel_id = id;
  // Waits without limit because the transmit gate starts taken and opens only once the link is up.
  // Two bytes always fit one frame, so a smaller result is treated as fatal.
  const size_t taken =
      intercom_tx_internal(channel->intercom, IntercomChannelIdMeta, &message, sizeof message, VexuWaitForever);
  vexu_check(taken == sizeof message);
  VEXU_LOG_D(kTag, "THIS side ready: %s", intercom_channel_id_name(id));
}

bool intercom_channel_await_peer_ready(IntercomChannel* channel, VexuWait timeout) {
  vexu_check(intercom_channel_get_id(channel) != IntercomChannelIdMeta);
  // NoClear leaves the bit set for every later sender; otherwise the first wait would use up the
  // peer's announcement.
  const uint32_t result =
      vexu_event_flag_wait(channel->flags, IntercomChannelFlagPeerReady, VexuFlagWaitAll | VexuFlagNoClear, timeout);
  // Tested before the general error check below, which crashes on any other error.
  if (result == VexuFlagErrorTimeout || result == VexuFlagErrorResource) {
    return false;
  }
  vexu_check((result & VexuFlagError) == 0);
  return true;
}

void intercom_meta_channel_data(const void* data, size_t size, void* context) {
  vexu_assert(data != nullptr);
  vexu_assert(context != nullptr);
  vexu_check(size == sizeof(IntercomMetaFrame));
  const auto* frame = static_cast<const IntercomMetaFrame*>(data);
  // Type 0 is handled, 1 crashes, and 2 and above are skipped.
  switch (frame->type) {
    case IntercomMetaTypeChannelReady: intercom_meta_channel_ready(static_cast<Intercom*>(context), frame); break;
    case IntercomMetaTypeMax: vexu_crash(VEXU_CRASH_CODE_FATAL);
    default:
      // Types this side does not know (a newer peer) are ignored.
      break;
  }
}

void intercom_meta_channel_ready(Intercom* intercom, const IntercomMetaFrame* frame) {
  vexu_assert(intercom != nullptr);
  vexu_assert(frame != nullptr);
  vexu_assert(frame->type == IntercomMetaTypeChannelReady);
  const IntercomChannelId id = frame->channel_ready.channel_id;
  // The id comes from the peer and indexes the array below: 0 to 10 pass, 11 (Meta) and above
  // crash.
  vexu_check(id < IntercomChannelIdMeta);
  VEXU_LOG_D(kTag, "OTHER side ready: %s", intercom_channel_id_name(id));
  // Wakes senders waiting for this channel; a repeated announcement changes nothing.
  const uint32_t result = vexu_event_flag_set(intercom->channels[id].flags, IntercomChannelFlagPeerReady);
  vexu_check((result & VexuFlagError) == 0);
}

}  // extern "C"
