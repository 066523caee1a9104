// Runs a test body on the runtime with the network processor started, as the
// firmware does once the Wi-Fi service booted it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "config/wifi_config.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim/nwp.h"
#include "sim/startup.h"
#include "sl_mbedtls.h"
#include "sl_wifi.h"

namespace nwp_test {

inline runtime_test::Options options() {
  runtime_test::Options o;
  o.before_start = [] {
    sim::install_firmware_vectors();
    sl_mbedtls_init();
  };
  o.stall_timeout_ms = 20000;
  return o;
}

// `started`: sl_wifi_init first.
inline void run(const std::function<void()>& body, bool started = true) {
  runtime_test::run(
      [&] {
        if (started) {
          ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        }
        body();
      },
      options());
}

inline std::vector<uint8_t> flash(uint32_t address, size_t size) {
  std::vector<uint8_t> image = sim::nwp::flash_image();
  return {image.begin() + address, image.begin() + address + size};
}

inline bool erased(uint32_t address, size_t size) {
  for (uint8_t b : flash(address, size)) {
    if (b != 0xFF) return false;
  }
  return true;
}

inline void erase_all() { sim::nwp::flash_set_image({}); }

}  // namespace nwp_test
