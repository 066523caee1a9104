// Reads a fuzz input front to back; past its end every read yields zeros
// (or leaves the destination as it was).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz_runtime {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  // Up to `n` bytes into `out`; what the input lacks stays as it was.
  void bytes(uint8_t* out, size_t n) {
    const size_t take = std::min(n, size_ - std::min(at_, size_));
    if (take != 0) memcpy(out, data_ + at_, take);
    at_ += take;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz_runtime
