// Configuration storage (typed values, strings, binary data, migrations,
// factory reset) and the key-value store (slots, key map, collisions,
// limits, restarts and resets at any point) over the NVM service.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MigrationManager.h"
#include "crypto/CHIPCryptoPAL.h"
#include "matter_test_support.h"
#include "nvm3.h"
#include "nvm_test_support.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using Internal::SilabsConfig;
using matter_test::le32;
using matter_test::MatterThread;
using matter_test::on_matter_thread;
using matter_test::stored;
using nvm_test::StateDir;
using PersistedStorage::KeyValueStoreManagerImpl;
using PersistedStorage::KeyValueStoreMgr;

void init_config() { ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR); }

TEST(MatterConfig, StringsBinaryAndTypedValuesKeepTheirEncodingAndLimits) {
  matter_test::run([] {
    init_config();
    constexpr uint32_t key = SilabsConfig::kConfigKey_CountryCode;
    char buf[8];
    size_t len = 99;
    // The empty string: one zero byte, read back as an empty terminated string.
    ASSERT_EQ(SilabsConfig::WriteConfigValueStr(key, ""), CHIP_NO_ERROR);
    EXPECT_EQ(stored(key), std::vector<uint8_t>{0});
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(SilabsConfig::ReadConfigValueStr(key, buf, sizeof buf, len), CHIP_NO_ERROR);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(SilabsConfig::ReadConfigValueStr(key, nullptr, 0, len), CHIP_NO_ERROR);
    EXPECT_EQ(len, 0u);
    // A string needs room for its terminator.
    ASSERT_EQ(SilabsConfig::WriteConfigValueStr(key, "abcdefgh"), CHIP_NO_ERROR);
    EXPECT_EQ(SilabsConfig::ReadConfigValueStr(key, buf, 8, len), CHIP_ERROR_BUFFER_TOO_SMALL);
    ASSERT_EQ(SilabsConfig::WriteConfigValueStr(key, "abcdefg"), CHIP_NO_ERROR);
    EXPECT_EQ(SilabsConfig::ReadConfigValueStr(key, buf, 8, len), CHIP_NO_ERROR);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(SilabsConfig::WriteConfigValueStr(key, nullptr), CHIP_NO_ERROR);  // writes nothing
    EXPECT_EQ(stored(key), matter_test::bytes("abcdefg"));
    sim::nvm3_host_write(key, {NVM3_OBJECTTYPE_DATA, {}});
    EXPECT_EQ(SilabsConfig::ReadConfigValueStr(key, buf, 8, len), CHIP_ERROR_INVALID_STRING_LENGTH);

    // Binary: a short buffer gets the first bytes and the length it holds.
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    uint8_t out[4] = {};
    ASSERT_EQ(SilabsConfig::WriteConfigValueBin(0x87313, data, sizeof data), CHIP_NO_ERROR);
    EXPECT_EQ(SilabsConfig::ReadConfigValueBin(0x87313, out, sizeof out, len), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(SilabsConfig::ReadConfigValueBin(0x87313, out, sizeof out, len, 4), CHIP_NO_ERROR);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(SilabsConfig::ReadConfigValueBin(0x87313, out, sizeof out, len, 7), CHIP_ERROR_INTERNAL);
    EXPECT_EQ(SilabsConfig::WriteConfigValueBin(0x87313, nullptr, 3), CHIP_ERROR_INVALID_ARGUMENT);

    // Typed values: exact sizes; a stored size that differs is refused and
    // the value left as it was.
    uint32_t u32 = 7;
    sim::nvm3_host_write(SilabsConfig::kConfigKey_RegulatoryLocation, {NVM3_OBJECTTYPE_DATA, {1, 2}});
    EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_RegulatoryLocation, u32),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(SilabsConfig::ReadConfigValue(0x87399, u32), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    ASSERT_EQ(SilabsConfig::WriteConfigValue(0x87399, uint64_t{0x0102030405060708}), CHIP_NO_ERROR);
    EXPECT_EQ(stored(0x87399), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    ASSERT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_FailSafeArmed, true), CHIP_NO_ERROR);
    EXPECT_EQ(stored(SilabsConfig::kConfigKey_FailSafeArmed), std::vector<uint8_t>{1});

    // The key space.
    struct {
      uint32_t key;
      bool valid;
    } keys[] = {{0x87700, false}, {0x10000, false}, {0x0FFFF, true},
                {0x876FF, true},  {0x871FF, false}, {0x87200, true}};
    for (const auto& k : keys) {
      EXPECT_EQ(SilabsConfig::ValidConfigKey(k.key), k.valid) << std::hex << k.key;
      if (!k.valid) {
        EXPECT_EQ(SilabsConfig::WriteConfigValue(k.key, u32), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(SilabsConfig::WriteConfigValueBin(k.key, data, 1), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(k.key, u32), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
      }
    }
    // Storage failures are reported, never taken for success.
    sim::nvm3_fail("nvm3_writeData", ECODE_NVM3_ERR_WRITE_FAILED, 1);
    EXPECT_EQ(SilabsConfig::WriteConfigValue(0x87399, u32), CHIP_ERROR_INTERNAL);
  });
}

// A first start runs the four migrations and counts the boot; the next
// start runs none and counts again. Old objects move to their new keys.
TEST(MatterConfig, MigrationsRunOnceAndMoveOldObjectsAcrossARestart) {
  StateDir dir;
  matter_test::run(
      [] {
        sim::nvm3_host_write(0x87400, {NVM3_OBJECTTYPE_DATA, le32(41)});        // old boot count
        sim::nvm3_host_write(0x87401, {NVM3_OBJECTTYPE_DATA, le32(7)});         // old operational hours
        sim::nvm3_host_write(0x87308, {NVM3_OBJECTTYPE_DATA, {0x34, 0x12}});    // old hardware version
        sim::nvm3_host_write(0x87323, {NVM3_OBJECTTYPE_DATA, le32(0xC0FFEE)});  // an old credentials offset
        MatterThread matter;
        ASSERT_EQ(matter.init_result, CHIP_NO_ERROR);
        EXPECT_EQ(stored(0x87403), le32(4));
        EXPECT_EQ(stored(0x87222), le32(0xC0FFEE));
        EXPECT_FALSE(stored(0x87323));
        EXPECT_EQ(stored(0x87218), (std::vector<uint8_t>{0x34, 0x12}));
        EXPECT_FALSE(stored(0x87308));
        EXPECT_EQ(stored(0x87321), le32(42)) << "the migrated boot count, then this boot";
        EXPECT_EQ(stored(0x87322), le32(7));
        EXPECT_FALSE(stored(0x87400));
        auto unique = stored(0x87318);
        ASSERT_TRUE(unique);
        EXPECT_EQ(unique->size(), 16u);
      },
      dir.path);
  matter_test::run(
      [] {
        std::vector<uint8_t> unique_before;
        MatterThread matter;
        EXPECT_EQ(stored(0x87321), le32(43));
        EXPECT_EQ(stored(0x87403), le32(4));
        EXPECT_EQ(stored(0x87322), le32(7)) << "the counter's new home is not moved again";
      },
      dir.path);
}

// A migration counter that exists but cannot be read runs nothing: current
// objects are never treated as old ones.
TEST(MatterConfig, AnUnreadableMigrationCounterRunsNoMigration) {
  matter_test::run([] {
    sim::nvm3_host_write(0x87403, {NVM3_OBJECTTYPE_DATA, {1, 0}});
    sim::nvm3_host_write(0x87321, {NVM3_OBJECTTYPE_DATA, le32(5)});  // the present boot count
    ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
    Silabs::MigrationManager::GetMigrationInstance().applyMigrations();
    EXPECT_EQ(stored(0x87321), le32(5));
    EXPECT_FALSE(stored(0x87220));
    EXPECT_EQ(stored(0x87403), (std::vector<uint8_t>{1, 0}));
  });
}

// Factory reset: configuration and key-value store go, factory objects and
// counters (the migration counter among them) stay.
TEST(MatterConfig, FactoryResetClearsConfigurationAndTheStoreOnly) {
  matter_test::run([] {
    runtime_test::LogCapture log;
    MatterThread matter;
    sim::nvm3_host_write(0x87210, {NVM3_OBJECTTYPE_DATA, {9}});
    on_matter_thread([] { ASSERT_EQ(KeyValueStoreMgr().Put("g/a", "v", 1), CHIP_NO_ERROR); });
    ASSERT_TRUE(stored(0x87321));
    ConfigurationMgr().InitiateFactoryReset();
    on_matter_thread([] {});
    EXPECT_FALSE(stored(0x87321));
    EXPECT_FALSE(stored(0x87318));
    EXPECT_TRUE(stored(0x87210));
    EXPECT_EQ(stored(0x87403), le32(4));
    EXPECT_FALSE(stored(0x87500));
    on_matter_thread([] {
      char v;
      EXPECT_EQ(KeyValueStoreMgr().Get("g/a", &v, 1), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    });
    EXPECT_TRUE(log.has("\b[DL] Performing factory reset"));
    uint32_t version = 0;
    char text[4];
    EXPECT_EQ(ConfigurationMgr().GetSoftwareVersion(version), CHIP_NO_ERROR);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(ConfigurationMgr().GetSoftwareVersionString(text, sizeof text), CHIP_NO_ERROR);
    EXPECT_STREQ(text, "3");
    EXPECT_EQ(ConfigurationMgr().GetCommissionableDeviceName(text, sizeof text), CHIP_ERROR_BUFFER_TOO_SMALL);
  });
}

// ---- key-value store

// Keys whose hashes are equal, found on the host.
std::pair<std::string, std::string> colliding_keys() {
  std::map<uint16_t, std::string> seen;
  for (int i = 0;; ++i) {
    const std::string key = "k" + std::to_string(i);
    const uint16_t h = KeyValueStoreManagerImpl::hashKvsKeyString(key.c_str());
    auto [it, fresh] = seen.emplace(h, key);
    if (!fresh) return {it->second, key};
  }
}

std::string get(const char* key, size_t room = 64, CHIP_ERROR* err = nullptr, size_t offset = 0) {
  std::string out(room, 0);
  size_t n = 0;
  CHIP_ERROR e = KeyValueStoreMgr().Get(key, out.data(), room, &n, offset);
  if (err) *err = e;
  out.resize(n);
  return out;
}

TEST(MatterKvs, SlotsHoldKeyAndValueAndCollidingKeysStayApart) {
  matter_test::run([] {
    MatterThread matter;
    on_matter_thread([] {
      ASSERT_EQ(KeyValueStoreMgr().Put("fabric", "0123456789", 10), CHIP_NO_ERROR);
      EXPECT_EQ(stored(0x87501), matter_test::bytes("fabric0123456789"));
      EXPECT_EQ(KeyValueStoreManagerImpl::KeyMap()[0], KeyValueStoreManagerImpl::hashKvsKeyString("fabric"));
      auto map = stored(0x87500);
      ASSERT_TRUE(map);
      EXPECT_EQ(map->size(), 510u);
      CHIP_ERROR err;
      EXPECT_EQ(get("fabric", 4, &err), "0123");
      EXPECT_EQ(err, CHIP_ERROR_BUFFER_TOO_SMALL);
      EXPECT_EQ(get("fabric", 64, &err, 6), "6789");
      EXPECT_EQ(err, CHIP_NO_ERROR);
      get("nothing", 4, &err);
      EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
      EXPECT_EQ(KeyValueStoreMgr().Put(nullptr, "x", 1), CHIP_ERROR_INVALID_ARGUMENT);

      const auto [first, second] = colliding_keys();
      ASSERT_EQ(KeyValueStoreMgr().Put(first.c_str(), "A", 1), CHIP_NO_ERROR);
      ASSERT_EQ(KeyValueStoreMgr().Put(second.c_str(), "B", 1), CHIP_NO_ERROR);
      EXPECT_EQ(get(first.c_str()), "A");
      EXPECT_EQ(get(second.c_str()), "B");
      ASSERT_EQ(KeyValueStoreMgr().Delete(first.c_str()), CHIP_NO_ERROR);
      EXPECT_EQ(get(second.c_str()), "B");
      get(first.c_str(), 4, &err);
      EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
      EXPECT_EQ(KeyValueStoreMgr().Delete(first.c_str()), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);

      // A value that does not fit an NVM object with its key.
      std::vector<uint8_t> big(4092);
      EXPECT_EQ(KeyValueStoreMgr().Put("big", big.data(), big.size()), CHIP_ERROR_INTERNAL);
      get("big", 4, &err);
      EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    });
  });
}

TEST(MatterKvs, The256thKeyFindsNoSlotAndErasingEmptiesTheStore) {
  matter_test::run([] {
    MatterThread matter;
    on_matter_thread([] {
      for (int i = 0; i < 255; ++i) {
        const std::string key = "key" + std::to_string(i);
        ASSERT_EQ(KeyValueStoreMgr().Put(key.c_str(), &i, sizeof i), CHIP_NO_ERROR) << i;
      }
      EXPECT_EQ(KeyValueStoreMgr().Put("one more", "x", 1), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
      EXPECT_EQ(KeyValueStoreMgr().Put("key7", "y", 1), CHIP_NO_ERROR) << "a present key is overwritten in place";
      EXPECT_EQ(get("key7"), "y");
      sim::nvm3_host_write(0x87600, {NVM3_OBJECTTYPE_DATA, {1}});
      PersistedStorage::KeyValueStoreMgrImpl().ErasePartition();
      CHIP_ERROR err;
      get("key0", 4, &err);
      EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
      EXPECT_FALSE(stored(0x87500));
      EXPECT_FALSE(stored(0x875FF));
      EXPECT_TRUE(stored(0x87600)) << "the extended range is not the store's";
    });
  });
}

// A key whose SHA-256 begins with two zero bytes takes its hash from the
// next window that is not zero.
TEST(MatterKvs, AZeroFirstWindowTakesTheNextOne) {
  runtime_test::run([] {
    uint8_t d[32];
    for (int i = 0;; ++i) {
      const std::string key = "z" + std::to_string(i);
      ASSERT_EQ(Crypto::Hash_SHA256(reinterpret_cast<const uint8_t*>(key.data()), key.size(), d), CHIP_NO_ERROR);
      if (d[0] == 0 && d[1] == 0) {
        const int next = d[2] != 0 ? 1 : 2;
        EXPECT_EQ(KeyValueStoreManagerImpl::hashKvsKeyString(key.c_str()), d[next] | d[next + 1] << 8) << key;
        break;
      }
    }
  });
}

// New keys are in the saved map when the put returns; overwrites write no
// map. A device restarted after any put reads every stored key back.
TEST(MatterKvs, EveryReportedPutSurvivesARestart) {
  StateDir dir;
  matter_test::run(
      [] {
        MatterThread matter;
        on_matter_thread([] {
          sim::nvm3_clear_calls();
          ASSERT_EQ(KeyValueStoreMgr().Put("a", "1", 1), CHIP_NO_ERROR);
          ASSERT_EQ(KeyValueStoreMgr().Put("b", "2", 1), CHIP_NO_ERROR);
          ASSERT_EQ(KeyValueStoreMgr().Put("a", "3", 1), CHIP_NO_ERROR);
          size_t map_writes = 0;
          for (const std::string& c : sim::nvm3_calls())
            map_writes += c.find("writeData(key=0x87500") != std::string::npos;
          EXPECT_EQ(map_writes, 2u);
        });
      },
      dir.path);  // the process ends here, no save pending
  matter_test::run(
      [] {
        MatterThread matter;
        on_matter_thread([] {
          EXPECT_EQ(get("a"), "3");
          EXPECT_EQ(get("b"), "2");
        });
      },
      dir.path);
}

// A reset between a slot's write and the map's (here: the map write fails)
// or between a delete and the map's write (here: it fails): the next start finds a consistent
// store, the clean-up drops map entries whose slot is gone, and the orphan
// slot is reused.
TEST(MatterKvs, AResetBetweenSlotAndMapLeavesAConsistentStore) {
  StateDir dir;
  matter_test::run(
      [] {
        MatterThread matter;
        on_matter_thread([] {
          ASSERT_EQ(KeyValueStoreMgr().Put("kept", "K", 1), CHIP_NO_ERROR);
          ASSERT_EQ(KeyValueStoreMgr().Put("gone", "G", 1), CHIP_NO_ERROR);
          // Delete "gone": its slot goes, the map write fails.
          sim::nvm3_fail("nvm3_writeData", ECODE_NVM3_ERR_WRITE_FAILED, 1);
          ASSERT_EQ(KeyValueStoreMgr().Delete("gone"), CHIP_NO_ERROR);
        });
        // A put that wrote its slot and was reset before the map: an orphan slot.
        sim::nvm3_host_write(0x87503, {NVM3_OBJECTTYPE_DATA, matter_test::bytes("lostL")});
      },
      dir.path);
  matter_test::run(
      [] {
        MatterThread matter;
        vexu_delay_ms(100);  // the clean-up thread
        on_matter_thread([] {
          EXPECT_EQ(get("kept"), "K");
          CHIP_ERROR err;
          get("gone", 4, &err);
          EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
          EXPECT_EQ(KeyValueStoreManagerImpl::KeyMap()[1], 0) << "the stale entry was cleaned";
          get("lost", 4, &err);
          EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
          ASSERT_EQ(KeyValueStoreMgr().Put("next", "N", 1), CHIP_NO_ERROR);
          ASSERT_EQ(KeyValueStoreMgr().Put("more", "M", 1), CHIP_NO_ERROR);
          EXPECT_EQ(get("next"), "N");
          EXPECT_EQ(stored(0x87502), matter_test::bytes("nextN"));
          EXPECT_EQ(stored(0x87503), matter_test::bytes("moreM")) << "the orphan slot is reused";
        });
      },
      dir.path);
}

// An old key map (120 NUL-terminated keys of up to 32 characters, values
// alone in the slots) becomes the present layout at the first start.
TEST(MatterKvs, TheOldKeyMapIsMigrated) {
  matter_test::run([] {
    std::vector<uint8_t> old(3960, 0);
    memcpy(old.data(), "first", 5);
    memcpy(old.data() + 2 * 33, "third-key", 9);
    memset(old.data() + 5 * 33, 'x', 33);  // unterminated: cut at 32
    sim::nvm3_host_write(0x87500, {NVM3_OBJECTTYPE_DATA, old});
    sim::nvm3_host_write(0x87501, {NVM3_OBJECTTYPE_DATA, matter_test::bytes("one")});
    sim::nvm3_host_write(0x87503, {NVM3_OBJECTTYPE_DATA, matter_test::bytes("three")});
    sim::nvm3_host_write(0x87506, {NVM3_OBJECTTYPE_DATA, matter_test::bytes("six")});
    MatterThread matter;
    ASSERT_EQ(matter.init_result, CHIP_NO_ERROR);
    on_matter_thread([] {
      EXPECT_EQ(get("first"), "one");
      EXPECT_EQ(get("third-key"), "three");
      EXPECT_EQ(get(std::string(32, 'x').c_str()), "six");
      EXPECT_EQ(stored(0x87500)->size(), 510u);
    });
  });
}

// A stored map longer than the present layout stops the stack's start.
TEST(MatterKvs, AnOversizedMapFailsTheStart) {
  matter_test::run([] {
    sim::nvm3_host_write(0x87403, {NVM3_OBJECTTYPE_DATA, le32(4)});
    sim::nvm3_host_write(0x87500, {NVM3_OBJECTTYPE_DATA, std::vector<uint8_t>(512, 0)});
    MatterThread matter;
    EXPECT_EQ(matter.init_result, CHIP_ERROR_BUFFER_TOO_SMALL);
  });
}

// ---- store errors

// A store that cannot say whether an object exists is an error, never "no
// such object": reads fail with the store's error, a clear is not reported
// done while the object stays, the operational hours do not start again
// from zero.
TEST(MatterConfig, AFailedLookupIsAnErrorNeverAMissingObject) {
  matter_test::run([] {
    init_config();
    constexpr uint32_t key = SilabsConfig::kConfigKey_TotalOperationalHours;
    const struct {
      const char* what;
      std::function<CHIP_ERROR()> op;
    } kCases[] = {
        {"typed read",
         [] {
           uint32_t v;
           return SilabsConfig::ReadConfigValue(key, v);
         }},
        {"string read",
         [] {
           char b[8];
           size_t n;
           return SilabsConfig::ReadConfigValueStr(key, b, sizeof b, n);
         }},
        {"binary read",
         [] {
           uint8_t b[8];
           size_t n;
           return SilabsConfig::ReadConfigValueBin(key, b, sizeof b, n);
         }},
        {"clear", [] { return SilabsConfig::ClearConfigValue(key); }},
        {"operational hours",
         [] {
           uint32_t v;
           return ConfigurationMgr().GetTotalOperationalHours(v);
         }},
    };
    for (const auto& c : kCases) {
      sim::nvm3_host_write(key, {NVM3_OBJECTTYPE_DATA, le32(7)});
      sim::nvm3_fail("nvm3_getObjectInfo", ECODE_NVM3_ERR_NOT_OPENED, 1);
      EXPECT_EQ(c.op(), CHIP_ERROR_INTERNAL) << c.what;
      EXPECT_EQ(stored(key), le32(7)) << c.what;
    }
  });
}

// Keys outside the Matter ranges are refused by every operation before the
// store is asked.
TEST(MatterConfig, InvalidKeysNeverReachTheStore) {
  matter_test::run([] {
    init_config();
    for (uint32_t key : {0x87700u, 0x10000u}) {
      sim::nvm3_clear_calls();
      EXPECT_NE(SilabsConfig::ClearConfigValue(key), CHIP_NO_ERROR) << std::hex << key;
      EXPECT_FALSE(SilabsConfig::ConfigValueExists(key)) << std::hex << key;
      size_t len = 0;
      EXPECT_FALSE(SilabsConfig::ConfigValueExists(key, len)) << std::hex << key;
      EXPECT_EQ(sim::nvm3_calls(), std::vector<std::string>{}) << std::hex << key;
    }
  });
}

// A slot that cannot be read may hold the key being written: the put fails
// with the store's error instead of storing a second copy, and the key keeps
// its one slot and its old value. A get meets the same error.
TEST(MatterKvs, AnUnreadableSlotFailsThePutInsteadOfCopyingTheKey) {
  for (const char* call : {"nvm3_getObjectInfo", "nvm3_readPartialData"}) {
    matter_test::run([call] {
      MatterThread matter;
      on_matter_thread([call] {
        ASSERT_EQ(KeyValueStoreMgr().Put("g/a/1/6/0", "\x01", 1), CHIP_NO_ERROR);
        sim::nvm3_fail(call, ECODE_NVM3_ERR_NOT_OPENED, 1);
        EXPECT_EQ(KeyValueStoreMgr().Put("g/a/1/6/0", "\x00", 1), CHIP_ERROR_INTERNAL) << call;
        size_t used = 0;
        for (size_t i = 0; i < KeyValueStoreManagerImpl::kMaxEntries; ++i)
          used += KeyValueStoreManagerImpl::KeyMap()[i] != 0;
        EXPECT_EQ(used, 1u) << call;
        EXPECT_FALSE(stored(0x87502)) << call;
        EXPECT_EQ(get("g/a/1/6/0"), "\x01") << call;
        sim::nvm3_fail(call, ECODE_NVM3_ERR_NOT_OPENED, 1);
        CHIP_ERROR err;
        get("g/a/1/6/0", 4, &err);
        EXPECT_EQ(err, CHIP_ERROR_INTERNAL) << call;
      });
    });
  }
}

// The clean-up at start drops only entries whose slot the store says is
// gone; one it cannot look up stays.
TEST(MatterKvs, TheCleanUpKeepsAnEntryItCannotLookUp) {
  matter_test::run([] {
    MatterThread matter;
    vexu_delay_ms(100);  // the start's own clean-up
    on_matter_thread([] { ASSERT_EQ(KeyValueStoreMgr().Put("kept", "K", 1), CHIP_NO_ERROR); });
    sim::nvm3_fail("nvm3_getObjectInfo", ECODE_NVM3_ERR_NOT_OPENED, 1);
    KeyValueStoreManagerImpl::KvsKeyMapCleanup(nullptr);
    EXPECT_NE(KeyValueStoreManagerImpl::KeyMap()[0], 0);
    on_matter_thread([] { EXPECT_EQ(get("kept"), "K"); });
  });
}

// A new key whose map cannot be saved is not stored: the put fails and the
// key is found neither now nor after a restart; its slot is free again.
TEST(MatterKvs, ANewKeyWhoseMapIsNotSavedIsNotStored) {
  StateDir dir;
  matter_test::run(
      [] {
        MatterThread matter;
        on_matter_thread([] {
          sim::nvm3_fail_nth(2, ECODE_NVM3_ERR_WRITE_FAILED);  // the slot's write, then the map's
          EXPECT_EQ(KeyValueStoreMgr().Put("new", "N", 1), CHIP_ERROR_INTERNAL);
          EXPECT_EQ(sim::nvm3_fail_nth_pending(), 0u);
          CHIP_ERROR err;
          get("new", 4, &err);
          EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
          EXPECT_FALSE(stored(0x87501));
          EXPECT_EQ(KeyValueStoreManagerImpl::KeyMap()[0], 0);
        });
      },
      dir.path);
  matter_test::run(
      [] {
        MatterThread matter;
        on_matter_thread([] {
          CHIP_ERROR err;
          get("new", 4, &err);
          EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        });
      },
      dir.path);
}

// Every call of a factory reset failed once in turn: the reset is done again
// until the store holds what a fresh device's holds (factory objects and
// counters stay); no failure leaves configuration or key-value objects behind.
TEST(MatterConfig, AFactoryResetMeetingAFailedStoreCallStillEndsFresh) {
  matter_test::run([] {
    MatterThread matter;
    for (uint32_t nth = 1;; ++nth) {
      on_matter_thread([] {
        ASSERT_EQ(KeyValueStoreMgr().Put("g/fidx", "\x02\x01", 2), CHIP_NO_ERROR);
        ASSERT_EQ(KeyValueStoreMgr().Put("f/1/m", "fabric", 6), CHIP_NO_ERROR);
        ASSERT_EQ(ConfigurationMgr().StoreTotalOperationalHours(5), CHIP_NO_ERROR);
      });
      sim::nvm3_fail_nth(nth, ECODE_NVM3_ERR_WRITE_FAILED);
      on_matter_thread([] { ConfigurationMgr().InitiateFactoryReset(); });
      const bool failed_one = sim::nvm3_fail_nth_pending() == 0;
      sim::nvm3_fail_nth(0, 0);
      for (const auto& [key, object] : sim::nvm3_host_objects()) {
        const uint32_t base = key & 0xFFF00;
        EXPECT_FALSE(base == 0x87300 || base == 0x87500) << "call " << nth << " left 0x" << std::hex << key;
      }
      EXPECT_TRUE(stored(0x87403)) << nth;
      if (!failed_one || ::testing::Test::HasFailure()) break;  // every call of the reset has failed once
    }
  });
}

}  // namespace
