// The intercom: the one serial link to the device's main processor, as twelve
// logical channels of fixed 1024-byte frames.
//
// Every service that talks to the main processor opens the record "intercom"
// (vexu_record_open waits until the service has created it), opens its
// channel and sends on it:
//
//   Intercom* intercom = (Intercom*)vexu_record_open("intercom");
//   IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdInput, on_rx, me);
//   intercom_tx(channel, &event, sizeof event, 100);
//
// The link comes up once per boot (presence of the peer, then a handshake of
// the firmware's git hash) and stops for good at its first error; its status
// is a state holder that services subscribe to.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/state.h"

VEXU_EXTERN_C_BEGIN

// Logical channels; the value is the first byte of every frame.
typedef enum : uint8_t {
  IntercomChannelIdInput = 0,
  IntercomChannelIdWifiControl = 1,
  IntercomChannelIdWifiData = 2,
  IntercomChannelIdStatusLights = 3,
  IntercomChannelIdCli = 4,
  IntercomChannelIdBle = 5,
  IntercomChannelIdCryptoBackup = 6,
  IntercomChannelIdTlsCrypto = 7,
  IntercomChannelIdMatter = 8,
  IntercomChannelIdSlInfo = 9,
  IntercomChannelIdDebug = 10,  // reserved: nothing on this side opens it
  IntercomChannelIdMeta = 11,   // the link's own readiness announcements
  IntercomChannelIdMax = 12,
} IntercomChannelId;

// The link status, one byte in the holder returned by intercom_get_state.
typedef enum : uint8_t {
  IntercomStatusOk = 0,
  IntercomStatusUnknown = 1,  // at start, until the synchronisation ends
  IntercomStatusErrorSync = 2,
  IntercomStatusErrorFraming = 3,
  IntercomStatusErrorTimeout = 4,
} IntercomStatus;

// The service instance behind record "intercom".
typedef struct Intercom Intercom;
// One channel; the handle that intercom_channel_open returns.
typedef struct IntercomChannel IntercomChannel;

// Called on the receive thread "IntercomRxSrv" with the payload of one frame
// (0 to 1019 bytes). `data` points into the receive buffer and is valid only
// during the call. No further frame is taken in while the callback runs, and
// the receive watchdog stops the system when it runs for 900 ms or more:
// copy the data and post it to the service's own thread.
typedef void (*IntercomRxCallback)(const void* data, size_t size, void* context);

// Installs `callback` (NULL: frames on the channel are dropped with a warning)
// and announces the channel to the peer. Blocks until the link has come up
// and the announcement has been handed over, so it never returns when the
// link never comes up. Opening a channel again replaces its callback and
// announces it again. `channel_id` must be a data channel (not Meta).
IntercomChannel* intercom_channel_open(Intercom* instance, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context);

// Hands `data` to the link as frames of at most 1019 bytes, in order, and
// returns the number of bytes handed over. `timeout` (milliseconds, equal to
// ticks; VexuWaitForever for no limit) bounds the whole call, including the
// wait until the peer has announced the channel: when it has not, nothing is
// sent and 0 is returned. A result below `data_size` means the time ran out;
// what was handed over is sent. The data is copied, so the buffer may be
// reused at once. Any thread, also a receive callback; not an interrupt.
// Between its frames, frames of other channels may go: channels with a frame
// waiting are served in turn, whatever the priority of their senders.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout);

// Writes one frame's payload in place once the frame is this sender's:
// `fill` writes at most `room` (1019) bytes to `out` and returns how many.
// For a sender whose data keeps coming while its frame waits for the turn
// (the shell's output): what came meanwhile goes in the same frame. Returns
// the bytes handed over: 0 when the time ran out as for intercom_tx, or when
// `fill` had nothing (no frame goes then). `fill` runs on the calling thread
// while every other sender waits: it copies what is already there.
typedef size_t (*IntercomTxFill)(uint8_t* out, size_t room, void* context);
size_t intercom_tx_fill(IntercomChannel* channel, IntercomTxFill fill, void* context, uint32_t timeout);

// The link status holder (one byte, IntercomStatus). A subscriber is called at
// once with the current status and then after every change, on the thread
// that made the change and with the holder's lock held: it must only note the
// value or post it.
VexuState* intercom_get_state(const Intercom* instance);

// The service thread "IntercomSrv".
int32_t intercom_srv(void* context);

VEXU_EXTERN_C_END
