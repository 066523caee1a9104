// The BLE service: the chip as a BLE peripheral whose five GATT services and
// their values belong to the main processor, which drives everything over
// intercom channel Ble.
//
// Every frame on channel Ble is a 12-byte header and up to 487 data bytes
// (the whole frame shorter than 500 bytes), little-endian. System frames
// (bring-up, advertising, status) go through the mailbox and the command
// engine on "BleSrv"; service frames go to their service object. The thread
// "BleWorker" (worker/ble_worker.h) drives the network processor's BLE stack.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "intercom/intercom.h"
#include "vexu/core/base.h"
#include "vexu/core/event_loop.h"
#include "vexu/core/message_queue.h"
#include "vexu/core/mutex.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/vexu_string.h"

VEXU_EXTERN_C_BEGIN

#define RECORD_BLE "ble"

typedef enum : uint8_t {
  BleServiceStatusReset = 0,
  BleServiceStatusInitialization = 1,
  BleServiceStatusReady = 2,
  BleServiceStatusAdvertising = 3,
  BleServiceStatusConnectable = 4,
  BleServiceStatusConnected = 5,
  BleServiceStatusError = 6,
} BleServiceStatus;

typedef enum : uint8_t {
  BleIntercomFrameSourceUnknown = 0,
  BleIntercomFrameSourceSystem = 1,
  BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum : uint8_t {
  BleIntercomFrameTypeUnknown = 0,
  BleIntercomFrameTypeRequest = 1,
  BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

typedef enum : uint16_t {
  BleServiceIndexDeviceInfo = 0,
  BleServiceIndexBattery = 1,
  BleServiceIndexNordicUart = 2,
  BleServiceIndexHm10Uart = 3,
  BleServiceIndexDeviceEvents = 4,
  BleServiceIndexCount = 5,
} BleServiceIndex;

// Custom events of the service loop.
typedef enum : uint32_t {
  BleEventTypeFrameReceived = 1u << 8,  // a system frame waits in the mailbox
  BleEventTypeNwpLend = 1u << 9,        // a tool takes the network processor over
  BleEventTypeNwpReturned = 1u << 10,   // the tool is done; the processor runs the services' configuration
  BleEventTypeFrameRefused = 1u << 11,  // a system frame found the mailbox taken: it is answered as lost
} BleEventType;

typedef uint8_t BleCommandCode;

constexpr unsigned BLE_FRAME_MAX_SIZE = 500u;  // a whole frame is shorter than this
constexpr unsigned BLE_FRAME_HEADER_SIZE = 12u;
constexpr unsigned BLE_FRAME_MAX_DATA = BLE_FRAME_MAX_SIZE - BLE_FRAME_HEADER_SIZE - 1u;  // 487

typedef struct __attribute__((packed)) {
  BleIntercomFrameSource source;
  BleIntercomFrameType frame_type;
  BleCommandCode command;
  uint8_t padding0;
  uint16_t service_index;
  bool result;
  uint8_t padding1;
  uint32_t data_size;
} BleIntercomFrameHeader;

typedef struct __attribute__((packed)) {
  BleIntercomFrameHeader header;
  uint8_t data[BLE_FRAME_MAX_SIZE];
} BleIntercomFrameGeneric;

#ifdef __cplusplus
static_assert(sizeof(BleIntercomFrameHeader) == BLE_FRAME_HEADER_SIZE, "Ble frame header");
#endif

typedef struct BleServiceObject BleServiceObject;
typedef struct BleCommandEngine BleCommandEngine;
typedef struct Ble Ble;

typedef void (*BleServicePostProcessCallback)(BleServiceObject* service, bool result, void* context);

struct Ble {
  BleServiceStatus status;
  VexuMutex* ble_lock;
  VexuSemaphore* mailbox_lock;
  BleIntercomFrameGeneric mailbox;
  BleCommandEngine* engine;
  VexuMessageQueue* message_queue;
  VexuEventLoop* event_loop;
  IntercomChannel* intercom_ch;
  VexuString* error;
  BleServiceObject* services[BleServiceIndexCount];
  uint8_t remote_device_address[18];
  BleServicePostProcessCallback service_post_process_callback;
  // The status reports sent on connection changes are built here, not in the
  // mailbox, so that a report never waits for a received frame.
  BleIntercomFrameGeneric report;
  // While a tool has the network processor, nothing of the service touches
  // it: Enable, SetDeviceName and ForgetPairing are refused.
  bool nwp_lent;
  VexuSemaphore* nwp_done;  // given when a lend or a return has been handled
  // Headers of system frames that found the mailbox taken, answered with
  // result false by "BleSrv" in its own buffer, so that none is dropped in
  // silence.
  VexuMessageQueue* refused;
  BleIntercomFrameGeneric refusal;
};

int32_t ble_srv(void* arg);
Ble* ble_alloc(void);
void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback);
void ble_check_invoke_service_process_result(Ble* instance, BleServiceObject* service, bool result);

void ble_backend_intercom_rx_callback(const void* data, size_t data_size, void* context);
void ble_custom_event_callback(uint32_t events, void* context);
void ble_event_loop_msg_queue_handler(VexuEventLoopObject* object, void* context);

// For the tools that drive the network processor themselves. Lend, before a
// tool boots the processor with its own configuration: the worker stops (its
// advertising and connection are gone with the reboot) and the service
// reports Ready. Returned, once the processor runs the services'
// configuration again: the worker's callbacks, identity and the GATT
// database of the services initialised so far are set up anew, so that the
// main processor's next Enable advertises as before. Both wait until the
// service has done it; before the service exists they do nothing.
void ble_nwp_lend(void);
void ble_nwp_returned(void);
// True while a tool has the processor (from BleSrv: its own state).
bool ble_nwp_is_lent(void);

VEXU_EXTERN_C_END
