// Link synchronisation: once per boot, before any frame, make sure that the
// main processor is there (it holds CTS low) and runs a matching build (both
// sides exchange the firmware's git hash character by character).
//
// Presence and handshake share one budget of 1000 ticks counted from the
// start of the sequence. The sequence polls the port and spins without
// sleeping; it runs on "IntercomSrv" before DMA and the receive thread exist,
// so it is the port's only user.
#pragma once

#include "vexu/core/base.h"
#include "vexu_hal/vexu_hal_serial.h"

VEXU_EXTERN_C_BEGIN

constexpr uint32_t INTERCOM_SYNC_BUDGET_TICKS = 1000;
// Net CTS-low samples that prove the peer's presence, and their spacing.
constexpr int INTERCOM_SYNC_PRESENCE_SAMPLES = 100;
constexpr uint32_t INTERCOM_SYNC_SAMPLE_PERIOD_US = 10;

// The whole sequence: true when presence and handshake both succeeded.
bool intercom_sync_serial(VexuHalSerialHandle* serial);

uint32_t intercom_sync_get_timeout_left(uint32_t start_time);
bool intercom_sync_wait_for_other_side(VexuHalSerialHandle* serial, uint32_t start_time);
bool intercom_sync_do_handshake(VexuHalSerialHandle* serial, uint32_t start_time);
bool intercom_sync_send_char(VexuHalSerialHandle* serial, uint8_t ch, uint32_t start_time);
bool intercom_sync_wait_for_char(VexuHalSerialHandle* serial, uint8_t ch, uint32_t start_time);
// The firmware's git hash from the version record.
const char* intercom_get_control_string(void);

VEXU_EXTERN_C_END
