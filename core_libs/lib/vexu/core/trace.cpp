// Trace marks on ITM stimulus port 0.
#include "vexu/core/trace.h"

#include "core_cm4.h"
#include "hw.h"

namespace {

// Whether a probe enabled the port: read once, at the first mark (the probe
// enables it before the system starts and never changes it afterwards).
enum class PortState : uint8_t { Unknown, Off, On };
volatile PortState g_port = PortState::Unknown;

bool port_enabled() {
  if (g_port == PortState::Unknown) {
    const bool on = (hw_read32(ITM_TCR) & ITM_TCR_ITMENA) != 0 && (hw_read32(ITM_TER) & 1u) != 0;
    g_port = on ? PortState::On : PortState::Off;
  }
  return g_port == PortState::On;
}

}  // namespace

extern "C" void vexu_trace_mark(VexuTracePoint point, uint32_t value) {
  if (!port_enabled()) {
    return;
  }
  // The port takes a word once its FIFO has room.
  while (hw_read32(ITM_STIM(0)) == 0) {
  }
  hw_write32(ITM_STIM(0), static_cast<uint32_t>(point) << 24 | (value & 0xFFFFFFu));
}
