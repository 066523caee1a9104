// Channel Matter: 538-byte frames, the same layout both ways, always sent and
// received whole. Every frame the device sends is zero-filled first.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stored in the frame's 16-bit type field, it selects the union member to read. SwitchState
// travels both ways; Initialization, SwitchStartupMode, Reset and Commission are handled on
// receipt, the others are sent by the device.
typedef enum : uint16_t {
  MatterIntercomFrameTypeBase = 256,  // the start of the numbering; never sent
  MatterIntercomFrameTypeInitialization = 257,
  MatterIntercomFrameTypeBackendReady = 258,
  MatterIntercomFrameTypeSwitchState = 259,
  MatterIntercomFrameTypeSwitchStartupMode = 260,
  MatterIntercomFrameTypeReset = 261,
  MatterIntercomFrameTypeCommission = 262,
  MatterIntercomFrameTypePairingCodes = 263,
  MatterIntercomFrameTypeCommissionStatus = 264,
  MatterIntercomFrameTypeFabricCountUpdate = 265,
} MatterIntercomFrameType;

// matter_r39.cpp reports Started when a PASE session is established, Complete when commissioning
// ends well, and Failed when the fail-safe expires or the window does not open.
typedef enum : uint8_t {
  MatterCommissioningStatusNeverStarted = 0,
  MatterCommissioningStatusStarted = 1,
  MatterCommissioningStatusComplete = 2,
  MatterCommissioningStatusFailed = 3,
  MatterCommissioningStatusMAX = 4,
} MatterCommissioningStatus;

constexpr unsigned MATTER_CD_CERTIFICATE_SIZE = 512u;
constexpr unsigned MATTER_QR_CODE_SIZE = 256u;
// Room for the longest code: 21 digits, 5 hyphens and the terminator make 27.
constexpr unsigned MATTER_MANUAL_CODE_SIZE = 27u;

// The largest body: 1 + 20 + 2 + 512 = 535 bytes. Packing puts cd_certificate_length at the odd
// offset 21, so it must be read through the struct and not through a plain uint16_t pointer.
typedef struct __attribute__((packed)) {
  uint8_t hardware_version_num;
  char hardware_version_str[20];  // may lack a terminator
  uint16_t cd_certificate_length;
  uint8_t cd_certificate[MATTER_CD_CERTIFICATE_SIZE];  // the first cd_certificate_length bytes count
} MatterIntercomInitializationFrame;

// An empty struct has size 1 in C++ and 0 in GNU C; the frame's size does not depend on it, since
// the union is sized by its largest members.
typedef struct __attribute__((packed)) {
} MatterIntercomBackendReadyFrame;

typedef struct __attribute__((packed)) {
  // The receiver reads this byte through frame_of_any_type, because loading a bool from a byte
  // other than 0 or 1 is undefined behaviour.
  bool value;  // 0 off, any other value on
} MatterIntercomSwitchStateFrame;

typedef struct __attribute__((packed)) {
  uint8_t mode;  // 0 off, 1 on, 2 toggle, anything else none
} MatterIntercomStartupModeFrame;

typedef struct __attribute__((packed)) {
} MatterIntercomResetFrame;

typedef struct __attribute__((packed)) {
} MatterIntercomCommissionFrame;

typedef struct __attribute__((packed)) {
  char qr_code[MATTER_QR_CODE_SIZE];          // NUL-terminated
  char manual_code[MATTER_MANUAL_CODE_SIZE];  // with hyphens, NUL-terminated
} MatterIntercomPairingCodesFrame;

typedef struct __attribute__((packed)) {
  uint8_t status;  // MatterCommissioningStatus
} MatterIntercomCommissionStatusFrame;

typedef struct __attribute__((packed)) {
  uint8_t fabric_count;
} MatterIntercomFabricCountUpdateFrame;

// 2 bytes of type, 535 of body and 1 of padding give 538. Without packing the compiler could
// insert gaps and the two ends would disagree.
typedef struct __attribute__((packed)) {
  uint16_t type;  // MatterIntercomFrameType
  union __attribute__((packed)) {
    uint8_t frame_of_any_type[535];
    MatterIntercomInitializationFrame initialization;
    MatterIntercomBackendReadyFrame backend_ready;
    MatterIntercomSwitchStateFrame switch_state;
    MatterIntercomStartupModeFrame startup;
    MatterIntercomResetFrame reset;
    MatterIntercomCommissionFrame commission;
    MatterIntercomPairingCodesFrame codes;
    MatterIntercomCommissionStatusFrame commission_status;
    MatterIntercomFabricCountUpdateFrame fabric_count;
  };
  uint8_t padding;
} MatterIntercomFrame;

#ifdef __cplusplus
}
// Checked in C++ builds only. A body that grows past 535 bytes changes the size of every frame and
// trips these asserts.
static_assert(sizeof(MatterIntercomInitializationFrame) == 535, "the Initialization body fills the union");
static_assert(sizeof(MatterIntercomPairingCodesFrame) == 283, "the PairingCodes body is 283 bytes");
static_assert(sizeof(MatterIntercomFrame) == 538, "a Matter frame is 538 bytes");
#endif
