#include "ConnectivityManagerImpl.h"

#include "lib/support/CodeUtils.h"
#include "PlatformManagerImpl.h"
#include "vexu/core/record.h"

#include "network/network.h"

namespace chip {
namespace DeviceLayer {

namespace {
// The Wi-Fi service's published state that means connected (its
// WifiBackendState: Disconnected 0, Connected 1, Reconnecting 2).
constexpr uint8_t kWifiStateConnected = 1;

// A post that fails is logged: a queue nobody drains (Matter failed to
// start) must not stop the Wi-Fi service's thread and with it the device.
void Post(const ChipDeviceEvent& event) {
  const CHIP_ERROR err = PlatformMgr().PostEvent(&event);
  if (err != CHIP_NO_ERROR) {
    ChipLogError(DeviceLayer, "Failed to post event %d: %lx", static_cast<int>(event.Type), err.Format());
  }
}
}  // namespace

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

// The stack's front, forwarding to this implementation.
CHIP_ERROR ConnectivityManager::Init() { return static_cast<ConnectivityManagerImpl*>(this)->_Init(); }
void ConnectivityManager::OnPlatformEvent(const ChipDeviceEvent* event) {
  static_cast<ConnectivityManagerImpl*>(this)->_OnPlatformEvent(event);
}

ConnectivityManager& ConnectivityMgr() { return ConnectivityManagerImpl::sInstance; }
ConnectivityManagerImpl& ConnectivityMgrImpl() { return ConnectivityManagerImpl::sInstance; }

CHIP_ERROR ConnectivityManagerImpl::_Init() {
  network_init_current_thread(static_cast<Network*>(vexu_record_open(RECORD_NETWORK)));
  mIsConnected = false;
  mWifiPubSub = static_cast<VexuPubSub*>(vexu_record_open("wifi"));
  // stack: @pubsub[WifiSrv] += WifiEvent
  mPubSubSub = vexu_pubsub_subscribe(mWifiPubSub, WifiEvent, this);
  return CHIP_NO_ERROR;
}

void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent* event) {
  ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

void ConnectivityManagerImpl::WifiEvent(const void* message, void* context) {
  auto* self = static_cast<ConnectivityManagerImpl*>(context);
  const uint8_t state = *static_cast<const uint8_t*>(message);
  ChipLogDetail(DeviceLayer, "ConnectivityManagerImpl::WifiEvent(%d)", state);
  PlatformMgr().LockChipStack();
  const bool connected = state == kWifiStateConnected;  // Reconnecting counts as lost
  const ConnectivityChange change = connected ? kConnectivity_Established : kConnectivity_Lost;
  self->mIsConnected = connected;

  ChipDeviceEvent event{};
  event.Type = DeviceEventType::kWiFiConnectivityChange;
  event.WiFiConnectivityChange.Result = change;
  Post(event);

  event = {};
  event.Type = DeviceEventType::kInternetConnectivityChange;
  event.InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
  event.InternetConnectivityChange.IPv6 = change;
  Post(event);

  event = {};
  event.Type = DeviceEventType::kInterfaceIpAddressChanged;
  event.InterfaceIpAddressChanged.Type =
      connected ? InterfaceIpChangeType::kIpV6_Assigned : InterfaceIpChangeType::kIpV6_Lost;
  Post(event);

  event = {};
  event.Type = DeviceEventType::kDnssdRestartNeeded;
  Post(event);
  PlatformMgr().UnlockChipStack();
}

}  // namespace DeviceLayer
}  // namespace chip
