// The device layer's connectivity manager. The front forwards to the
// platform's ConnectivityManagerImpl (its `_Init`, `_OnPlatformEvent`),
// which defines the forwarding; the generic parts give the defaults
// of a Wi-Fi device without BLE or Thread that reaches the network over UDP.
#pragma once

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl;

class ConnectivityManager {
 public:
  enum WiFiStationMode { kWiFiStationMode_NotSupported = 0, kWiFiStationMode_ApplicationControlled = 1 };

  CHIP_ERROR Init();
  void OnPlatformEvent(const ChipDeviceEvent* event);
  WiFiStationMode GetWiFiStationMode();
  bool IsBLEAdvertisingEnabled();
  bool IsThreadEnabled();

 protected:
  ConnectivityManager() = default;
  ~ConnectivityManager() = default;
};

ConnectivityManager& ConnectivityMgr();
ConnectivityManagerImpl& ConnectivityMgrImpl();

namespace Internal {
template <class ImplClass>
class GenericConnectivityManagerImpl_UDP {};
template <class ImplClass>
class GenericConnectivityManagerImpl_NoBLE {
 public:
  bool _IsBLEAdvertisingEnabled() { return false; }
};
template <class ImplClass>
class GenericConnectivityManagerImpl_NoThread {
 public:
  bool _IsThreadEnabled() { return false; }
};
template <class ImplClass>
class GenericConnectivityManagerImpl_WiFi {
 public:
  ConnectivityManager::WiFiStationMode _GetWiFiStationMode() {
    return ConnectivityManager::kWiFiStationMode_NotSupported;
  }
};
}  // namespace Internal

}  // namespace DeviceLayer
}  // namespace chip

