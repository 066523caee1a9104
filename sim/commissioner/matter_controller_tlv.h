// Matter TLV as the simulated commissioner writes and reads it: the forms
// its messages need (context and anonymous tags).
#pragma once

#include <cstddef>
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

// The one element of `data` from `offset` to its end (a structure for
// messages); nullopt when malformed.
std::optional<Value> parse_tlv(const std::vector<uint8_t>& data, size_t offset = 0);

}  // namespace matter_controller
