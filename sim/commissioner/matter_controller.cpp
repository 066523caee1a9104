// The simulated Matter commissioner's messaging: one exchange at a time over
// the controller seam, the commissioning steps and the board word `matter`.
#include "matter_controller.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "board_words.h"
#include "matter_controller_spake2p.h"
#include "matter_controller_tlv.h"
#include "matter_setup_code.h"
#include "sim/core.h"
#include "sim/matter_net.h"

namespace matter_controller {
namespace {

using Bytes = std::vector<uint8_t>;

// The opcode is the first byte of a message in both directions. A status report ends the PASE
// steps and also answers the request for an operational session.
constexpr uint8_t kPBKDFParamRequest = 0x20, kPBKDFParamResponse = 0x21, kPake1 = 0x22, kPake2 = 0x23, kPake3 = 0x24,
                  kStatusReport = 0x40;
constexpr uint8_t kReadRequest = 0x02, kReportData = 0x05, kWriteRequest = 0x06, kWriteResponse = 0x07,
                  kInvokeRequest = 0x08, kInvokeResponse = 0x09, kOperationalSession = 0x30;
// The limit is for each exchange, and run_word holds g_mutex throughout. PASE makes three
// exchanges, so a slow device can keep other callers waiting for close to a minute.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(20000);

// What the commissioner remembers between words. A session number of 0 means there is none. Both
// sessions may be set at once, and then the operational one is used.
struct State {
  uint16_t pase_session = 0;
  uint16_t operational_session = 0;
  uint64_t operational_fabric = 0;
  uint64_t next_fabric_id = 0x1001;
  // The device's count of ended sessions when the present session began.
  uint64_t sessions_ended = 0;
};
// Guards g_state and, being held for a whole word, also keeps the exchanges of two callers from
// mixing.
std::mutex g_mutex;
State g_state;

struct Answer {
  uint8_t opcode = 0;
  // PASE binds its keys to the exact bytes of the parameter response, which encoding the parsed
  // body again might not give back.
  Bytes tlv;  // as it came
  Value body;
};

// One exchange; false (and *error) when nothing or nonsense came back.
bool exchange(uint8_t opcode, uint16_t session, const Bytes& tlv, Answer* answer, std::string* error) {
  // Three bytes of header go before the TLV: the opcode, then the session with its low byte first,
  // so session 0x1234 goes out as 0x34 0x12.
  Bytes message = {opcode, static_cast<uint8_t>(session), static_cast<uint8_t>(session >> 8)};
  message.insert(message.end(), tlv.begin(), tlv.end());
  auto reply = sim::matter_net::exchange(message, kAnswerTimeout);
  if (!reply) {
    *error = "no answer from the device";
    return false;
  }
  // The TLV starts after the three header bytes, so a reply of three bytes or fewer has no body
  // and counts as malformed. On failure *answer keeps what it held.
  auto body = reply->size() > 3 ? parse_tlv(*reply, 3) : std::nullopt;
  if (!body || body->kind != Value::Kind::Structure) {
    *error = "the device's answer is malformed";
    return false;
  }
  answer->opcode = (*reply)[0];
  answer->tlv.assign(reply->begin() + 3, reply->end());
  answer->body = std::move(*body);
  return true;
}

// A status as the protocol numbers it ("0x87").
std::string status_hex(uint64_t status) {
  // Room for "0x", the 16 digits of a full 64-bit value and the terminator.
  char hex[24];
  snprintf(hex, sizeof hex, "0x%02llx", static_cast<unsigned long long>(status));
  return hex;
}

// For messages only: an answer without a status shows 0xff, and one without a code shows 0x00.
std::string status_text(const Answer& a) {
  const Value* status = a.body.member(0);
  const Value* code = a.body.member(1);
  return "status " + status_hex(status ? status->u : 255) + " code " + status_hex(code ? code->u : 0);
}

// A member that is missing or of another kind gives the fallback. The default is UINT64_MAX so
// that a test for status 0 fails on an incomplete answer instead of taking it for success.
uint64_t field(const Value& v, uint8_t tag, uint64_t otherwise = UINT64_MAX) {
  const Value* m = v.member(tag);
  return m != nullptr && m->kind == Value::Kind::Unsigned ? m->u : otherwise;
}

uint16_t current_session() {
  return g_state.operational_session != 0 ? g_state.operational_session : g_state.pase_session;
}

// The sessions end where the device ended them all (a factory reset).
void follow_device() {
  // The stored count is left alone, so the sessions are cleared again on each word until pase or
  // connect records a newer one. A session begun at count 2 is dropped once the device reports 3.
  if (sim::matter_net::sessions_ended() == g_state.sessions_ended) return;
  g_state.pase_session = 0;
  g_state.operational_session = 0;
  g_state.operational_fabric = 0;
}

// Proves knowledge of the passcode in three exchanges, all on session 0: parameters, Pake1 for
// Pake2, and Pake3 for a status report. g_state changes only after the last one succeeds, so a
// failed attempt leaves an earlier session as it was.
std::string pase(uint32_t passcode) {
  // Read before the exchanges: an end of every session after it ends this one too.
  const uint64_t sessions_ended = sim::matter_net::sessions_ended();
  std::string error;
  const Bytes random = random_bytes(32);
  TlvWriter request;
  request.start().put_bytes(1, random).put(2, 0x4242).put(3, 0).put_bool(4, false).end();
  Answer a;
  if (!exchange(kPBKDFParamRequest, 0, request.bytes(), &a, &error)) return "error pase: " + error;
  if (a.opcode != kPBKDFParamResponse) return "error pase: the device refused the request (" + status_text(a) + ")";
  const Value* params = a.body.member(4);
  const Value* salt = params ? params->member(2) : nullptr;
  const Value* echoed = a.body.member(1);
  const uint64_t iterations = params ? field(*params, 1) : UINT64_MAX;
  // The limit on iterations also catches a missing count, which field gives as UINT64_MAX, and
  // keeps the later cast to 32 bits exact. The echoed random must match, which ties the response
  // to this request.
  if (iterations > 100000 || !salt || salt->kind != Value::Kind::Bytes || !echoed || echoed->bytes != random) {
    return "error pase: the parameter response is incomplete";
  }
  static const char kPrefix[] = "CHIP PAKE V1 Commissioning";
  // The context is the prefix without its terminating zero, then the request and the response as
  // sent. Both sides must use the same bytes in the same order, or their confirmations will not
  // match.
  Bytes context(kPrefix, kPrefix + sizeof kPrefix - 1);
  context.insert(context.end(), request.bytes().begin(), request.bytes().end());
  context.insert(context.end(), a.tlv.begin(), a.tlv.end());
  auto secrets = derive_prover_secrets(passcode, salt->bytes, static_cast<uint32_t>(iterations));
  if (!secrets) return "error pase: the passcode's secrets cannot be derived";
  Prover prover;
  Bytes pA;
  if (!prover.begin(*secrets, context, &pA)) return "error pase: the prover cannot start";
  TlvWriter pake1;
  pake1.start().put_bytes(1, pA).end();
  if (!exchange(kPake1, 0, pake1.bytes(), &a, &error)) return "error pase: " + error;
  if (a.opcode != kPake2) return "error pase: the device refused Pake1 (" + status_text(a) + ")";
  // Both pointers lead into a.body, which the Pake3 exchange replaces, so finish has to use them
  // before that. The salt, from the previous answer, is already out of reach here.
  const Value* pB = a.body.member(1);
  const Value* cB = a.body.member(2);
  if (!pB || !cB || pB->kind != Value::Kind::Bytes || cB->kind != Value::Kind::Bytes) {
    return "error pase: Pake2 is incomplete";
  }
  Bytes cA;
  std::string why;
  const bool confirmed = prover.finish(pB->bytes, cB->bytes, &cA, &why);
  // A failed check can still yield a cA, which is sent on below; only an empty one leaves nothing
  // to send.
  if (cA.empty()) return "error pase: " + why;
  // The device decides too: the confirmation goes to it either way.
  TlvWriter pake3;
  pake3.start().put_bytes(1, cA).end();
  if (!exchange(kPake3, 0, pake3.bytes(), &a, &error)) return "error pase: " + error;
  // A status report without a status does not count as acceptance, because field then gives
  // UINT64_MAX.
  const bool accepted = a.opcode == kStatusReport && field(a.body, 0) == 0;
  if (!confirmed || !accepted) {
    return "error pase failed: " + (confirmed ? std::string("the device refused the confirmation") : why) +
           " (device: " + status_text(a) + ")";
  }
  g_state.pase_session = static_cast<uint16_t>(field(a.body, 2, 0));
  // An operational session would win in current_session, so it is dropped for the new PASE session
  // to be used.
  g_state.operational_session = 0;
  g_state.sessions_ended = sessions_ended;
  return "ok pase session=" + std::to_string(g_state.pase_session);
}

// An invoke on the current session; the response's fields or an error line.
std::string invoke(uint16_t endpoint, uint32_t cluster, uint32_t command,
                   const std::vector<std::pair<uint8_t, uint64_t>>& args, Value* response) {
  // Session 0 is for messages outside any session, so an invoke must not go out on it.
  if (current_session() == 0) return "error no session (run matter pase first)";
  TlvWriter w;
  w.start().put(0, endpoint).put(1, cluster).put(2, command);
  // The arguments form a structure of their own under tag 3, written even when there are none. The
  // first end closes it, the second the whole request.
  w.start(3);
  for (const auto& [tag, v] : args) w.put(tag, v);
  w.end().end();
  Answer a;
  std::string error;
  if (!exchange(kInvokeRequest, current_session(), w.bytes(), &a, &error)) return "error " + error;
  if (a.opcode != kInvokeResponse) return "error unexpected answer";
  const uint64_t status = field(a.body, 0);
  // This status tells only whether the command was carried out as a request. The command's own
  // result is in the response fields, which callers such as arm and complete check for themselves.
  if (status != 0) return "error status " + status_hex(status);
  if (const Value* fields = a.body.member(1)) *response = *fields;
  return "";
}

constexpr uint32_t kGeneralCommissioning = 0x30, kOperationalCredentials = 0x3E;

// Zero seconds is a valid argument here: the word "expire" uses it to end the period at once.
std::string arm(uint64_t seconds) {
  Value r;
  std::string e = invoke(0, kGeneralCommissioning, 0, {{0, seconds}, {1, 0}}, &r);
  if (!e.empty()) return e;
  const uint64_t code = field(r, 0);
  return code == 0 ? "ok arm " + std::to_string(seconds) : "error arm: commissioning error " + status_hex(code);
}

// Goes out on session 0, so it needs no PASE session first. The ended count is read before the
// exchange for the same reason as in pase, and a refusal leaves g_state unchanged.
std::string connect(uint64_t fabric_id) {
  const uint64_t sessions_ended = sim::matter_net::sessions_ended();
  TlvWriter w;
  w.start().put(0, fabric_id).end();
  Answer a;
  std::string error;
  if (!exchange(kOperationalSession, 0, w.bytes(), &a, &error)) return "error " + error;
  if (a.opcode != kStatusReport || field(a.body, 0) != 0) return "error connect: " + status_text(a);
  g_state.operational_session = static_cast<uint16_t>(field(a.body, 2, 0));
  g_state.operational_fabric = fabric_id;
  g_state.sessions_ended = sessions_ended;
  return "ok connect session=" + std::to_string(g_state.operational_session);
}

// Adds the fabric's credentials, ends commissioning, then connects on the new fabric. The first
// fabric gets id 0x1001 and node value 0x100 + 0x1001 = 0x1101.
std::string complete() {
  const uint64_t fabric_id = g_state.next_fabric_id;
  Value r;
  std::string e = invoke(0, kOperationalCredentials, 6, {{0, fabric_id}, {1, 0x100 + fabric_id}, {2, 0xFFF1}}, &r);
  if (!e.empty()) return e;
  if (field(r, 0) != 0) return "error add-noc: status " + status_hex(field(r, 0));
  const uint64_t index = field(r, 1);
  e = invoke(0, kGeneralCommissioning, 4, {}, &r);
  if (!e.empty()) return e;
  if (field(r, 0) != 0) return "error complete: commissioning error " + status_hex(field(r, 0));
  // The id moves on only after both steps succeed, so a retry after a failure offers the same one
  // again.
  ++g_state.next_fabric_id;
  g_state.pase_session = 0;
  // The administrator comes back on its new fabric.
  std::string c = connect(fabric_id);
  // By now the device has accepted the commissioning, so a failed connect is only added in
  // brackets and the answer still starts with "ok".
  return "ok complete fabric-index=" + std::to_string(index) + " fabric-id=" + std::to_string(fabric_id) +
         (c.rfind("ok", 0) == 0 ? "" : " (" + c + ")");
}

// One read on the current session: "" and the report in *a, or an error line.
std::string read(const TlvWriter& request, Answer* a) {
  // Shared by attribute and event reads: it checks the session, the opcode and the overall status,
  // and leaves the report's contents to the caller.
  if (current_session() == 0) return "error no session (run matter pase first)";
  std::string error;
  if (!exchange(kReadRequest, current_session(), request.bytes(), a, &error)) return "error " + error;
  if (a->opcode != kReportData) return "error unexpected answer";
  const uint64_t status = field(a->body, 0);
  return status == 0 ? "" : "error status " + status_hex(status);
}

std::string read_attribute(uint64_t endpoint, uint64_t cluster, uint64_t attribute) {
  TlvWriter w;
  w.start().put(0, endpoint).put(1, cluster).put(2, attribute).end();
  Answer a;
  const std::string e = read(w, &a);
  if (!e.empty()) return e;
  // A report without a value shows "?", and one without a version shows 0.
  const Value* value = a.body.member(2);
  return "matter value=" + (value ? value->describe() : std::string("?")) +
         " version=" + std::to_string(field(a.body, 1, 0));
}

// The device's recorded events of one path, from number `min` on, oldest first.
std::string read_events(uint64_t endpoint, uint64_t cluster, uint64_t event, uint64_t min) {
  TlvWriter w;
  // The event goes under tag 3 where read_attribute puts the attribute under tag 2; that is what
  // tells the two kinds of read apart.
  w.start().put(0, endpoint).put(1, cluster).put(3, event).put(4, min).end();
  Answer a;
  const std::string e = read(w, &a);
  if (!e.empty()) return e;
  const Value* events = a.body.member(3);
  // An empty array is a good answer, meaning no events matched; only a missing or differently
  // typed list is an error.
  if (events == nullptr || events->kind != Value::Kind::Array) return "error the device's answer has no events";
  return "matter events=" + events->describe();
}

// The text's form picks the TLV type: 5 is sent as a number, s:5 as text, true as a boolean and
// s:true as text. A bare "s:" writes an empty string.
std::string write_attribute(uint64_t endpoint, uint64_t cluster, uint64_t attribute, const std::string& text) {
  if (current_session() == 0) return "error no session (run matter pase first)";
  TlvWriter w;
  w.start().put(0, endpoint).put(1, cluster).put(2, attribute);
  uint64_t number = 0;
  if (text == "null") {
    w.put_null(3);
  } else if (text == "true" || text == "false") {
    w.put_bool(3, text == "true");
  } else if (text.rfind("s:", 0) == 0) {
    w.put_text(3, text.substr(2));
  } else if (board::parse_count(text, INT64_MAX, &number)) {
    w.put(3, number);
  } else {
    return "error value: a number, true, false, null or s:TEXT";
  }
  w.end();
  Answer a;
  std::string error;
  if (!exchange(kWriteRequest, current_session(), w.bytes(), &a, &error)) return "error " + error;
  if (a.opcode != kWriteResponse) return "error unexpected answer";
  const uint64_t status = field(a.body, 0);
  return status == 0 ? "ok write" : "error status " + status_hex(status);
}

}  // namespace

const char* usage() {
  return "matter pase PASSCODE|MANUAL_CODE|MT:QR_PAYLOAD | matter arm [SECONDS] | matter expire | matter complete | "
         "matter connect FABRIC_ID | matter remove-fabric INDEX | matter on|off|toggle | matter identify SECONDS | "
         "matter read EP CLUSTER ATTR | matter read-event EP CLUSTER EVENT [MIN] | matter write EP CLUSTER ATTR VALUE "
         "| "
         "matter session?";
}

// Runs one word from start to finish under the lock. A verb with the wrong number of arguments, or
// with numbers out of range, mostly matches no branch and ends in the usage line.
std::string run_word(const std::vector<std::string>& w) {
  sim::HostScope host;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (w.size() < 2) return std::string("error usage: ") + usage();
  if (!sim::matter_net::device_listening()) return "error the device's Matter server is not running";
  // Has to come before any verb, so that none of them sends on a session the device has already
  // ended.
  follow_device();
  const std::string& verb = w[1];
  uint64_t a = 0, b = 0, c = 0;
  Value r;
  if (verb == "pase" && w.size() == 3) {
    std::string why;
    const std::optional<uint32_t> passcode = setup_passcode(w[2], &why);
    return passcode ? pase(*passcode) : "error pase: " + why;
  }
  if (verb == "arm" && w.size() <= 3) {
    // Zero is refused because arming for 0 seconds is what "matter expire" does. Without an
    // argument the period is 60 seconds.
    if (w.size() == 3 && (!board::parse_count(w[2], 0xFFFF, &a) || a == 0)) return "error arm takes 1 to 65535 seconds";
    return arm(w.size() == 3 ? a : 60);
  }
  if (verb == "expire" && w.size() == 2) {
    // arm would answer "ok arm 0", so success is reworded while errors pass through unchanged.
    std::string e = arm(0);
    return e.rfind("ok", 0) == 0 ? "ok expire" : e;
  }
  if (verb == "complete" && w.size() == 2) return complete();
  if (verb == "connect" && w.size() == 3 && board::parse_count(w[2], UINT64_MAX >> 1, &a)) return connect(a);
  if (verb == "remove-fabric" && w.size() == 3 && board::parse_count(w[2], 254, &a)) {
    std::string e = invoke(0, kOperationalCredentials, 0x0A, {{0, a}}, &r);
    if (!e.empty()) return e;
    if (field(r, 0) != 0) return "error remove-fabric: status " + status_hex(field(r, 0));
    return "ok remove-fabric " + std::to_string(a);
  }
  if ((verb == "on" || verb == "off" || verb == "toggle") && w.size() == 2) {
    // The on/off commands are numbered off 0, on 1 and toggle 2, and go to endpoint 1.
    const uint32_t command = verb == "off" ? 0 : verb == "on" ? 1 : 2;
    std::string e = invoke(1, 0x0006, command, {}, &r);
    return e.empty() ? "ok " + verb : e;
  }
  if (verb == "identify" && w.size() == 3 && board::parse_count(w[2], 0xFFFF, &a)) {
    std::string e = invoke(1, 0x0003, 0, {{0, a}}, &r);
    return e.empty() ? "ok identify " + std::to_string(a) : e;
  }
  if (verb == "read" && w.size() == 5 && board::parse_count(w[2], 0xFFFF, &a) &&
      board::parse_count(w[3], 0xFFFFFFFF, &b) && board::parse_count(w[4], 0xFFFFFFFF, &c)) {
    return read_attribute(a, b, c);
  }
  if (verb == "read-event" && (w.size() == 5 || w.size() == 6) && board::parse_count(w[2], 0xFFFF, &a) &&
      board::parse_count(w[3], 0xFFFFFFFF, &b) && board::parse_count(w[4], 0xFFFFFFFF, &c)) {
    uint64_t min = 0;
    // Without MIN the read starts at event 0. A MIN that does not parse gives the usage line, not
    // a read from the start.
    if (w.size() == 6 && !board::parse_count(w[5], UINT64_MAX >> 1, &min))
      return std::string("error usage: ") + usage();
    return read_events(a, b, c, min);
  }
  if (verb == "write" && w.size() == 6 && board::parse_count(w[2], 0xFFFF, &a) &&
      board::parse_count(w[3], 0xFFFFFFFF, &b) && board::parse_count(w[4], 0xFFFFFFFF, &c)) {
    return write_attribute(a, b, c, w[5]);
  }
  if (verb == "session?" && w.size() == 2) {
    // The same preference as in current_session, so the answer names the session that the next
    // command will use.
    if (g_state.operational_session != 0) {
      return "matter session operational=" + std::to_string(g_state.operational_session) +
             " fabric-id=" + std::to_string(g_state.operational_fabric);
    }
    if (g_state.pase_session != 0) return "matter session pase=" + std::to_string(g_state.pase_session);
    return "matter session none";
  }
  return std::string("error usage: ") + usage();
}

}  // namespace matter_controller
