// The link as the firmware's services see it, for fuzz targets: the service
// instance behind record "intercom" without its serial port, and a stand-in
// for the service thread "IntercomSrv" that hands every frame a service sends
// to the target instead of the wire, then opens the transmit gate again as a
// completed transmission does. Received frames are delivered by the target
// through the receive thread's own dispatch (intercom_rx_dispatch_frame), on
// the thread "Fuzz".
#pragma once

#include <functional>

#include "intercom/intercom_frame.h"
#include "intercom/intercom_private.h"

namespace fuzz_link {

// Called on "IntercomSrv" with each frame as it would go onto the wire.
using FrameSink = std::function<void(const IntercomFrame& frame)>;

// Builds the instance (status Ok, every channel initialised), starts
// "IntercomSrv" and, with `publish`, creates record "intercom". Firmware
// threads only, once.
Intercom* start(FrameSink sink, bool publish);

// The frame in the receive buffer, as the receive thread takes it in.
bool receive(Intercom* intercom, const uint8_t (&bytes)[INTERCOM_FRAME_SIZE]);

}  // namespace fuzz_link
