// A call's outputs in the caller's structures: written once the call's work
// ran, left as they were when an injected failure stopped the work, even one
// that answers with a success status.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nwp_test_support.h"
#include "sl_net.h"
#include "sl_si91x_crypto.h"
#include "sl_si91x_driver.h"
#include "sl_si91x_trng.h"

namespace {

constexpr uint8_t kUnwritten = 0xA5;

// A call that writes `out` (of the row's size), filled with kUnwritten first.
struct Row {
  const char* call;
  size_t size;
  std::function<sl_status_t(uint8_t* out)> run;
};

// Whether any byte of `out` changed.
bool written(const std::vector<uint8_t>& out) {
  for (uint8_t b : out) {
    if (b != kUnwritten) return true;
  }
  return false;
}

std::vector<Row> rows() {
  return {
      {"sl_si91x_command_to_read_common_flash", 8,
       [](uint8_t* out) { return sl_si91x_command_to_read_common_flash(0x5000, 8, out); }},
      {"sl_wifi_get_mac_address", sizeof(sl_mac_address_t),
       [](uint8_t* out) {
         return sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, reinterpret_cast<sl_mac_address_t*>(out));
       }},
      {"sl_wifi_get_firmware_version", sizeof(sl_wifi_firmware_version_t),
       [](uint8_t* out) { return sl_wifi_get_firmware_version(reinterpret_cast<sl_wifi_firmware_version_t*>(out)); }},
      {"sl_si91x_sha", 32,
       [](uint8_t* out) {
         static const uint8_t kMessage[] = {'a', 'b', 'c'};
         return sl_si91x_sha(SL_SI91X_SHA_256, kMessage, sizeof kMessage, out);
       }},
      {"sl_si91x_trng_get_random_num", 32, [](uint8_t* out) { return sl_si91x_trng_get_random_num(out, 32); }},
      {"sl_wifi_get_stored_scan_results", sizeof(sl_wifi_extended_scan_result_t) + sizeof(uint16_t),
       [](uint8_t* out) {
         // The count behind one entry.
         sl_wifi_extended_scan_result_t entry;
         memcpy(&entry, out, sizeof entry);
         uint16_t count;
         memcpy(&count, out + sizeof entry, sizeof count);
         sl_wifi_extended_scan_result_parameters_t p = {};
         p.scan_results = &entry;
         p.array_length = 1;
         p.result_count = &count;
         sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &p);
         memcpy(out, &entry, sizeof entry);
         memcpy(out + sizeof entry, &count, sizeof count);
         return status;
       }},
      {"sl_net_get_profile", sizeof(sl_net_wifi_client_profile_t),
       [](uint8_t* out) {
         return sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0,
                                   reinterpret_cast<sl_net_wifi_client_profile_t*>(out));
       }},
  };
}

}  // namespace

TEST(NwpOutputs, AnInjectedFailureLeavesTheOutputsAndTheWorkWritesThem) {
  nwp_test::run([] {
    sl_net_wifi_client_profile_t profile = {};
    profile.config.credential_id = 1;
    ASSERT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &profile), SL_STATUS_OK);
    for (const Row& row : rows()) {
      // An injected failure, then one that answers "ok" without the work.
      for (sim::nwp::Status injected : {sim::nwp::kInvalidParameter, sim::nwp::kOk}) {
        const std::string where = std::string(row.call) + " failed with " + std::to_string(injected);
        ASSERT_TRUE(sim::nwp::fail(row.call, injected, 1)) << where;
        std::vector<uint8_t> out(row.size, kUnwritten);
        EXPECT_EQ(row.run(out.data()), injected) << where;
        EXPECT_FALSE(written(out)) << where;
      }
      std::vector<uint8_t> out(row.size, kUnwritten);
      EXPECT_EQ(row.run(out.data()), SL_STATUS_OK) << row.call;
      EXPECT_TRUE(written(out)) << row.call << ": the work writes the outputs";
    }
  });
}
