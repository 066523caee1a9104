// The attribute store over the device's generated configuration.
#include <stdio.h>
#include <string.h>

#include "app/util/attribute-storage.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/DefaultStorageKeyAllocator.h"
#include "lib/support/logging/CHIPLogging.h"

namespace chip {
namespace app {

using Protocols::InteractionModel::Status;

namespace {

// The two string types carry a length prefix instead of a fixed width, so sizing, defaults, reads,
// writes and null handling all branch on this test.
bool IsString(AttributeType type) {
  return type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
}

// Bytes a held value takes: strings a length byte (two for long strings)
// and their characters.
uint16_t StoredSize(const AttributeMetadata& m) {
  // For strings m.size is the capacity in characters, so the prefix comes on top: a 32-character
  // string takes 33 bytes, a long one 34.
  if (m.type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE) return static_cast<uint16_t>(1 + m.size);
  if (m.type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE) return static_cast<uint16_t>(2 + m.size);
  return m.size;
}

// Assembles the value low byte first: E8 03 gives 0x03E8, or 1000. Bytes past the eighth are
// ignored, as they would not fit the result.
uint64_t ReadLE(const uint8_t* p, uint16_t n) {
  uint64_t v = 0;
  for (uint16_t i = 0; i < n && i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Recognises the null pattern of nullable numbers, every byte 0xFF. Callers check the nullable
// mask themselves, since the same bytes are an ordinary value elsewhere.
bool AllOnes(const uint8_t* p, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) {
    if (p[i] != 0xFF) return false;
  }
  // An empty range passes the loop untested and must not count as null.
  return n > 0;
}

// Builds the storage key from the path in hexadecimal: endpoint 1, cluster 6, attribute 0x4003
// gives "g/a/1/6/4003". Init and Persist share it, and changing the format would leave values
// stored earlier out of reach.
StorageKeyName AttributeKey(const ConcreteAttributePath& path) {
  return StorageKeyName::Formatted("g/a/%x/%x/%x", static_cast<unsigned>(path.mEndpointId),
                                   static_cast<unsigned>(path.mClusterId), static_cast<unsigned>(path.mAttributeId));
}

}  // namespace

// One attribute held in memory. The metadata pointer refers into the generated configuration,
// while data is a heap block of size bytes that Init allocates.
struct AttributeStore::Value {
  ConcreteAttributePath path;
  const AttributeMetadata* meta;
  uint8_t* data;
  uint16_t size;
};

// Linear search over the generated endpoints; the cluster, attribute, command and event lookups
// below all start from it, and nullptr means the endpoint is not configured.
const EndpointMetadata* FindEndpoint(EndpointId endpoint) {
  for (uint16_t i = 0; i < gEndpointCount; ++i) {
    if (gEndpointConfig[i].endpoint == endpoint) return &gEndpointConfig[i];
  }
  return nullptr;
}

const ClusterMetadata* FindCluster(EndpointId endpoint, ClusterId cluster) {
  const EndpointMetadata* ep = FindEndpoint(endpoint);
  if (ep == nullptr) return nullptr;
  for (uint16_t i = 0; i < ep->clusterCount; ++i) {
    if (ep->clusters[i].clusterId == cluster) return &ep->clusters[i];
  }
  return nullptr;
}

// A nullptr here does not tell which part of the path is missing: endpoint, cluster and attribute
// look the same to the caller.
const AttributeMetadata* FindAttribute(EndpointId endpoint, ClusterId cluster, AttributeId attribute) {
  const ClusterMetadata* c = FindCluster(endpoint, cluster);
  if (c == nullptr) return nullptr;
  for (uint16_t i = 0; i < c->attributeCount; ++i) {
    if (c->attributes[i].attributeId == attribute) return &c->attributes[i];
  }
  return nullptr;
}

const CommandMetadata* FindAcceptedCommand(EndpointId endpoint, ClusterId cluster, CommandId command) {
  const ClusterMetadata* c = FindCluster(endpoint, cluster);
  if (c == nullptr) return nullptr;
  for (uint16_t i = 0; i < c->acceptedCommandCount; ++i) {
    if (c->acceptedCommands[i].commandId == command) return &c->acceptedCommands[i];
  }
  return nullptr;
}

const EventMetadata* FindEvent(EndpointId endpoint, ClusterId cluster, EventId event) {
  const ClusterMetadata* c = FindCluster(endpoint, cluster);
  if (c == nullptr) return nullptr;
  for (uint16_t i = 0; i < c->eventCount; ++i) {
    if (c->events[i].eventId == event) return &c->events[i];
  }
  return nullptr;
}

// Counts a cluster once for each endpoint that has it. This is the length of the data version
// array, which is indexed by walking endpoints and clusters in the same order.
uint16_t ClusterInstanceCount() {
  uint16_t n = 0;
  for (uint16_t i = 0; i < gEndpointCount; ++i) n = static_cast<uint16_t>(n + gEndpointConfig[i].clusterCount);
  return n;
}

AttributeStore& AttributeStore::Instance() {
  static AttributeStore sInstance;
  return sInstance;
}

// Counts first, allocates once, then fills each value from its default and, for persisted
// attributes, from storage. Cluster init callbacks come last. A second call is refused once the
// values exist.
CHIP_ERROR AttributeStore::Init(PersistentStorageDelegate* storage) {
  if (mValues != nullptr) return CHIP_ERROR_INCORRECT_STATE;
  mStorage = storage;
  uint16_t held = 0;
  for (uint16_t e = 0; e < gEndpointCount; ++e) {
    for (uint16_t c = 0; c < gEndpointConfig[e].clusterCount; ++c) {
      const ClusterMetadata& cluster = gEndpointConfig[e].clusters[c];
      for (uint16_t a = 0; a < cluster.attributeCount; ++a) {
        // Attributes with Stack storage get no slot, so Find does not know them and Read and Write
        // answer UnsupportedAttribute. The filling loop must skip exactly the same ones, or it
        // would run past the array counted here.
        if (cluster.attributes[a].storage != AttributeStorage::Stack) ++held;
      }
    }
  }
  const uint16_t instances = ClusterInstanceCount();
  mVersions = static_cast<DataVersion*>(Platform::MemoryCalloc(instances, sizeof(DataVersion)));
  mValues = static_cast<Value*>(Platform::MemoryCalloc(held, sizeof(Value)));
  if (mVersions == nullptr || mValues == nullptr) return CHIP_ERROR_NO_MEMORY;
  // Endpoint 0, then 1: versions first, then the values.
  uint16_t instance = 0;
  for (uint16_t e = 0; e < gEndpointCount; ++e) {
    for (uint16_t c = 0; c < gEndpointConfig[e].clusterCount; ++c, ++instance) {
      // Each version starts at a random number, so one remembered from before a restart is
      // unlikely to match by accident. Without random bytes it starts at 0.
      if (Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&mVersions[instance]), sizeof(DataVersion)) !=
          CHIP_NO_ERROR) {
        mVersions[instance] = 0;
      }
      const ClusterMetadata& cluster = gEndpointConfig[e].clusters[c];
      for (uint16_t a = 0; a < cluster.attributeCount; ++a) {
        const AttributeMetadata& m = cluster.attributes[a];
        if (m.storage == AttributeStorage::Stack) continue;
        Value& v = mValues[mValueCount++];
        v.path = ConcreteAttributePath(gEndpointConfig[e].endpoint, cluster.clusterId, m.attributeId);
        v.meta = &m;
        v.size = StoredSize(m);
        v.data = static_cast<uint8_t*>(Platform::MemoryCalloc(1, v.size));
        if (v.data == nullptr) return CHIP_ERROR_NO_MEMORY;
        // Strings keep the zeroed block, which reads as length 0. Numbers get their default low
        // byte first: 0x0102 in two bytes becomes 02 01.
        if (!IsString(m.type)) {
          for (uint16_t i = 0; i < v.size && i < 8; ++i) v.data[i] = static_cast<uint8_t>(m.defaultValue >> (8 * i));
        }
        if (m.storage == AttributeStorage::Persisted && mStorage != nullptr) {
          uint8_t buffer[260];
          uint16_t length = sizeof buffer;
          const StorageKeyName key = AttributeKey(v.path);
          // A stored value of the wrong size is not this attribute's: the default stays.
          if (mStorage->SyncGetKeyValue(key.KeyName(), buffer, length) == CHIP_NO_ERROR && length == v.size) {
            memcpy(v.data, buffer, v.size);
          }
        }
      }
    }
  }
  // Runs in a pass of its own because a callback may read or write other attributes, so all values
  // and versions must be in place. The On/Off callback, for one, applies its start-up setting to
  // the loaded OnOff value.
  for (uint16_t e = 0; e < gEndpointCount; ++e) {
    for (uint16_t c = 0; c < gEndpointConfig[e].clusterCount; ++c) {
      const ClusterMetadata& cluster = gEndpointConfig[e].clusters[c];
      if (cluster.initCallback != nullptr) cluster.initCallback(gEndpointConfig[e].endpoint);
    }
  }
  return CHIP_NO_ERROR;
}

// Tells the clusters to stop and leaves the held values, versions and storage pointer as they are.
void AttributeStore::Shutdown() {
  for (uint16_t e = 0; e < gEndpointCount; ++e) {
    for (uint16_t c = 0; c < gEndpointConfig[e].clusterCount; ++c) {
      const ClusterMetadata& cluster = gEndpointConfig[e].clusters[c];
      if (cluster.shutdownCallback != nullptr) cluster.shutdownCallback(gEndpointConfig[e].endpoint);
    }
  }
}

// Matches endpoint, cluster and attribute together. The pointer goes to the live entry, so a
// change through it is seen by later reads at once.
AttributeStore::Value* AttributeStore::Find(const ConcreteAttributePath& path) const {
  for (uint16_t i = 0; i < mValueCount; ++i) {
    const Value& v = mValues[i];
    if (v.path.mEndpointId == path.mEndpointId && v.path.mClusterId == path.mClusterId &&
        v.path.mAttributeId == path.mAttributeId) {
      return &mValues[i];
    }
  }
  return nullptr;
}

// Copies the raw stored form, for strings including the prefix. Only the used part is returned:
// "abc" in a 32-character attribute gives 4 bytes. A caller that passes no length pointer must
// know the size beforehand.
Status AttributeStore::Read(const ConcreteAttributePath& path, uint8_t* buffer, uint16_t size, uint16_t* length) const {
  const Value* v = Find(path);
  if (v == nullptr) return Status::UnsupportedAttribute;
  uint16_t n = v->size;
  if (IsString(v->meta->type)) {
    const uint16_t chars = v->meta->type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE
                               ? v->data[0]
                               : static_cast<uint16_t>(v->data[0] | v->data[1] << 8);
    n = static_cast<uint16_t>(chars + (v->meta->type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE ? 1 : 2));
  }
  // Checked before copying, so a buffer that is too small is left untouched.
  if (n > size) return Status::ResourceExhausted;
  memcpy(buffer, v->data, n);
  if (length != nullptr) *length = n;
  return Status::Success;
}

// False also for an unknown path, so a caller that must tell the two apart has to look at the
// status of Read first.
bool AttributeStore::IsNull(const ConcreteAttributePath& path) const {
  const Value* v = Find(path);
  return v != nullptr && (v->meta->mask & ATTRIBUTE_MASK_NULLABLE) != 0 && !IsString(v->meta->type) &&
         AllOnes(v->data, v->size);
}

// Attributes that are not persisted, or a store without storage, count as success, so Write needs
// no case for them.
CHIP_ERROR AttributeStore::Persist(const Value& v) {
  if (v.meta->storage != AttributeStorage::Persisted || mStorage == nullptr) return CHIP_NO_ERROR;
  const StorageKeyName key = AttributeKey(v.path);
  const CHIP_ERROR err = mStorage->SyncSetKeyValue(key.KeyName(), v.data, v.size);
  if (err != CHIP_NO_ERROR) ChipLogError(AppServer, "Failed to persist attribute: %lx", err.Format());
  return err;
}

// Checks the new bytes, stores them, then bumps the version and notifies, in that order. A
// rejected or failed write leaves value and version unchanged and calls nobody.
Status AttributeStore::Write(const ConcreteAttributePath& path, const uint8_t* data, uint16_t length) {
  Value* v = Find(path);
  if (v == nullptr) return Status::UnsupportedAttribute;
  const AttributeMetadata& m = *v->meta;
  // Zeroed so that the tail behind a shorter string is defined. The comparison and copies below
  // span the whole stored size, and leftover bytes would make equal strings look different.
  uint8_t next[260] = {};
  if (IsString(m.type)) {
    const uint16_t prefix = m.type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE ? 1 : 2;
    if (length < prefix) return Status::InvalidCommand;
    const uint16_t chars = prefix == 1 ? data[0] : static_cast<uint16_t>(data[0] | data[1] << 8);
    // The prefix must agree with the bytes passed: 03 'a' 'b' 'c' needs length 4, and 3 or 5 is
    // refused.
    if (chars > m.size || length != prefix + chars) return Status::ConstraintError;
    memcpy(next, data, length);
  } else {
    if (length != v->size) return Status::InvalidCommand;
    memcpy(next, data, length);
    // Null is tested before the limits because its pattern would break them: 0xFF in a nullable
    // boolean is null, while in a plain one it is above 1 and refused.
    const bool null = (m.mask & ATTRIBUTE_MASK_NULLABLE) != 0 && AllOnes(next, v->size);
    if (!null) {
      const uint64_t value = ReadLE(next, v->size);
      if (m.type == ZCL_BOOLEAN_ATTRIBUTE_TYPE && value > 1) return Status::ConstraintError;
      if ((m.mask & ATTRIBUTE_MASK_MIN_MAX) != 0 && (value < m.minValue || value > m.maxValue)) {
        return Status::ConstraintError;
      }
    }
  }
  // Writing the value already held succeeds without a storage write, a version step or a callback.
  // Code that waits for a change callback gets none in this case.
  if (memcmp(v->data, next, v->size) == 0) return Status::Success;
  uint8_t previous[260];
  memcpy(previous, v->data, v->size);
  memcpy(v->data, next, v->size);
  // A value that cannot be stored is not taken: after a restart it would be
  // gone while the writer was told it was set.
  if (Persist(*v) != CHIP_NO_ERROR) {
    memcpy(v->data, previous, v->size);
    return Status::Failure;
  }
  // The cluster instance's data version moves on with every change.
  uint16_t instance = 0;
  // Walks endpoints and clusters exactly as Init does; the running index is what ties a cluster
  // instance to its version.
  for (uint16_t e = 0; e < gEndpointCount; ++e) {
    for (uint16_t c = 0; c < gEndpointConfig[e].clusterCount; ++c, ++instance) {
      if (gEndpointConfig[e].endpoint == path.mEndpointId &&
          gEndpointConfig[e].clusters[c].clusterId == path.mClusterId) {
        ++mVersions[instance];
      }
    }
  }
  const ClusterMetadata* cluster = FindCluster(path.mEndpointId, path.mClusterId);
  // By now value, storage and version agree, so the callback may read the store or write again.
  // The cluster's own callback runs before the general one, which is handed the live bytes and
  // would see such a nested change.
  if (cluster != nullptr && cluster->attributeChangedCallback != nullptr) cluster->attributeChangedCallback(v->path);
  MatterPostAttributeChangeCallback(v->path, m.type, v->size, v->data);
  return Status::Success;
}

Status AttributeStore::WriteNull(const ConcreteAttributePath& path) {
  Value* v = Find(path);
  if (v == nullptr) return Status::UnsupportedAttribute;
  if ((v->meta->mask & ATTRIBUTE_MASK_NULLABLE) == 0 || IsString(v->meta->type)) return Status::ConstraintError;
  // Eight bytes cover the widest number ReadLE handles; Write takes just the first v->size of them
  // and recognises them as null.
  uint8_t null[8];
  memset(null, 0xFF, sizeof null);
  return Write(path, null, v->size);
}

// Returns 0 for an unknown cluster or before Init has allocated the versions. Since 0 is also a
// possible version, it does not prove the cluster is missing.
DataVersion AttributeStore::GetDataVersion(EndpointId endpoint, ClusterId cluster) const {
  uint16_t instance = 0;
  for (uint16_t e = 0; e < gEndpointCount; ++e) {
    for (uint16_t c = 0; c < gEndpointConfig[e].clusterCount; ++c, ++instance) {
      if (gEndpointConfig[e].endpoint == endpoint && gEndpointConfig[e].clusters[c].clusterId == cluster) {
        return mVersions != nullptr ? mVersions[instance] : 0;
      }
    }
  }
  return 0;
}

}  // namespace app
}  // namespace chip
