// The intercom service's instance and its internal operations, shared by the
// modules of the service (transmit path, status machine, receive thread,
// channels, watchdog).
#pragma once

#include "intercom/intercom.h"
#include "intercom/intercom_channel.h"
#include "intercom/intercom_frame.h"
#include "vexu/core/base.h"
#include "vexu/core/event_flag.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/mutex.h"
#include "vexu/core/state.h"
#include "vexu_hal/vexu_hal_serial.h"

VEXU_EXTERN_C_BEGIN

constexpr uint32_t INTERCOM_BAUD_RATE = 11250000;
// The limit for one frame's DMA transmission.
constexpr uint32_t INTERCOM_TX_TIMEOUT_MS = 1000;

// The transmit gate: its holder owns tx_frame. Taken before a frame is built,
// given back when its DMA transmission has completed; it starts taken, so
// nobody transmits before the link is up. Senders waiting for it are served
// channel by channel in turn (the channel after the one served last first),
// so that no sender, whatever its thread's priority, holds the link while
// another channel has a frame waiting; a channel of lane Ahead (the shell)
// goes ahead of the turn (IntercomLane, in the channel table). Senders of one
// channel are served in the order they get the gate's lock once their
// channel's turn came.
struct IntercomTxGate {
  VexuMutex* lock;  // guards the fields below
  bool taken;
  uint8_t last_served;                    // IntercomChannelId: where the turn stands
  bool ahead_last;                        // the last frame was of lane Ahead
  uint8_t waiting[IntercomChannelIdMax];  // senders waiting, per channel
  uint8_t granted[IntercomChannelIdMax];  // hand-overs to a waiter of the channel not yet taken
  VexuEventFlag* turn;                    // bit of a channel set while it has a hand-over
};

// Published as record "intercom"; allocated zero-filled, never freed.
struct Intercom {
  VexuEventLoop* event_loop;  // of "IntercomSrv"
  IntercomTxGate tx_gate;
  VexuEventLoopTimer* tx_timer;  // one-shot: the limit of one transmission
  VexuHalSerialHandle* serial;   // USART0
  VexuState* state;              // one byte, IntercomStatus
  IntercomChannel channels[IntercomChannelIdMax];
  IntercomFrame tx_frame;  // the only transmit buffer
  IntercomFrame rx_frame;  // the only receive buffer
};

// Custom event bits of the service loop.
typedef enum : uint32_t {
  IntercomCustomEventStatusChanged = 1,
  IntercomCustomEventFrameSent = 2,
  IntercomCustomEventDataAvailable = 4,
} IntercomCustomEvent;

// Thread flags of the receive thread.
typedef enum : uint32_t {
  IntercomRxThreadFlagFrameReceived = 1,
  IntercomRxThreadFlagErrorOccurred = 2,
} IntercomRxThreadFlag;

Intercom* intercom_alloc(void);
// Makes the gate, taken (closed) or open.
void intercom_tx_gate_init(Intercom* instance, bool open);
// Takes the gate for a frame of `channel_id` within `timeout_ticks`.
bool intercom_tx_gate_acquire(Intercom* instance, IntercomChannelId channel_id, uint32_t timeout_ticks);
// Hands the gate to the next channel with a sender waiting, in turn, or
// opens it. The gate must be taken ("vexu_check failed" otherwise).
void intercom_tx_gate_release(Intercom* instance);
bool intercom_tx_gate_is_taken(Intercom* instance);
// Takes the gate within `timeout_ticks` (else returns 0), builds one frame of
// at most 1019 bytes into tx_frame, asks the service loop to send it and
// returns the bytes taken. The gate stays taken until the frame has been sent.
size_t intercom_tx_internal(Intercom* instance, IntercomChannelId channel_id, const void* data, size_t data_size,
                            uint32_t timeout_ticks);
void intercom_set_status(Intercom* instance, IntercomStatus new_status);
IntercomStatus intercom_get_status(Intercom* instance);

// Status machine (service loop).
void intercom_state_callback(const void* item, void* context);
void intercom_serial_tx_callback(VexuHalSerialHandle* handle, VexuHalSerialTxEvent event, void* context);
void intercom_tx_timer_callback(void* context);
void intercom_custom_event_callback(uint32_t events, void* context);
void intercom_startup_sequence(Intercom* instance);
void intercom_begin_operation(Intercom* instance);
void intercom_unrecoverable_error(Intercom* instance);

// Receive thread "IntercomRxSrv".
void intercom_start_rx_thread(Intercom* instance);
// One received frame: checks it and hands its payload to its channel's
// callback. False for a damaged frame or an unknown channel: the status is
// then ErrorFraming and the frame has been dumped to the log.
bool intercom_rx_dispatch_frame(Intercom* instance, const IntercomFrame* frame);

VEXU_EXTERN_C_END
