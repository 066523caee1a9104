#include "toolbox_r39/property.h"

#include "vexu/core/check.h"

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
  vexu_check(ctx != NULL);

  va_list args;
  va_start(args, nparts);

  // Emptied, not released: the same work buffer serves a whole listing.
  vexu_string_set_str(ctx->key, "");
  for (unsigned int i = 0; i < nparts; ++i) {
    if (i > 0) {
      vexu_string_push_back(ctx->key, ctx->sep);
    }
    vexu_string_cat_str(ctx->key, va_arg(args, const char*));
  }

  const char* value;
  if (fmt != NULL) {
    // The value's arguments follow the key words in the same list.
    vexu_string_vprintf(ctx->value, fmt, args);
    value = vexu_string_get_cstr(ctx->value);
  } else {
    value = va_arg(args, const char*);
  }
  va_end(args);

  // stack: calls @property-out
  ctx->out(vexu_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}
