// The link's frame: construction, check, validity and the hex dump.
#include "intercom/intercom_frame.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/vexu_string.h"

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE);
static_assert(offsetof(IntercomFrame, channel_id) == 0);
static_assert(offsetof(IntercomFrame, data_size) == 1);
static_assert(offsetof(IntercomFrame, data) == INTERCOM_FRAME_HEADER_SIZE);
static_assert(offsetof(IntercomFrame, check) == INTERCOM_FRAME_SIZE - sizeof(uint16_t));
static_assert(sizeof(IntercomChannelId) == 1);

extern "C" {

const IntercomChannelInfo intercom_channel_table[IntercomChannelIdMax] = {
    {"Input", IntercomLaneTurn},        {"Wifi", IntercomLaneTurn},      {"WifiData", IntercomLaneTurn},
    {"StatusLights", IntercomLaneTurn}, {"Cli", IntercomLaneAhead},      {"Ble", IntercomLaneTurn},
    {"CryptoBackup", IntercomLaneTurn}, {"TlsCrypto", IntercomLaneTurn}, {"Matter", IntercomLaneTurn},
    {"SlInfo", IntercomLaneTurn},       {"Debug", IntercomLaneTurn},     {"Meta", IntercomLaneTurn},
};

}  // extern "C"

namespace {

constexpr const char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kDumpBytesPerLine = 32;

uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // One byte at a time: for the polynomial x^16 + x^2 + x + 1 the eight
    // shift-and-XOR steps collapse into three shifted copies of t.
    const uint16_t t = static_cast<uint16_t>(bytes[i] ^ (crc >> 8));
    crc = static_cast<uint16_t>((crc << 8) ^ t ^ (t << 1) ^ (t << 2));
  }
  return crc;
}

// Data bytes of these channels carry secrets (the Wi-Fi passphrase of a
// connect request, raw key-store contents of a backup chunk); the dump shows
// their layout but not their values, as the serial log is readable by anyone
// holding the board.
bool channel_carries_secrets(IntercomChannelId id) {
  return id == IntercomChannelIdWifiControl || id == IntercomChannelIdCryptoBackup;
}

}  // namespace

extern "C" {

uint16_t intercom_crc16(const void* data, size_t size) {
  return crc16_update(0, static_cast<const uint8_t*>(data), size);
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
  vexu_assert(frame != nullptr);
  // Never reads past the frame, whatever a damaged size field says; the size
  // test of the validity check rejects such frames before it looks here.
  const size_t covered = INTERCOM_FRAME_HEADER_SIZE + std::min<size_t>(frame->data_size, INTERCOM_FRAME_DATA_SIZE);
  return intercom_crc16(frame, covered);
}

size_t intercom_build_frame(IntercomFrame* frame, IntercomChannelId channel_id, const void* data, size_t data_size) {
  vexu_assert(frame != nullptr);
  const size_t taken = std::min<size_t>(data_size, INTERCOM_FRAME_DATA_SIZE);
  if (taken > 0) {
    vexu_assert(data != nullptr);
    memcpy(frame->data, data, taken);
  }
  intercom_seal_frame(frame, channel_id, taken);
  return taken;
}

void intercom_seal_frame(IntercomFrame* frame, IntercomChannelId channel_id, size_t data_size) {
  vexu_assert(frame != nullptr);
  vexu_assert(data_size <= INTERCOM_FRAME_DATA_SIZE);
  frame->data_size = static_cast<uint16_t>(data_size);
  frame->channel_id = channel_id;
  frame->check = intercom_frame_get_checksum(frame);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
  vexu_assert(frame != nullptr);
  if (frame->data_size > INTERCOM_FRAME_DATA_SIZE) {
    return false;
  }
  return intercom_frame_get_checksum(frame) == frame->check;
}

void intercom_dump_frame(const IntercomFrame* frame) {
  vexu_assert(frame != nullptr);
  // Copies of the fields: the frame is packed.
  const uint8_t channel_id = frame->channel_id;
  const uint16_t data_size = frame->data_size;
  const uint16_t check = frame->check;
  const bool masked = channel_carries_secrets(frame->channel_id);

  VexuString* text = vexu_string_alloc();
  vexu_string_cat_printf(text, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", channel_id, data_size);
  for (size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE; ++i) {
    if (i != 0 && i % kDumpBytesPerLine == 0) {
      vexu_string_cat_str(text, "\r\n");
    }
    const uint8_t byte = frame->data[i];
    const char cell[4] = {masked ? '*' : kHexDigits[byte >> 4], masked ? '*' : kHexDigits[byte & 0x0F], ' ', '\0'};
    vexu_string_cat_str(text, cell);
  }
  vexu_string_cat_printf(text, "\r\ncheck: 0x%04X\r\n", check);
  vexu_log_puts(vexu_string_get_cstr(text));
  vexu_string_free(text);
}

const char* intercom_channel_id_name(IntercomChannelId id) {
  vexu_check(id < IntercomChannelIdMax);
  const char* name = intercom_channel_table[id].name;
  return name != nullptr ? name : "Unknown";
}

}  // extern "C"
