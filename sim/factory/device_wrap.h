// Wrapping a fresh device's private keys on the device itself: the network
// processor's engine, under the device's own root key, with the IV the
// firmware's crypto front end uses.
#pragma once

#include <cstdint>
#include <vector>

namespace keystore {

// The wrapped form of `plain` (a KeyWrapper for factory_records); throws
// std::runtime_error when the engine refuses.
std::vector<uint8_t> wrap_on_device(const std::vector<uint8_t>& plain);

}  // namespace keystore
