// The link's frame: 1024 bytes, the same in both directions, always moved
// whole. A channel id, the size of the meaningful data, the data and a CRC-16
// over the header and the meaningful data.
//
// The bytes of `data` from `data_size` on carry no meaning and are not
// covered by the check: the sender builds every frame in one buffer and
// leaves there what an earlier, longer frame put.
#pragma once

#include "intercom/intercom.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

constexpr size_t INTERCOM_FRAME_SIZE = 1024;
constexpr size_t INTERCOM_FRAME_HEADER_SIZE = 3;
constexpr size_t INTERCOM_FRAME_DATA_SIZE = 1019;

typedef struct __attribute__((packed)) {
  IntercomChannelId channel_id;
  uint16_t data_size;  // 0..1019
  uint8_t data[INTERCOM_FRAME_DATA_SIZE];
  uint16_t check;  // CRC-16 over bytes 0 .. data_size + 2
} IntercomFrame;

// Where a channel's senders stand at the transmit gate. Channels of lane
// Turn are served one after the other in turn. A channel of lane Ahead goes
// ahead of the turn and leaves it where it stands, but never twice running
// while a channel of lane Turn waits: a person at the shell waits for the
// frame on the line only, and every other channel still gets one frame
// between two of the shell's.
typedef enum : uint8_t {
  IntercomLaneTurn = 0,
  IntercomLaneAhead = 1,
} IntercomLane;

// What the link knows of each channel.
typedef struct {
  const char* name;  // for the log ("Wifi" for WifiControl); NULL shows as "Unknown"
  IntercomLane lane;
} IntercomChannelInfo;

// The channels, by id.
extern const IntercomChannelInfo intercom_channel_table[IntercomChannelIdMax];

// CRC-16 of the link: polynomial 0x0007 (x^16 + x^2 + x + 1), initial value 0,
// most significant bit first, no reflection, no final XOR. "123456789" gives
// 0xEF6F.
uint16_t intercom_crc16(const void* data, size_t size);

// Copies min(data_size, 1019) bytes into the frame, stores that size and the
// channel id, then the check; returns the bytes taken.
size_t intercom_build_frame(IntercomFrame* frame, IntercomChannelId channel_id, const void* data, size_t data_size);
// For data already in the frame: stores `data_size` (at most 1019) and the
// channel id, then the check.
void intercom_seal_frame(IntercomFrame* frame, IntercomChannelId channel_id, size_t data_size);
// True when data_size is below 1020 and the stored check is right.
bool intercom_frame_is_valid(const IntercomFrame* frame);
// The CRC-16 of the frame's header and meaningful data as stored.
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
// Writes a hex dump of the whole frame to the log (no line prefix).
void intercom_dump_frame(const IntercomFrame* frame);
// The channel's log name; ids above 11 crash.
const char* intercom_channel_id_name(IntercomChannelId id);

VEXU_EXTERN_C_END
