// Views of contiguous memory: a pointer and a length. Mutable spans can be
// shortened to the part a callee filled in.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "lib/core/CHIPError.h"

namespace chip {

template <class T>
class Span {
 public:
  using pointer = T*;
  constexpr Span() : mData(nullptr), mDataLen(0) {}
  constexpr Span(pointer data, size_t len) : mData(data), mDataLen(len) {}
  template <size_t N>
  constexpr explicit Span(T (&array)[N]) : mData(array), mDataLen(N) {}
  template <class U, typename = std::enable_if_t<std::is_same_v<std::remove_const_t<T>, U> && std::is_const_v<T>>>
  constexpr Span(const Span<U>& other) : mData(other.data()), mDataLen(other.size()) {}

  constexpr pointer data() const { return mData; }
  constexpr size_t size() const { return mDataLen; }
  constexpr bool empty() const { return mDataLen == 0; }
  constexpr pointer begin() const { return mData; }
  constexpr pointer end() const { return mData + mDataLen; }
  T& operator[](size_t i) const { return mData[i]; }
  void reduce_size(size_t new_size) {
    if (new_size <= mDataLen) mDataLen = new_size;
  }
  Span SubSpan(size_t offset, size_t length) const { return Span(mData + offset, length); }
  bool data_equal(const Span<const T>& other) const {
    return mDataLen == other.size() && (mDataLen == 0 || memcmp(mData, other.data(), mDataLen * sizeof(T)) == 0);
  }

 private:
  pointer mData;
  size_t mDataLen;
};

using ByteSpan = Span<const uint8_t>;
using MutableByteSpan = Span<uint8_t>;
using CharSpan = Span<const char>;
using MutableCharSpan = Span<char>;

// A span over a NUL-terminated string, without the terminator.
inline CharSpan CharSpanFromCString(const char* s) { return CharSpan(s, s ? strlen(s) : 0); }

// Copies `from` into `to` and shortens `to` to the copied length; a `to`
// too small is CHIP_ERROR_BUFFER_TOO_SMALL and nothing is copied.
inline CHIP_ERROR CopySpanToMutableSpan(ByteSpan from, MutableByteSpan& to) {
  if (from.size() > to.size()) return CHIP_ERROR_BUFFER_TOO_SMALL;
  if (!from.empty()) memcpy(to.data(), from.data(), from.size());
  to.reduce_size(from.size());
  return CHIP_NO_ERROR;
}

// A fixed buffer for secret material, zeroised when it goes away.
template <size_t kCapacity>
class SensitiveDataBuffer {
 public:
  ~SensitiveDataBuffer() { Clear(); }
  uint8_t* Bytes() { return mBytes; }
  const uint8_t* ConstBytes() const { return mBytes; }
  size_t Length() const { return mLength; }
  CHIP_ERROR SetLength(size_t length) {
    if (length > kCapacity) return CHIP_ERROR_INVALID_ARGUMENT;
    mLength = length;
    return CHIP_NO_ERROR;
  }
  static constexpr size_t Capacity() { return kCapacity; }
  void Clear() {
    volatile uint8_t* p = mBytes;
    for (size_t i = 0; i < kCapacity; ++i) p[i] = 0;
    mLength = 0;
  }
  operator ByteSpan() const { return ByteSpan(mBytes, mLength); }

 private:
  uint8_t mBytes[kCapacity] = {};
  size_t mLength = 0;
};

}  // namespace chip
