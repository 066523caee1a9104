// The simulated Matter commissioner of the board endpoint: PASE with a
// passcode (its own SPAKE2+ prover against the device's verifier), the
// fail-safe, commissioning complete (a new fabric), the administrator's
// operational session, fabric removal, On/Off and Identify commands,
// attribute reads and writes, and event reads. It speaks to the device through the
// controller seam (sim/matter_net.h), one message and its answer at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace matter_controller {

// A TLV element as the controller reads it.
struct Value {
  enum class Kind { None, Unsigned, Signed, Bool, Null, Text, Bytes, Structure, Array, List } kind = Kind::None;
  uint8_t tag = 0xFF;  // context tag, 0xFF anonymous
  uint64_t u = 0;
  int64_t i = 0;
  bool b = false;
  std::string text;
  std::vector<uint8_t> bytes;
  std::vector<Value> members;
  const Value* member(uint8_t tag) const;
  std::string describe() const;
};

// Matter TLV, the forms the controller needs (context and anonymous tags).
class TlvWriter {
 public:
  TlvWriter& start(uint8_t tag = 0xFF, uint8_t type = 0x15);
  TlvWriter& end();
  TlvWriter& put(uint8_t tag, uint64_t value);
  TlvWriter& put_bool(uint8_t tag, bool value);
  TlvWriter& put_null(uint8_t tag);
  TlvWriter& put_text(uint8_t tag, const std::string& text);
  TlvWriter& put_bytes(uint8_t tag, const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  void control(uint8_t tag, uint8_t type);
  std::vector<uint8_t> out_;
};
// The one element of `data` (a structure for messages); nullopt when malformed.
std::optional<Value> parse_tlv(const std::vector<uint8_t>& data, size_t offset = 0);

// The SPAKE2+ prover's values from the passcode: w0 and w1 (32 bytes each).
struct ProverSecrets {
  std::vector<uint8_t> w0, w1;
};
std::optional<ProverSecrets> derive_prover_secrets(uint32_t passcode, const std::vector<uint8_t>& salt,
                                                   uint32_t iterations);

// Runs one board word line `matter ...` (w[0] is "matter").
std::string run_word(const std::vector<std::string>& w);
// The usage lines for `help`.
const char* usage();

}  // namespace matter_controller
