// libFuzzer target: the commissioner's reading of what a person gives
// `matter pase` (a passcode, a manual pairing code, a QR payload).
// Input: the text.
// Besides crashes: a refused text says why, and a code that is read is the
// one the device's own generator makes of what was read from it (so no
// other text passes for it).
#include <string>

#include "matter_setup_code.h"
#include "setup_payload/SetupPayload.h"
#include "support/fuzz_fail.h"

namespace {

using matter_controller::decode_manual;
using matter_controller::decode_qr;

void check_manual(const std::string& text) {
  std::string why;
  auto m = decode_manual(text, &why);
  if (!m) return;
  chip::SetupPayload p;
  p.commissioningFlow = m->vendor_and_product ? chip::CommissioningFlow::kCustom : chip::CommissioningFlow::kStandard;
  p.discriminator = static_cast<uint16_t>(m->short_discriminator << 8);
  p.setUpPINCode = m->passcode;
  p.vendorID = static_cast<uint16_t>(m->vendor);
  p.productID = static_cast<uint16_t>(m->product);
  char digits[32];
  chip::MutableCharSpan out(digits, sizeof digits);
  if (chip::ManualSetupPayloadGenerator(p).payloadDecimalStringRepresentation(out) != CHIP_NO_ERROR) {
    fuzz::fail("a manual code read that the generator refuses:", text);
  }
  std::string plain = text;
  std::erase(plain, '-');
  if (std::string(out.data(), out.size()) != plain) fuzz::fail("a manual code read as another one:", text);
}

void check_qr(const std::string& text) {
  std::string why;
  auto q = decode_qr(text, &why);
  // The generator makes no TLV data, nor a payload without a rendezvous.
  if (!q || q->optional_data != 0 || q->rendezvous == 0) return;
  chip::SetupPayload p;
  p.vendorID = static_cast<uint16_t>(q->vendor);
  p.productID = static_cast<uint16_t>(q->product);
  p.commissioningFlow = static_cast<chip::CommissioningFlow>(q->flow);
  p.rendezvousInformation =
      chip::RendezvousInformationFlags(static_cast<chip::RendezvousInformationFlag>(q->rendezvous));
  p.discriminator = static_cast<uint16_t>(q->discriminator);
  p.setUpPINCode = q->passcode;
  char qr[64];
  chip::MutableCharSpan out(qr, sizeof qr);
  if (chip::QRCodeSetupPayloadGenerator(p).payloadBase38Representation(out) != CHIP_NO_ERROR) {
    fuzz::fail("a QR payload read that the generator refuses:", text);
  }
  if (std::string(out.data(), out.size()) != text) fuzz::fail("a QR payload read as another one:", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  if (!matter_controller::setup_passcode(text, &why) && why.empty()) fuzz::fail("refused without a reason:", text);
  check_manual(text);
  check_qr(text);
  return 0;
}
