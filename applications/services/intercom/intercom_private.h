// The intercom service's instance and its internal operations, shared by the
// modules of the service (transmit path, status machine, receive thread,
// channels, watchdog).
#pragma once

#include "intercom/intercom.h"
#include "intercom/intercom_channel.h"
#include "intercom/intercom_frame.h"
#include "vexu/core/base.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/state.h"
#include "vexu_hal/vexu_hal_serial.h"

VEXU_EXTERN_C_BEGIN

constexpr uint32_t INTERCOM_BAUD_RATE = 11250000;
// The limit for one frame's DMA transmission.
constexpr uint32_t INTERCOM_TX_TIMEOUT_MS = 1000;

// Published as record "intercom"; allocated zero-filled, never freed.
struct Intercom {
  VexuEventLoop* event_loop;  // of "IntercomSrv"
  // The transmit gate (maximum 1): its holder owns tx_frame. Taken before a
  // frame is built, given back when its DMA transmission has completed; it
  // starts taken, so nobody transmits before the link is up.
  VexuSemaphore* tx_semaphore;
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

VEXU_EXTERN_C_END
