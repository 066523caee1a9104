// The device layer's connectivity manager. The front forwards to the
// platform's ConnectivityManagerImpl (its `_Init`, `_OnPlatformEvent`),
// which defines the forwarding.
#pragma once

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl;

class ConnectivityManager {
 public:
  CHIP_ERROR Init();
  void OnPlatformEvent(const ChipDeviceEvent* event);

 protected:
  ConnectivityManager() = default;
  ~ConnectivityManager() = default;
};

ConnectivityManager& ConnectivityMgr();
ConnectivityManagerImpl& ConnectivityMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
