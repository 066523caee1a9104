/*
 * Brings stored configuration up to the present layout at start-up. applyMigrations reads the
 * saved counter, runs the table rows with a higher group number and writes the highest group back.
 * The rows either move single integers to new keys through Migrate or hand the key map to the
 * key-value store for conversion. The configuration store must be open before applyMigrations is
 * called.
 */
#include "MigrationManager.h"

#include "KeyValueStoreManagerImpl.h"
#include "SilabsConfig.h"
#include "lib/support/CodeUtils.h"
#include "KeyValueStoreManagerImpl.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

using Internal::SilabsConfig;

namespace {

struct MigrationRow {
  uint32_t migrationGroup;
  CHIP_ERROR (*migrationFunc)();
};

// A row runs when its group is above the saved counter, so a new conversion needs a number higher
// than those already in use.
constexpr MigrationRow migrationTable[] = {
    {1, MigrateKvsMap},
    {2, MigrateDacProvider},
    {3, MigrateCounterConfigs},
    {4, MigrateHardwareVersion},
};

// Moves one integer to a new key. A missing old key is a success and leaves the new one alone. The
// new value is written before the old one is cleared, so a reset between the two steps loses
// nothing. T has to match the width in which the value was stored.
template <typename T>
CHIP_ERROR Migrate(uint32_t old_key, uint32_t new_key) {
  if (!SilabsConfig::ConfigValueExists(old_key)) return CHIP_NO_ERROR;
  T value = 0;
  ReturnErrorOnFailure(SilabsConfig::ReadConfigValue(old_key, value));
  ReturnErrorOnFailure(SilabsConfig::WriteConfigValue(new_key, value));
  return SilabsConfig::ClearConfigValue(old_key);
}

}  // namespace

MigrationManager& MigrationManager::GetMigrationInstance() {
  static MigrationManager sMigrationManager;
  return sMigrationManager;
}

void MigrationManager::applyMigrations() {
  uint32_t lastMigrationGroup = 0;
  // A counter that exists but cannot be read (or a store that cannot say
  // whether it exists) tells nothing about what was applied: running every
  // migration again would rewrite current data as if it were old, so
  // nothing runs.
  CHIP_ERROR err = SilabsConfig::FindConfigValue(SilabsConfig::kConfigKey_MigrationCounter);
  if (err == CHIP_NO_ERROR)
    err = SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationCounter, lastMigrationGroup);
  if (err != CHIP_NO_ERROR && err != CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
    ChipLogError(DeviceLayer, "Migration counter unreadable: no migration applied");
    return;
  }
  uint32_t applied = lastMigrationGroup;
  for (const MigrationRow& row : migrationTable) {
    // Compared with the saved counter and not with applied, so rows that share a group would all
    // run. A counter of 2 runs groups 3 and 4 and saves 4; a missing counter counts as 0 and runs
    // all four.
    if (row.migrationGroup > lastMigrationGroup) {
      // stack: calls MigrateKvsMap, MigrateDacProvider, MigrateCounterConfigs, MigrateHardwareVersion
      (void)row.migrationFunc();
      applied = row.migrationGroup > applied ? row.migrationGroup : applied;
    }
  }
  (void)SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, applied);
}

CHIP_ERROR MigrationManager::MigrateUint16(uint32_t old_key, uint32_t new_key) {
  return Migrate<uint16_t>(old_key, new_key);
}
CHIP_ERROR MigrationManager::MigrateUint32(uint32_t old_key, uint32_t new_key) {
  return Migrate<uint32_t>(old_key, new_key);
}

CHIP_ERROR MigrateKvsMap() { return PersistedStorage::KeyValueStoreManagerImpl::KvsMapMigration(); }

CHIP_ERROR MigrateDacProvider() {
  CHIP_ERROR err = CHIP_NO_ERROR;
  // Eight neighbouring keys move to eight neighbouring keys: i = 3 takes 0x87324 to
  // kConfigKey_Creds_KeyId + 3.
  for (uint32_t i = 0; i < 8; ++i) {
    err = MigrationManager::MigrateUint32(0x87321 + i, SilabsConfig::kConfigKey_Creds_KeyId + i);
  }
  return err;
}

CHIP_ERROR MigrateCounterConfigs() {
  (void)MigrationManager::MigrateUint32(0x87400, SilabsConfig::kConfigKey_BootCount);
  // The two counters are independent, so the hours are moved even when moving the boot count
  // fails.
  return MigrationManager::MigrateUint32(0x87401, SilabsConfig::kConfigKey_TotalOperationalHours);
}

CHIP_ERROR MigrateHardwareVersion() {
  return MigrationManager::MigrateUint16(0x87308, SilabsConfig::kConfigKey_HardwareVersion);
}

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
