// One-time conversions of objects stored by older layouts, run once per
// group at start-up; the highest group applied is kept in the migration
// counter object.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

class MigrationManager {
 public:
  static MigrationManager& GetMigrationInstance();
  void applyMigrations();

  static CHIP_ERROR MigrateUint16(uint32_t old_key, uint32_t new_key);
  static CHIP_ERROR MigrateUint32(uint32_t old_key, uint32_t new_key);

 private:
  MigrationManager() = default;
};

CHIP_ERROR MigrateKvsMap();
CHIP_ERROR MigrateDacProvider();
CHIP_ERROR MigrateCounterConfigs();
CHIP_ERROR MigrateHardwareVersion();

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
