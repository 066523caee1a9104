// Reads a fuzz input field by field; past its end every field reads as zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz_support {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  // Up to `n` bytes into `out`; what the input lacks stays as it was.
  void bytes(uint8_t* out, size_t n) {
    const size_t take = std::min(n, size_ - std::min(at_, size_));
    if (take != 0) memcpy(out, data_ + at_, take);
    at_ += take;
  }
  // Up to `n` bytes, as far as the input reaches.
  std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> out(std::min(n, size_ - std::min(at_, size_)));
    bytes(out.data(), out.size());
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz_support
