// Channels of the link and the link's own channel Meta, on which each side
// announces the channels it has opened.
//
// A channel's id is its index in the service's channel array. The peer-ready
// bit of a channel goes from clear to set once, when the peer announces the
// channel, and stays set; senders wait on it before they send.
#pragma once

#include "intercom/intercom.h"
#include "intercom/intercom_frame.h"
#include "vexu/core/base.h"
#include "vexu/core/event_flag.h"

VEXU_EXTERN_C_BEGIN

// Bits of a channel's event flag.
enum : uint32_t {
  IntercomChannelFlagPeerReady = 1,  // the peer has announced the channel
};

struct IntercomChannel {
  Intercom* intercom;  // the owning service
  VexuEventFlag* flags;
  IntercomRxCallback rx_callback;  // NULL until the channel is opened
  void* callback_context;
};

typedef enum : uint8_t {
  IntercomMetaTypeChannelReady = 0,
  IntercomMetaTypeMax = 1,
} IntercomMetaType;

typedef struct __attribute__((packed)) {
  IntercomChannelId channel_id;  // the channel the sender has opened
} IntercomMetaFrameChannelReady;

// The whole payload of a frame on channel Meta.
typedef struct __attribute__((packed)) {
  IntercomMetaType type;
  union __attribute__((packed)) {
    IntercomMetaFrameChannelReady channel_ready;
  };
} IntercomMetaFrame;

// Stores the owner and creates the event flag; the Meta channel gets its
// receive callback here.
void intercom_channel_init(IntercomChannel* channel, Intercom* intercom);
// The channel's id (its index in the owner's array).
IntercomChannelId intercom_channel_get_id(const IntercomChannel* channel);
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context);
// Hands the frame's payload to the channel's callback, or drops it with a
// warning when the channel has none.
void intercom_channel_call_callback(const IntercomChannel* channel, const IntercomFrame* rx_frame);
// Announces the channel to the peer; blocks until the link is up.
void intercom_channel_send_ready(IntercomChannel* channel);
// True once the peer has announced the channel; false when `timeout` ticks
// passed first (at once, with 0, when it has not).
bool intercom_channel_await_peer_ready(IntercomChannel* channel, VexuWait timeout);

// The receive callback of channel Meta (context: the Intercom).
void intercom_meta_channel_data(const void* data, size_t size, void* context);
void intercom_meta_channel_ready(Intercom* intercom, const IntercomMetaFrame* frame);

VEXU_EXTERN_C_END
