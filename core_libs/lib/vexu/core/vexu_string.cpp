// VexuString: texts of up to six bytes live inside the record; longer ones in a
// heap block that grows on demand. The text is always NUL-terminated.
#include "vexu/core/vexu_string.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "vexu/core/check.h"
#include "vexu/core/memmgr.h"

// A broken contract crashes with the text of the failed condition, as the
// standard assertion path does.
#define VEXU_STRING_REQUIRE(condition)       \
  do {                                       \
    if (__builtin_expect(!(condition), 0)) { \
      vexu_crash(#condition);                \
    }                                        \
  } while (0)

namespace {

// Stores a byte count and a text that starts inside the record and moves to a heap block when it
// outgrows it. The heap pointer alone tells which storage is in use; data() follows it and must be
// asked again after reserve(), which can move the text. Changes make room first, then copy bytes,
// then set size and terminator together. Shortening keeps the heap block; reset, move and
// formatting release it. Sources that may lie inside the string being changed need special
// handling, which append, set_str, set_n and replace_at each provide.
constexpr size_t kInlineCapacity = 6;

}  // namespace

// Without a heap block, capacity is 0 and size is at most 6. With one, size never exceeds
// capacity, the block has capacity + 1 bytes and inline_text is ignored.
struct VexuString {
  char* heap;       // NULL while the text is stored inline
  size_t size;      // bytes, without the terminator
  size_t capacity;  // bytes the heap block can hold, without the terminator
  char inline_text[kInlineCapacity + 1];
};

namespace {

char* data(VexuString* s) { return s->heap != nullptr ? s->heap : s->inline_text; }
const char* data(const VexuString* s) { return s->heap != nullptr ? s->heap : s->inline_text; }

// Makes room for `length` bytes plus the terminator, keeping the content.
void reserve(VexuString* s, size_t length) {
  if (s->heap == nullptr) {
    if (length <= kInlineCapacity) {
      return;
    }
    // The first block holds at least 12 bytes: growing to 7 gives capacity 12, growing to 40 gives
    // exactly 40.
    size_t capacity = std::max<size_t>(length, 2 * kInlineCapacity);
    char* block = static_cast<char*>(pvPortMalloc(capacity + 1));
    memcpy(block, s->inline_text, s->size + 1);
    s->heap = block;
    s->capacity = capacity;
    return;
  }
  if (length <= s->capacity) {
    return;
  }
  // Bounds the sums below: the old capacity is smaller than length, so neither one and a half
  // times it nor the extra terminator byte can wrap.
  VEXU_STRING_REQUIRE(length < SIZE_MAX / 2);
  // Growing by half keeps repeated appends from reallocating each time: capacity 12 with length 13
  // becomes 18, then 27.
  size_t capacity = std::max(length, s->capacity + s->capacity / 2);
  s->heap = static_cast<char*>(__wrap_realloc(s->heap, capacity + 1));
  s->capacity = capacity;
}

// The caller must have reserved room for size bytes; nothing is checked or allocated here.
void set_size(VexuString* s, size_t size) {
  s->size = size;
  data(s)[size] = '\0';
}

// The text must not lie inside a string that has to grow, because reserve may move the block under
// it. Callers sort out that case beforehand.
void assign(VexuString* s, const char* text, size_t length) {
  reserve(s, length);
  memmove(data(s), text, length);
  set_size(s, length);
}

void append(VexuString* s, const char* text, size_t length) {
  const char* current = data(s);
  if (text >= current && text <= current + s->size) {
    // The text is part of this string: keep its offset across a reallocation.
    size_t offset = static_cast<size_t>(text - current);
    // Appending "abcd" to itself needs 8 bytes and moves the text to the heap. The source is then
    // found again at offset 0 of the new block, giving "abcdabcd".
    reserve(s, s->size + length);
    text = data(s) + offset;
  } else {
    reserve(s, s->size + length);
  }
  memmove(data(s) + s->size, text, length);
  set_size(s, s->size + length);
}

void release_storage(VexuString* s) {
  if (s->heap != nullptr) {
    vPortFree(s->heap);
    // Must be cleared before set_size, which writes the terminator through data() and would
    // otherwise write into the freed block.
    s->heap = nullptr;
  }
  s->capacity = 0;
  set_size(s, 0);
}

}  // namespace

VexuString* vexu_string_alloc(void) {
  // The heap returns zero-filled blocks: an empty inline text.
  return static_cast<VexuString*>(pvPortMalloc(sizeof(VexuString)));
}

VexuString* vexu_string_alloc_set(const VexuString* s) {
  VEXU_STRING_REQUIRE(s != NULL);
  VexuString* copy = vexu_string_alloc();
  assign(copy, data(s), s->size);
  return copy;
}

VexuString* vexu_string_alloc_set_str(const char* cstr) {
  VEXU_STRING_REQUIRE(cstr != NULL);
  VexuString* copy = vexu_string_alloc();
  assign(copy, cstr, strlen(cstr));
  return copy;
}

void vexu_string_free(VexuString* s) {
  VEXU_STRING_REQUIRE(s != NULL);
  release_storage(s);
  vPortFree(s);
}

// Gives the heap block back, unlike vexu_string_left with 0, which keeps it for later growth.
void vexu_string_reset(VexuString* s) {
  VEXU_STRING_REQUIRE(s != NULL);
  release_storage(s);
}

void vexu_string_move(VexuString* dst, VexuString* src) {
  VEXU_STRING_REQUIRE(dst != NULL);
  VEXU_STRING_REQUIRE(src != NULL);
  // Moving a string onto itself would release its text and then free the record still in use.
  VEXU_STRING_REQUIRE(dst != src);
  release_storage(dst);
  // The heap block changes owner without a copy. The src record is freed below, so the caller must
  // not use src again.
  dst->heap = src->heap;
  dst->size = src->size;
  dst->capacity = src->capacity;
  memcpy(dst->inline_text, src->inline_text, sizeof(dst->inline_text));
  vPortFree(src);
}

// 32-bit FNV-1a over size bytes. Equal texts hash alike whether they are stored inline or on the
// heap, and an empty text gives the start value.
size_t vexu_string_hash(const VexuString* v) {
  VEXU_STRING_REQUIRE(v != NULL);
  uint32_t hash = 2166136261u;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(data(v));
  for (size_t i = 0; i < v->size; ++i) {
    hash ^= text[i];
    hash *= 16777619u;
  }
  return hash;
}

char vexu_string_get_char(const VexuString* v, size_t index) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(index < v->size);
  return data(v)[index];
}

// The pointer is borrowed: a change to the string can move or free the text, and a short text lies
// inside the record itself.
const char* vexu_string_get_cstr(const VexuString* s) {
  VEXU_STRING_REQUIRE(s != NULL);
  return data(s);
}

void vexu_string_set(VexuString* s, const VexuString* source) {
  VEXU_STRING_REQUIRE(s != NULL);
  VEXU_STRING_REQUIRE(source != NULL);
  if (s != source) {
    assign(s, data(source), source->size);
  }
}

void vexu_string_set_str(VexuString* s, const char* cstr) {
  VEXU_STRING_REQUIRE(s != NULL);
  VEXU_STRING_REQUIRE(cstr != NULL);
  const char* current = data(s);
  if (cstr >= current && cstr <= current + s->size) {
    // Part of this very text: it only moves towards the start.
    size_t length = strlen(cstr);
    // The source is a tail of the current text, so it fits without reserve: pointing at the "c" of
    // "abcdef" leaves "cdef". The regions can overlap, hence memmove.
    memmove(data(s), cstr, length);
    set_size(s, length);
    return;
  }
  assign(s, cstr, strlen(cstr));
}

void vexu_string_set_n(VexuString* v, const VexuString* ref, size_t offset, size_t length) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(ref != NULL);
  VEXU_STRING_REQUIRE(offset <= ref->size);
  // The length is clamped to what is left: "hello" with offset 3 and length 10 gives "lo". An
  // offset equal to the size gives an empty text.
  length = std::min(length, ref->size - offset);
  if (v == ref) {
    memmove(data(v), data(v) + offset, length);
    set_size(v, length);
    return;
  }
  assign(v, data(ref) + offset, length);
}

int vexu_string_cmp(const VexuString* a, const VexuString* b) {
  VEXU_STRING_REQUIRE(a != NULL);
  VEXU_STRING_REQUIRE(b != NULL);
  // Stops at the first NUL byte, while vexu_string_equal compares the full size. Texts with a NUL
  // pushed into them can therefore compare as 0 here and still be unequal there.
  return strcmp(data(a), data(b));
}

int vexu_string_cmp_str(const VexuString* a, const char* b) {
  VEXU_STRING_REQUIRE(a != NULL);
  VEXU_STRING_REQUIRE(b != NULL);
  return strcmp(data(a), b);
}

bool vexu_string_equal(const VexuString* a, const VexuString* b) {
  VEXU_STRING_REQUIRE(a != NULL);
  VEXU_STRING_REQUIRE(b != NULL);
  return a->size == b->size && memcmp(data(a), data(b), a->size) == 0;
}

bool vexu_string_empty(const VexuString* v) {
  VEXU_STRING_REQUIRE(v != NULL);
  return v->size == 0;
}

size_t vexu_string_size(const VexuString* v) {
  VEXU_STRING_REQUIRE(v != NULL);
  return v->size;
}

bool vexu_string_start_with(const VexuString* v, const VexuString* prefix) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(prefix != NULL);
  // The size test comes first so that memcmp stays inside v. An empty prefix matches every text.
  return prefix->size <= v->size && memcmp(data(v), data(prefix), prefix->size) == 0;
}

size_t vexu_string_search_str(const VexuString* v, const char* needle, size_t start) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(needle != NULL);
  VEXU_STRING_REQUIRE(start <= v->size);
  const char* found = strstr(data(v) + start, needle);
  // The position counts from the beginning of the text, not from start: searching "," in "a,b,c"
  // from 2 gives 3. An empty needle is found at start itself.
  return found != nullptr ? static_cast<size_t>(found - data(v)) : SIZE_MAX;
}

size_t vexu_string_search_char(const VexuString* v, char c, size_t start) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(start <= v->size);
  // Bounded by size, so the terminator is never reported as a match.
  const void* found = memchr(data(v) + start, c, v->size - start);
  return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data(v)) : SIZE_MAX;
}

void vexu_string_push_back(VexuString* v, char c) {
  VEXU_STRING_REQUIRE(v != NULL);
  // The seventh byte is the one that moves an inline text to the heap.
  reserve(v, v->size + 1);
  data(v)[v->size] = c;
  set_size(v, v->size + 1);
}

void vexu_string_cat(VexuString* v, const VexuString* other) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(other != NULL);
  append(v, data(other), other->size);
}

void vexu_string_cat_str(VexuString* v, const char* str) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(str != NULL);
  append(v, str, strlen(str));
}

int vexu_string_vprintf(VexuString* v, const char* format, va_list args) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(format != NULL);
  va_list measure;
  // The arguments are walked twice, once to measure and once to write, and a va_list cannot be
  // reused after the first walk.
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    // A formatting error leaves the string empty and passes the negative result on.
    release_storage(v);
    return length;
  }
  // Format into fresh storage first: the arguments may point into this string.
  size_t size = static_cast<size_t>(length);
  if (size <= kInlineCapacity) {
    char text[kInlineCapacity + 1];
    vsnprintf(text, sizeof(text), format, args);
    release_storage(v);
    // Writing inline_text directly is right only because release_storage has just cleared the heap
    // pointer.
    memcpy(v->inline_text, text, size + 1);
    v->size = size;
    return length;
  }
  char* block = static_cast<char*>(pvPortMalloc(size + 1));
  vsnprintf(block, size + 1, format, args);
  release_storage(v);
  v->heap = block;
  // The block fits exactly, so the next append has to grow it.
  v->capacity = size;
  v->size = size;
  return length;
}

int vexu_string_printf(VexuString* v, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vexu_string_vprintf(v, format, args);
  va_end(args);
  return length;
}

int vexu_string_cat_vprintf(VexuString* v, const char* format, va_list args) {
  VEXU_STRING_REQUIRE(v != NULL);
  VexuString* text = vexu_string_alloc();
  int length = vexu_string_vprintf(text, format, args);
  // The arguments may point into v, which is changed only now that formatting is done. After a
  // formatting error the temporary text is empty and v keeps its content.
  vexu_string_cat(v, text);
  vexu_string_free(text);
  return length;
}

int vexu_string_cat_printf(VexuString* v, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vexu_string_cat_vprintf(v, format, args);
  va_end(args);
  return length;
}

void vexu_string_replace_at(VexuString* v, size_t pos, size_t len, const char* str2) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(str2 != NULL);
  // Comparing len with the remainder avoids pos + len, which could wrap.
  VEXU_STRING_REQUIRE(pos <= v->size && len <= v->size - pos);
  const char* current = data(v);
  if (str2 >= current && str2 <= current + v->size) {
    // The replacement is part of this text: work from a copy of it (which is
    // not part of it: the call nests once).
    // stack: recursion vexu_string_replace_at depth 2
    VexuString* copy = vexu_string_alloc_set_str(str2);
    vexu_string_replace_at(v, pos, len, data(copy));
    vexu_string_free(copy);
    return;
  }
  size_t insert = strlen(str2);
  size_t tail = v->size - pos - len;
  // Replacing 3 bytes at 3 in "abcXYZdef" by "--" gives tail 3 and size 9 - 3 + 2 = 8, so the tail
  // moves from 6 to 5: "abc--def".
  size_t size = v->size - len + insert;
  reserve(v, size);
  char* text = data(v);
  // The tail moves before the new text is copied in, or a longer replacement would overwrite it.
  memmove(text + pos + insert, text + pos + len, tail);
  memcpy(text + pos, str2, insert);
  set_size(v, size);
}

// An index at or past the end changes nothing.
void vexu_string_left(VexuString* v, size_t index) {
  VEXU_STRING_REQUIRE(v != NULL);
  if (index < v->size) {
    set_size(v, index);
  }
}

void vexu_string_right(VexuString* v, size_t index) {
  VEXU_STRING_REQUIRE(v != NULL);
  if (index >= v->size) {
    set_size(v, 0);
    return;
  }
  memmove(data(v), data(v) + index, v->size - index);
  set_size(v, v->size - index);
}

void vexu_string_mid(VexuString* v, size_t index, size_t size) {
  // The front is cut first, so size counts from index: "abcdef" with 2 and 3 becomes "cdef", then
  // "cde". The other order would leave "c".
  vexu_string_right(v, index);
  vexu_string_left(v, size);
}

void vexu_string_trim(VexuString* v, const char* charac) {
  VEXU_STRING_REQUIRE(v != NULL);
  VEXU_STRING_REQUIRE(charac != NULL);
  // strchr also matches the set's own terminator, so a NUL byte in the text has to be ruled out
  // first.
  auto in_set = [charac](char c) { return c != '\0' && strchr(charac, c) != nullptr; };
  const char* text = data(v);
  size_t end = v->size;
  while (end > 0 && in_set(text[end - 1])) {
    --end;
  }
  size_t begin = 0;
  while (begin < end && in_set(text[begin])) {
    ++begin;
  }
  // Both positions refer to the unshifted text, so the end is cut before the front moves: "  ab "
  // has end 4 and begin 2, giving "  ab", then "ab". A text made up only of set characters ends
  // with both at 0 and becomes empty.
  set_size(v, end);
  vexu_string_right(v, begin);
}
