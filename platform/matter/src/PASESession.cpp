// PASE, the device's (verifier's) side.
#include "protocols/PASESession.h"

#include <string.h>

#include "app/server/Server.h"
#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"

namespace chip {

using Protocols::SecureChannel::MsgType;
using Protocols::SecureChannel::ProtocolCode;

namespace {

// Runs the verifier's half of a PASE handshake as a state machine driven by the peer's messages.
// WaitForPairing stores the verifier, iteration count and salt; HandleMessage then takes a
// parameter request, Pake1 and Pake3 in that order and writes each reply into the caller's buffer.
// *outLength carries the buffer's capacity in and the reply's length out. A failed step drops the
// SPAKE2+ state but keeps the stored verifier, so the peer can begin again with a new request.
constexpr char kSpake2pContextPrefix[] = "CHIP PAKE V1 Commissioning";
constexpr size_t kRandomLength = 32;
constexpr size_t kMaxMessage = 160;
// Opcode and session id before a message's TLV.
constexpr size_t kHeader = 3;

// Reads the one byte-string member `tag` of exactly `length` bytes at the
// reader's position.
CHIP_ERROR GetBytes(TLV::TLVReader& reader, uint8_t tag, size_t length, ByteSpan& out) {
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_ByteString, TLV::ContextTag(tag)));
  ReturnErrorOnFailure(reader.Get(out));
  VerifyOrReturnError(out.size() == length, CHIP_ERROR_INVALID_ARGUMENT);
  return CHIP_NO_ERROR;
}

// Reads the unsigned member `tag` and refuses a value above `max`. With a limit of 0xFFFF the
// caller can cast the result to uint16_t without losing bits.
CHIP_ERROR GetUnsigned(TLV::TLVReader& reader, uint8_t tag, uint64_t max, uint64_t& out) {
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UnsignedInteger, TLV::ContextTag(tag)));
  ReturnErrorOnFailure(reader.Get(out));
  VerifyOrReturnError(out <= max, CHIP_ERROR_INVALID_ARGUMENT);
  return CHIP_NO_ERROR;
}

// Enters the message's one anonymous structure.
CHIP_ERROR EnterMessage(TLV::TLVReader& reader, ByteSpan payload, TLV::TLVType& outer) {
  reader.Init(payload);
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
  return reader.EnterContainer(outer);
}

// Skips what follows inside the structure, leaves it, and checks nothing
// follows the structure.
CHIP_ERROR LeaveMessage(TLV::TLVReader& reader, TLV::TLVType outer) {
  CHIP_ERROR err;
  // Extra members are stepped over, so a peer may append fields unknown here. The loop ends on the
  // first error, and only CHIP_END_OF_TLV counts as a proper end of the structure.
  while ((err = reader.Next()) == CHIP_NO_ERROR) {
  }
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  ReturnErrorOnFailure(reader.ExitContainer(outer));
  return reader.Next() == CHIP_END_OF_TLV ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

// A message of one byte string {1 bytes} of exactly `length` bytes (Pake1, Pake3).
CHIP_ERROR ParseOneBytesMessage(ByteSpan payload, size_t length, ByteSpan& out) {
  VerifyOrReturnError(payload.size() <= kMaxMessage, CHIP_ERROR_INVALID_ARGUMENT);
  TLV::TLVReader reader;
  TLV::TLVType outer;
  ReturnErrorOnFailure(EnterMessage(reader, payload, outer));
  ReturnErrorOnFailure(GetBytes(reader, 1, length, out));
  return LeaveMessage(reader, outer);
}

}  // namespace

// Returns the length of the whole message, header included, or 0 when the buffer can't hold it.
// Callers store that result in *outLength, so 0 there means there is no reply.
size_t EncodeStatusReport(uint8_t status, uint16_t protocolCode, uint8_t* out, size_t outSize) {
  if (outSize < kHeader) return 0;
  out[0] = MsgType::StatusReport;
  // Both session id bytes are 0 because these messages travel before a secure session exists.
  out[1] = out[2] = 0;
  TLV::TLVWriter writer;
  writer.Init(out + kHeader, outSize - kHeader);
  TLV::TLVType outer;
  if (writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer) != CHIP_NO_ERROR ||
      writer.Put(TLV::ContextTag(0), static_cast<uint64_t>(status)) != CHIP_NO_ERROR ||
      writer.Put(TLV::ContextTag(1), static_cast<uint64_t>(protocolCode)) != CHIP_NO_ERROR ||
      writer.EndContainer(outer) != CHIP_NO_ERROR) {
    return 0;
  }
  return kHeader + writer.GetLengthWritten();
}

// Checks every argument before touching any state, so a refused call leaves an earlier setup and
// its exchange as they were. The inputs are copied, so the caller's buffers need not outlive the
// call.
CHIP_ERROR PASESession::WaitForPairing(const uint8_t* verifier, size_t verifierLength, uint32_t iterations,
                                       ByteSpan salt) {
  VerifyOrReturnError(verifier != nullptr && verifierLength == Crypto::kSpake2p_VerifierSerialized_Length,
                      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(
      iterations >= Crypto::kSpake2p_Min_PBKDF_Iterations && iterations <= Crypto::kSpake2p_Max_PBKDF_Iterations,
      CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(
      salt.size() >= Crypto::kSpake2p_Min_PBKDF_Salt_Length && salt.size() <= Crypto::kSpake2p_Max_PBKDF_Salt_Length,
      CHIP_ERROR_INVALID_ARGUMENT);
  // Must come before the copies: it ends an exchange in progress and zeroes mSalt, so a shorter
  // salt leaves no tail of the previous one.
  Clear();
  memcpy(mW0, verifier, sizeof mW0);
  // The serialized verifier is w0 followed directly by L, so L starts sizeof mW0 bytes in.
  memcpy(mL, verifier + sizeof mW0, sizeof mL);
  mIterations = iterations;
  memcpy(mSalt, salt.data(), salt.size());
  mSaltLength = salt.size();
  mState = State::kExpectRequest;
  return CHIP_NO_ERROR;
}

// Forgets the verifier and stops pairing: HandleMessage then refuses every opcode until
// WaitForPairing succeeds again. The two session ids are left as they are.
void PASESession::Clear() {
  Crypto::ClearSecretData(mW0, sizeof mW0);
  memset(mL, 0, sizeof mL);
  memset(mSalt, 0, sizeof mSalt);
  mSaltLength = 0;
  mIterations = 0;
  mSpake2p.Clear();
  mState = State::kNotAccepting;
}

// The handlers' shared error exit. It writes its report from out[0], over any half-built reply,
// and needs *outLength to still hold the buffer's capacity. That is why the handlers set
// *outLength only after their last possible failure.
PASESession::Outcome PASESession::Fail(uint8_t* out, size_t* outLength) {
  mSpake2p.Clear();
  if (mState != State::kNotAccepting) mState = State::kExpectRequest;
  *outLength = EncodeStatusReport(1, static_cast<uint16_t>(ProtocolCode::InvalidParam), out, *outLength);
  return Outcome::Failed;
}

PASESession::Outcome PASESession::HandleMessage(uint8_t opcode, ByteSpan payload, uint8_t* out, size_t* outLength) {
  // Tested before the opcode, since a parameter request is otherwise accepted in any state.
  if (mState == State::kNotAccepting) {
    *outLength = EncodeStatusReport(1, static_cast<uint16_t>(ProtocolCode::InvalidParam), out, *outLength);
    return Outcome::Failed;
  }
  // A new request starts the exchange over.
  if (opcode == MsgType::PBKDFParamRequest) return HandleRequest(payload, out, outLength);
  // A Pake message out of turn falls through to Fail and ends the exchange. For example, a Pake3
  // sent while Pake1 is expected puts the state back to kExpectRequest, and the peer must start
  // with a new request.
  if (opcode == MsgType::PASE_Pake1 && mState == State::kExpectPake1) return HandlePake1(payload, out, outLength);
  if (opcode == MsgType::PASE_Pake3 && mState == State::kExpectPake3) return HandlePake3(payload, out, outLength);
  return Fail(out, outLength);
}

// Answers with a fresh random, a local session id and, if the peer lacks them, the iteration count
// and salt. It then prepares SPAKE2+ with w0, L and a hash of both messages.
PASESession::Outcome PASESession::HandleRequest(ByteSpan payload, uint8_t* out, size_t* outLength) {
  VerifyOrReturnValue(payload.size() <= kMaxMessage, Fail(out, outLength));
  TLV::TLVReader reader;
  TLV::TLVType outer;
  ByteSpan initiatorRandom;
  uint64_t initiatorSession = 0, passcodeId = 0;
  bool hasParameters = false;
  // The members are read in sequence, so they must arrive in the order 1 to 4. Passcode id 0 is
  // the only one accepted.
  if (EnterMessage(reader, payload, outer) != CHIP_NO_ERROR ||
      GetBytes(reader, 1, kRandomLength, initiatorRandom) != CHIP_NO_ERROR ||
      GetUnsigned(reader, 2, 0xFFFF, initiatorSession) != CHIP_NO_ERROR ||
      GetUnsigned(reader, 3, 0xFFFF, passcodeId) != CHIP_NO_ERROR ||
      reader.Next(TLV::kTLVType_Boolean, TLV::ContextTag(4)) != CHIP_NO_ERROR ||
      reader.Get(hasParameters) != CHIP_NO_ERROR || LeaveMessage(reader, outer) != CHIP_NO_ERROR || passcodeId != 0) {
    ChipLogError(SecureChannel, "PASE: malformed parameter request");
    return Fail(out, outLength);
  }
  mPeerSessionId = static_cast<uint16_t>(initiatorSession);
  // Allocated only once the request has parsed, so a malformed one uses up no session id.
  mLocalSessionId = Server::GetInstance().AllocateSessionId();

  uint8_t responderRandom[kRandomLength];
  if (Crypto::DRBG_get_bytes(responderRandom, sizeof responderRandom) != CHIP_NO_ERROR) return Fail(out, outLength);
  // Keeps the subtraction below from wrapping: with a capacity of 2, 2 - 3 in size_t would give
  // the writer a huge limit.
  VerifyOrReturnValue(*outLength > kHeader, Fail(out, outLength));
  out[0] = MsgType::PBKDFParamResponse;
  out[1] = out[2] = 0;
  TLV::TLVWriter writer;
  writer.Init(out + kHeader, *outLength - kHeader);
  TLV::TLVType o, params;
  if (writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, o) != CHIP_NO_ERROR ||
      writer.PutBytes(TLV::ContextTag(1), initiatorRandom.data(), static_cast<uint32_t>(initiatorRandom.size())) !=
          CHIP_NO_ERROR ||
      writer.PutBytes(TLV::ContextTag(2), responderRandom, sizeof responderRandom) != CHIP_NO_ERROR ||
      writer.Put(TLV::ContextTag(3), static_cast<uint64_t>(mLocalSessionId)) != CHIP_NO_ERROR) {
    return Fail(out, outLength);
  }
  // A peer that says it already has the iteration count and salt gets a response without member 4.
  if (!hasParameters) {
    if (writer.StartContainer(TLV::ContextTag(4), TLV::kTLVType_Structure, params) != CHIP_NO_ERROR ||
        writer.Put(TLV::ContextTag(1), static_cast<uint64_t>(mIterations)) != CHIP_NO_ERROR ||
        writer.PutBytes(TLV::ContextTag(2), mSalt, static_cast<uint32_t>(mSaltLength)) != CHIP_NO_ERROR ||
        writer.EndContainer(params) != CHIP_NO_ERROR) {
      return Fail(out, outLength);
    }
  }
  if (writer.EndContainer(o) != CHIP_NO_ERROR) return Fail(out, outLength);
  // Taken after the structure is closed, so the hash below covers its end marker too.
  const size_t responseLength = writer.GetLengthWritten();

  // The context binds both parameter messages.
  Crypto::Hash_SHA256_stream context;
  uint8_t digest[Crypto::kSHA256_Hash_Length];
  MutableByteSpan digestSpan(digest, sizeof digest);
  // Hashes the prefix without its terminating NUL (27 - 1 = 26 bytes), then the request's TLV,
  // then the response's TLV, leaving out both headers. The peer must hash the same bytes in the
  // same order, or the key confirmation fails.
  if (context.Begin() != CHIP_NO_ERROR ||
      context.AddData(ByteSpan(reinterpret_cast<const uint8_t*>(kSpake2pContextPrefix),
                               sizeof kSpake2pContextPrefix - 1)) != CHIP_NO_ERROR ||
      context.AddData(payload) != CHIP_NO_ERROR ||
      context.AddData(ByteSpan(out + kHeader, responseLength)) != CHIP_NO_ERROR ||
      context.Finish(digestSpan) != CHIP_NO_ERROR) {
    return Fail(out, outLength);
  }
  // Both party identities are passed as empty; the digest is what ties the keys to this exchange.
  if (mSpake2p.Init(digest, sizeof digest) != CHIP_NO_ERROR ||
      mSpake2p.BeginVerifier(nullptr, 0, nullptr, 0, mW0, sizeof mW0, mL, sizeof mL) != CHIP_NO_ERROR) {
    return Fail(out, outLength);
  }
  *outLength = kHeader + responseLength;
  mState = State::kExpectPake1;
  return Outcome::Continue;
}

// Takes the commissioner's share pA and replies with the device's share pB and its confirmation
// value cB.
PASESession::Outcome PASESession::HandlePake1(ByteSpan payload, uint8_t* out, size_t* outLength) {
  ByteSpan pA;
  if (ParseOneBytesMessage(payload, Crypto::kP256_Point_Length, pA) != CHIP_NO_ERROR) {
    ChipLogError(SecureChannel, "PASE: malformed Pake1");
    return Fail(out, outLength);
  }
  uint8_t pB[Crypto::kP256_Point_Length];
  size_t pBLength = sizeof pB;
  uint8_t cB[Crypto::kSHA256_Hash_Length];
  size_t cBLength = sizeof cB;
  // Round one has to run first, as round two derives the keys and cB from the state it leaves.
  // Each length goes in as the array's capacity and comes back as the bytes written.
  if (mSpake2p.ComputeRoundOne(pA.data(), pA.size(), pB, &pBLength) != CHIP_NO_ERROR ||
      mSpake2p.ComputeRoundTwo(pA.data(), pA.size(), cB, &cBLength) != CHIP_NO_ERROR) {
    ChipLogError(SecureChannel, "PASE: the commissioner's share is not usable");
    return Fail(out, outLength);
  }
  VerifyOrReturnValue(*outLength > kHeader, Fail(out, outLength));
  out[0] = MsgType::PASE_Pake2;
  out[1] = out[2] = 0;
  TLV::TLVWriter writer;
  writer.Init(out + kHeader, *outLength - kHeader);
  TLV::TLVType o;
  if (writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, o) != CHIP_NO_ERROR ||
      writer.PutBytes(TLV::ContextTag(1), pB, static_cast<uint32_t>(pBLength)) != CHIP_NO_ERROR ||
      writer.PutBytes(TLV::ContextTag(2), cB, static_cast<uint32_t>(cBLength)) != CHIP_NO_ERROR ||
      writer.EndContainer(o) != CHIP_NO_ERROR) {
    return Fail(out, outLength);
  }
  *outLength = kHeader + writer.GetLengthWritten();
  mState = State::kExpectPake3;
  return Outcome::Continue;
}

// Checks the commissioner's confirmation value cA and, if it matches, reports the session as
// established.
PASESession::Outcome PASESession::HandlePake3(ByteSpan payload, uint8_t* out, size_t* outLength) {
  ByteSpan cA;
  if (ParseOneBytesMessage(payload, Crypto::kSHA256_Hash_Length, cA) != CHIP_NO_ERROR) {
    ChipLogError(SecureChannel, "PASE: malformed Pake3");
    return Fail(out, outLength);
  }
  // cA matches only if both sides derived the same keys, so a commissioner that used a wrong
  // passcode fails here.
  if (mSpake2p.KeyConfirm(cA.data(), cA.size()) != CHIP_NO_ERROR) {
    ChipLogError(SecureChannel, "PASE: key confirmation failed");
    return Fail(out, outLength);
  }
  // The handshake state is no longer needed, but w0, L and the salt stay loaded. A later parameter
  // request therefore starts another exchange unless Clear is called first.
  mSpake2p.Clear();
  mState = State::kExpectRequest;
  *outLength = EncodeStatusReport(0, static_cast<uint16_t>(ProtocolCode::Success), out, *outLength);
  return Outcome::Established;
}

}  // namespace chip
