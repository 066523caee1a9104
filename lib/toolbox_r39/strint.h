// Strict integer parsing: optional blanks, one optional sign, an optional
// base prefix, then digits up to the first character that is not one.
// Unlike strtol, a value that does not fit is an error, a '-' for an
// unsigned type is an error, and nothing is written on error.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  StrintParseNoError = 0,
  StrintParseSignError = 1,    // a second sign, or '-' for an unsigned type
  StrintParseAbsentError = 2,  // no digits
  StrintParseOverflowError = 3,
} StrintParseError;

// Base 0 takes the base from the prefix ("0x" 16, "0b" 2, a leading '0' 8,
// else 10). With another base the prefix is still consumed, so "0x10" reads
// as 10 in base 10 and as 0x10 in base 16; a prefix whose letter is a digit
// of that base is read as digits instead ("0b12" in base 16 is 0xB12).
// On success `*end` (if `end` is non-NULL) points at the first character not
// consumed and `*out` (if non-NULL) receives the value; on error neither is
// written.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base);
StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base);

// The parser behind the typed ones: the absolute value and the sign, within
// `max_abs_negative` (0: no negative numbers) and `max_positive`.
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive);

VEXU_EXTERN_C_END
