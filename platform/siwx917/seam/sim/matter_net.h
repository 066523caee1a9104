// The simulation's stand-in for the network between a Matter commissioner
// and the device: the simulated controller (board words `matter ...`) sends
// one message at a time and waits for the device's answer. A message reaches
// the device as the network processor's traffic does, as an event of the
// processor (kMessageEvent, the message as its data), which the Matter
// stand-in takes through the SDK's sl_si91x_add_event_route on the SDK's
// event thread; the stack handles it on its own thread and hands the answer
// back here. The host side is sim/air/matter_net.cpp.
//
// A message is one opcode byte, the session id (16 bits, little-endian; 0
// for none) and a TLV structure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::matter_net {

// The processor event that carries a message to the device.
constexpr uint32_t kMessageEvent = 0x3A770001;
constexpr size_t kMaxMessage = 1280;

// Host side: true once the device's server takes messages.
bool device_listening();
// Host side: how often the device has ended every session it had (a factory
// reset does); a session established before this count changed is gone.
uint64_t sessions_ended();
// Sends `message` and waits up to `timeout` for the answer (nullopt when none
// came: no server, or it never ran the message).
std::optional<std::vector<uint8_t>> exchange(const std::vector<uint8_t>& message, std::chrono::milliseconds timeout);

// Device side (the stack, on the simulated CPU).
void set_device_listening(bool listening);
void end_sessions();
void answer(const uint8_t* data, size_t size);

}  // namespace sim::matter_net
