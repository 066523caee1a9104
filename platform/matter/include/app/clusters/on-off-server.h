// The On/Off cluster's server: the OnOff attribute of each endpoint with the
// cluster, its commands and the start-up behaviour (StartUpOnOff).
#pragma once

#include "app/data-model/Nullable.h"
#include "app/util/attribute-storage.h"

namespace chip {
namespace app {
namespace Clusters {
namespace OnOff {

constexpr ClusterId Id = 0x0006;

namespace Attributes {
namespace OnOff {
constexpr AttributeId Id = 0x0000;
}
namespace GlobalSceneControl {
constexpr AttributeId Id = 0x4000;
}
namespace OnTime {
constexpr AttributeId Id = 0x4001;
}
namespace OffWaitTime {
constexpr AttributeId Id = 0x4002;
}
}  // namespace Attributes

namespace Commands {
namespace Off {
constexpr CommandId Id = 0x00;
}
namespace On {
constexpr CommandId Id = 0x01;
}
namespace Toggle {
constexpr CommandId Id = 0x02;
}
namespace OffWithEffect {
constexpr CommandId Id = 0x40;
}
namespace OnWithRecallGlobalScene {
constexpr CommandId Id = 0x41;
}
namespace OnWithTimedOff {
constexpr CommandId Id = 0x42;
}
}  // namespace Commands

enum class StartUpOnOffEnum : uint8_t { kOff = 0, kOn = 1, kToggle = 2 };

namespace Attributes {
namespace StartUpOnOff {
constexpr AttributeId Id = 0x4003;
Protocols::InteractionModel::Status Get(EndpointId endpoint, DataModel::Nullable<StartUpOnOffEnum>& value);
Protocols::InteractionModel::Status Set(EndpointId endpoint, StartUpOnOffEnum value);
Protocols::InteractionModel::Status SetNull(EndpointId endpoint);
}  // namespace StartUpOnOff
}  // namespace Attributes

}  // namespace OnOff
}  // namespace Clusters
}  // namespace app
}  // namespace chip

class OnOffServer {
 public:
  static OnOffServer& Instance();
  chip::Protocols::InteractionModel::Status getOnOffValue(chip::EndpointId endpoint, bool* currentOnOffValue);
  // Off 0, On 1, Toggle 2; writes the attribute only when it changes.
  chip::Protocols::InteractionModel::Status setOnOffValue(chip::EndpointId endpoint, chip::CommandId command,
                                                          bool initiatedByLevelChange);
  // A controller's command on `endpoint` (any of the cluster's accepted commands).
  chip::Protocols::InteractionModel::Status HandleCommand(chip::EndpointId endpoint, chip::CommandId command,
                                                          uint16_t onTimeDeciseconds);
  // Start-up: the stored OnOff value after StartUpOnOff.
  void initOnOffServer(chip::EndpointId endpoint);
};

// The cluster's init and shut-down callbacks in the generated configuration.
void emberAfOnOffClusterServerInitCallback(chip::EndpointId endpoint);
void MatterOnOffClusterServerShutdownCallback(chip::EndpointId endpoint);
