// The device's pairing codes: the manual code's hyphens (groups of 4, 3, 4,
// 3...), and the stack's generators for the provisioned values against the
// values an independent encoder gives.
#include <gtest/gtest.h>

#include <cstring>

#include "matter/matter_r39.h"
#include "runtime_test.h"
#include "setup_payload/SetupPayload.h"

namespace {

TEST(PairingCodes, ManualCodesGetTheirHyphens) {
  const std::pair<const char*, const char*> kCases[] = {
      {"", ""},
      {"34970112332", "3497-011-2332"},
      {"749701123365521327687", "7497-011-2336-552-1327-687"},
  };
  for (const auto& [digits, hyphenated] : kCases) {
    char buffer[27] = {};
    strcpy(buffer, digits);
    matter_hyphenate_manual_code(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, hyphenated);
  }
}

// A code of any other length, or a buffer smaller than the frame's field, is
// the caller's fault: the system stops.
TEST(PairingCodes, OtherLengthsStopTheSystem) {
  for (const char* digits : {"123456789012", "1234567890"}) {
    EXPECT_EXIT(runtime_test::run_here([&] {
                  char buffer[27] = {};
                  strcpy(buffer, digits);
                  matter_hyphenate_manual_code(buffer, sizeof buffer);
                }),
                testing::ExitedWithCode(sim_test::kHaltExitCode), runtime_test::literal_regex("vexu_check failed"))
        << digits;
  }
  EXPECT_EXIT(runtime_test::run_here([] {
                char buffer[26] = {};
                matter_hyphenate_manual_code(buffer, sizeof buffer);
              }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), runtime_test::literal_regex("vexu_check failed"));
}

TEST(PairingCodes, GeneratorsGiveTheKnownCodes) {
  chip::SetupPayload payload;
  payload.vendorID = 0xFFF1;
  payload.productID = 0x8000;
  payload.rendezvousInformation = chip::RendezvousInformationFlags(chip::RendezvousInformationFlag::kOnNetwork);
  payload.discriminator = 3840;
  payload.setUpPINCode = 20202021;
  char text[256];
  chip::MutableCharSpan qr(text, sizeof text);
  ASSERT_EQ(chip::QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(qr), CHIP_NO_ERROR);
  EXPECT_STREQ(text, "MT:Y.K90AFN00KA0648G00");
  chip::MutableCharSpan manual(text, 27);
  ASSERT_EQ(chip::ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(manual), CHIP_NO_ERROR);
  EXPECT_STREQ(text, "34970112332");
  payload.commissioningFlow = chip::CommissioningFlow::kCustom;
  chip::MutableCharSpan longer(text, 27);
  ASSERT_EQ(chip::ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(longer), CHIP_NO_ERROR);
  EXPECT_STREQ(text, "749701123365521327687");
  // Room for the text and its terminator, or nothing written.
  chip::MutableCharSpan small(text, 11);
  EXPECT_EQ(chip::ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(small),
            CHIP_ERROR_BUFFER_TOO_SMALL);
  for (uint32_t refused : {0u, 11111111u, 12345678u, 100000000u}) {
    payload.setUpPINCode = refused;
    chip::MutableCharSpan span(text, sizeof text);
    EXPECT_EQ(chip::QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(span), CHIP_ERROR_INVALID_ARGUMENT)
        << refused;
  }
}

}  // namespace
