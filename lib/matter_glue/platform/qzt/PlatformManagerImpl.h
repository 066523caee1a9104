// The platform manager of this system.
#pragma once

#include "platform/PlatformManager.h"

#include "GenericPlatformManagerImplVexu.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl final : public PlatformManager,
                                  public Internal::GenericPlatformManagerImpl_Vexu<PlatformManagerImpl> {
  friend PlatformManager;

 public:
  static PlatformManagerImpl sInstance;

  // TinyCrypt's random source: the hardware generator, one caller at a time.
  static int uECC_RNG_Function(uint8_t* dest, unsigned int size);
  // Counts one more hour of stack run time, then waits for the next.
  static void UpdateOperationalHours(System::Layer* layer, void* context);

  static constexpr uint32_t kOperationalHoursTimerMs = 3600u * 1000u;

  CHIP_ERROR _InitChipStack();

 private:
  static VexuMutex* rngMutexHandle;
};

}  // namespace DeviceLayer
}  // namespace chip
