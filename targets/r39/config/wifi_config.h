// The network processor's boot configuration: Wi-Fi client with BLE.
#pragma once

#include "sl_wifi.h"
#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

extern const sl_wifi_device_configuration_t wifi_config_client;

VEXU_EXTERN_C_END
