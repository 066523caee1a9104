// Serial control: owns the three serial port handles, hands each port to at
// most one user at a time and routes the system log to a configured port.
//
// Every change of ownership and of log routing is made by the thread
// "SerialControlDriver", which serves requests from a message queue; callers
// block until their request has been served. While a user holds the log's
// port, log lines reach the other log handlers only; the log returns to the
// port when the user releases it.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/event_flag.h"
#include "vexu/core/log.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/thread.h"
#include "vexu_hal/vexu_hal_serial.h"

VEXU_EXTERN_C_BEGIN

// Log baud rates accepted by vexu_hal_serial_control_set_logging_config.
constexpr unsigned VEXU_HAL_SERIAL_CONTROL_LOG_BAUD_MIN = 9600u;
constexpr unsigned VEXU_HAL_SERIAL_CONTROL_LOG_BAUD_MAX = 4000000u;

typedef struct {
  VexuHalSerialHandle handles[VexuHalSerialIdMax];  // handles[i].id == i
  VexuMessageQueue* queue;                          // VexuHalSerialControlMessage requests
  VexuThread* thread;                               // "SerialControlDriver"
  VexuHalSerialId log_config_serial_id;             // VexuHalSerialIdMax: no port
  uint32_t log_config_serial_baud_rate;
  VexuLogHandler log_handler;       // registered with the log while attached
  VexuHalSerialHandle* log_serial;  // the port the log writes to; NULL when detached
} VexuHalSerialControl;

typedef enum {
  VexuHalSerialControlMessageTypeStop = 0,
  VexuHalSerialControlMessageTypeAcquire = 1,
  VexuHalSerialControlMessageTypeRelease = 2,
  VexuHalSerialControlMessageTypeIsBusy = 3,
  VexuHalSerialControlMessageTypeLogging = 4,
} VexuHalSerialControlMessageType;

typedef struct {
  VexuHalSerialControlMessageType type;
  VexuEventFlag* api_lock;  // set when the request has been served; NULL: nobody waits
  void* input;
  void* output;
} VexuHalSerialControlMessage;

typedef struct {
  VexuHalSerialId id;
  uint32_t baud_rate;
} VexuHalSerialControlMessageInputLogging;

// Serves one request; false ends the thread's loop.
typedef bool (*VexuHalSerialControlHandler)(void* input, void* output);
extern const VexuHalSerialControlHandler vexu_hal_serial_control_handlers[5];

// Called once at start-up (a second call crashes): starts "SerialControlDriver"
// and routes the log to the ULP UART at 230400 baud.
void vexu_hal_serial_control_init(void);

// The port's handle, or NULL when another user holds the port. The caller
// brings the port up itself (vexu_hal_serial_init). Crashes before
// initialisation and for an id that is not a port.
VexuHalSerialHandle* vexu_hal_serial_control_acquire(VexuHalSerialId serial_id);

// Gives a port back: it is brought down (so the user must have brought it up),
// and the log returns to it when it is the log's port. Releasing a free handle
// crashes ("vexu_assert failed").
void vexu_hal_serial_control_release(VexuHalSerialHandle* handle);

// Whether a user holds the port.
bool vexu_hal_serial_control_is_busy(VexuHalSerialId serial_id);

// Routes the log to `serial_id` at `baud_rate` (9600..4,000,000; the port's
// driver must support it); VexuHalSerialIdMax detaches the log from every port.
// Without effect before initialisation.
void vexu_hal_serial_control_set_logging_config(VexuHalSerialId serial_id, uint32_t baud_rate);

// The body of "SerialControlDriver".
int32_t vexu_hal_serial_control_thread(void* args);

// The log handler of the serial log: `context` is the port's handle.
void vexu_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context);

// Moves the log to `handle`, or detaches it for NULL. On the thread only.
void vexu_hal_serial_control_log_set_handle(VexuHalSerialHandle* handle);

VEXU_EXTERN_C_END
