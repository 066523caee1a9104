// Device information: the 26 pairs in order, the boot record's bits and the
// wait for record "wifi".
#include "vexu_hal/vexu_hal_info.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "runtime_test.h"
#include "sim/soc.h"
#include "sim_test.h"
#include "siwx917_regs.h"
#include "version/version.h"
#include "vexu/core/kernel.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"
#include "vexu/core/thread.h"

namespace {

using testing::ExitedWithCode;

// Owns copies of one reported key and value, so a pair can still be read after the reporting
// callback has returned. The flag is stored as received, which lets the order test check it at
// each position.
struct Pair {
  std::string key;
  std::string value;
  bool last;
};

// Gathers one whole report in the order it arrived. Lookup is a linear search that returns the
// first match, so a repeated key would hide its later values here; the size and order checks are
// what catch duplicates.
struct Listing {
  std::vector<Pair> pairs;
  std::string value_of(const std::string& key) const {
    for (const auto& p : pairs) {
      if (p.key == key) return p.value;
    }
    // A missing key records a non-fatal failure and yields an empty string, so the caller's own
    // comparison still runs and names the key as well.
    ADD_FAILURE() << "no key " << key;
    return {};
  }
};

// The context must point to a Listing that outlives the call. Both texts go straight into
// std::string, so neither may be null.
void collect(const char* key, const char* value, bool last, void* context) {
  static_cast<Listing*>(context)->pairs.push_back({key, value, last});
}

// Builds run options that load the given boot record into the simulated chip before the runtime
// starts. Tests that pass an empty vector expect the same values as for an all-zero record.
runtime_test::Options with_mbr(std::vector<uint8_t> mbr) {
  runtime_test::Options options;
  // The bytes are captured by value because the hook runs after this function has returned and its
  // parameter is gone.
  options.before_start = [mbr] {
    sim::SocConfig config;
    config.mbr = mbr;
    sim::soc_init(config);
  };
  return options;
}

// Record "wifi" as the Wi-Fi service leaves it once it has tried the NWP.
void create_wifi_record() { vexu_record_create("wifi", nullptr); }

// Needs record "wifi" to exist already, or to be created by another thread, since the report waits
// for it.
Listing listing(char sep = '_') {
  Listing out;
  vexu_hal_info_get(collect, sep, &out);
  return out;
}

// The order is part of the contract: the first test compares by index, so a new pair must be
// inserted here at the position where it is reported.
const char* const kKeys[] = {
    "sl_firmware_commit",
    "sl_firmware_commit_dirty",
    "sl_firmware_branch",
    "sl_firmware_version",
    "sl_firmware_builddate",
    "sl_firmware_target",
    "sl_firmware_api_major",
    "sl_firmware_api_minor",
    "sl_firmware_origin_fork",
    "sl_firmware_origin_git",
    "sl_wifi_mac",
    "sl_ble_mac",
    "sl_nwp_firmware",
    "sl_nwp_antirollback",
    "sl_nwp_signature",
    "sl_nwp_encrypt",
    "sl_nwp_secureboot",
    "sl_m4_antirollback",
    "sl_m4_signature",
    "sl_m4_encrypt",
    "sl_m4_secureboot",
    "sl_m4_encryptionmode",
    "sl_m4_accessfromtass",
    "sl_m4_debug",
    "sl_nwp_debug",
    "sl_mbr_variant",
};

// The boot-record pairs of an all-zero record: nothing enabled, debug ports open.
const std::map<std::string, std::string> kZeroBootRecord = {
    {"sl_nwp_antirollback", "false"}, {"sl_nwp_signature", "false"},   {"sl_nwp_encrypt", "none"},
    {"sl_nwp_secureboot", "false"},   {"sl_m4_antirollback", "false"}, {"sl_m4_signature", "false"},
    {"sl_m4_encrypt", "false"},       {"sl_m4_secureboot", "false"},   {"sl_m4_encryptionmode", "none"},
    {"sl_m4_accessfromtass", "true"}, {"sl_m4_debug", "true"},         {"sl_nwp_debug", "true"},
    {"sl_mbr_variant", "00"},
};

TEST(HalInfo, TwentySixPairsInOrderWithOnlyTheLastMarked) {
  runtime_test::run(
      [] {
        // Comes first because the report waits for this record, and nothing else in this test
        // creates it.
        create_wifi_record();
        // Sampled after the record is created, so its allocation does not count as a leak of the
        // report.
        const size_t free_before = xPortGetFreeHeapSize();
        const Listing out = listing();
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before) << "work strings and NWP record are given back";

        // A fatal check, because the loop below indexes kKeys with the reported size and would run
        // past its end if there were more pairs.
        ASSERT_EQ(out.pairs.size(), std::size(kKeys));
        for (size_t i = 0; i < out.pairs.size(); ++i) {
          EXPECT_EQ(out.pairs[i].key, kKeys[i]) << i;
          // With 26 pairs the flag must be true at index 25 and false at 0 to 24.
          EXPECT_EQ(out.pairs[i].last, i + 1 == out.pairs.size()) << kKeys[i];
        }

        // Expected firmware texts come from the version getters rather than literals, so the test
        // holds for whatever commit or branch was built.
        const Version* v = version_get();
        const std::map<std::string, std::string> expected = {
            {"sl_firmware_commit", version_get_githash(v)},
            {"sl_firmware_commit_dirty", version_get_dirty_flag(v) ? "true" : "false"},
            {"sl_firmware_branch", version_get_gitbranch(v)},
            {"sl_firmware_version", version_get_version(v)},
            {"sl_firmware_builddate", version_get_builddate(v)},
            {"sl_firmware_target", std::to_string(version_get_target(v))},
            {"sl_firmware_api_major", "0"},
            {"sl_firmware_api_minor", "0"},
            {"sl_firmware_origin_fork", version_get_firmware_origin(v)},
            {"sl_firmware_origin_git", version_get_git_origin(v)},
            // Nothing obtained from the network processor.
            {"sl_wifi_mac", "unknown"},
            {"sl_ble_mac", "unknown"},
            {"sl_nwp_firmware", "unknown"},
        };
        for (const auto& [key, value] : expected) {
          EXPECT_EQ(out.value_of(key), value) << key;
        }
        // The access and debug pairs read "true" for zero bits, so for these a set bit means
        // closed.
        for (const auto& [key, value] : kZeroBootRecord) {
          EXPECT_EQ(out.value_of(key), value) << key;
        }
      },
      with_mbr({}));
}

TEST(HalInfo, KeysJoinTheirWordsWithTheSeparator) {
  runtime_test::run(
      [] {
        create_wifi_record();
        const Listing out = listing('.');
        // Guards the fixed indexes 1 and 25 used below.
        ASSERT_EQ(out.pairs.size(), 26u);
        // The separator also replaces the break inside "commit_dirty", not just the ones between
        // the leading groups.
        EXPECT_EQ(out.pairs[1].key, "sl.firmware.commit.dirty");
        EXPECT_EQ(out.pairs[25].key, "sl.mbr.variant");
      },
      with_mbr({}));
}

// One byte of the boot record set: exactly the pairs listed change, and to
// the values listed.
struct MbrCase {
  // Index of the byte within the boot record; it must stay below MBR_SIZE.
  uint16_t offset;
  uint8_t byte;
  // Pairs not listed must keep their all-zero value, so an empty map states that the byte affects
  // nothing.
  std::map<std::string, std::string> changed;
};

TEST(HalInfo, BootRecordBitsMapToTheirPairs) {
  // Each flag or field is tested alone, then the remaining bits of its byte are set together to
  // show they are ignored. At 0x157 the two-bit field takes 0x02, 0x04 and 0x06, and 0xF9 covers
  // the other six bits. The bytes on both sides of 0x194 show that the variant is read from that
  // one byte.
  const MbrCase cases[] = {
      {0x151, 1u << 6, {{"sl_nwp_secureboot", "true"}}},
      {0x151, 1u << 7, {{"sl_nwp_antirollback", "true"}}},
      {0x151, 0x3F, {}},
      {0x152, 1u << 0, {{"sl_nwp_signature", "true"}}},
      {0x152, 1u << 1, {{"sl_m4_antirollback", "true"}}},
      {0x152, 1u << 2, {{"sl_m4_signature", "true"}}},
      {0x152, 0xF8, {}},
      {0x157, 1u << 1, {{"sl_nwp_encrypt", "ctr"}}},
      {0x157, 2u << 1, {{"sl_nwp_encrypt", "xts"}}},
      {0x157, 3u << 1, {{"sl_nwp_encrypt", "unknown"}}},
      {0x157, 0xF9, {}},
      {0x159, 1u << 4, {{"sl_m4_secureboot", "true"}}},
      {0x159, 1u << 5, {{"sl_m4_encrypt", "true"}}},
      {0x159, 0xCF, {}},
      {0x15F, 1u << 4, {{"sl_nwp_debug", "false"}}},
      {0x15F, 0xEF, {}},
      {0x162, 1u << 2, {{"sl_m4_debug", "false"}}},
      {0x162, 1u << 4, {{"sl_m4_accessfromtass", "false"}}},
      {0x162, 0xEB, {}},
      {0x165, 1u << 4, {{"sl_m4_encryptionmode", "ctr"}}},
      {0x165, 2u << 4, {{"sl_m4_encryptionmode", "xts"}}},
      {0x165, 3u << 4, {{"sl_m4_encryptionmode", "unknown"}}},
      {0x165, 0xCF, {}},
      {0x194, 0xA7, {{"sl_mbr_variant", "a7"}}},
      {0x194, 0x05, {{"sl_mbr_variant", "05"}}},
      {0x193, 0xFF, {}},
      {0x195, 0xFF, {}},
  };
  for (const auto& c : cases) {
    // The cast makes the byte print as a number instead of a character, and std::hex still applies
    // to it.
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << c.offset << " = 0x" << int(c.byte));
    // Starts from zeros for every case, so bits from an earlier case cannot add up.
    std::vector<uint8_t> mbr(MBR_SIZE, 0);
    mbr[c.offset] = c.byte;
    runtime_test::run(
        [&c] {
          create_wifi_record();
          const Listing out = listing();
          for (const auto& [key, zero_value] : kZeroBootRecord) {
            // Picks the listed value if the case names this key, otherwise the all-zero one;
            // checking every key also catches a bit that leaks into a second pair.
            const auto changed = c.changed.find(key);
            EXPECT_EQ(out.value_of(key), changed != c.changed.end() ? changed->second : zero_value) << key;
          }
        },
        with_mbr(mbr));
  }
}

TEST(HalInfo, WaitsForTheWifiRecord) {
  runtime_test::run(
      [] {
        // Static so that the two captureless lambdas, which are passed as plain function pointers,
        // can both reach it.
        static bool created = false;
        VexuThread* wifi = vexu_thread_alloc_ex(
            "WifiStandIn", 2048,
            [](void*) -> int32_t {
              // Holds the record back so the main thread can enter the report first and really has
              // to wait.
              vexu_delay_tick(50);
              // Must be set before the record is created: the waiting thread may run as soon as
              // the record exists, and its callback checks this flag.
              created = true;
              vexu_record_create("wifi", nullptr);
              return 0;
            },
            nullptr);
        vexu_thread_start(wifi);
        int pairs = 0;
        // The context carries the counter, so a report that skips pairs or ends early shows up as
        // a count other than 26.
        vexu_hal_info_get(
            [](const char*, const char*, bool, void* context) {
              EXPECT_TRUE(created) << "a pair before record \"wifi\" existed";
              ++*static_cast<int*>(context);
            },
            '_', &pairs);
        EXPECT_EQ(pairs, 26);
        // The thread must have finished before it is freed.
        vexu_thread_join(wifi);
        vexu_thread_free(wifi);
        EXPECT_TRUE(created);
      },
      with_mbr({}));
}

TEST(HalInfo, NwpRecordStartsUnknown) {
  runtime_test::run([] {
    // Inspects the record straight after allocation, with no query to the network processor in
    // between, so the texts are the defaults.
    VexuHalInfoNwp* nwp = vexu_hal_info_nwp_alloc();
    EXPECT_STREQ(vexu_string_get_cstr(nwp->firmware_version), "unknown");
    EXPECT_STREQ(vexu_string_get_cstr(nwp->mac_ble), "unknown");
    EXPECT_STREQ(vexu_string_get_cstr(nwp->mac_wifi), "unknown");
    vexu_hal_info_nwp_free(nwp);
  });
}

TEST(HalInfo, EncryptionModeTextAndApiVersion) {
  // Only 0 to 2 have names of their own; 3 is the first value past them and 255 the largest the
  // type holds.
  const std::pair<uint8_t, const char*> modes[] = {
      {0, "none"}, {1, "ctr"}, {2, "xts"}, {3, "unknown"}, {255, "unknown"}};
  for (const auto& [mode, name] : modes) {
    EXPECT_STREQ(vexu_hal_info_get_encryption_mode(mode), name) << int(mode);
  }
  // Non-zero start values prove that the call writes both outputs instead of leaving them alone.
  uint16_t major = 7, minor = 7;
  vexu_hal_info_get_api_version(&major, &minor);
  EXPECT_EQ(major, 0u);
  EXPECT_EQ(minor, 0u);
}

TEST(HalInfo, NullNwpRecordCrashes) {
  // The expected text is a regular expression, so the brackets are escaped to match literally.
  EXPECT_EXIT(runtime_test::run_here([] { vexu_hal_info_nwp_free(nullptr); }), ExitedWithCode(sim_test::kHaltExitCode),
              "\\[Test\\] vexu_check failed");
  EXPECT_EXIT(runtime_test::run_here([] { vexu_hal_info_get_nwp(nullptr); }), ExitedWithCode(sim_test::kHaltExitCode),
              "\\[Test\\] vexu_check failed");
}

}  // namespace
