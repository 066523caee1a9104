// libFuzzer target: the Matter platform layer's decoders of stored bytes
// that need no runtime: the TLV reader (walked element by element, and as
// the stored user-label record) and the DER-to-raw conversion of the crypto
// engine's ECDSA signatures.
//
// Input: the bytes, as stored or as the engine returned them.
//
// Besides crashes, the target checks what the decoders promise: every
// string or byte string the reader yields lies inside the input; a decoded
// label's name and value are inside the input and written again by the TLV
// writer they decode to the same label; a converted signature has 64 bytes.
#include <cstdint>
#include <cstring>

#include "DeviceInfoProviderImpl.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/TLV.h"

namespace {

using namespace chip;

void check_inside(const void* p, size_t n, const uint8_t* data, size_t size) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (n != 0 && (b < data || b + n > data + size)) __builtin_trap();
}

void walk(TLV::TLVReader& reader, const uint8_t* data, size_t size, int depth) {
  for (int n = 0; n < 256; ++n) {
    if (reader.Next() != CHIP_NO_ERROR) return;
    CharSpan text;
    ByteSpan bytes;
    if (reader.Get(text) == CHIP_NO_ERROR) check_inside(text.data(), text.size(), data, size);
    if (reader.Get(bytes) == CHIP_NO_ERROR) check_inside(bytes.data(), bytes.size(), data, size);
    const TLV::TLVType type = reader.GetType();
    if (depth < 20 && (type == TLV::kTLVType_Structure || type == TLV::kTLVType_Array || type == TLV::kTLVType_List)) {
      TLV::TLVType outer;
      if (reader.EnterContainer(outer) != CHIP_NO_ERROR) return;
      walk(reader, data, size, depth + 1);
      if (reader.ExitContainer(outer) != CHIP_NO_ERROR) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLV::TLVReader reader;
  reader.Init(data, size);
  walk(reader, data, size, 0);

  CharSpan name, value;
  if (DeviceLayer::DeviceInfoProviderImpl::DecodeUserLabel(data, size, name, value)) {
    check_inside(name.data(), name.size(), data, size);
    check_inside(value.data(), value.size(), data, size);
    uint8_t again[1024];
    TLV::TLVWriter writer;
    writer.Init(again, sizeof again);
    TLV::TLVType outer;
    if (name.size() + value.size() < 1000 &&
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer) == CHIP_NO_ERROR &&
        writer.PutString(TLV::ContextTag(0), name) == CHIP_NO_ERROR &&
        writer.PutString(TLV::ContextTag(1), value) == CHIP_NO_ERROR && writer.EndContainer(outer) == CHIP_NO_ERROR) {
      CharSpan name2, value2;
      if (!DeviceLayer::DeviceInfoProviderImpl::DecodeUserLabel(again, writer.GetLengthWritten(), name2, value2) ||
          !name2.data_equal(name) || !value2.data_equal(value)) {
        __builtin_trap();
      }
    }
  }

  uint8_t raw[64];
  MutableByteSpan out(raw);
  if (Crypto::EcdsaAsn1SignatureToRaw(32, ByteSpan(data, size), out) == CHIP_NO_ERROR && out.size() != 64) {
    __builtin_trap();
  }
  return 0;
}
