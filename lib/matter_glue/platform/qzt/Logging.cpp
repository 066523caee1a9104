// The stack's log lines in the core log: tag "Matter", then a backspace, the
// module in brackets and the message, printed as finished text.
#include <stdarg.h>

#include "lib/support/logging/CHIPLogging.h"
#include "vexu/core/log.h"
#include "vexu/core/vexu_string.h"

namespace chip {
namespace Logging {
namespace Platform {

void LogV(const char* module, uint8_t category, const char* msg, va_list args) {
  VexuLogLevel level = VexuLogLevelInfo;
  if (category == kLogCategory_Error) {
    level = VexuLogLevelError;
  } else if (category == kLogCategory_Detail) {
    level = VexuLogLevelDebug;
  }
  VexuString* line = vexu_string_alloc();
  vexu_string_printf(line, "\b[%s] ", module);
  va_list copy;
  va_copy(copy, args);
  vexu_string_cat_vprintf(line, msg, copy);
  va_end(copy);
  vexu_log_print_format(level, "Matter", "%s", vexu_string_get_cstr(line));
  vexu_string_free(line);
}

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
