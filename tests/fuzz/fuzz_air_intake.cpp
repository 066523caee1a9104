// libFuzzer target: the simulated air's intake of messages from its peer
// (`--air`): each message that is an Ethernet frame (14 to 1518 bytes) becomes
// exactly one received-frame event of the network processor with the same
// bytes; anything else is dropped. The station is joined to an open network.
//
// Input: records, each a length (2 bytes LE, raw, up to 0xFFFF) and that many
// bytes (as far as the input reaches).
//
// What counts as a fault, besides a crash: a message that is accepted against
// its size, an accepted message without its event or with other bytes, an
// event for a dropped message.
#include <vector>

#include "sim/nwp.h"
#include "sim/nwp_wifi.h"
#include "support/fuzz_fail.h"

namespace {

namespace air = sim::nwp::wifi;

using fuzz::fail;

void drain() {
  sim::nwp::Event event;
  while (sim::nwp::take_event(&event)) {
  }
}

// Joined once, at the first input (after every static of the simulation is made).
bool join_once() {
  air::AccessPoint ap;
  ap.ssid = "Air";
  ap.bssid = air::next_bssid();
  air::ap_add(ap);
  air::JoinRequest request;
  request.ssid = "Air";
  if (air::join(request) != sim::nwp::kOk) fail("cannot join");
  drain();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool joined = join_once();
  (void)joined;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t length = data[at] | data[at + 1] << 8;
    at += 2;
    size_t take = length < size - at ? length : size - at;
    std::vector<uint8_t> message(data + at, data + at + take);
    at += take;
    bool frame = message.size() >= 14 && message.size() <= 1518;
    bool accepted = air::air_intake(message.data(), message.size());
    if (accepted != frame) fail("accepted against its size");
    sim::nwp::Event event;
    bool got = sim::nwp::take_event(&event);
    if (accepted) {
      if (!got || event.id != air::kDataFrameEvent || event.data != message) fail("accepted frame not received whole");
    } else if (got) {
      fail("event for a dropped message");
    }
    drain();
  }
  return 0;
}
