// The connectivity manager of this system: follows the Wi-Fi state the
// Wi-Fi service publishes on record "wifi" and turns every change into the
// stack's connectivity events.
#pragma once

#include "platform/ConnectivityManager.h"

#include "vexu/core/pubsub.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl final : public ConnectivityManager {
  friend class ConnectivityManager;

 public:
  static ConnectivityManagerImpl sInstance;

  CHIP_ERROR _Init();
  void _OnPlatformEvent(const ChipDeviceEvent* event);
  // Subscriber of record "wifi": the message's first byte is the state.
  static void WifiEvent(const void* message, void* context);

  bool IsConnected() const { return mIsConnected; }

 private:
  VexuPubSub* mWifiPubSub = nullptr;
  VexuPubSubSubscription* mPubSubSub = nullptr;
  bool mIsConnected = false;
};

}  // namespace DeviceLayer
}  // namespace chip
