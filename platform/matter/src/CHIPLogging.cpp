/*
 * Adds the module's short name to a log call and hands it, with the arguments unexpanded, to the
 * platform's logger.
 */
#include "lib/support/logging/CHIPLogging.h"

namespace chip {
namespace Logging {

const char* GetModuleName(LogModule module) {
  // Indexed by LogModule, so the order must follow that enum.
  static constexpr const char* kNames[kLogModule_Max] = {"-", "DL", "CR", "SPT", "SYS", "IN", "SVR", "SC", "ZCL", "FP"};
  return module < kLogModule_Max ? kNames[module] : "-";
}

void LogV(LogModule module, LogCategory category, const char* msg, va_list args) {
  Platform::LogV(GetModuleName(module), category, msg, args);
}

void Log(LogModule module, LogCategory category, const char* msg, ...) {
  va_list args;
  va_start(args, msg);
  LogV(module, category, msg, args);
  va_end(args);
}

}  // namespace Logging
}  // namespace chip
