// The network processor's radio runs one scan at a time: a start while a
// scan runs is refused, as a radio refuses it, and a reboot ends the scan.
#include "nwp_test_support.h"
#include "sim/nwp_wifi.h"
#include "vexu/core/semaphore.h"

namespace {

namespace radio = sim::nwp::wifi;

// Shared with the callback below: the test allocates it before the first scan starts and frees it
// after the last acquire.
VexuSemaphore* scan_ended = nullptr;

// Ignores the event and its payload, so a scan reported as failed would release the semaphore just
// like one with results.
sl_status_t count_scan_end(sl_wifi_event_t, void*, uint32_t, void*) {
  (void)vexu_semaphore_release(scan_ended);
  return SL_STATUS_OK;
}

sl_status_t start_scan() {
  sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
  configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
  return sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
}

}  // namespace

TEST(NwpWifiScan, ASecondScanIsRefusedWhileOneRunsAndARebootEndsIt) {
  nwp_test::run(
      [] {
        scan_ended = vexu_semaphore_alloc(4, 0);
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        ASSERT_EQ(sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, count_scan_end, nullptr), SL_STATUS_OK);
        // Holding one scan keeps it running until scan_end(), so the second start surely meets a
        // busy radio. That scan uses up the hold, so the next one needs no scan_end().
        radio::scan_hold(1);
        EXPECT_EQ(start_scan(), SL_STATUS_IN_PROGRESS);
        EXPECT_EQ(start_scan(), SL_STATUS_SI91X_SCAN_NOT_POSSIBLE);
        EXPECT_TRUE(radio::scan_end());
        EXPECT_EQ(vexu_semaphore_acquire(scan_ended, VexuWaitForever), VexuStatusOk);
        EXPECT_FALSE(radio::scan_end()) << "one end for one scan";
        // The next scan ends by itself.
        EXPECT_EQ(start_scan(), SL_STATUS_IN_PROGRESS);
        EXPECT_EQ(vexu_semaphore_acquire(scan_ended, VexuWaitForever), VexuStatusOk);

        radio::scan_hold(1);
        EXPECT_EQ(start_scan(), SL_STATUS_IN_PROGRESS);
        // A second init without a deinit is the reboot. The callback is not set again, so the last
        // acquire also relies on its registration outliving this init.
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
        EXPECT_FALSE(radio::scan_end()) << "the reboot ended the scan";
        EXPECT_EQ(start_scan(), SL_STATUS_IN_PROGRESS);
        EXPECT_EQ(vexu_semaphore_acquire(scan_ended, VexuWaitForever), VexuStatusOk);
        vexu_semaphore_free(scan_ended);
      },
      false);
}
