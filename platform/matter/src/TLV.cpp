/*
 * Encodes and decodes Matter TLV in buffers owned by the caller. An element is a control byte (tag
 * form in the top three bits, type in the low five), an optional one-byte context tag, then a
 * little-endian value or a length and its bytes. The writer appends at mLen, and its Put calls go
 * through WriteControl and WriteBytes. The reader decodes an element in Next, after which Get or
 * EnterContainer acts on it. Neither class keeps a stack of open containers: the caller holds the
 * outerType from opening one and hands it back on closing, innermost first.
 */
#include "lib/core/TLV.h"

#include <string.h>

namespace chip {
namespace TLV {
namespace {

constexpr uint8_t kTagControlAnonymous = 0x00;
constexpr uint8_t kTagControlContext = 0x20;
constexpr uint8_t kEndOfContainer = 0x18;

bool IsContainer(TLVType t) { return t == kTLVType_Structure || t == kTLVType_Array || t == kTLVType_List; }

}  // namespace

// ---- writer

void TLVWriter::Init(uint8_t* buf, size_t len) {
  mBuf = buf;
  mMax = len;
  mLen = 0;
  mContainerType = kTLVType_NotSpecified;
  mDepth = 0;
}

// Every output byte passes through here, which keeps mLen <= mMax. That is why the room is
// computed by subtraction: mMax - mLen can't wrap, while mLen + len could for a huge len.
CHIP_ERROR TLVWriter::WriteBytes(const void* data, size_t len) {
  if (mBuf == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  if (len > mMax - mLen) return CHIP_ERROR_BUFFER_TOO_SMALL;
  // An empty span may carry a null pointer, which memcpy must not receive even for zero bytes.
  if (len != 0) memcpy(mBuf + mLen, data, len);
  mLen += len;
  return CHIP_NO_ERROR;
}

// Takes at most 8 bytes. Callers pass 1 << width with width 0 to 3, so the sizes are 1, 2, 4 or 8.
CHIP_ERROR TLVWriter::WriteLE(uint64_t value, size_t bytes) {
  uint8_t out[8];
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return WriteBytes(out, bytes);
}

// The tag is checked against the container being written into. Outside structures and arrays, both
// tag forms are accepted. Element type 0x04 under context tag 3 becomes the bytes 0x24 0x03.
CHIP_ERROR TLVWriter::WriteControl(Tag tag, uint8_t elementType) {
  // Members of a structure carry a tag; elements of an array do not.
  if (mContainerType == kTLVType_Structure && tag.IsAnonymous()) return CHIP_ERROR_INVALID_TLV_TAG;
  if (mContainerType == kTLVType_Array && !tag.IsAnonymous()) return CHIP_ERROR_INVALID_TLV_TAG;
  if (tag.IsAnonymous()) {
    const uint8_t control = kTagControlAnonymous | elementType;
    return WriteBytes(&control, 1);
  }
  const uint8_t bytes[2] = {static_cast<uint8_t>(kTagControlContext | elementType), tag.ContextNumber()};
  return WriteBytes(bytes, 2);
}

CHIP_ERROR TLVWriter::StartContainer(Tag tag, TLVType type, TLVType& outerType) {
  if (!IsContainer(type)) return CHIP_ERROR_WRONG_TLV_TYPE;
  // Written before mContainerType changes, because the new container's own tag must obey the rules
  // of the container around it.
  const CHIP_ERROR err = WriteControl(tag, static_cast<uint8_t>(type));
  if (err != CHIP_NO_ERROR) return err;
  outerType = mContainerType;
  mContainerType = type;
  ++mDepth;
  return CHIP_NO_ERROR;
}

// The marker goes straight to WriteBytes: it has no tag, and WriteControl would reject an untagged
// element inside a structure. The container stays open if the marker doesn't fit.
CHIP_ERROR TLVWriter::EndContainer(TLVType outerType) {
  if (mDepth == 0) return CHIP_ERROR_INCORRECT_STATE;
  const CHIP_ERROR err = WriteBytes(&kEndOfContainer, 1);
  if (err != CHIP_NO_ERROR) return err;
  mContainerType = outerType;
  --mDepth;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::PutBytes(Tag tag, const uint8_t* data, uint32_t len) {
  // The width code is the base-2 logarithm of the length field's size, and it is added to the
  // element type. A len of 300 gives code 1 and the length bytes 0x2C 0x01.
  const uint8_t width = len <= 0xFF ? 0 : len <= 0xFFFF ? 1 : 2;
  CHIP_ERROR err = WriteControl(tag, static_cast<uint8_t>(kTLVType_ByteString + width));
  if (err == CHIP_NO_ERROR) err = WriteLE(len, size_t{1} << width);
  if (err == CHIP_NO_ERROR) err = WriteBytes(data, len);
  return err;
}

CHIP_ERROR TLVWriter::PutString(Tag tag, CharSpan str) {
  const size_t len = str.size();
  const uint8_t width = len <= 0xFF ? 0 : len <= 0xFFFF ? 1 : 2;
  CHIP_ERROR err = WriteControl(tag, static_cast<uint8_t>(kTLVType_UTF8String + width));
  if (err == CHIP_NO_ERROR) err = WriteLE(len, size_t{1} << width);
  if (err == CHIP_NO_ERROR) err = WriteBytes(str.data(), len);
  return err;
}

CHIP_ERROR TLVWriter::Put(Tag tag, uint64_t value) {
  // Picks the shortest encoding that holds the value: 70000 exceeds 0xFFFF, so code 2 gives the
  // four bytes 0x70 0x11 0x01 0x00.
  const uint8_t width = value <= 0xFF ? 0 : value <= 0xFFFF ? 1 : value <= 0xFFFFFFFFu ? 2 : 3;
  const CHIP_ERROR err = WriteControl(tag, static_cast<uint8_t>(kTLVType_UnsignedInteger + width));
  return err == CHIP_NO_ERROR ? WriteLE(value, size_t{1} << width) : err;
}

CHIP_ERROR TLVWriter::Put(Tag tag, int64_t value) {
  // Ranges are tested on the signed value, so that the top bit of the shortened form is still its
  // sign. -129 doesn't fit INT8, so it takes code 1 and is stored as 0x7F 0xFF.
  const uint8_t width = (value >= INT8_MIN && value <= INT8_MAX)     ? 0
                        : (value >= INT16_MIN && value <= INT16_MAX) ? 1
                        : (value >= INT32_MIN && value <= INT32_MAX) ? 2
                                                                     : 3;
  const CHIP_ERROR err = WriteControl(tag, static_cast<uint8_t>(kTLVType_SignedInteger + width));
  return err == CHIP_NO_ERROR ? WriteLE(static_cast<uint64_t>(value), size_t{1} << width) : err;
}

CHIP_ERROR TLVWriter::PutBoolean(Tag tag, bool value) {
  // The value sits in the lowest bit of the element type, so no payload follows.
  return WriteControl(tag, static_cast<uint8_t>(kTLVType_Boolean + (value ? 1 : 0)));
}

CHIP_ERROR TLVWriter::PutNull(Tag tag) { return WriteControl(tag, static_cast<uint8_t>(kTLVType_Null)); }

// ---- reader

void TLVReader::Init(const uint8_t* data, size_t len) {
  mData = data;
  // Null data counts as empty, whatever length was passed.
  mLen = data ? len : 0;
  mPos = 0;
  mDepth = 0;
  mContainerType = kTLVType_NotSpecified;
  mInContainerEnd = false;
  mHaveElem = false;
  mElemType = kTLVType_NotSpecified;
}

CHIP_ERROR TLVReader::ReadLE(uint64_t& value, size_t bytes) {
  // mPos never passes mLen, so the subtraction can't wrap. A short read leaves mPos and value
  // unchanged.
  if (bytes > mLen - mPos) return CHIP_ERROR_TLV_UNDERRUN;
  value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(mData[mPos + i]) << (8 * i);
  mPos += bytes;
  return CHIP_NO_ERROR;
}

// Moves past the present element (a container with everything inside it).
CHIP_ERROR TLVReader::SkipElement() {
  if (!mHaveElem) return CHIP_NO_ERROR;
  mHaveElem = false;
  // Next leaves mPos at the first payload byte of a string, so the payload must be jumped over
  // here. Integers were already consumed by ReadLE, and booleans and nulls have no payload.
  if (mElemType == kTLVType_UTF8String || mElemType == kTLVType_ByteString) {
    mPos = mElemDataPos + mElemLen;  // checked when the element was read
    return CHIP_NO_ERROR;
  }
  if (!IsContainer(mElemType)) return CHIP_NO_ERROR;
  TLVType outer;
  CHIP_ERROR err = EnterContainer(outer);
  if (err != CHIP_NO_ERROR) return err;
  return ExitContainer(outer);
}

CHIP_ERROR TLVReader::Next() {
  if (mData == nullptr) return CHIP_END_OF_TLV;
  CHIP_ERROR err = SkipElement();
  if (err != CHIP_NO_ERROR) return err;
  // Once the marker has been read, the end is reported again on each call until ExitContainer
  // clears the flag, so reading can't run on into the outer container's members.
  if (mInContainerEnd) return CHIP_END_OF_TLV;
  if (mPos >= mLen) {
    // The outermost level ends with the data; a container must end with its marker.
    return mContainerType == kTLVType_NotSpecified ? CHIP_END_OF_TLV : CHIP_ERROR_TLV_UNDERRUN;
  }
  const uint8_t control = mData[mPos++];
  // The marker is compared as a whole byte, before the tag is split off, and is valid only inside
  // a container.
  if (control == kEndOfContainer) {
    if (mContainerType == kTLVType_NotSpecified) return CHIP_ERROR_INVALID_TLV_ELEMENT;
    mInContainerEnd = true;
    return CHIP_END_OF_TLV;
  }
  const uint8_t tagControl = control & 0xE0;
  const uint8_t type = control & 0x1F;
  if (tagControl == kTagControlAnonymous) {
    mElemTag = AnonymousTag();
  } else if (tagControl == kTagControlContext) {
    if (mPos >= mLen) return CHIP_ERROR_TLV_UNDERRUN;
    mElemTag = ContextTag(mData[mPos++]);
  } else {
    return CHIP_ERROR_INVALID_TLV_TAG;  // profile tags are not used here
  }
  mElemLen = 0;
  mElemValue = 0;
  if (type <= 0x07) {
    mElemType = type < 0x04 ? kTLVType_SignedInteger : kTLVType_UnsignedInteger;
    const size_t width = size_t{1} << (type & 3);
    err = ReadLE(mElemValue, width);
    // A narrow negative number needs its upper bits set: 0xFE in one byte becomes
    // 0xFFFFFFFFFFFFFFFE, which is -2. Width 8 is left out because it has nothing to extend and a
    // shift by 64 is undefined.
    if (err == CHIP_NO_ERROR && type < 0x04 && width < 8 && (mElemValue >> (8 * width - 1)) != 0) {
      mElemValue |= ~uint64_t{0} << (8 * width);  // sign extension
    }
  } else if (type == 0x08 || type == 0x09) {
    mElemType = kTLVType_Boolean;
    mElemValue = type & 1;
  } else if (type >= 0x0C && type <= 0x13) {
    mElemType = type < 0x10 ? kTLVType_UTF8String : kTLVType_ByteString;
    uint64_t len = 0;
    // The low two bits give the length field's size: type 0x0D is a UTF-8 string with a two-byte
    // length.
    err = ReadLE(len, size_t{1} << (type & 3));
    // Compared in 64 bits, before the length is narrowed into mElemLen.
    if (err == CHIP_NO_ERROR && len > mLen - mPos) err = CHIP_ERROR_TLV_UNDERRUN;
    mElemLen = static_cast<uint32_t>(len);
  } else if (type == 0x14) {
    mElemType = kTLVType_Null;
  } else if (type >= 0x15 && type <= 0x17) {
    mElemType = static_cast<TLVType>(type);
  } else {
    return CHIP_ERROR_INVALID_TLV_ELEMENT;  // floating point is not used here
  }
  if (err != CHIP_NO_ERROR) return err;
  // Marks the first payload byte of a string or the first member of a container. Setting mHaveElem
  // last makes the Get calls refuse an element that failed to decode.
  mElemDataPos = mPos;
  mHaveElem = true;
  return CHIP_NO_ERROR;
}

// On a type or tag mismatch the element has still been read and stays current, so a caller can
// inspect it with Get.
CHIP_ERROR TLVReader::Next(TLVType expectedType, Tag expectedTag) {
  const CHIP_ERROR err = Next();
  if (err != CHIP_NO_ERROR) return err;
  if (mElemType != expectedType) return CHIP_ERROR_WRONG_TLV_TYPE;
  if (mElemTag != expectedTag) return CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(CharSpan& value) const {
  if (!mHaveElem || mElemType != kTLVType_UTF8String) return CHIP_ERROR_WRONG_TLV_TYPE;
  // The span points into the buffer given to Init, which must outlive it.
  value = CharSpan(reinterpret_cast<const char*>(mData + mElemDataPos), mElemLen);
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(ByteSpan& value) const {
  if (!mHaveElem || mElemType != kTLVType_ByteString) return CHIP_ERROR_WRONG_TLV_TYPE;
  value = ByteSpan(mData + mElemDataPos, mElemLen);
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(uint64_t& value) const {
  if (!mHaveElem || mElemType != kTLVType_UnsignedInteger) return CHIP_ERROR_WRONG_TLV_TYPE;
  value = mElemValue;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(int64_t& value) const {
  if (!mHaveElem || mElemType != kTLVType_SignedInteger) return CHIP_ERROR_WRONG_TLV_TYPE;
  // Next has already extended the sign to 64 bits.
  value = static_cast<int64_t>(mElemValue);
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(bool& value) const {
  if (!mHaveElem || mElemType != kTLVType_Boolean) return CHIP_ERROR_WRONG_TLV_TYPE;
  value = mElemValue != 0;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::EnterContainer(TLVType& outerType) {
  if (!mHaveElem || !IsContainer(mElemType)) return CHIP_ERROR_INCORRECT_STATE;
  // Bounds how deeply input can nest.
  if (mDepth >= kMaxDepth) return CHIP_ERROR_INVALID_TLV_ELEMENT;
  ++mDepth;
  outerType = mContainerType;
  mContainerType = mElemType;
  mHaveElem = false;
  mInContainerEnd = false;
  mPos = mElemDataPos;
  return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::ExitContainer(TLVType outerType) {
  if (mContainerType == kTLVType_NotSpecified) return CHIP_ERROR_INCORRECT_STATE;
  // Skip whatever is left up to and including this container's end marker.
  while (!mInContainerEnd) {
    const CHIP_ERROR err = Next();
    if (err == CHIP_END_OF_TLV) break;
    if (err != CHIP_NO_ERROR) return err;
  }
  // mPos is now just past the marker, so the next read continues in the outer container.
  mInContainerEnd = false;
  mContainerType = outerType;
  mHaveElem = false;
  --mDepth;
  return CHIP_NO_ERROR;
}

// Moves the reader on, and doesn't leave the container: ExitContainer is still needed. At the
// outermost level, the end of the data passes too.
CHIP_ERROR TLVReader::VerifyEndOfContainer() {
  const CHIP_ERROR err = Next();
  if (err == CHIP_END_OF_TLV) return CHIP_NO_ERROR;
  return err == CHIP_NO_ERROR ? CHIP_ERROR_UNEXPECTED_TLV_ELEMENT : err;
}

}  // namespace TLV
}  // namespace chip
