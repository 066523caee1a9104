// The SDK's BLE calls over the link to the network processor: what a call
// gives back reaches the caller's memory only when the stack's work
// succeeded, never when the work failed or did not run (a failure injected
// with `nwp fail`).
#include <cstring>
#include <functional>
#include <string>

#include "nwp_test_support.h"
#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "sim/nwp_ble.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kInjected = 0x4E60;  // a status no stack refusal here gives

struct OutputCase {
  const char* call;
  std::function<int32_t(void* out)> invoke;
  // The output as the work left it (the buffer was kUntouched before).
  std::function<void(const uint8_t* out)> check;
};

alignas(8) uint8_t g_out[512];

bool untouched() {
  for (uint8_t b : g_out) {
    if (b != kUntouched) return false;
  }
  return true;
}

void expect_untouched_from(const uint8_t* out, size_t from) {
  for (size_t i = from; i < sizeof g_out; ++i) {
    if (out[i] != kUntouched) {
      ADD_FAILURE() << "byte " << i << " written";
      return;
    }
  }
}

const OutputCase kOutputCases[] = {
    {"rsi_bt_get_local_device_address",
     [](void* out) { return rsi_bt_get_local_device_address(static_cast<uint8_t*>(out)); },
     [](const uint8_t* out) {
       EXPECT_NE(std::memcmp(out, "\xA5\xA5\xA5\xA5\xA5\xA5", 6), 0);
       expect_untouched_from(out, 6);
     }},
    {"rsi_ble_get_resolving_list_size",
     [](void* out) { return rsi_ble_get_resolving_list_size(static_cast<uint8_t*>(out)); },
     [](const uint8_t* out) {
       EXPECT_EQ(out[0], 5);
       expect_untouched_from(out, 1);
     }},
    {"rsi_ble_get_device_state", [](void* out) { return rsi_ble_get_device_state(static_cast<uint8_t*>(out)); },
     [](const uint8_t* out) {
       EXPECT_EQ(out[0], 0) << "neither advertising nor connected";
       expect_untouched_from(out, 1);
     }},
    {"rsi_bt_get_local_name",
     [](void* out) { return rsi_bt_get_local_name(static_cast<rsi_bt_resp_get_local_name_t*>(out)); },
     [](const uint8_t* out) {
       rsi_bt_resp_get_local_name_t expected = {};
       std::memcpy(expected.name, "SiWx917", 7);
       expected.name_len = 7;
       EXPECT_EQ(std::memcmp(out, &expected, sizeof expected), 0);
       expect_untouched_from(out, sizeof expected);
     }},
    // The device name's characteristic value: no more of it than it holds.
    {"rsi_ble_get_local_att_value",
     [](void* out) { return rsi_ble_get_local_att_value(3, static_cast<rsi_ble_resp_local_att_value_t*>(out)); },
     [](const uint8_t* out) {
       const auto* v = reinterpret_cast<const rsi_ble_resp_local_att_value_t*>(out);
       EXPECT_EQ(v->handle, 3);
       EXPECT_EQ(v->data_len, 7);
       EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->data), 7), "SiWx917");
       EXPECT_EQ(v->data[7], kUntouched);
       expect_untouched_from(out, sizeof *v);
     }},
    {"rsi_ble_add_service",
     [](void* out) {
       uuid_t uuid = {};
       uuid.size = 2;
       uuid.val.val16 = 0x180F;
       return rsi_ble_add_service(uuid, static_cast<rsi_ble_resp_add_serv_t*>(out));
     },
     [](const uint8_t* out) {
       const auto* s = reinterpret_cast<const rsi_ble_resp_add_serv_t*>(out);
       EXPECT_NE(s->serv_handler, nullptr);
       EXPECT_EQ(s->start_handle, 10) << "after the stack's own services";
     }},
    {"rsi_bt_per_stats", [](void* out) { return rsi_bt_per_stats(8, static_cast<rsi_bt_per_stats_t*>(out)); },
     [](const uint8_t* out) {
       const rsi_bt_per_stats_t zero = {};
       EXPECT_EQ(std::memcmp(out, &zero, sizeof zero), 0) << "no test ran: all counters 0";
       expect_untouched_from(out, sizeof zero);
     }},
    // Ends a direct receive test (one that a failed end left running, or a
    // new one).
    {"rsi_ble_end_test_mode",
     [](void* out) {
       (void)rsi_ble_rx_test_mode(16, 1, 0);
       return rsi_ble_end_test_mode(static_cast<uint16_t*>(out));
     },
     [](const uint8_t* out) {
       EXPECT_EQ(out[0] | out[1] << 8, 0) << "nothing on the air";
       expect_untouched_from(out, 2);
     }},
};

}  // namespace

TEST(NwpBleCalls, OutputsAreWrittenOnlyWhenTheStacksWorkSucceeded) {
  nwp_test::run([] {
    sim::nwp::ble::reset();
    for (const OutputCase& c : kOutputCases) {
      SCOPED_TRACE(c.call);
      // The work did not run.
      ASSERT_TRUE(sim::nwp::fail(c.call, kInjected, 1));
      std::memset(g_out, kUntouched, sizeof g_out);
      EXPECT_EQ(c.invoke(g_out), static_cast<int32_t>(kInjected));
      EXPECT_TRUE(untouched());
      // It ran.
      EXPECT_EQ(c.invoke(g_out), 0);
      c.check(g_out);
    }
    // The stack refused.
    std::memset(g_out, kUntouched, sizeof g_out);
    EXPECT_EQ(rsi_ble_get_local_att_value(0x7000, reinterpret_cast<rsi_ble_resp_local_att_value_t*>(g_out)),
              RSI_ERROR_BLE_ATT_INVALID_HANDLE);
    uint8_t phone[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(rsi_bt_get_rssi(phone, reinterpret_cast<int8_t*>(g_out)), RSI_ERROR_BLE_NO_CONNECTION);
    EXPECT_EQ(rsi_ble_end_test_mode(reinterpret_cast<uint16_t*>(g_out)), RSI_ERROR_BLE_DISALLOWED);
    EXPECT_TRUE(untouched());
  });
}

// A value longer than the stack takes is refused by its length alone, and
// the call log shows the length the caller gave.
TEST(NwpBleCalls, AValueLongerThanTheStackTakesIsRefused) {
  nwp_test::run([] {
    sim::nwp::ble::reset();
    rsi_ble_resp_add_serv_t service = {};
    uuid_t uuid = {};
    uuid.size = 2;
    uuid.val.val16 = 0x180F;
    ASSERT_EQ(rsi_ble_add_service(uuid, &service), 0);
    rsi_ble_req_add_att_t att = {};
    att.serv_handler = service.serv_handler;
    att.handle = static_cast<uint16_t>(service.start_handle + 1);
    att.att_uuid = uuid;
    att.property = 0x02;
    att.data_len = RSI_BLE_MAX_DATA_LEN + 1;
    EXPECT_EQ(rsi_ble_add_attribute(&att), RSI_ERROR_BLE_INVALID_PARAM);
    static uint8_t value[600];
    EXPECT_EQ(rsi_ble_set_local_att_value(3, sizeof value, value), RSI_ERROR_BLE_INVALID_LENGTH);
    EXPECT_EQ(sim::nwp::call_log().back().params.rfind("handle=0x0003 len=600 ", 0), 0u);
    att.data_len = 1;
    EXPECT_EQ(rsi_ble_add_attribute(&att), 0) << "the handle is still free";
  });
}
