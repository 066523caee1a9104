// The cluster servers of the application endpoint: On/Off and Identify.
#include "app/clusters/identify-server.h"
#include "app/clusters/on-off-server.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/PlatformManager.h"

using chip::EndpointId;
using chip::app::AttributeStore;
using chip::app::ConcreteAttributePath;
using chip::Protocols::InteractionModel::Status;
namespace OnOffCluster = chip::app::Clusters::OnOff;
namespace IdentifyCluster = chip::app::Clusters::Identify;

// ---------------------------------------------------------------- On/Off --

namespace chip {
namespace app {
namespace Clusters {
namespace OnOff {
namespace Attributes {
namespace StartUpOnOff {

// Reads the byte and then asks the store whether it stands for null. On failure the caller's value
// is left as it was.
Status Get(EndpointId endpoint, DataModel::Nullable<StartUpOnOffEnum>& value) {
  const ConcreteAttributePath path(endpoint, Clusters::OnOff::Id, Id);
  uint8_t raw = 0;
  const Status status = AttributeStore::Instance().Read(path, &raw, 1, nullptr);
  if (status != Status::Success) return status;
  // Null has to be settled before the cast, because the raw byte is then 0xFF and not a start-up
  // choice.
  if (AttributeStore::Instance().IsNull(path)) {
    value.SetNull();
  } else {
    value.SetNonNull(static_cast<StartUpOnOffEnum>(raw));
  }
  return Status::Success;
}

Status Set(EndpointId endpoint, StartUpOnOffEnum value) {
  const uint8_t raw = static_cast<uint8_t>(value);
  return AttributeStore::Instance().Write(ConcreteAttributePath(endpoint, Clusters::OnOff::Id, Id), &raw, 1);
}

Status SetNull(EndpointId endpoint) {
  return AttributeStore::Instance().WriteNull(ConcreteAttributePath(endpoint, Clusters::OnOff::Id, Id));
}

}  // namespace StartUpOnOff
}  // namespace Attributes
}  // namespace OnOff
}  // namespace Clusters
}  // namespace app
}  // namespace chip

OnOffServer& OnOffServer::Instance() {
  static OnOffServer sInstance;
  return sInstance;
}

// Any nonzero byte counts as on. The output is written on success only, and the pointer may be
// null when just the status matters.
Status OnOffServer::getOnOffValue(EndpointId endpoint, bool* currentOnOffValue) {
  uint8_t raw = 0;
  const Status status = AttributeStore::Instance().Read(
      ConcreteAttributePath(endpoint, OnOffCluster::Id, OnOffCluster::Attributes::OnOff::Id), &raw, 1, nullptr);
  if (status == Status::Success && currentOnOffValue != nullptr) *currentOnOffValue = raw != 0;
  return status;
}

// Reduces Off, On and Toggle to a target state and writes it if it differs. The current state is
// read first because Toggle depends on it; this also reports an endpoint without the attribute
// before the command is judged.
Status OnOffServer::setOnOffValue(EndpointId endpoint, chip::CommandId command, bool) {
  bool current = false;
  const Status status = getOnOffValue(endpoint, &current);
  if (status != Status::Success) return status;
  bool next = current;
  if (command == OnOffCluster::Commands::Off::Id) {
    next = false;
  } else if (command == OnOffCluster::Commands::On::Id) {
    next = true;
  } else if (command == OnOffCluster::Commands::Toggle::Id) {
    next = !current;
  } else {
    return Status::UnsupportedCommand;
  }
  // Repeating a command that changes nothing ends here, before the log line and the write.
  if (next == current) return Status::Success;
  const uint8_t raw = next ? 1 : 0;
  ChipLogProgress(Zcl, "Endpoint %u On/Off set to %u", static_cast<unsigned>(endpoint), static_cast<unsigned>(raw));
  // The write does the rest: the store persists the value where configured, moves the data version
  // and notifies the application.
  return AttributeStore::Instance().Write(
      ConcreteAttributePath(endpoint, OnOffCluster::Id, OnOffCluster::Attributes::OnOff::Id), &raw, 1);
}

// Maps the command variants onto the three basic ones. OffWithEffect switches off like Off; the
// global scene and timed variants switch on like On.
Status OnOffServer::HandleCommand(EndpointId endpoint, chip::CommandId command, uint16_t) {
  switch (command) {
    case OnOffCluster::Commands::Off::Id:
    case OnOffCluster::Commands::OffWithEffect::Id:
      return setOnOffValue(endpoint, OnOffCluster::Commands::Off::Id, false);
    case OnOffCluster::Commands::On::Id:
    case OnOffCluster::Commands::OnWithRecallGlobalScene::Id:
    case OnOffCluster::Commands::OnWithTimedOff::Id:
      return setOnOffValue(endpoint, OnOffCluster::Commands::On::Id, false);
    case OnOffCluster::Commands::Toggle::Id: return setOnOffValue(endpoint, command, false);
    default: return Status::UnsupportedCommand;
  }
}

// Applies the start-up choice once the store has loaded its values. Toggle thus flips the state
// loaded by the store: on before the restart becomes off, if OnOff is persisted.
void OnOffServer::initOnOffServer(EndpointId endpoint) {
  chip::app::DataModel::Nullable<OnOffCluster::StartUpOnOffEnum> startUp;
  // A null setting, or an endpoint without the attribute, keeps the loaded state.
  if (OnOffCluster::Attributes::StartUpOnOff::Get(endpoint, startUp) != Status::Success || startUp.IsNull()) return;
  switch (startUp.Value()) {
    case OnOffCluster::StartUpOnOffEnum::kOff:
      (void)setOnOffValue(endpoint, OnOffCluster::Commands::Off::Id, false);
      break;
    case OnOffCluster::StartUpOnOffEnum::kOn:
      (void)setOnOffValue(endpoint, OnOffCluster::Commands::On::Id, false);
      break;
    case OnOffCluster::StartUpOnOffEnum::kToggle:
      (void)setOnOffValue(endpoint, OnOffCluster::Commands::Toggle::Id, false);
      break;
  }
}

void emberAfOnOffClusterServerInitCallback(EndpointId endpoint) { OnOffServer::Instance().initOnOffServer(endpoint); }
// The cluster here keeps no timers or effects of its own: its shut-down has
// nothing to end, and the stored OnOff value stays for the next start.
void MatterOnOffClusterServerShutdownCallback(EndpointId) {}

// -------------------------------------------------------------- Identify --

namespace {

// Head of the list of Identify objects. It is set before any constructor runs, so objects with
// static lifetime can register themselves in whatever order they are built.
Identify* gFirstIdentify = nullptr;

// Returns the most recently constructed object for the endpoint, since constructors insert at the
// head.
Identify* IdentifyFor(EndpointId endpoint) {
  for (Identify* i = gFirstIdentify; i != nullptr; i = i->mNext) {
    if (i->mEndpoint == endpoint) return i;
  }
  return nullptr;
}

ConcreteAttributePath IdentifyTimePath(EndpointId endpoint) {
  return ConcreteAttributePath(endpoint, IdentifyCluster::Id, IdentifyCluster::Attributes::IdentifyTime::Id);
}

// Decodes the two stored bytes low byte first: 2C 01 is 300 seconds. If the read fails the zeroed
// buffer makes it 0, the same as not identifying.
uint16_t IdentifyTime(EndpointId endpoint) {
  uint8_t raw[2] = {};
  (void)AttributeStore::Instance().Read(IdentifyTimePath(endpoint), raw, sizeof raw, nullptr);
  return static_cast<uint16_t>(raw[0] | raw[1] << 8);
}

void WriteIdentifyTime(EndpointId endpoint, uint16_t seconds) {
  const uint8_t raw[2] = {static_cast<uint8_t>(seconds), static_cast<uint8_t>(seconds >> 8)};
  (void)AttributeStore::Instance().Write(IdentifyTimePath(endpoint), raw, sizeof raw);
}

// Once a second while identifying: one second less.
void OnIdentifyTick(chip::System::Layer*, void* context) {
  auto* identify = static_cast<Identify*>(context);
  const uint16_t left = IdentifyTime(identify->mEndpoint);
  // The write carries the countdown on: it triggers the attribute callback below, which starts the
  // next second or, at 0, stops. From 2 the ticks write 1 and then 0.
  if (left > 0) WriteIdentifyTime(identify->mEndpoint, static_cast<uint16_t>(left - 1));
}

}  // namespace

Identify::Identify(EndpointId endpoint, onIdentifyStartCb onIdentifyStart, onIdentifyStopCb onIdentifyStop,
                   IdentifyCluster::IdentifyTypeEnum identifyType, onEffectIdentifierCb onEffectIdentifier,
                   IdentifyCluster::EffectIdentifierEnum effectIdentifier,
                   IdentifyCluster::EffectVariantEnum effectVariant)
    : mEndpoint(endpoint),
      mOnIdentifyStart(onIdentifyStart),
      mOnIdentifyStop(onIdentifyStop),
      mIdentifyType(identifyType),
      mOnEffectIdentifier(onEffectIdentifier),
      mCurrentEffectIdentifier(effectIdentifier),
      mEffectVariant(effectVariant) {
  // The list links the object itself and owns nothing, so the object must stay at its address
  // while registered.
  mNext = gFirstIdentify;
  gFirstIdentify = this;
}

Identify::~Identify() {
  // Walks the links rather than the nodes, so removing the first object updates the head without a
  // special case.
  for (Identify** p = &gFirstIdentify; *p != nullptr; p = &(*p)->mNext) {
    if (*p == this) {
      *p = mNext;
      break;
    }
  }
}

// Publishes the type given to the constructor as the IdentifyType attribute. The object must exist
// before the store's Init runs this, otherwise the attribute keeps its earlier value.
void emberAfIdentifyClusterServerInitCallback(EndpointId endpoint) {
  Identify* identify = IdentifyFor(endpoint);
  if (identify == nullptr) return;
  const uint8_t type = static_cast<uint8_t>(identify->mIdentifyType);
  (void)AttributeStore::Instance().Write(
      ConcreteAttributePath(endpoint, IdentifyCluster::Id, IdentifyCluster::Attributes::IdentifyType::Id), &type, 1);
}

// Drives identifying from the IdentifyTime attribute alone, so a command, a direct attribute write
// and the tick all take the same path. Above 0 it starts or continues, at 0 it stops.
void MatterIdentifyClusterServerAttributeChangedCallback(const ConcreteAttributePath& path) {
  // Other attributes of the cluster, such as the IdentifyType written at init, must not touch the
  // timer.
  if (path.mAttributeId != IdentifyCluster::Attributes::IdentifyTime::Id) return;
  Identify* identify = IdentifyFor(path.mEndpointId);
  if (identify == nullptr) return;
  const uint16_t left = IdentifyTime(path.mEndpointId);
  if (left > 0) {
    // Start is reported once for a whole run, though this is reached again each second. The flag
    // is set before the call, so a start callback that writes the time itself does not cause a
    // second start.
    if (!identify->mActive) {
      identify->mActive = true;
      if (identify->mOnIdentifyStart != nullptr) identify->mOnIdentifyStart(identify);
    }
    (void)chip::DeviceLayer::SystemLayer().StartTimer(chip::System::Clock::Timeout(1000), OnIdentifyTick, identify);
  } else {
    // When 0 is written in the middle of a second a tick is still pending and has to be withdrawn.
    chip::DeviceLayer::SystemLayer().CancelTimer(OnIdentifyTick, identify);
    // Stop is reported only after a start. The flag is cleared first, so the callback already
    // finds the object inactive.
    if (identify->mActive) {
      identify->mActive = false;
      if (identify->mOnIdentifyStop != nullptr) identify->mOnIdentifyStop(identify);
    }
  }
}

// Just writes the time; starting, extending and stopping follow from the attribute callback.
// Sending 0 ends a run, and sending the value currently held changes nothing.
Status IdentifyHandleCommand(EndpointId endpoint, uint16_t seconds) {
  if (IdentifyFor(endpoint) == nullptr) return Status::UnsupportedEndpoint;
  const uint8_t raw[2] = {static_cast<uint8_t>(seconds), static_cast<uint8_t>(seconds >> 8)};
  return AttributeStore::Instance().Write(IdentifyTimePath(endpoint), raw, sizeof raw);
}
