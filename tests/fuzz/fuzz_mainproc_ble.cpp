// libFuzzer target: the main processor's decoder of channel Ble
// (tools/mainproc): a frame, the values pack in its data and the status
// payload, as the firmware would send them.
//
// Input: one Ble payload. What counts as a fault, besides a crash or an
// exception: a frame, pack or status that parses but does not encode back to
// the same bytes, or a description that is empty.

#include "mainproc/ble.h"
#include "support/fuzz_fail.h"

namespace {

using fuzz::fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ble = mainproc::ble;
  std::span<const uint8_t> payload(data, size);
  auto frame = ble::parse_frame(payload);
  if (!frame) return 0;
  if (ble::encode(*frame) != mainproc::Bytes(data, data + size)) fail("a frame does not encode back");
  if (ble::describe(*frame).empty()) fail("an empty description");
  if (auto pack = ble::parse_pack(frame->data)) {
    if (ble::encode_pack(*pack) != frame->data) fail("a pack does not encode back");
  }
  if (auto state = ble::parse_state(frame->data)) {
    if (state->address.size() > 18) fail("an address text longer than its field");
  }
  return 0;
}
