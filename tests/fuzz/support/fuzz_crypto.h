// The crypto services' surroundings for fuzz targets: the network processor
// booted as the Wi-Fi service boots it (record "wifi"), the link stand-in
// behind record "intercom", and the main processor's end of one channel:
// payloads delivered through the link's receive dispatch, and every frame
// the firmware sends decoded with mainproc's own decoder and kept.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "mainproc/wire.h"

namespace fuzz_crypto {

// Once, in the target's set-up. `channel` (if any) is announced by the
// main processor, so the firmware may send on it.
void start(std::optional<mainproc::ChannelId> channel);

// One frame on the channel, as the receive thread takes it in; it takes a
// millisecond on the wire.
void deliver(mainproc::ChannelId channel, std::span<const uint8_t> payload);

// The firmware has opened `channel` (its receive callback is installed).
bool opened(mainproc::ChannelId channel);

// The payloads the firmware sent on its data channels since the last take.
std::vector<mainproc::Bytes> take();
size_t sent_count();

}  // namespace fuzz_crypto
