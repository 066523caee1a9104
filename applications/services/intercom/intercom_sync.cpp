// Link synchronisation: presence on CTS, then the git-hash handshake.
#include "intercom/intercom_sync.h"

#include <string.h>

#include "version/version.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"

namespace {

// Tag put on the log lines of both ways intercom_sync_serial can fail.
constexpr const char* kTag = "IntercomSync";

}  // namespace

extern "C" {

const char* intercom_get_control_string(void) { return version_get_githash(version_get()); }

// With start_time 4294967000 and the tick now at 200, elapsed is 496 and 504 ticks remain.
uint32_t intercom_sync_get_timeout_left(uint32_t start_time) {
  // Unsigned difference: the wrap of the tick counter does no harm.
  const uint32_t elapsed = vexu_get_tick() - start_time;
  // The comparison must come first: at 1200 elapsed ticks the subtraction alone would wrap to a
  // huge remaining time.
  return elapsed >= INTERCOM_SYNC_BUDGET_TICKS ? 0 : INTERCOM_SYNC_BUDGET_TICKS - elapsed;
}

// Only the net count matters: after 60 low and 10 high samples, 50 more low ones are needed to
// reach 100. A line held low throughout passes after about 1 ms.
bool intercom_sync_wait_for_other_side(VexuHalSerialHandle* serial, uint32_t start_time) {
  // Low CTS counts up, high counts down (not below 0): a line that floats or
  // toggles never gets there.
  int32_t counter = 0;
  while (intercom_sync_get_timeout_left(start_time) > 0) {
    const bool high = vexu_hal_serial_get_pin_state(serial, VexuHalSerialPinCts);
    const int32_t next = high ? counter - 1 : counter + 1;
    counter = next < 0 ? 0 : next;
    if (next >= INTERCOM_SYNC_PRESENCE_SAMPLES) {
      return true;
    }
    vexu_delay_us(INTERCOM_SYNC_SAMPLE_PERIOD_US);
  }
  return false;
}

// Both calls ask afresh for the time left, so a slow transmit shortens the wait for completion
// instead of extending the total.
bool intercom_sync_send_char(VexuHalSerialHandle* serial, uint8_t ch, uint32_t start_time) {
  if (vexu_hal_serial_tx(serial, &ch, 1, intercom_sync_get_timeout_left(start_time)) != 1) {
    return false;
  }
  return vexu_hal_serial_tx_wait_complete(serial, intercom_sync_get_timeout_left(start_time));
}

// Once the budget is used up this returns false without looking at the port, even if the byte has
// already arrived.
bool intercom_sync_wait_for_char(VexuHalSerialHandle* serial, uint8_t ch, uint32_t start_time) {
  while (intercom_sync_get_timeout_left(start_time) > 0) {
    // Bytes other than the awaited one are discarded.
    if (vexu_hal_serial_rx_available(serial) && vexu_hal_serial_rx(serial) == ch) {
      return true;
    }
  }
  return false;
}

// The sides advance in lockstep: character i+1 goes out only after the peer's character i has come
// in. A differing character is discarded like any other stray byte, so a mismatch shows as the
// budget running out, not as an immediate refusal.
bool intercom_sync_do_handshake(VexuHalSerialHandle* serial, uint32_t start_time) {
  const char* control = intercom_get_control_string();
  const size_t length = strlen(control);
  for (size_t i = 0; i < length; ++i) {
    const auto ch = static_cast<uint8_t>(control[i]);
    if (!intercom_sync_send_char(serial, ch, start_time) || !intercom_sync_wait_for_char(serial, ch, start_time)) {
      return false;
    }
  }
  return true;
}

bool intercom_sync_serial(VexuHalSerialHandle* serial) {
  // Taken once and passed to both phases: a presence check that needs 400 ticks leaves 600 for the
  // handshake.
  const uint32_t start_time = vexu_get_tick();
  if (!intercom_sync_wait_for_other_side(serial, start_time)) {
    VEXU_LOG_E(kTag, "No presence signal from the other side");
    return false;
  }
  if (!intercom_sync_do_handshake(serial, start_time)) {
    VEXU_LOG_E(kTag, "Handshake failure, possible version mismatch");
    return false;
  }
  return true;
}

}  // extern "C"
