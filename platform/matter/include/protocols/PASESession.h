// Passcode-authenticated session establishment, the device's side: the
// commissioner proves it knows the setup passcode with SPAKE2+ against the
// verifier the device keeps (w0 and L), never the passcode itself.
//
// Messages (the opcode byte, the session id (0 here, 16 bits), then a TLV
// structure):
//   PBKDFParamRequest  {1 initiator random (32 bytes), 2 initiator session id, 3 passcode id (0),
//                       4 has PBKDF parameters}
//   PBKDFParamResponse {1 initiator random, 2 responder random (32), 3 responder session id,
//                       4 {1 iterations, 2 salt} unless the initiator has them}
//   Pake1 {1 pA}, Pake2 {1 pB, 2 cB}, Pake3 {1 cA}, StatusReport {0 status (0 success), 1 protocol code}
// The SPAKE2+ context is SHA-256 of "CHIP PAKE V1 Commissioning", the request
// and the response as sent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {

namespace Protocols {
namespace SecureChannel {
enum MsgType : uint8_t {
  PBKDFParamRequest = 0x20,
  PBKDFParamResponse = 0x21,
  PASE_Pake1 = 0x22,
  PASE_Pake2 = 0x23,
  PASE_Pake3 = 0x24,
  StatusReport = 0x40,
};
enum class ProtocolCode : uint16_t { Success = 0, NoSharedTrustRoots = 1, InvalidParam = 2, Busy = 4 };
}  // namespace SecureChannel
}  // namespace Protocols

class PASESession {
 public:
  enum class Outcome { Continue, Established, Failed };

  // Accepts pairing with this verifier (w0 || L, 97 bytes).
  CHIP_ERROR WaitForPairing(const uint8_t* verifier, size_t verifierLength, uint32_t iterations, ByteSpan salt);
  void Clear();
  bool IsAccepting() const { return mState != State::kNotAccepting; }

  // One message from the commissioner; the answer (opcode byte first) goes
  // to out (at most *outLength bytes, set to the answer's length). A failed
  // exchange answers a StatusReport and waits for a new request.
  Outcome HandleMessage(uint8_t opcode, ByteSpan payload, uint8_t* out, size_t* outLength);
  uint16_t LocalSessionId() const { return mLocalSessionId; }
  uint16_t PeerSessionId() const { return mPeerSessionId; }

 private:
  enum class State : uint8_t { kNotAccepting, kExpectRequest, kExpectPake1, kExpectPake3 };
  Outcome HandleRequest(ByteSpan payload, uint8_t* out, size_t* outLength);
  Outcome HandlePake1(ByteSpan payload, uint8_t* out, size_t* outLength);
  Outcome HandlePake3(ByteSpan payload, uint8_t* out, size_t* outLength);
  Outcome Fail(uint8_t* out, size_t* outLength);

  State mState = State::kNotAccepting;
  uint8_t mW0[Crypto::kP256_FE_Length] = {};
  uint8_t mL[Crypto::kP256_Point_Length] = {};
  uint32_t mIterations = 0;
  uint8_t mSalt[Crypto::kSpake2p_Max_PBKDF_Salt_Length] = {};
  size_t mSaltLength = 0;
  uint16_t mLocalSessionId = 0;
  uint16_t mPeerSessionId = 0;
  Crypto::Spake2p_P256_SHA256_HKDF_HMAC mSpake2p;
};

// Writes a StatusReport answer (opcode, session 0 and TLV) into out.
size_t EncodeStatusReport(uint8_t status, uint16_t protocolCode, uint8_t* out, size_t outSize);

}  // namespace chip
