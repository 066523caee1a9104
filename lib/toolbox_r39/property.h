// Key/value property output: builds a key from words and a value from a
// format, and hands the pair to a callback (a printer, a sender).
#pragma once

#include <stdarg.h>

#include "vexu/core/base.h"
#include "vexu/core/vexu_string.h"

VEXU_EXTERN_C_BEGIN

// Receives one key/value pair; `last` marks the final pair of a listing.
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
  VexuString* key;            // work buffer for the key
  VexuString* value;          // work buffer for the formatted value
  PropertyValueCallback out;  // receives every pair
  char sep;                   // joins the key's words
  bool last;                  // passed to `out` as it is; never changed here
  void* context;              // passed to `out`
} PropertyValueContext;

// The variable arguments are `nparts` key words (const char*), then the value:
// the arguments of `fmt`, or, with `fmt` NULL, the value text itself
// (const char*). Joins the words with `ctx->sep` into `ctx->key`, formats the
// value into `ctx->value` and calls `ctx->out`.
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);

VEXU_EXTERN_C_END
