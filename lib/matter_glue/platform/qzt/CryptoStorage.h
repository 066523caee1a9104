// The Matter providers' access to the key store: records of partition Main
// read into spans, and signing with a stored P-256 key on the crypto engine.
#pragma once

#include <stddef.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "vexu_hal/vexu_hal_crypto_storage.h"

namespace chip {
namespace DeviceLayer {
namespace QZT {

CHIP_ERROR TranslateVexuHalCryptoStatus(VexuHalCryptoStatus status);
// A byte span over a character buffer; a NULL buffer with a size stops the system.
MutableByteSpan ToMutableByteSpan(char* buf, size_t size);
// The record's data into `out_span` (its length becomes the data's);
// CHIP_ERROR_BUFFER_TOO_SMALL copies nothing.
CHIP_ERROR LoadCryptoStorageKey(VexuHalCryptoKeyType type, uint32_t id, MutableByteSpan& out_span);
// The record's data into exactly `size` bytes at `out`: a record of any other
// size is CHIP_ERROR_INVALID_ARGUMENT and `out` is left alone.
CHIP_ERROR LoadCryptoStorageValue(VexuHalCryptoKeyType type, uint32_t id, void* out, size_t size);
// A raw P-256 signature (r || s) of `message` with the stored key.
CHIP_ERROR SignWithECDSA256Key(VexuHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& out_signature);

}  // namespace QZT
}  // namespace DeviceLayer
}  // namespace chip
