// Hexadecimal text to bytes. Outputs are written only on success.
#pragma once

#include "vexu/core/base.h"
#include "vexu/core/vexu_string.h"

VEXU_EXTERN_C_BEGIN

// '0'-'9', 'A'-'F', 'a'-'f' give 0-15 and true; any other character gives
// false and leaves `nibble` alone.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

// The byte written as the two digits `hi` and `low`; false (and `value`
// untouched) when either is not a hexadecimal digit.
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

// Converts the text's digit pairs from its start into `bytes`, at most
// `bytes_count` of them (an odd last character is ignored). Stops at the
// first pair that is not hexadecimal; the bytes before it stay written.
// `bytes_written` (may be NULL) counts the converted bytes. The result is
// the success of the last pair tried: false when nothing could be tried
// (text shorter than two characters, `bytes_count` 0) or a pair failed.
bool hex_string_to_bytes(const VexuString* string, uint8_t* bytes, size_t bytes_count, size_t* bytes_written);

VEXU_EXTERN_C_END
