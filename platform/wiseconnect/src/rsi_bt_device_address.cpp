// The BLE radio's device address: a command to the network processor.
#include <cstring>

#include "rsi_bt_device_address.h"
#include "sim/nwp_wifi.h"
#include "sl_si91x_host.h"

extern "C" int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
  if (resp == nullptr) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
  return static_cast<int32_t>(sli_si91x::run("rsi_bt_get_local_device_address", std::string(), [resp] {
    sim::nwp::wifi::Mac address = sim::nwp::wifi::ble_address();
    memcpy(resp, address.data(), address.size());
    return sim::nwp::kOk;
  }));
}
