// The simulated commissioner's SPAKE2+ prover for PASE. It is its own,
// written on mbedTLS's P-256 arithmetic from the protocol, so that PASE checks
// the device's side rather than mirroring it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace matter_controller {

// The prover's values from the passcode: w0 and w1 (32 bytes each).
struct ProverSecrets {
  std::vector<uint8_t> w0, w1;
};
std::optional<ProverSecrets> derive_prover_secrets(uint32_t passcode, const std::vector<uint8_t>& salt,
                                                   uint32_t iterations);

// One handshake's prover: begin() gives its share, finish() checks the
// verifier's answer and gives the prover's confirmation.
class Prover {
 public:
  Prover();
  ~Prover();
  Prover(const Prover&) = delete;
  Prover& operator=(const Prover&) = delete;

  // x and X = x*G + w0*M; *share is X. `context` is the handshake's context
  // (its prefix and the parameter messages as sent), hashed here.
  bool begin(const ProverSecrets& secrets, const std::vector<uint8_t>& context, std::vector<uint8_t>* share);
  // From the verifier's share pB and confirmation cB: *cA, the prover's
  // confirmation (empty when it cannot be computed); false (and *why) when
  // the verifier's side does not hold.
  bool finish(const std::vector<uint8_t>& pB, const std::vector<uint8_t>& cB, std::vector<uint8_t>* cA,
              std::string* why);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// n bytes from the system's random source.
std::vector<uint8_t> random_bytes(size_t n);

}  // namespace matter_controller
