// libFuzzer target: the main processor's decoding of WifiControl frames from
// the device (tools/mainproc): answers, scan results and link reports.
//
// Input: a payload as it came from the link (0 to 1019 bytes, as a frame
// carries; only 1016 bytes are a response).
//
// What counts as a fault, besides a crash or an exception: a response parsed
// from a payload of another size or type; a scan with more networks than 28,
// or another number than its count; an SSID longer than its field or holding
// a NUL; a link report whose fields are not the payload's bytes.
#include <cstring>

#include "mainproc/wifi.h"
#include "support/fuzz_fail.h"

namespace {

using fuzz::fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1019) size = 1019;
  auto r = mainproc::parse_wifi_response(std::span<const uint8_t>(data, size));
  if (!r) return 0;
  if (size != mainproc::kWifiResponseSize || data[0] > 4) fail("parsed a payload that is no response");
  if (r->networks.size() > 28 || r->networks.size() != r->count) fail("networks and count disagree");
  for (const auto& n : r->networks) {
    if (n.ssid.size() > 34 || n.ssid.find('\0') != std::string::npos) fail("SSID beyond its field");
  }
  if (r->type == 4) {
    int32_t rssi;
    memcpy(&rssi, data + 12, 4);
    if (r->report.state != data[4] || r->report.rssi != rssi || memcmp(r->report.bssid.data(), data + 5, 6) != 0) {
      fail("report fields differ from the payload");
    }
    (void)mainproc::describe(r->report, r->status);
  }
  (void)mainproc::wifi_status_name(r->status);
  return 0;
}
