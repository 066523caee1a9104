// The stack's log: a module and a category per line, handed to the
// platform's sink `chip::Logging::Platform::LogV` with the module's short name.
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace chip {
namespace Logging {

enum LogModule : uint8_t {
  kLogModule_NotSpecified = 0,
  kLogModule_DeviceLayer,
  kLogModule_Crypto,
  kLogModule_Support,
  kLogModule_SystemLayer,
  kLogModule_Inet,
  kLogModule_AppServer,
  kLogModule_SecureChannel,
  kLogModule_Zcl,
  kLogModule_FabricProvisioning,
  kLogModule_Max
};

enum LogCategory : uint8_t {
  kLogCategory_None = 0,
  kLogCategory_Error = 1,
  kLogCategory_Progress = 2,
  kLogCategory_Detail = 3,
  kLogCategory_Automation = 4,
};

// The module's short name in log lines ("DL" for the device layer).
const char* GetModuleName(LogModule module);

void Log(LogModule module, LogCategory category, const char* msg, ...) __attribute__((format(printf, 3, 4)));
void LogV(LogModule module, LogCategory category, const char* msg, va_list args) __attribute__((format(printf, 3, 0)));

namespace Platform {
// Implemented by the platform.
void LogV(const char* module, uint8_t category, const char* msg, va_list args) __attribute__((format(printf, 3, 0)));
}  // namespace Platform

}  // namespace Logging
}  // namespace chip

#define ChipLogError(MOD, MSG, ...) \
  ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Error, MSG, ##__VA_ARGS__)
#define ChipLogProgress(MOD, MSG, ...) \
  ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Progress, MSG, ##__VA_ARGS__)
#define ChipLogDetail(MOD, MSG, ...) \
  ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Detail, MSG, ##__VA_ARGS__)
#define ChipLogAutomation(MSG, ...)                                                                             \
  ::chip::Logging::Log(::chip::Logging::kLogModule_NotSpecified, ::chip::Logging::kLogCategory_Automation, MSG, \
                       ##__VA_ARGS__)
