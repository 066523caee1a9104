// The receive watchdog "IntercomWatchdogSrv": once a frame has arrived, its
// processing (and the arrival of a frame the peer has already begun) must end
// within 900 ms, or the system stops with "Stop condition reached" after a
// dump of the receive buffer.
//
// A service of its own, so that it keeps running while the receive thread is
// blocked; the receive thread arms and disarms it through a queue.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/message_queue.h"

VEXU_EXTERN_C_BEGIN

constexpr uint32_t INTERCOM_WATCHDOG_TIMEOUT_MS = 900;
constexpr uint32_t INTERCOM_WATCHDOG_QUEUE_SIZE = 4;

typedef enum : uint8_t {
  IntercomWatchdogEventArm = 0,
  IntercomWatchdogEventDisarm = 1,
  IntercomWatchdogEventMax = 2,
} IntercomWatchdogEvent;

// Record "intercom_watchdog"; allocated zero-filled, never freed.
typedef struct {
  VexuEventLoop* event_loop;
  VexuMessageQueue* queue;    // IntercomWatchdogEvent messages
  VexuEventLoopTimer* timer;  // one-shot
} IntercomWatchdog;

// The service thread.
int32_t intercom_watchdog_srv(void* context);
IntercomWatchdog* intercom_watchdog_alloc(void);
// Arm (re)starts the 900 ms from now; Disarm stops it. Both wait for room in
// the queue without limit. Any thread.
void intercom_watchdog_arm(IntercomWatchdog* instance);
void intercom_watchdog_disarm(IntercomWatchdog* instance);

void intercom_watchdog_message_queue_callback(VexuEventLoopObject* object, void* context);
void intercom_watchdog_timer_callback(void* context);

VEXU_EXTERN_C_END
