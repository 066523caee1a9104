// The commissioner's messages: sessions, commands, reads and writes.
#include "InteractionModel.h"

#include <string.h>

#include "app/EventLogging.h"
#include "app/clusters/identify-server.h"
#include "app/clusters/on-off-server.h"
#include "app/server/Server.h"
#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/CHIPDeviceEvent.h"
#include "platform/ConfigurationManager.h"
#include "platform/DeviceInstanceInfoProvider.h"
#include "platform/PlatformManager.h"
#include "sim/matter_net.h"

namespace chip {
namespace app {
namespace {

using Protocols::InteractionModel::Status;
using Protocols::SecureChannel::ProtocolCode;

using Tag = TLV::Tag;

// Answers the commissioner's messages, each made of an opcode byte, a two-byte session id and a
// TLV payload. ProcessControllerMessage sends handshake messages to the session handlers, which
// add sessions to the server; for invoke, read and write it first looks up the session, then
// parses the payload into a Request and calls the matching handler. Handlers check the path
// against the endpoint tables, act on the server, fabric table or attribute store, and build the
// reply with Answer. A reply length of 0 means that no answer could be encoded.
constexpr uint8_t kSessionPase = 1;
constexpr uint8_t kSessionCase = 2;
// Limits the payload of invokes, reads and writes; ProcessControllerMessage checks it before
// parsing.
constexpr size_t kMaxRequest = 512;

constexpr ClusterId kDescriptor = 0x001D;
constexpr ClusterId kBasicInformation = 0x0028;
constexpr ClusterId kGeneralCommissioning = 0x0030;
constexpr ClusterId kAdministratorCommissioning = 0x003C;
constexpr ClusterId kOperationalCredentials = 0x003E;

// Sent as response field 0 beside Status::Success: the command itself was handled, and this code
// tells whether the operation was accepted.
enum NodeOperationalCertStatus : uint8_t { kOk = 0, kTableFull = 5, kFabricConflict = 9, kInvalidFabricIndex = 11 };
enum CommissioningError : uint8_t {
  kCommissioningOk = 0,
  kValueOutsideRange = 1,
  kNoFailSafe = 3,
  kBusyWithOtherAdmin = 4
};

// A request's fields, read from its TLV.
struct Request {
  // Held as 64 bits, but the parsers refuse an endpoint above 16 bits and a cluster or item above
  // 32, so the handlers' later casts lose nothing.
  uint64_t endpoint = 0, cluster = 0, item = 0;  // item: command or attribute
  // The command's fields or the write's value.
  bool hasArgs = false;
  uint64_t args[3] = {};
  // Tells a field that was sent as 0 from one that was left out.
  bool argPresent[3] = {};
  TLV::TLVType valueType = TLV::kTLVType_NotSpecified;
  uint64_t value = 0;
  bool boolValue = false;
  // Takes up to 64 bytes of text; the zero fill leaves the end terminated.
  char text[65] = {};
  size_t textLength = 0;
  // A read of events (item: the event) from this number on.
  bool event = false;
  uint64_t eventMin = 0;
};

// Expects the very next element to have this tag, so fields must arrive in order. out is already
// written when the value turns out to be above max; callers give up on the error.
CHIP_ERROR ReadUnsigned(TLV::TLVReader& reader, uint8_t tag, uint64_t max, uint64_t& out) {
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UnsignedInteger, TLV::ContextTag(tag)));
  ReturnErrorOnFailure(reader.Get(out));
  return out <= max ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

// Skips to the end of the present container and leaves it.
CHIP_ERROR Leave(TLV::TLVReader& reader, TLV::TLVType outer) {
  CHIP_ERROR err;
  while ((err = reader.Next()) == CHIP_NO_ERROR) {
  }
  // The loop ends on any error, and just the end of the container counts as success; broken TLV is
  // passed on.
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  return reader.ExitContainer(outer);
}

// Enters the request's structure and reads {0 endpoint, 1 cluster}.
CHIP_ERROR EnterRequest(TLV::TLVReader& reader, const uint8_t* payload, size_t size, TLV::TLVType& outer, Request& r) {
  reader.Init(payload, size);
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  ReturnErrorOnFailure(ReadUnsigned(reader, 0, 0xFFFF, r.endpoint));
  return ReadUnsigned(reader, 1, 0xFFFFFFFF, r.cluster);
}

// {0 endpoint, 1 cluster, 2 item, 3 ...}: tag 3 is a fields structure (invoke)
// or a value (write).
CHIP_ERROR ParseRequest(const uint8_t* payload, size_t size, bool invoke, Request& r) {
  TLV::TLVReader reader;
  TLV::TLVType outer;
  ReturnErrorOnFailure(EnterRequest(reader, payload, size, outer, r));
  ReturnErrorOnFailure(ReadUnsigned(reader, 2, 0xFFFFFFFF, r.item));
  // Tag 3 may be missing: a command without fields is valid, while HandleWrite refuses a write
  // without a value through hasArgs.
  CHIP_ERROR err = reader.Next();
  if (err == CHIP_NO_ERROR && reader.GetTag() == TLV::ContextTag(3)) {
    r.hasArgs = true;
    if (invoke) {
      VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
      TLV::TLVType fields;
      ReturnErrorOnFailure(reader.EnterContainer(fields));
      while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const Tag tag = reader.GetTag();
        // Fields with other tags are passed over whatever their type, so a command carrying more
        // than the three kept here still parses.
        if (!TLV::IsContextTag(tag) || TLV::TagNumFromTag(tag) > 2) continue;
        // Tags 0 to 2 must be unsigned integers, as args has no place for other types. If a tag is
        // repeated, the last value stays.
        if (reader.GetType() != TLV::kTLVType_UnsignedInteger) return CHIP_ERROR_WRONG_TLV_TYPE;
        const uint8_t n = TLV::TagNumFromTag(tag);
        ReturnErrorOnFailure(reader.Get(r.args[n]));
        r.argPresent[n] = true;
      }
      VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
      ReturnErrorOnFailure(reader.ExitContainer(fields));
    } else {
      r.valueType = reader.GetType();
      switch (r.valueType) {
        case TLV::kTLVType_UnsignedInteger: ReturnErrorOnFailure(reader.Get(r.value)); break;
        case TLV::kTLVType_Boolean: ReturnErrorOnFailure(reader.Get(r.boolValue)); break;
        case TLV::kTLVType_UTF8String: {
          CharSpan s;
          ReturnErrorOnFailure(reader.Get(s));
          // At most 64 bytes, which leaves the last byte of the zeroed text as terminator.
          VerifyOrReturnError(s.size() < sizeof r.text, CHIP_ERROR_INVALID_STRING_LENGTH);
          memcpy(r.text, s.data(), s.size());
          r.textLength = s.size();
          break;
        }
        // Nothing to read: valueType alone tells HandleWrite to write a null.
        case TLV::kTLVType_Null: break;
        default: return CHIP_ERROR_WRONG_TLV_TYPE;
      }
    }
  } else if (err != CHIP_NO_ERROR && err != CHIP_END_OF_TLV) {
    return err;
  }
  if (err == CHIP_END_OF_TLV) return reader.ExitContainer(outer);
  return Leave(reader, outer);
}

// {0 endpoint, 1 cluster, 2 attribute} or {0 endpoint, 1 cluster, 3 event,
// 4 lowest event number (optional)}; later elements are skipped.
CHIP_ERROR ParseRead(const uint8_t* payload, size_t size, Request& r) {
  TLV::TLVReader reader;
  TLV::TLVType outer;
  ReturnErrorOnFailure(EnterRequest(reader, payload, size, outer, r));
  ReturnErrorOnFailure(reader.Next());
  const Tag tag = reader.GetTag();
  // Tag 2 asks for an attribute and tag 3 for an event; anything else in this place is an error
  // and is not skipped.
  VerifyOrReturnError(tag == TLV::ContextTag(2) || tag == TLV::ContextTag(3), CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
  VerifyOrReturnError(reader.GetType() == TLV::kTLVType_UnsignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
  ReturnErrorOnFailure(reader.Get(r.item));
  VerifyOrReturnError(r.item <= 0xFFFFFFFF, CHIP_ERROR_INVALID_ARGUMENT);
  r.event = tag == TLV::ContextTag(3);
  CHIP_ERROR err = reader.Next();
  // The lowest event number is optional. Without it eventMin stays 0 and no event is left out for
  // its number.
  if (r.event && err == CHIP_NO_ERROR && reader.GetTag() == TLV::ContextTag(4)) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_UnsignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
    ReturnErrorOnFailure(reader.Get(r.eventMin));
    err = reader.Next();
  }
  if (err == CHIP_END_OF_TLV) return reader.ExitContainer(outer);
  ReturnErrorOnFailure(err);
  return Leave(reader, outer);
}

// Writes opcode and session id, then opens the answer's structure.
struct Answer {
  // The buffer must hold more than the three header bytes; ProcessControllerMessage refuses
  // outputs below 64. The answer's session id is left 0.
  Answer(uint8_t opcode, uint8_t* out, size_t size) {
    out[0] = opcode;
    out[1] = 0;
    out[2] = 0;
    writer.Init(out + 3, size - 3);
    ok = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer) == CHIP_NO_ERROR;
  }
  // A single failed step, such as a full buffer, clears ok for good and makes the length 0, so a
  // half-written answer is not sent. Otherwise the header's 3 bytes are added to the TLV length.
  size_t Finish() {
    ok = ok && writer.EndContainer(outer) == CHIP_NO_ERROR;
    return ok ? 3 + writer.GetLengthWritten() : 0;
  }
  // Does nothing once ok is false, which lets callers put several fields in a row and test the
  // outcome in Finish alone.
  void Put(uint8_t tag, uint64_t v) { ok = ok && writer.Put(TLV::ContextTag(tag), v) == CHIP_NO_ERROR; }
  TLV::TLVWriter writer;
  TLV::TLVType outer;
  bool ok = false;
};

size_t StatusAnswer(uint8_t opcode, Status status, uint8_t* out, size_t size) {
  Answer a(opcode, out, size);
  a.Put(0, static_cast<uint8_t>(status));
  return a.Finish();
}

// An invoke's answer with response fields {0 first, 1 second} (second only when `two`).
size_t CommandAnswer(Status status, uint8_t* out, size_t size, bool fields, uint64_t first, bool two = false,
                     uint64_t second = 0) {
  // The status goes in tag 0 and the fields in a structure under tag 1. A successful AddNOC for
  // fabric 2 becomes {0: 0, 1: {0: 0, 1: 2}}.
  Answer a(InvokeResponse, out, size);
  a.Put(0, static_cast<uint8_t>(status));
  if (fields) {
    TLV::TLVType f;
    a.ok = a.ok && a.writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, f) == CHIP_NO_ERROR;
    a.ok = a.ok && a.writer.Put(TLV::ContextTag(0), first) == CHIP_NO_ERROR;
    if (two) a.ok = a.ok && a.writer.Put(TLV::ContextTag(1), second) == CHIP_NO_ERROR;
    a.ok = a.ok && a.writer.EndContainer(f) == CHIP_NO_ERROR;
  }
  return a.Finish();
}

// The result of the post is dropped: the session has been added by then and stays usable without
// the event.
void PostSessionEstablished(uint8_t type, FabricIndex fabricIndex, uint16_t sessionId) {
  DeviceLayer::ChipDeviceEvent event{};
  event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
  event.SecureSessionEstablished.SecureSessionType = type;
  event.SecureSessionEstablished.FabricIndex = fabricIndex;
  event.SecureSessionEstablished.LocalSessionId = sessionId;
  (void)DeviceLayer::PlatformMgr().PostEvent(&event);
}

size_t HandlePase(uint8_t opcode, const uint8_t* payload, size_t size, uint8_t* out, size_t outSize) {
  Server& server = Server::GetInstance();
  CommissioningWindowManager& window = server.GetCommissioningWindowManager();
  PASESession& pase = window.GetPASESession();
  // Goes in as the room in out and comes back as the length of the handshake's own answer.
  size_t length = outSize;
  const PASESession::Outcome outcome = pase.HandleMessage(opcode, ByteSpan(payload, size), out, &length);
  if (outcome == PASESession::Outcome::Established) {
    // One commissioner at a time: a new PASE session replaces the last one.
    server.ExpireSessionsOfType(kSessionPase);
    // Added after the older PASE sessions have expired; the other way round it would be expired
    // with them.
    Server::SecureSession session;
    session.id = pase.LocalSessionId();
    session.type = kSessionPase;
    server.AddSession(session);
    ChipLogProgress(SecureChannel, "PASE session %u established", static_cast<unsigned>(session.id));
    // The StatusReport carries the session's id.
    Answer a(Protocols::SecureChannel::StatusReport, out, outSize);
    // This answer is written over whatever HandleMessage left in out, and its length replaces that
    // one. Field 2 is how the commissioner learns the id to put in its next messages.
    a.Put(0, 0);
    a.Put(1, static_cast<uint16_t>(ProtocolCode::Success));
    a.Put(2, session.id);
    out[1] = out[2] = 0;
    length = a.Finish();
    PostSessionEstablished(kSessionPase, kUndefinedFabricIndex, session.id);
  } else if (outcome == PASESession::Outcome::Failed && opcode != Protocols::SecureChannel::PBKDFParamRequest) {
    // Tells the window of a failed Pake1 or Pake3 step. A failed parameter request, which comes
    // before these steps, is answered without being reported.
    window.OnSessionEstablishmentError();
  }
  return length;
}

// Reads the fabric id from tag 0, skips the rest of the structure, and opens a session for the
// fabric in the table that has this id. Pending fabrics are not found, so a fabric must be
// committed before it can use this.
size_t HandleOperationalSession(const uint8_t* payload, size_t size, uint8_t* out, size_t outSize) {
  TLV::TLVReader reader;
  reader.Init(payload, size);
  TLV::TLVType outer;
  uint64_t fabricId = 0;
  if (reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()) != CHIP_NO_ERROR ||
      reader.EnterContainer(outer) != CHIP_NO_ERROR || ReadUnsigned(reader, 0, UINT64_MAX, fabricId) != CHIP_NO_ERROR ||
      Leave(reader, outer) != CHIP_NO_ERROR) {
    return EncodeStatusReport(1, static_cast<uint16_t>(ProtocolCode::InvalidParam), out, outSize);
  }
  Server& server = Server::GetInstance();
  FabricIndex index = kUndefinedFabricIndex;
  // Stops at the first match. AddNewPendingFabric refuses a fabric id that is already in the
  // table, so no second match is expected.
  for (FabricIndex i = 1; i <= kMaxValidFabricIndex && index == kUndefinedFabricIndex; ++i) {
    const FabricInfo* f = server.GetFabricTable().FindFabricWithIndex(i);
    if (f != nullptr && f->fabricId == fabricId) index = i;
  }
  if (index == kUndefinedFabricIndex) {
    return EncodeStatusReport(1, static_cast<uint16_t>(ProtocolCode::NoSharedTrustRoots), out, outSize);
  }
  Server::SecureSession session;
  session.id = server.AllocateSessionId();
  session.type = kSessionCase;
  // HandleInvoke compares this index with the fail-safe's owner, so the session acts for its
  // fabric from the first command on.
  session.fabricIndex = index;
  server.AddSession(session);
  PostSessionEstablished(kSessionCase, index, session.id);
  Answer a(Protocols::SecureChannel::StatusReport, out, outSize);
  a.Put(0, 0);
  a.Put(1, static_cast<uint16_t>(ProtocolCode::Success));
  a.Put(2, session.id);
  return a.Finish();
}

size_t HandleInvoke(const Server::SecureSession& session, const Request& r, uint8_t* out, size_t size) {
  Server& server = Server::GetInstance();
  const EndpointId endpoint = static_cast<EndpointId>(r.endpoint);
  const ClusterId cluster = static_cast<ClusterId>(r.cluster);
  const CommandId command = static_cast<CommandId>(r.item);
  // Checked from the outside in, endpoint, cluster, then command, so that the status names the
  // first part of the path that is wrong.
  if (FindEndpoint(endpoint) == nullptr) return CommandAnswer(Status::UnsupportedEndpoint, out, size, false, 0);
  if (FindCluster(endpoint, cluster) == nullptr) return CommandAnswer(Status::UnsupportedCluster, out, size, false, 0);
  if (FindAcceptedCommand(endpoint, cluster, command) == nullptr) {
    return CommandAnswer(Status::UnsupportedCommand, out, size, false, 0);
  }
  FailSafeContext& failSafe = server.GetFailSafeContext();
  switch (cluster) {
    case Clusters::OnOff::Id:
      return CommandAnswer(OnOffServer::Instance().HandleCommand(endpoint, command, 0), out, size, false, 0);
    case Clusters::Identify::Id:
      if (command == Clusters::Identify::Commands::Identify::Id) {
        // The time must be present and fit 16 bits; without the test the cast would turn 65537
        // into 1.
        if (!r.argPresent[0] || r.args[0] > 0xFFFF) return CommandAnswer(Status::InvalidCommand, out, size, false, 0);
        return CommandAnswer(IdentifyHandleCommand(endpoint, static_cast<uint16_t>(r.args[0])), out, size, false, 0);
      }
      // Other accepted commands of this cluster succeed without doing anything.
      return CommandAnswer(Status::Success, out, size, false, 0);
    case kGeneralCommissioning:
      if (command == 0) {  // ArmFailSafe {0 expiry s, 1 breadcrumb}
        if (!r.argPresent[0] || r.args[0] > 0xFFFF) return CommandAnswer(Status::InvalidCommand, out, size, false, 0);
        // Armed, but not for this session's fabric: if fabric 1 holds the fail-safe, a session of
        // fabric 2 is told that another administrator is busy.
        if (failSafe.IsFailSafeArmed() && !failSafe.IsFailSafeArmed(session.fabricIndex)) {
          return CommandAnswer(Status::Success, out, size, true, kBusyWithOtherAdmin);
        }
        // A commissioning window is for the commissioner that opened PASE.
        if (!failSafe.IsFailSafeArmed() && session.type == kSessionCase &&
            server.GetCommissioningWindowManager().IsCommissioningWindowOpen()) {
          return CommandAnswer(Status::Success, out, size, true, kBusyWithOtherAdmin);
        }
        // Also reached when this fabric holds the fail-safe already, so a commissioner can arm it
        // again with a new time.
        if (failSafe.ArmFailSafe(session.fabricIndex, System::Clock::Seconds16(static_cast<uint16_t>(r.args[0]))) !=
            CHIP_NO_ERROR) {
          return CommandAnswer(Status::Failure, out, size, false, 0);
        }
        return CommandAnswer(Status::Success, out, size, true, kCommissioningOk);
      }
      if (command == 4) {  // CommissioningComplete
        // Needs both the fail-safe armed for this session's fabric and a fabric waiting from
        // AddNOC. A commissioner that skipped AddNOC gets the same answer as one without a
        // fail-safe.
        if (!failSafe.IsFailSafeArmed(session.fabricIndex) || !server.GetFabricTable().HasPendingFabric()) {
          return CommandAnswer(Status::Success, out, size, true, kNoFailSafe);
        }
        // Done before anything is closed: on failure the fail-safe, the window and the sessions
        // are left as they are.
        if (server.GetFabricTable().CommitPendingFabricData() != CHIP_NO_ERROR) {
          return CommandAnswer(Status::Failure, out, size, false, 0);
        }
        // On a PASE session this is the index that AddNOC gave to the stored session, which this
        // message's copy then picked up.
        const FabricIndex committed = session.fabricIndex;
        failSafe.DisarmFailSafe();
        server.GetCommissioningWindowManager().CloseCommissioningWindow();
        // The commissioner must go on over an operational session. This command may come over the
        // very session that ends here; its answer is still returned, as it needs no session.
        server.ExpireSessionsOfType(kSessionPase);
        DeviceLayer::ChipDeviceEvent event{};
        event.Type = DeviceLayer::DeviceEventType::kCommissioningComplete;
        event.CommissioningComplete.fabricIndex = committed;
        (void)DeviceLayer::PlatformMgr().PostEvent(&event);
        ChipLogProgress(AppServer, "Commissioning completed: fabric %u", static_cast<unsigned>(committed));
        return CommandAnswer(Status::Success, out, size, true, kCommissioningOk);
      }
      return CommandAnswer(Status::Success, out, size, true, kCommissioningOk);  // SetRegulatoryConfig
    case kOperationalCredentials:
      if (command == 6) {  // AddNOC {0 fabric id, 1 node id, 2 admin vendor}
        // Accepted just over PASE and with the fail-safe armed for this session, so that a new
        // fabric always has a time limit until it is committed.
        if (!failSafe.IsFailSafeArmed(session.fabricIndex) || session.type != kSessionPase) {
          return CommandAnswer(Status::FailsafeRequired, out, size, false, 0);
        }
        if (!r.argPresent[0] || !r.argPresent[1] || !r.argPresent[2] || r.args[2] > 0xFFFF) {
          return CommandAnswer(Status::InvalidCommand, out, size, false, 0);
        }
        FabricIndex index = kUndefinedFabricIndex;
        const CHIP_ERROR err =
            server.GetFabricTable().AddNewPendingFabric(r.args[0], r.args[1], static_cast<VendorId>(r.args[2]), &index);
        if (err == CHIP_ERROR_DUPLICATE_KEY_ID) return CommandAnswer(Status::Success, out, size, true, kFabricConflict);
        // Errors other than the duplicate share this code, including the one for a fabric that is
        // already pending.
        if (err != CHIP_NO_ERROR) return CommandAnswer(Status::Success, out, size, true, kTableFull);
        // The fail-safe and the session now belong to the new fabric.
        failSafe.SetAddNocCommandInvoked(index);
        // Changes the server's stored session, not the copy held here, so the new index takes
        // effect from the next message on. CommissioningComplete relies on it to match the
        // fail-safe's new owner.
        server.SetSessionFabric(session.id, index);
        return CommandAnswer(Status::Success, out, size, true, kOk, true, index);
      }
      if (command == 0x0A) {  // RemoveFabric {0 fabric index}
        // The range is tested on the full 64-bit number before the cast to one byte, where 257
        // would become fabric 1.
        if (!r.argPresent[0] || r.args[0] == 0 || r.args[0] > kMaxValidFabricIndex ||
            server.GetFabricTable().FindFabricWithIndex(static_cast<FabricIndex>(r.args[0])) == nullptr) {
          return CommandAnswer(Status::Success, out, size, true, kInvalidFabricIndex);
        }
        const FabricIndex index = static_cast<FabricIndex>(r.args[0]);
        (void)server.GetFabricTable().Delete(index);
        // May end the session that sent the command, when a fabric removes itself; the answer
        // below still goes out.
        server.ExpireSessionsOfFabric(index);
        return CommandAnswer(Status::Success, out, size, true, kOk, true, index);
      }
      return CommandAnswer(Status::Failure, out, size, false, 0);
    case kAdministratorCommissioning:
      if (command == 2) {  // RevokeCommissioning
        // Ends a commissioning under way first, then closes the window so that no new one starts
        // through it.
        failSafe.ForceFailSafeTimerExpiry();
        server.GetCommissioningWindowManager().CloseCommissioningWindow();
        return CommandAnswer(Status::Success, out, size, false, 0);
      }
      return CommandAnswer(Status::Failure, out, size, false, 0);
    default:
      // Accepted, but the simulation has nothing behind it.
      return CommandAnswer(Status::Failure, out, size, false, 0);
  }
}

// Encodes a held attribute's stored bytes as a TLV value with tag 2.
CHIP_ERROR PutHeldValue(TLV::TLVWriter& w, const AttributeMetadata& m, const ConcreteAttributePath& path) {
  uint8_t raw[260];
  uint16_t length = 0;
  VerifyOrReturnError(AttributeStore::Instance().Read(path, raw, sizeof raw, &length) == Status::Success,
                      CHIP_ERROR_INTERNAL);
  // Asked before the bytes are decoded, because a null is stored in the value's own bytes and
  // would otherwise be sent as an ordinary number.
  if (AttributeStore::Instance().IsNull(path)) return w.PutNull(TLV::ContextTag(2));
  switch (m.type) {
    case ZCL_BOOLEAN_ATTRIBUTE_TYPE: return w.PutBoolean(TLV::ContextTag(2), raw[0] != 0);
    case ZCL_CHAR_STRING_ATTRIBUTE_TYPE:
      // The first byte is the length: 3, 'a', 'b', 'c' becomes "abc".
      return w.PutString(TLV::ContextTag(2), CharSpan(reinterpret_cast<const char*>(raw + 1), raw[0]));
    case ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE:
      // Two length bytes, low one first: 0 and 1 stand for 256 characters, which begin at the
      // third byte.
      return w.PutString(TLV::ContextTag(2), CharSpan(reinterpret_cast<const char*>(raw + 2), raw[0] | raw[1] << 8));
    default: {
      uint64_t v = 0;
      // Joins the bytes low one first: 0x34, 0x12 gives 0x1234. At most 8 bytes fit the result.
      for (uint16_t i = 0; i < length && i < 8; ++i) v |= static_cast<uint64_t>(raw[i]) << (8 * i);
      return w.Put(TLV::ContextTag(2), v);
    }
  }
}

// The stack-served attributes the simulation computes; false for the rest.
bool PutStackValue(TLV::TLVWriter& w, const Server::SecureSession& session, const ConcreteAttributePath& p,
                   CHIP_ERROR* err) {
  Server& server = Server::GetInstance();
  DeviceLayer::DeviceInstanceInfoProvider* info = DeviceLayer::GetDeviceInstanceInfoProvider();
  const Tag tag = TLV::ContextTag(2);
  TLV::TLVType array;
  // Answered here for any stack-served cluster, including those without a case below: no optional
  // features.
  if (p.mAttributeId == kFeatureMapAttributeId) {
    *err = w.Put(tag, static_cast<uint64_t>(0));
    return true;
  }
  switch (p.mClusterId) {
    case kDescriptor:
      if (p.mAttributeId == kClusterRevisionAttributeId) {
        *err = w.Put(tag, static_cast<uint64_t>(2));
        return true;
      }
      if (p.mAttributeId > 3) return false;
      *err = w.StartContainer(tag, TLV::kTLVType_Array, array);
      if (*err != CHIP_NO_ERROR) return true;
      // The array is already open, so an unknown endpoint, attribute 2, and attribute 3 on an
      // endpoint other than 0 come out as an empty list rather than as an error.
      if (const EndpointMetadata* ep = FindEndpoint(p.mEndpointId)) {
        if (p.mAttributeId == 0) {
          TLV::TLVType s;
          *err = w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, s);
          if (*err == CHIP_NO_ERROR) *err = w.Put(TLV::ContextTag(0), static_cast<uint64_t>(ep->deviceType.deviceType));
          if (*err == CHIP_NO_ERROR) *err = w.Put(TLV::ContextTag(1), static_cast<uint64_t>(ep->deviceType.revision));
          if (*err == CHIP_NO_ERROR) *err = w.EndContainer(s);
        } else if (p.mAttributeId == 1) {
          for (uint16_t i = 0; i < ep->clusterCount && *err == CHIP_NO_ERROR; ++i) {
            *err = w.Put(TLV::AnonymousTag(), static_cast<uint64_t>(ep->clusters[i].clusterId));
          }
        } else if (p.mAttributeId == 3 && p.mEndpointId == 0) {
          // Endpoint 0 lists the other endpoints but not itself.
          for (uint16_t i = 0; i < gEndpointCount && *err == CHIP_NO_ERROR; ++i) {
            if (gEndpointConfig[i].endpoint != 0) {
              *err = w.Put(TLV::AnonymousTag(), static_cast<uint64_t>(gEndpointConfig[i].endpoint));
            }
          }
        }
      }
      if (*err == CHIP_NO_ERROR) *err = w.EndContainer(array);
      return true;
    case kOperationalCredentials:
      // Attributes 2 and 3 give the room in the fabric table and the fabrics committed in it.
      // Attribute 5 depends on who asks: it is the fabric of the reading session, undefined for
      // PASE before AddNOC.
      if (p.mAttributeId == 2)
        *err = w.Put(tag, static_cast<uint64_t>(FabricTable::kMaxFabrics));
      else if (p.mAttributeId == 3)
        *err = w.Put(tag, static_cast<uint64_t>(server.GetFabricTable().FabricCount()));
      else if (p.mAttributeId == 5)
        *err = w.Put(tag, static_cast<uint64_t>(session.fabricIndex));
      else
        return false;
      return true;
    case kAdministratorCommissioning:
      if (p.mAttributeId != 0) return false;
      *err = w.Put(tag, static_cast<uint64_t>(server.GetCommissioningWindowManager().CommissioningWindowStatus()));
      return true;
    case kBasicInformation: {
      uint16_t v16 = 0;
      uint32_t v32 = 0;
      // Zeroed, and some calls below are told of one byte less, so the last byte stays 0 for
      // PutString.
      char text[65] = {};
      if (p.mAttributeId == 0) {
        *err = w.Put(tag, static_cast<uint64_t>(18));
      } else if (p.mAttributeId == 2) {
        *err = info->GetVendorId(v16);
        if (*err == CHIP_NO_ERROR) *err = w.Put(tag, static_cast<uint64_t>(v16));
      } else if (p.mAttributeId == 4) {
        *err = info->GetProductId(v16);
        if (*err == CHIP_NO_ERROR) *err = w.Put(tag, static_cast<uint64_t>(v16));
      } else if (p.mAttributeId == 7) {
        *err = info->GetHardwareVersion(v16);
        if (*err == CHIP_NO_ERROR) *err = w.Put(tag, static_cast<uint64_t>(v16));
      } else if (p.mAttributeId == 8) {
        *err = info->GetHardwareVersionString(text, sizeof text);
        if (*err == CHIP_NO_ERROR) *err = w.PutString(tag, text);
      } else if (p.mAttributeId == 9) {
        *err = DeviceLayer::ConfigurationMgr().GetSoftwareVersion(v32);
        if (*err == CHIP_NO_ERROR) *err = w.Put(tag, static_cast<uint64_t>(v32));
      } else if (p.mAttributeId == 0x0A) {
        *err = DeviceLayer::ConfigurationMgr().GetSoftwareVersionString(text, sizeof text);
        if (*err == CHIP_NO_ERROR) *err = w.PutString(tag, text);
      } else if (p.mAttributeId == 1 || p.mAttributeId == 3 || p.mAttributeId == 0x0F) {
        *err = p.mAttributeId == 1   ? info->GetVendorName(text, sizeof text - 1)
               : p.mAttributeId == 3 ? info->GetProductName(text, sizeof text - 1)
                                     : info->GetSerialNumber(text, sizeof text - 1);
        if (*err == CHIP_NO_ERROR) *err = w.PutString(tag, text);
      } else if (p.mAttributeId == 0x12) {
        *err = DeviceLayer::ConfigurationMgr().GetUniqueId(text, sizeof text);
        if (*err == CHIP_NO_ERROR) *err = w.PutString(tag, text);
      } else {
        // Nothing has been written to w at this point, and HandleRead turns the false into a
        // Failure status.
        return false;
      }
      return true;
    }
    default: return false;
  }
}

// The global lists the stack makes from the cluster's tables, with tag 2.
CHIP_ERROR PutGlobalList(TLV::TLVWriter& w, const ClusterMetadata& c, AttributeId id) {
  TLV::TLVType array;
  ReturnErrorOnFailure(w.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, array));
  const auto put = [&w](uint64_t v) { return w.Put(TLV::AnonymousTag(), v); };
  if (id == kGeneratedCommandListAttributeId) {
    for (uint16_t i = 0; i < c.generatedCommandCount; ++i) ReturnErrorOnFailure(put(c.generatedCommands[i]));
  } else if (id == kAcceptedCommandListAttributeId) {
    for (uint16_t i = 0; i < c.acceptedCommandCount; ++i) ReturnErrorOnFailure(put(c.acceptedCommands[i].commandId));
  } else if (id == kEventListAttributeId) {
    for (uint16_t i = 0; i < c.eventCount; ++i) ReturnErrorOnFailure(put(c.events[i].eventId));
  } else {
    for (uint16_t i = 0; i < c.attributeCount; ++i) ReturnErrorOnFailure(put(c.attributes[i].attributeId));
    // The attribute list also names the global lists, which are not in the cluster's table. The
    // loop counts from the first to the last id and so relies on their being consecutive.
    for (AttributeId global = kGeneratedCommandListAttributeId; global <= kAttributeListAttributeId; ++global) {
      ReturnErrorOnFailure(put(global));
    }
  }
  return w.EndContainer(array);
}

// A range test, valid as long as these ids stay next to each other.
bool IsGlobalList(AttributeId id) { return id >= kGeneratedCommandListAttributeId && id <= kAttributeListAttributeId; }

// The recorded events of one path, from the request's lowest number on.
size_t HandleEventRead(const Request& r, uint8_t* out, size_t size) {
  const EndpointId endpoint = static_cast<EndpointId>(r.endpoint);
  const ClusterId cluster = static_cast<ClusterId>(r.cluster);
  const EventId event = static_cast<EventId>(r.item);
  if (FindEndpoint(endpoint) == nullptr) return StatusAnswer(ReportData, Status::UnsupportedEndpoint, out, size);
  if (FindCluster(endpoint, cluster) == nullptr) return StatusAnswer(ReportData, Status::UnsupportedCluster, out, size);
  if (FindEvent(endpoint, cluster, event) == nullptr)
    return StatusAnswer(ReportData, Status::UnsupportedEvent, out, size);
  Answer a(ReportData, out, size);
  a.Put(0, static_cast<uint8_t>(Status::Success));
  TLV::TLVWriter& w = a.writer;
  TLV::TLVType array, record, fields;
  a.ok = a.ok && w.StartContainer(TLV::ContextTag(3), TLV::kTLVType_Array, array) == CHIP_NO_ERROR;
  const EventManagement& log = EventManagement::Instance();
  // Runs through the whole log and picks the matching records. It stops at the first encoding
  // failure, after which Finish returns 0 instead of a shortened list.
  for (size_t i = 0; i < log.Count() && a.ok; ++i) {
    const EventRecord& e = log.At(i);
    // The lowest number itself is included: eventMin 5 passes events 5 and 6 but not 4. A reader
    // can go on from its last number plus one.
    if (e.endpoint != endpoint || e.cluster != cluster || e.event != event || e.number < r.eventMin) continue;
    // The && chain ends at the first write that fails. The two containers opened here, the record
    // and its fields, are closed after the field loop, inner one first.
    a.ok = w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, record) == CHIP_NO_ERROR &&
           w.Put(TLV::ContextTag(0), e.number) == CHIP_NO_ERROR &&
           w.Put(TLV::ContextTag(1), static_cast<uint64_t>(e.priority)) == CHIP_NO_ERROR &&
           w.Put(TLV::ContextTag(2), e.systemTimeMs) == CHIP_NO_ERROR &&
           w.Put(TLV::ContextTag(3), static_cast<uint64_t>(e.endpoint)) == CHIP_NO_ERROR &&
           w.Put(TLV::ContextTag(4), static_cast<uint64_t>(e.cluster)) == CHIP_NO_ERROR &&
           w.Put(TLV::ContextTag(5), static_cast<uint64_t>(e.event)) == CHIP_NO_ERROR &&
           w.StartContainer(TLV::ContextTag(6), TLV::kTLVType_Structure, fields) == CHIP_NO_ERROR;
    // Tags follow the position of the value, so the order given to LogEvent decides the field
    // numbers a reader sees.
    for (uint8_t f = 0; f < e.fieldCount && a.ok; ++f) a.ok = w.Put(TLV::ContextTag(f), e.fields[f]) == CHIP_NO_ERROR;
    a.ok = a.ok && w.EndContainer(fields) == CHIP_NO_ERROR && w.EndContainer(record) == CHIP_NO_ERROR;
  }
  a.ok = a.ok && w.EndContainer(array) == CHIP_NO_ERROR;
  return a.Finish();
}

size_t HandleRead(const Server::SecureSession& session, const Request& r, uint8_t* out, size_t size) {
  if (r.event) return HandleEventRead(r, out, size);
  const ConcreteAttributePath path(static_cast<EndpointId>(r.endpoint), static_cast<ClusterId>(r.cluster),
                                   static_cast<AttributeId>(r.item));
  if (FindEndpoint(path.mEndpointId) == nullptr)
    return StatusAnswer(ReportData, Status::UnsupportedEndpoint, out, size);
  const ClusterMetadata* cluster = FindCluster(path.mEndpointId, path.mClusterId);
  if (cluster == nullptr) return StatusAnswer(ReportData, Status::UnsupportedCluster, out, size);
  const AttributeMetadata* m = FindAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId);
  // Global lists have no metadata entry; for them a null m is expected and leads to PutGlobalList
  // below.
  if (m == nullptr && !IsGlobalList(path.mAttributeId)) {
    return StatusAnswer(ReportData, Status::UnsupportedAttribute, out, size);
  }
  Answer a(ReportData, out, size);
  a.Put(0, static_cast<uint8_t>(Status::Success));
  // Put before the value, since TLV elements are written in sequence and cannot be added in front
  // later.
  a.Put(1, AttributeStore::Instance().GetDataVersion(path.mEndpointId, path.mClusterId));
  CHIP_ERROR err = CHIP_NO_ERROR;
  if (m == nullptr) {
    err = PutGlobalList(a.writer, *cluster, path.mAttributeId);
  } else if (m->storage != AttributeStorage::Stack) {
    // Attributes kept outside the stack come from the attribute store as raw bytes; the metadata's
    // type decides how they are encoded.
    err = PutHeldValue(a.writer, *m, path);
  } else if (!PutStackValue(a.writer, session, path, &err)) {
    return StatusAnswer(ReportData, Status::Failure, out, size);  // served by code the simulation does not have
  }
  // Starts again at the beginning of out, so the partly written report is replaced by a plain
  // status.
  if (err != CHIP_NO_ERROR) return StatusAnswer(ReportData, Status::Failure, out, size);
  return a.Finish();
}

size_t HandleWrite(const Request& r, uint8_t* out, size_t size) {
  const ConcreteAttributePath path(static_cast<EndpointId>(r.endpoint), static_cast<ClusterId>(r.cluster),
                                   static_cast<AttributeId>(r.item));
  const AttributeMetadata* m = FindAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId);
  // Tested before m, so a wrong endpoint is named as such and not as an unknown attribute. A wrong
  // cluster has no status of its own here.
  if (FindEndpoint(path.mEndpointId) == nullptr)
    return StatusAnswer(WriteResponse, Status::UnsupportedEndpoint, out, size);
  if (m == nullptr) return StatusAnswer(WriteResponse, Status::UnsupportedAttribute, out, size);
  if ((m->mask & ATTRIBUTE_MASK_WRITABLE) == 0) return StatusAnswer(WriteResponse, Status::UnsupportedWrite, out, size);
  if (m->storage == AttributeStorage::Stack) return StatusAnswer(WriteResponse, Status::Failure, out, size);
  if (!r.hasArgs) return StatusAnswer(WriteResponse, Status::InvalidAction, out, size);
  // Stays in place when no branch below takes the value, so a type that does not suit the
  // attribute is refused without touching the store.
  Status status = Status::InvalidAction;
  // Holds the longest text a Request can carry, 64 bytes, plus its length byte.
  uint8_t raw[80] = {};
  if (r.valueType == TLV::kTLVType_Null) {
    // Handled before the type branches, as null may be sent for an attribute of any type; the
    // store's answer decides.
    status = AttributeStore::Instance().WriteNull(path);
  } else if (m->type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE) {
    if (r.valueType == TLV::kTLVType_UTF8String) {
      // Builds the stored form with the length byte in front: "abc" becomes 3, 'a', 'b', 'c', four
      // bytes in all.
      raw[0] = static_cast<uint8_t>(r.textLength);
      memcpy(raw + 1, r.text, r.textLength);
      status = AttributeStore::Instance().Write(path, raw, static_cast<uint16_t>(1 + r.textLength));
    }
  } else if (m->type == ZCL_BOOLEAN_ATTRIBUTE_TYPE) {
    if (r.valueType == TLV::kTLVType_Boolean) {
      raw[0] = r.boolValue ? 1 : 0;
      status = AttributeStore::Instance().Write(path, raw, 1);
    }
  } else if (r.valueType == TLV::kTLVType_UnsignedInteger && m->size <= 8) {
    // Refuses a number too large for the attribute: 300 for a one-byte one leaves 300 >> 8 = 1.
    // Eight-byte attributes skip the test, since shifting a 64-bit value by 64 is undefined in
    // C++.
    if (m->size < 8 && r.value >> (8 * m->size) != 0) {
      status = Status::ConstraintError;
    } else {
      for (uint16_t i = 0; i < m->size; ++i) raw[i] = static_cast<uint8_t>(r.value >> (8 * i));
      // The all-ones value of a nullable attribute is its null, never a number.
      bool ones = true;
      // For a two-byte attribute 0xFFFF sets this. If the attribute is not nullable, 0xFFFF is an
      // ordinary number and is written.
      for (uint16_t i = 0; i < m->size; ++i) ones = ones && raw[i] == 0xFF;
      status = ones && (m->mask & ATTRIBUTE_MASK_NULLABLE) != 0 ? Status::ConstraintError
                                                                : AttributeStore::Instance().Write(path, raw, m->size);
    }
  }
  return StatusAnswer(WriteResponse, status, out, size);
}

}  // namespace

size_t ProcessControllerMessage(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
  // Too little room for the fixed header and a status; nothing is written to out.
  if (outSize < 64) return 0;
  // The shortest message is the opcode and the session id, so the reads of data[0] to data[2]
  // below stay in range.
  if (data == nullptr || size < 3 || size > sim::matter_net::kMaxMessage) {
    return EncodeStatusReport(1, static_cast<uint16_t>(ProtocolCode::InvalidParam), out, outSize);
  }
  const uint8_t opcode = data[0];
  // Low byte first: 0x34, 0x12 is session 0x1234.
  const uint16_t sessionId = static_cast<uint16_t>(data[1] | data[2] << 8);
  const uint8_t* payload = data + 3;
  const size_t payloadSize = size - 3;
  switch (opcode) {
    case Protocols::SecureChannel::PBKDFParamRequest:
    case Protocols::SecureChannel::PASE_Pake1:
    // Handshake messages go straight to their handlers, and the session id in their header is not
    // used.
    case Protocols::SecureChannel::PASE_Pake3: return HandlePase(opcode, payload, payloadSize, out, outSize);
    case OperationalSessionRequest: return HandleOperationalSession(payload, payloadSize, out, outSize);
    case InvokeRequest:
    case ReadRequest:
    // These need a session and leave the switch for the common part below; unknown opcodes do not
    // get that far.
    case WriteRequest: break;
    default: return EncodeStatusReport(1, static_cast<uint16_t>(ProtocolCode::InvalidParam), out, outSize);
  }
  const uint8_t answerType = opcode == InvokeRequest ? InvokeResponse
                             : opcode == ReadRequest ? ReportData
                                                     : WriteResponse;
  const Server::SecureSession* found = Server::GetInstance().FindSession(sessionId);
  // Answered before the payload is parsed, in the reply type that belongs to the request.
  if (found == nullptr) return StatusAnswer(answerType, Status::UnsupportedAccess, out, outSize);
  // A copy, because commands can expire or change the stored session while the handler still reads
  // from this one.
  const Server::SecureSession session = *found;
  Request request;
  const CHIP_ERROR parsed = payloadSize > kMaxRequest ? CHIP_ERROR_INVALID_ARGUMENT
                            : opcode == ReadRequest
                                ? ParseRead(payload, payloadSize, request)
                                : ParseRequest(payload, payloadSize, opcode == InvokeRequest, request);
  // Parse errors share one status, so the sender cannot tell an oversized payload from a malformed
  // one.
  if (parsed != CHIP_NO_ERROR) return StatusAnswer(answerType, Status::InvalidAction, out, outSize);
  if (opcode == InvokeRequest) return HandleInvoke(session, request, out, outSize);
  if (opcode == ReadRequest) return HandleRead(session, request, out, outSize);
  // Writes take no session: what they may change depends on the attribute's metadata and not on
  // who asks.
  return HandleWrite(request, out, outSize);
}

void HandleControllerMessage(const uint8_t* data, size_t size) {
  // Bounds the size of a reply: an answer that needs more fails to encode and comes back with
  // length 0.
  uint8_t out[600];
  const size_t length = ProcessControllerMessage(data, size, out, sizeof out);
  sim::matter_net::answer(out, length);
}

}  // namespace app
}  // namespace chip
