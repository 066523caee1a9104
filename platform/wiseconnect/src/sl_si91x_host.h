// The SDK's side of the network processor's command seam (internal to the
// stand-in): the start state, the two SDK threads and one helper that sends a
// command and waits for its completion.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/core.h"
#include "sim/nwp_link.h"
#include "sl_status.h"

namespace sli_si91x {

// True once sl_wifi_init has started the processor.
bool started();
// Sends `call` to the processor with its parameters (text for the call log,
// host memory, made with fmt) and its arguments, and blocks the calling
// thread until the completion arrives; the reply's bytes go to `reply` when
// given (empty when the call's work did not run). Before the processor is
// started: SL_STATUS_NOT_INITIALIZED at once.
sl_status_t send(const char* call, std::string params, sim::nwp::Args args = {}, sim::nwp::HostBytes* reply = nullptr);
// Copies the reply's next run of bytes to `out` (at most `size` bytes); false,
// with `out` untouched, when the reply has none (the call's work did not run).
bool copy_run(sim::nwp::Reader& reply, void* out, size_t size);
// A call the SDK does on its own side (its own stores), logged and open to
// faults like the processor's calls: true when its work is to be done (and
// *status, what the work gives, stands), false with *status the injected
// failure's. Works before the processor is started.
bool local_call(const char* call, std::string params, sl_status_t* status);

// A part of the SDK that takes some of the processor's events (BLE) before
// the Wi-Fi event handler: returns true when the event was its own. Called on
// "si91x_async_rx_event".
using EventRoute = bool (*)(const sim::nwp::Event& event);
void add_event_route(EventRoute route);

// Hands a data frame the radio received to the application
// (sl_si91x_host_process_data_frame), on the SDK's event thread.
void deliver_data_frame(const std::vector<uint8_t>& frame);
// The passphrase kept under credential `id` (sl_net_set_credential), empty
// when there is none. Host memory, for a join's command.
std::string credential(uint32_t id);
// Text helpers for the call log.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sli_si91x
