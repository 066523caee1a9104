// The data model's attribute store: the device's fixed endpoints with their
// cluster instances, attribute entries, accepted and generated commands and
// events (the generated configuration in lib/matter_zap), the values of the attributes it holds (RAM, reset at
// every start, or persisted through the server's storage), and one data
// version per cluster instance. Attributes of storage "stack" are served by
// the cluster code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"

namespace chip {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using CommandId = uint32_t;
using EventId = uint32_t;
using DataVersion = uint32_t;
using FabricIndex = uint8_t;
using NodeId = uint64_t;
using VendorId = uint16_t;

// Global attributes. The four lists are the stack's, made from the tables;
// they are not attribute entries.
constexpr AttributeId kGeneratedCommandListAttributeId = 0xFFF8;
constexpr AttributeId kAcceptedCommandListAttributeId = 0xFFF9;
constexpr AttributeId kEventListAttributeId = 0xFFFA;
constexpr AttributeId kAttributeListAttributeId = 0xFFFB;
constexpr AttributeId kFeatureMapAttributeId = 0xFFFC;
constexpr AttributeId kClusterRevisionAttributeId = 0xFFFD;

namespace Protocols {
namespace InteractionModel {
enum class Status : uint8_t {
  Success = 0x00,
  Failure = 0x01,
  UnsupportedAccess = 0x7E,
  UnsupportedEndpoint = 0x7F,
  InvalidAction = 0x80,
  UnsupportedCommand = 0x81,
  InvalidCommand = 0x85,
  UnsupportedAttribute = 0x86,
  ConstraintError = 0x87,
  UnsupportedWrite = 0x88,
  ResourceExhausted = 0x89,
  NotFound = 0x8B,
  Busy = 0x9C,
  UnsupportedCluster = 0xC3,
  UnsupportedEvent = 0xC7,
  FailsafeRequired = 0xCA,
};
}  // namespace InteractionModel
}  // namespace Protocols

namespace app {

struct ConcreteClusterPath {
  EndpointId mEndpointId = 0;
  ClusterId mClusterId = 0;
};

struct ConcreteAttributePath : ConcreteClusterPath {
  ConcreteAttributePath() = default;
  ConcreteAttributePath(EndpointId e, ClusterId c, AttributeId a) : ConcreteClusterPath{e, c}, mAttributeId(a) {}
  AttributeId mAttributeId = 0;
};

// Attribute types as the tables give them.
enum AttributeType : uint8_t {
  ZCL_BOOLEAN_ATTRIBUTE_TYPE = 0x10,
  ZCL_BITMAP8_ATTRIBUTE_TYPE = 0x18,
  ZCL_BITMAP32_ATTRIBUTE_TYPE = 0x1B,
  ZCL_INT8U_ATTRIBUTE_TYPE = 0x20,
  ZCL_INT16U_ATTRIBUTE_TYPE = 0x21,
  ZCL_INT32U_ATTRIBUTE_TYPE = 0x23,
  ZCL_INT64U_ATTRIBUTE_TYPE = 0x27,
  ZCL_ENUM8_ATTRIBUTE_TYPE = 0x30,
  ZCL_CHAR_STRING_ATTRIBUTE_TYPE = 0x42,
  ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE = 0x44,
  ZCL_ARRAY_ATTRIBUTE_TYPE = 0x48,
  ZCL_STRUCT_ATTRIBUTE_TYPE = 0x4C,
};

enum class AttributeStorage : uint8_t { Stack, Ram, Persisted };

enum AttributeMask : uint8_t {
  ATTRIBUTE_MASK_WRITABLE = 0x01,
  ATTRIBUTE_MASK_NULLABLE = 0x02,
  ATTRIBUTE_MASK_MIN_MAX = 0x04,
};

// Privileges, in rising order.
enum class Privilege : uint8_t { kView = 1, kOperate = 3, kManage = 4, kAdminister = 5 };

struct AttributeMetadata {
  AttributeId attributeId;
  AttributeType type;
  uint16_t size;  // value bytes; strings: maximum characters
  AttributeStorage storage;
  uint8_t mask;
  uint64_t defaultValue;  // numbers and booleans; strings start empty
  uint64_t minValue;
  uint64_t maxValue;
  Privilege readPrivilege;
  Privilege writePrivilege;
};

struct CommandMetadata {
  CommandId commandId;
  Privilege invokePrivilege;
};

struct EventMetadata {
  EventId eventId;
  Privilege readPrivilege;
};

struct ClusterMetadata {
  ClusterId clusterId;
  const AttributeMetadata* attributes;
  uint16_t attributeCount;
  const CommandMetadata* acceptedCommands;
  uint16_t acceptedCommandCount;
  // The responses the cluster sends.
  const CommandId* generatedCommands;
  uint16_t generatedCommandCount;
  const EventMetadata* events;
  uint16_t eventCount;
  void (*initCallback)(EndpointId endpoint);  // may be null
  // The cluster's own hook after a change of one of its held attributes (may be null).
  void (*attributeChangedCallback)(const ConcreteAttributePath& path);
  void (*shutdownCallback)(EndpointId endpoint);  // may be null
};

struct DeviceTypeMetadata {
  uint32_t deviceType;
  uint8_t revision;
};

struct EndpointMetadata {
  EndpointId endpoint;
  DeviceTypeMetadata deviceType;
  const ClusterMetadata* clusters;
  uint16_t clusterCount;
};

// The device's configuration (lib/matter_zap).
extern const EndpointMetadata gEndpointConfig[];
extern const uint16_t gEndpointCount;

const EndpointMetadata* FindEndpoint(EndpointId endpoint);
const ClusterMetadata* FindCluster(EndpointId endpoint, ClusterId cluster);
const AttributeMetadata* FindAttribute(EndpointId endpoint, ClusterId cluster, AttributeId attribute);
const CommandMetadata* FindAcceptedCommand(EndpointId endpoint, ClusterId cluster, CommandId command);
const EventMetadata* FindEvent(EndpointId endpoint, ClusterId cluster, EventId event);
uint16_t ClusterInstanceCount();

// The values the store holds.
class AttributeStore {
 public:
  static AttributeStore& Instance();
  // Configures the endpoints in order, gives every cluster instance a random
  // data version, loads persisted values (defaults for the rest), then runs
  // the clusters' init callbacks.
  CHIP_ERROR Init(PersistentStorageDelegate* storage);
  bool IsInitialized() const { return mValues != nullptr; }
  // The server shuts down: the clusters' shutdown callbacks, endpoints in
  // order. The values stay readable.
  void Shutdown();

  // Reads a held attribute into `buffer` (numbers little-endian in their
  // size; strings as a length byte and the characters). Stack attributes
  // give UnsupportedRead... the caller serves them.
  Protocols::InteractionModel::Status Read(const ConcreteAttributePath& path, uint8_t* buffer, uint16_t size,
                                           uint16_t* length) const;
  // Writes a held attribute from inside the device (no privilege or
  // writability check, range and null checked); a changed value bumps the
  // cluster's data version, is persisted for persisted attributes and
  // reaches MatterPostAttributeChangeCallback. An unchanged value changes
  // nothing.
  Protocols::InteractionModel::Status Write(const ConcreteAttributePath& path, const uint8_t* data, uint16_t length);
  Protocols::InteractionModel::Status WriteNull(const ConcreteAttributePath& path);
  bool IsNull(const ConcreteAttributePath& path) const;
  DataVersion GetDataVersion(EndpointId endpoint, ClusterId cluster) const;

 private:
  struct Value;
  Value* Find(const ConcreteAttributePath& path) const;
  // Stores a persisted value; the storage error, if any.
  CHIP_ERROR Persist(const Value& value);
  Value* mValues = nullptr;
  uint16_t mValueCount = 0;
  DataVersion* mVersions = nullptr;
  PersistentStorageDelegate* mStorage = nullptr;
};

}  // namespace app
}  // namespace chip

// The application's hook after every change of a held attribute, on the
// stack's thread (defined by the application).
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath, uint8_t type,
                                       uint16_t size, uint8_t* value);
