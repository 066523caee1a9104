/*
 * Hands a private key to the simulated engine with 16 bytes of room beyond the input, cuts the
 * result to the length the engine reports, and throws on any status but kOk.
 */
#include "device_wrap.h"

#include <stdexcept>

#include "sim/nwp.h"
#include "vexu_hal/vexu_hal_crypto.h"

namespace keystore {

std::vector<uint8_t> wrap_on_device(const std::vector<uint8_t>& plain) {
  static const uint8_t kWrapIv[] = VEXU_HAL_CRYPTO_WRAP_IV;
  std::vector<uint8_t> wrapped(plain.size() + 16);
  uint32_t size = 0;
  if (sim::nwp::wrap(plain.data(), static_cast<uint32_t>(plain.size()), false, sim::nwp::Sha::Sha256, kWrapIv,
                     wrapped.data(), &size) != sim::nwp::kOk) {
    throw std::runtime_error("provisioning: the engine refused to wrap a key");
  }
  wrapped.resize(size);
  return wrapped;
}

}  // namespace keystore
