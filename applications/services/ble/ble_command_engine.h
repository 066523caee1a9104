// The system commands of channel Ble and the small table-driven engine that
// dispatches them: each received system frame goes to the request or the
// response handler of its command, which answers in place from the frame.
#pragma once

#include "ble/ble.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  BleCommandUnknown = 0,
  BleCommandInit = 1,
  BleCommandEnable = 2,
  BleCommandDisable = 3,
  BleCommandGetStatus = 4,
  BleCommandSetStatus = 5,
  BleCommandForgetPairing = 6,
  BleCommandSetDeviceName = 7,
  BleCommandCount = 8,
} BleSystemCommand;

// The status payload: the status and the connected phone's address as text
// (17 characters and a NUL, all zeros when none).
typedef struct __attribute__((packed)) {
  BleServiceStatus status;
  uint8_t remote_device_address[18];
} BleState;

typedef bool (*BleRequestCommandHandler)(BleIntercomFrameGeneric* frame, void* context);
typedef bool (*BleResponseCommandHandler)(BleIntercomFrameGeneric* frame, void* context);
typedef void (*BleEngineCommandPreProcess)(BleIntercomFrameGeneric* frame, void* context);
typedef void (*BleEngineCommandPostProcess)(BleIntercomFrameGeneric* frame, void* context);

typedef struct {
  BleRequestCommandHandler request;
  BleResponseCommandHandler response;
} BleCommandItem;

struct BleCommandEngine {
  uint8_t commands_count;
  const BleCommandItem* commands;
  BleEngineCommandPreProcess pre_process;
  BleEngineCommandPostProcess post_process;
};

extern const BleCommandItem ble_commands[BleCommandCount];

BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t commands_count,
                                           BleEngineCommandPreProcess pre_process,
                                           BleEngineCommandPostProcess post_process);
bool ble_command_engine_run(BleCommandEngine* instance, BleIntercomFrameGeneric* frame, void* context);

bool ble_command_common_process(BleIntercomFrameGeneric* frame, void* context, BleIntercomFrameType frame_type);
bool ble_command_request_process(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_response_process(BleIntercomFrameGeneric* frame, void* context);
BleIntercomFrameGeneric* ble_command_preprocess(Ble* instance, uint32_t events);

void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address);
// Answers a request of the main processor that cannot be served with
// `result` false and `text` as its data (nothing for any other frame).
void ble_command_refuse(Ble* instance, BleIntercomFrameGeneric* frame, const char* text);
void ble_service_init_wait_callback(BleServiceObject* service, bool result, void* ctx);

bool ble_command_init_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_enable_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_disable_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_set_device_name_request(BleIntercomFrameGeneric* frame, void* context);
// A tool's lend and return of the network processor (BleSrv, ble_lock held).
void ble_command_nwp_lend(Ble* instance);
void ble_command_nwp_returned(Ble* instance);
bool ble_command_init_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_enable_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_disable_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_get_status_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_forget_pairing_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_set_device_name_response(BleIntercomFrameGeneric* frame, void* context);

VEXU_EXTERN_C_END
