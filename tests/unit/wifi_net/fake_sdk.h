// The radio and the link as the data path's tests play them: frames handed
// to the radio, WifiData frames handed to the link, and the SDK's received-
// frame buffers.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

#include "sl_status.h"
#include "sl_wifi.h"

using Bytes = std::vector<uint8_t>;

struct sl_wifi_buffer_s {
  Bytes bytes;
};

namespace fake_sdk {

struct State {
  std::vector<Bytes> air;  // sl_wifi_send_raw_data_frame, in order
  sl_status_t raw_send_status = SL_STATUS_OK;
  std::vector<Bytes> wifi_data;  // intercom_tx on WifiData, one entry a call
  // What a call with a time limit gets through before its time is up (a call
  // without limit always gets everything through).
  size_t link_room = SIZE_MAX;
  bool peer_ready = true;  // the main processor announced WifiData
  sl_status_t connect_status = SL_STATUS_OK;
  sl_status_t disconnect_status = SL_STATUS_OK;
  int connects = 0;
  int disconnects = 0;
};

State& state();

// A received-frame buffer: the descriptor (length first), the frame, then
// `trailer` (what else the SDK's buffer holds after the frame).
sl_wifi_buffer_t buffer(const Bytes& frame, const Bytes& trailer = {});

}  // namespace fake_sdk
