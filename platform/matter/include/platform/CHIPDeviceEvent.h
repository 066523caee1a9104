// The device layer's event: 40 bytes, a 16-bit type and a union of bodies,
// carried by the platform's event queue.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

namespace chip {
namespace DeviceLayer {

namespace DeviceEventType {
enum : uint16_t {
  kNoOp = 1,
  kCallWorkFunct = 2,
  kChipLambdaEvent = 3,

  kRange_Public = 0x8000,
  kWiFiConnectivityChange = 0x8001,
  kInternetConnectivityChange = 0x8004,
  kInterfaceIpAddressChanged = 0x8006,
  kCommissioningComplete = 0x800F,
  kFailSafeTimerExpired = 0x8010,
  kDnssdRestartNeeded = 0x8013,
  kSecureSessionEstablished = 0x8018,
  kServerReady = 0x8020,
};
inline bool IsPublic(uint16_t type) { return type >= kRange_Public; }
}  // namespace DeviceEventType

enum ConnectivityChange : int8_t {
  kConnectivity_NoChange = 0,
  kConnectivity_Established = 1,
  kConnectivity_Lost = -1,
};

enum class InterfaceIpChangeType : uint8_t {
  kIpV4_Assigned = 0,
  kIpV4_Lost = 1,
  kIpV6_Assigned = 2,
  kIpV6_Lost = 3,
};

typedef void (*AsyncWorkFunct)(intptr_t arg);

// A lambda carried inside an event: its bytes and a function that calls it.
// The lambda must be trivially copyable and fit the capture area.
class LambdaBridge {
 public:
  static constexpr size_t kCaptureSize = 32 - sizeof(void*);

  template <typename Lambda>
  void Initialize(const Lambda& lambda) {
    static_assert(sizeof(Lambda) <= kCaptureSize, "the lambda's captures are too large for an event");
    static_assert(std::is_trivially_copyable<Lambda>::value, "the lambda must be trivially copyable");
    memcpy(mLambdaBody, &lambda, sizeof(Lambda));
    mLambdaProxy = [](const uint8_t* body) { (*reinterpret_cast<const Lambda*>(body))(); };
  }
  void operator()() const { mLambdaProxy(mLambdaBody); }

 private:
  void (*mLambdaProxy)(const uint8_t* body);
  alignas(void*) uint8_t mLambdaBody[kCaptureSize];
};
static_assert(sizeof(LambdaBridge) == 32);

struct ChipDeviceEvent {
  uint16_t Type;
  union alignas(8) {
    struct {
      AsyncWorkFunct WorkFunct;
      intptr_t Arg;
    } CallWorkFunct;
    LambdaBridge LambdaEvent;
    struct {
      ConnectivityChange Result;
    } WiFiConnectivityChange;
    struct {
      ConnectivityChange IPv4;
      ConnectivityChange IPv6;
    } InternetConnectivityChange;
    struct {
      InterfaceIpChangeType Type;
    } InterfaceIpAddressChanged;
    struct {
      uint64_t PeerNodeId;
      uint8_t FabricIndex;
      uint8_t SecureSessionType;  // 1 PASE, 2 CASE
      uint8_t TransportType;
      uint16_t LocalSessionId;
    } SecureSessionEstablished;
    struct {
      uint64_t nodeId;
      uint8_t fabricIndex;
    } CommissioningComplete;
    uint8_t Raw[32];
  };
};
static_assert(sizeof(ChipDeviceEvent) == 40, "the event queue carries 40-byte events");

}  // namespace DeviceLayer
}  // namespace chip
