// The device's data model: endpoint 0, the Root Node, and endpoint 1, an
// On/Off Light. 12 cluster instances, 87 attribute entries, with the
// commands each cluster accepts and generates and the events it has.
#include "app/clusters/identify-server.h"
#include "app/clusters/on-off-server.h"
#include "app/util/attribute-storage.h"

namespace chip {
namespace app {
namespace {

// Storage and privilege aliases that keep a table row on one line. Stack() fixes S, while Held()
// takes the storage as an argument, R or P in these tables.
constexpr auto S = AttributeStorage::Stack;
constexpr auto R = AttributeStorage::Ram;
constexpr auto P = AttributeStorage::Persisted;
constexpr auto V = Privilege::kView;
constexpr auto O = Privilege::kOperate;
constexpr auto M = Privilege::kManage;
constexpr auto A = Privilege::kAdminister;
// Mask bits, joined with |. In a row without W the write privilege is only the helper's default
// and grants nothing.
constexpr uint8_t W = ATTRIBUTE_MASK_WRITABLE;
constexpr uint8_t N = ATTRIBUTE_MASK_NULLABLE;
constexpr uint8_t MM = ATTRIBUTE_MASK_MIN_MAX;

// The type does not set the size: each row gives its byte count too, and the two must agree, as
// kU64 with 8 or kB32 with 4. Lists and structs pass 0.
constexpr AttributeType kBool = ZCL_BOOLEAN_ATTRIBUTE_TYPE;
constexpr AttributeType kU8 = ZCL_INT8U_ATTRIBUTE_TYPE;
constexpr AttributeType kU16 = ZCL_INT16U_ATTRIBUTE_TYPE;
constexpr AttributeType kU32 = ZCL_INT32U_ATTRIBUTE_TYPE;
constexpr AttributeType kU64 = ZCL_INT64U_ATTRIBUTE_TYPE;
constexpr AttributeType kE8 = ZCL_ENUM8_ATTRIBUTE_TYPE;
constexpr AttributeType kB8 = ZCL_BITMAP8_ATTRIBUTE_TYPE;
constexpr AttributeType kB32 = ZCL_BITMAP32_ATTRIBUTE_TYPE;
constexpr AttributeType kStr = ZCL_CHAR_STRING_ATTRIBUTE_TYPE;
constexpr AttributeType kLStr = ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
constexpr AttributeType kArr = ZCL_ARRAY_ATTRIBUTE_TYPE;
constexpr AttributeType kStruct = ZCL_STRUCT_ATTRIBUTE_TYPE;

// A stack-served attribute readable with View.
constexpr AttributeMetadata Stack(AttributeId id, AttributeType type, uint16_t size = 0, Privilege read = V,
                                  uint8_t mask = 0, Privilege write = O) {
  // The three zeros are default, minimum and maximum: the stack supplies the value, so the table
  // holds none.
  return {id, type, size, S, mask, 0, 0, 0, read, write};
}
// A row whose starting value is given here. The argument order differs from Stack(): the default
// and the mask come before the write privilege, and reading is fixed at View. So (0x0005, kStr,
// 32, P, 0, W, M) means 32 bytes, persisted, default 0, writable with Manage.
constexpr AttributeMetadata Held(AttributeId id, AttributeType type, uint16_t size, AttributeStorage storage,
                                 uint64_t def, uint8_t mask = 0, Privilege write = O, uint64_t min = 0,
                                 uint64_t max = 0) {
  return {id, type, size, storage, mask, def, min, max, V, write};
}
// For clusters whose feature map is a fixed number here. Where the stack computes it, the table
// has a plain Stack() row with the same id instead; use one or the other.
constexpr AttributeMetadata FeatureMap(AttributeStorage storage, uint32_t value) {
  return Held(kFeatureMapAttributeId, kB32, 4, storage, value);
}
// The revision tells clients which cluster definition to expect, so it must move together with the
// attribute and command lists.
constexpr AttributeMetadata Revision(AttributeStorage storage, uint16_t value) {
  return Held(kClusterRevisionAttributeId, kU16, 2, storage, value);
}

// ---- endpoint 0
const AttributeMetadata kDescriptorAttributes[] = {
    Stack(0x0000, kArr),
    Stack(0x0001, kArr),
    Stack(0x0002, kArr),
    Stack(0x0003, kArr),
    Stack(kFeatureMapAttributeId, kB32, 4),
    Stack(kClusterRevisionAttributeId, kU16, 2),
};
// The two A arguments around W make the list at 0x0000 need Administer for reading as well as
// writing; the other rows stay readable with View.
const AttributeMetadata kAccessControlAttributes[] = {
    Stack(0x0000, kArr, 0, A, W, A),
    Stack(0x0002, kU16, 2),
    Stack(0x0003, kU16, 2),
    Stack(0x0004, kU16, 2),
    Stack(kClusterRevisionAttributeId, kU16, 2),
    FeatureMap(R, 0),
};
// Rows need not be in id order: 0x0005 and 0x0010 follow the stack-served ones. Both are writable
// and persisted through this table, while 0x0006 is writable but served by the stack, and needs
// Administer instead of Manage.
const AttributeMetadata kBasicInformationAttributes[] = {
    Stack(0x0000, kU16, 2),
    Stack(0x0001, kStr, 32),
    Stack(0x0002, kU16, 2),
    Stack(0x0003, kStr, 32),
    Stack(0x0004, kU16, 2),
    Stack(0x0006, kStr, 2, V, W, A),
    Stack(0x0007, kU16, 2),
    Stack(0x0008, kStr, 64),
    Stack(0x0009, kU32, 4),
    Stack(0x000A, kStr, 64),
    Stack(0x000B, kStr, 16),
    Stack(0x000C, kStr, 32),
    Stack(0x000D, kLStr, 256),
    Stack(0x000E, kStr, 64),
    Stack(0x000F, kStr, 32),
    Stack(0x0012, kStr, 32),
    Stack(0x0013, kStruct),
    Stack(0x0015, kU32, 4),
    Stack(0x0016, kU16, 2),
    Held(0x0005, kStr, 32, P, 0, W, M),
    Held(0x0010, kBool, 1, P, 0, W, M),
    FeatureMap(R, 0),
    Revision(R, 4),
};
// Only 0x0000 is writable. It is held in RAM, so it starts from 0 again after a restart.
const AttributeMetadata kGeneralCommissioningAttributes[] = {
    Held(0x0000, kU64, 8, R, 0, W, A), Stack(0x0001, kStruct), Stack(0x0002, kE8, 1), Stack(0x0003, kE8, 1),
    Stack(0x0004, kBool, 1),           FeatureMap(R, 0),       Revision(R, 2),
};
const AttributeMetadata kGeneralDiagnosticsAttributes[] = {
    Stack(0x0000, kArr),
    Stack(0x0001, kU16, 2),
    Stack(0x0002, kU64, 8),
    Stack(0x0008, kBool, 1),
    Stack(kFeatureMapAttributeId, kB32, 4),
    Stack(kClusterRevisionAttributeId, kU16, 2),
};
// N sits in the mask position without W, so 0x0001 and 0x0002 can be null but not written. They
// are null while no commissioning window is open.
const AttributeMetadata kAdministratorCommissioningAttributes[] = {
    Stack(0x0000, kE8, 1), Stack(0x0001, kU8, 1, V, N), Stack(0x0002, kU16, 2, V, N), FeatureMap(R, 0), Revision(R, 1),
};
// Reading 0x0000 takes Administer; the remaining rows need only View.
const AttributeMetadata kOperationalCredentialsAttributes[] = {
    Stack(0x0000, kArr, 0, A), Stack(0x0001, kArr),   Stack(0x0002, kU8, 1), Stack(0x0003, kU8, 1),
    Stack(0x0004, kArr),       Stack(0x0005, kU8, 1), FeatureMap(R, 0),      Revision(R, 1),
};
const AttributeMetadata kGroupKeyManagementAttributes[] = {
    Stack(0x0000, kArr, 0, V, W, M),
    Stack(0x0001, kArr),
    Stack(0x0002, kU16, 2),
    Stack(0x0003, kU16, 2),
    Stack(kFeatureMapAttributeId, kB32, 4),
    Stack(kClusterRevisionAttributeId, kU16, 2),
};

// Pairs of command id and the privilege needed to invoke it. The skipped ids 0x01, 0x03 and 0x05
// are the responses, listed separately below.
const CommandMetadata kGeneralCommissioningCommands[] = {{0x00, A}, {0x02, A}, {0x04, A}};
const CommandMetadata kGeneralDiagnosticsCommands[] = {{0x00, M}, {0x01, O}};
// 0x01 belongs to the optional basic commissioning window feature, which the feature map of 0 does
// not announce.
const CommandMetadata kAdministratorCommissioningCommands[] = {{0x00, A}, {0x02, A}};
// The first three commands each have their own response; 0x06, 0x07, 0x09 and 0x0A share 0x08, and
// 0x0B is answered by a status alone.
const CommandMetadata kOperationalCredentialsCommands[] = {{0x00, A}, {0x02, A}, {0x04, A}, {0x06, A},
                                                           {0x07, A}, {0x09, A}, {0x0A, A}, {0x0B, A}};
const CommandMetadata kGroupKeyManagementCommands[] = {{0x00, A}, {0x01, A}, {0x03, A}, {0x04, A}};

// ArmFailSafeResponse, SetRegulatoryConfigResponse, CommissioningCompleteResponse.
const CommandId kGeneralCommissioningResponses[] = {0x01, 0x03, 0x05};
// TimeSnapshotResponse.
const CommandId kGeneralDiagnosticsResponses[] = {0x02};
// AttestationResponse, CertificateChainResponse, CSRResponse, NOCResponse.
const CommandId kOperationalCredentialsResponses[] = {0x01, 0x03, 0x05, 0x08};
// KeySetReadResponse, KeySetReadAllIndicesResponse.
const CommandId kGroupKeyManagementResponses[] = {0x02, 0x05};

// AccessControlEntryChanged.
const EventMetadata kAccessControlEvents[] = {{0x00, A}};
// StartUp, ShutDown, Leave, ReachableChanged.
const EventMetadata kBasicInformationEvents[] = {{0x00, V}, {0x01, V}, {0x02, V}, {0x03, V}};
// BootReason.
const EventMetadata kGeneralDiagnosticsEvents[] = {{0x03, V}};

// ---- endpoint 1
const AttributeMetadata kIdentifyAttributes[] = {
    Held(0x0000, kU16, 2, R, 0, W, O),
    Held(0x0001, kE8, 1, R, 0),
    FeatureMap(R, 0),
    Revision(R, 5),
};
const AttributeMetadata kGroupsAttributes[] = {
    Held(0x0000, kB8, 1, R, 0),
    FeatureMap(R, 0),
    Revision(R, 4),
};
// The on/off state and 0x4003 are persisted, so both survive a restart; the other values begin
// again from their defaults. 0x4003 carries the range 0 to 2 through MM and also allows null
// through N, so 2 or null fits and 3 does not. Feature bit 0 announces the attributes from 0x4000
// and the commands from 0x40, so change them together.
const AttributeMetadata kOnOffAttributes[] = {
    Held(0x0000, kBool, 1, P, 0),
    Held(0x4000, kBool, 1, R, 1),
    Held(0x4001, kU16, 2, R, 0, W, O),
    Held(0x4002, kU16, 2, R, 0, W, O),
    Held(0x4003, kE8, 1, P, 0, W | N | MM, M, 0, 2),
    FeatureMap(R, 1),
    Revision(R, 6),
};

const CommandMetadata kIdentifyCommands[] = {{0x00, M}, {0x40, M}};
// Ids 0x00 to 0x03 appear here and among the responses without a clash, because the two directions
// have separate lists. 0x04 and 0x05 have no response command.
const CommandMetadata kGroupsCommands[] = {{0x00, M}, {0x01, O}, {0x02, O}, {0x03, M}, {0x04, M}, {0x05, M}};
const CommandMetadata kOnOffCommands[] = {{0x00, O}, {0x01, O}, {0x02, O}, {0x40, O}, {0x41, O}, {0x42, O}};

// AddGroupResponse, ViewGroupResponse, GetGroupMembershipResponse, RemoveGroupResponse.
const CommandId kGroupsResponses[] = {0x00, 0x01, 0x02, 0x03};

// Fills the init slot of the Groups entry; the attributes start from the table's defaults, so
// there is nothing to set up.
void GroupsInit(EndpointId) {}

// Expands to two initialisers, pointer and count, for neighbouring fields; LIST(kGroupsCommands)
// gives a count of 6. The argument must be a real array, since sizeof on a pointer would give a
// wrong count.
#define LIST(a) a, static_cast<uint16_t>(sizeof(a) / sizeof(a[0]))
#define NONE nullptr, 0

// Each cluster: attributes, accepted commands, generated commands, events,
// init, attribute-changed and shutdown callbacks.
const ClusterMetadata kEndpoint0Clusters[] = {
    {0x001D, LIST(kDescriptorAttributes), NONE, NONE, NONE, nullptr, nullptr, nullptr},
    {0x001F, LIST(kAccessControlAttributes), NONE, NONE, LIST(kAccessControlEvents), nullptr, nullptr, nullptr},
    {0x0028, LIST(kBasicInformationAttributes), NONE, NONE, LIST(kBasicInformationEvents), nullptr, nullptr, nullptr},
    {0x0030, LIST(kGeneralCommissioningAttributes), LIST(kGeneralCommissioningCommands),
     LIST(kGeneralCommissioningResponses), NONE, nullptr, nullptr, nullptr},
    {0x0033, LIST(kGeneralDiagnosticsAttributes), LIST(kGeneralDiagnosticsCommands), LIST(kGeneralDiagnosticsResponses),
     LIST(kGeneralDiagnosticsEvents), nullptr, nullptr, nullptr},
    {0x003C, LIST(kAdministratorCommissioningAttributes), LIST(kAdministratorCommissioningCommands), NONE, NONE,
     nullptr, nullptr, nullptr},
    {0x003E, LIST(kOperationalCredentialsAttributes), LIST(kOperationalCredentialsCommands),
     LIST(kOperationalCredentialsResponses), NONE, nullptr, nullptr, nullptr},
    {0x003F, LIST(kGroupKeyManagementAttributes), LIST(kGroupKeyManagementCommands), LIST(kGroupKeyManagementResponses),
     NONE, nullptr, nullptr, nullptr},
};
// The descriptor table is shared with endpoint 0, which works because its rows are all
// stack-served and hold no value of their own.
const ClusterMetadata kEndpoint1Clusters[] = {
    {0x0003, LIST(kIdentifyAttributes), LIST(kIdentifyCommands), NONE, NONE, emberAfIdentifyClusterServerInitCallback,
     MatterIdentifyClusterServerAttributeChangedCallback, nullptr},
    {0x0004, LIST(kGroupsAttributes), LIST(kGroupsCommands), LIST(kGroupsResponses), NONE, GroupsInit, nullptr,
     nullptr},
    {0x0006, LIST(kOnOffAttributes), LIST(kOnOffCommands), NONE, NONE, emberAfOnOffClusterServerInitCallback, nullptr,
     MatterOnOffClusterServerShutdownCallback},
    {0x001D, LIST(kDescriptorAttributes), NONE, NONE, NONE, nullptr, nullptr, nullptr},
};

#undef LIST
#undef NONE

}  // namespace

// Each entry is the endpoint id, the device type with its revision, and the cluster list, whose
// length follows the array: 8 and 4 here.
const EndpointMetadata gEndpointConfig[] = {
    {0,
     {0x0016, 1},
     kEndpoint0Clusters,
     static_cast<uint16_t>(sizeof kEndpoint0Clusters / sizeof kEndpoint0Clusters[0])},
    {1,
     {0x0100, 1},
     kEndpoint1Clusters,
     static_cast<uint16_t>(sizeof kEndpoint1Clusters / sizeof kEndpoint1Clusters[0])},
};
// A literal that must match the number of entries above, so adding an endpoint means changing
// both.
const uint16_t gEndpointCount = 2;

}  // namespace app
}  // namespace chip
