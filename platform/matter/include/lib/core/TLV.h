// Matter TLV, the subset the platform layer stores: anonymous and context
// tags; structures, arrays and lists; unsigned and signed integers, booleans,
// null, UTF-8 and byte strings. The bytes are those of Matter TLV (little-
// endian lengths and values, one control byte per element).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace TLV {

enum TLVType : int8_t {
  kTLVType_NotSpecified = -1,
  kTLVType_SignedInteger = 0x00,
  kTLVType_UnsignedInteger = 0x04,
  kTLVType_Boolean = 0x08,
  kTLVType_FloatingPointNumber = 0x0A,
  kTLVType_UTF8String = 0x0C,
  kTLVType_ByteString = 0x10,
  kTLVType_Null = 0x14,
  kTLVType_Structure = 0x15,
  kTLVType_Array = 0x16,
  kTLVType_List = 0x17,
};

// A tag: anonymous, or a context tag 0-255.
class Tag {
 public:
  constexpr Tag() : mValue(kAnonymous) {}
  static constexpr uint32_t kAnonymous = 0xFFFFFFFFu;
  constexpr explicit Tag(uint32_t v) : mValue(v) {}
  constexpr bool operator==(const Tag& o) const { return mValue == o.mValue; }
  constexpr bool operator!=(const Tag& o) const { return mValue != o.mValue; }
  constexpr bool IsAnonymous() const { return mValue == kAnonymous; }
  constexpr uint8_t ContextNumber() const { return static_cast<uint8_t>(mValue); }

 private:
  uint32_t mValue;
};

constexpr Tag AnonymousTag() { return Tag(); }
constexpr Tag ContextTag(uint8_t n) { return Tag(n); }
constexpr bool IsContextTag(Tag tag) { return !tag.IsAnonymous(); }
constexpr uint8_t TagNumFromTag(Tag tag) { return tag.ContextNumber(); }

class TLVWriter {
 public:
  void Init(uint8_t* buf, size_t len);
  CHIP_ERROR StartContainer(Tag tag, TLVType type, TLVType& outerType);
  CHIP_ERROR EndContainer(TLVType outerType);
  CHIP_ERROR PutString(Tag tag, CharSpan str);
  CHIP_ERROR PutString(Tag tag, const char* str) { return PutString(tag, CharSpanFromCString(str)); }
  CHIP_ERROR PutBytes(Tag tag, const uint8_t* data, uint32_t len);
  CHIP_ERROR Put(Tag tag, uint64_t value);
  CHIP_ERROR Put(Tag tag, int64_t value);
  CHIP_ERROR PutBoolean(Tag tag, bool value);
  CHIP_ERROR PutNull(Tag tag);
  CHIP_ERROR Finalize() { return mDepth == 0 ? CHIP_NO_ERROR : CHIP_ERROR_TLV_CONTAINER_OPEN; }
  size_t GetLengthWritten() const { return mLen; }

 private:
  CHIP_ERROR WriteControl(Tag tag, uint8_t elementType);
  CHIP_ERROR WriteBytes(const void* data, size_t len);
  CHIP_ERROR WriteLE(uint64_t value, size_t bytes);
  uint8_t* mBuf = nullptr;
  size_t mMax = 0;
  size_t mLen = 0;
  TLVType mContainerType = kTLVType_NotSpecified;
  int mDepth = 0;
};

class TLVReader {
 public:
  void Init(const uint8_t* data, size_t len);
  void Init(ByteSpan data) { Init(data.data(), data.size()); }
  // Moves to the next element of the present container; CHIP_END_OF_TLV at
  // its end. The typed form also checks the type and the tag
  // (CHIP_ERROR_WRONG_TLV_TYPE, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT).
  CHIP_ERROR Next();
  CHIP_ERROR Next(TLVType expectedType, Tag expectedTag);
  TLVType GetType() const { return mElemType; }
  Tag GetTag() const { return mElemTag; }
  uint32_t GetLength() const { return mElemLen; }
  CHIP_ERROR Get(CharSpan& value) const;
  CHIP_ERROR Get(ByteSpan& value) const;
  CHIP_ERROR Get(uint64_t& value) const;
  CHIP_ERROR Get(int64_t& value) const;
  CHIP_ERROR Get(bool& value) const;
  CHIP_ERROR EnterContainer(TLVType& outerType);
  CHIP_ERROR ExitContainer(TLVType outerType);
  // CHIP_NO_ERROR when the present container has no further element.
  CHIP_ERROR VerifyEndOfContainer();

 private:
  CHIP_ERROR SkipElement();
  CHIP_ERROR ReadLE(uint64_t& value, size_t bytes);
  static constexpr int kMaxDepth = 16;  // nesting accepted from stored data
  const uint8_t* mData = nullptr;
  size_t mLen = 0;
  size_t mPos = 0;
  int mDepth = 0;
  TLVType mContainerType = kTLVType_NotSpecified;  // of the container being read
  bool mInContainerEnd = false;                    // the end marker of the present container was read
  // The present element.
  TLVType mElemType = kTLVType_NotSpecified;
  Tag mElemTag;
  uint32_t mElemLen = 0;
  uint64_t mElemValue = 0;
  size_t mElemDataPos = 0;  // start of string data, or of a container's content
  bool mHaveElem = false;
};

}  // namespace TLV
}  // namespace chip
