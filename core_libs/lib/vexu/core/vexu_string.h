// VexuString: an owned, growable, always NUL-terminated byte string.
//
// Used for command lines and arguments, log formatting, thread output buffers
// and everything else that builds text. A string belongs to one thread at a
// time and has no lock. Positions are byte indexes; searches answer SIZE_MAX
// for "not found". Broken contracts (NULL arguments, indexes out of range)
// crash with the text of the failed condition as the message.
#pragma once

#include <stdarg.h>

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef struct VexuString VexuString;

// Creation and release. Allocation never fails (the heap crashes instead).
VexuString* vexu_string_alloc(void);
VexuString* vexu_string_alloc_set(const VexuString* s);
VexuString* vexu_string_alloc_set_str(const char* cstr);
void vexu_string_free(VexuString* s);
// Releases the text storage; the string is empty again.
void vexu_string_reset(VexuString* s);
// Moves the content of `src` into `dst` without copying and frees `src`'s
// record (`src` must not be used afterwards).
void vexu_string_move(VexuString* dst, VexuString* src);

// Access and comparison.
// 32-bit FNV-1a hash of the text's bytes (for dictionaries keyed by strings).
size_t vexu_string_hash(const VexuString* v);
// The byte at `index`, which must be below the length.
char vexu_string_get_char(const VexuString* v, size_t index);
// The NUL-terminated text, never NULL; valid until the string next changes.
const char* vexu_string_get_cstr(const VexuString* s);
int vexu_string_cmp(const VexuString* a, const VexuString* b);
int vexu_string_cmp_str(const VexuString* a, const char* b);
bool vexu_string_equal(const VexuString* a, const VexuString* b);
bool vexu_string_empty(const VexuString* v);
size_t vexu_string_size(const VexuString* v);
// True when `v` begins with the whole of `prefix` (an empty prefix always matches).
bool vexu_string_start_with(const VexuString* v, const VexuString* prefix);
// First occurrence at or after `start` (which must not exceed the length), or SIZE_MAX.
size_t vexu_string_search_str(const VexuString* v, const char* needle, size_t start);
size_t vexu_string_search_char(const VexuString* v, char c, size_t start);

// Change.
void vexu_string_set(VexuString* s, const VexuString* source);
void vexu_string_set_str(VexuString* s, const char* cstr);
// `length` bytes of `ref` from `offset`; the length is cut at the end of `ref`,
// an offset past the end of `ref` crashes.
void vexu_string_set_n(VexuString* v, const VexuString* ref, size_t offset, size_t length);
void vexu_string_push_back(VexuString* v, char c);
void vexu_string_cat(VexuString* v, const VexuString* other);
void vexu_string_cat_str(VexuString* v, const char* str);
// Replace the content with the formatted text; return the formatted length.
int vexu_string_printf(VexuString* v, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vexu_string_vprintf(VexuString* v, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Append the formatted text; return the formatted length.
int vexu_string_cat_printf(VexuString* v, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vexu_string_cat_vprintf(VexuString* v, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Replaces the `len` bytes at `pos` (pos + len must not exceed the length) with `str2`.
void vexu_string_replace_at(VexuString* v, size_t pos, size_t len, const char* str2);
// Keeps the first `index` bytes (no change when index >= length).
void vexu_string_left(VexuString* v, size_t index);
// Removes the first `index` bytes (empty when index >= length).
void vexu_string_right(VexuString* v, size_t index);
// vexu_string_right(v, index), then vexu_string_left(v, size).
void vexu_string_mid(VexuString* v, size_t index, size_t size);
// Removes every leading and trailing byte that occurs in `charac`.
void vexu_string_trim(VexuString* v, const char* charac);

VEXU_EXTERN_C_END
