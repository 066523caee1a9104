// The Identify cluster's server: while IdentifyTime counts down (once a
// second on the stack's timers) the device shows itself through the
// application's start and stop callbacks.
#pragma once

#include "app/util/attribute-storage.h"
#include "system/SystemLayer.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Identify {

constexpr ClusterId Id = 0x0003;

namespace Attributes {
namespace IdentifyTime {
constexpr AttributeId Id = 0x0000;
}
namespace IdentifyType {
constexpr AttributeId Id = 0x0001;
}
}  // namespace Attributes

namespace Commands {
namespace Identify {
constexpr CommandId Id = 0x00;
}
namespace TriggerEffect {
constexpr CommandId Id = 0x40;
}
}  // namespace Commands

enum class IdentifyTypeEnum : uint8_t {
  kNone = 0,
  kLightOutput = 1,
  kVisibleIndicator = 2,
  kAudibleBeep = 3,
  kDisplay = 4,
  kActuator = 5,
};
enum class EffectIdentifierEnum : uint8_t {
  kBlink = 0x00,
  kBreathe = 0x01,
  kOkay = 0x02,
  kChannelChange = 0x0B,
  kFinishEffect = 0xFE,
  kStopEffect = 0xFF,
};
enum class EffectVariantEnum : uint8_t { kDefault = 0x00 };

}  // namespace Identify
}  // namespace Clusters
}  // namespace app
}  // namespace chip

struct Identify {
  using onIdentifyStartCb = void (*)(Identify*);
  using onIdentifyStopCb = void (*)(Identify*);
  using onEffectIdentifierCb = void (*)(Identify*);

  // May be built before the stack is initialised; the object registers
  // itself for its endpoint.
  Identify(chip::EndpointId endpoint, onIdentifyStartCb onIdentifyStart, onIdentifyStopCb onIdentifyStop,
           chip::app::Clusters::Identify::IdentifyTypeEnum identifyType,
           onEffectIdentifierCb onEffectIdentifier = nullptr,
           chip::app::Clusters::Identify::EffectIdentifierEnum effectIdentifier =
               chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
           chip::app::Clusters::Identify::EffectVariantEnum effectVariant =
               chip::app::Clusters::Identify::EffectVariantEnum::kDefault);
  ~Identify();

  chip::EndpointId mEndpoint;
  onIdentifyStartCb mOnIdentifyStart;
  onIdentifyStopCb mOnIdentifyStop;
  chip::app::Clusters::Identify::IdentifyTypeEnum mIdentifyType;
  onEffectIdentifierCb mOnEffectIdentifier;
  chip::app::Clusters::Identify::EffectIdentifierEnum mCurrentEffectIdentifier;
  chip::app::Clusters::Identify::EffectVariantEnum mEffectVariant;
  bool mActive = false;
  Identify* mNext = nullptr;
};

// A controller's Identify command: IdentifyTime set to `seconds`.
chip::Protocols::InteractionModel::Status IdentifyHandleCommand(chip::EndpointId endpoint, uint16_t seconds);

void emberAfIdentifyClusterServerInitCallback(chip::EndpointId endpoint);
void MatterIdentifyClusterServerAttributeChangedCallback(const chip::app::ConcreteAttributePath& path);
