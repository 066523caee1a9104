// The commissioner's reading of what a person gives `matter pase`: the
// passcode, the manual pairing code with or without its hyphens, or the QR
// payload; a code that is mistyped or not of its format is refused with what
// is wrong with it.
#include "matter_setup_code.h"

#include <gtest/gtest.h>

namespace {

using matter_controller::decode_manual;
using matter_controller::decode_qr;
using matter_controller::setup_passcode;

// Checks the two decoders field by field and then setup_passcode, which takes any of the accepted
// forms and hands back only the passcode. Each returns an optional: a refused text gives no value
// and leaves its reason in `why`. The decoder test therefore asserts that a result exists before
// it reads a field, and the table test compares whole optionals, so one loop serves accepted and
// refused texts alike.
TEST(MatterSetupCode, ReadsPublishedExamples) {
  std::string why;
  auto qr = decode_qr("MT:Y.K90AFN00KA0648G00", &why);
  ASSERT_TRUE(qr) << why;
  EXPECT_EQ(qr->version, 0u);
  EXPECT_EQ(qr->vendor, 0xFFF1u);
  EXPECT_EQ(qr->product, 0x8000u);
  EXPECT_EQ(qr->discriminator, 3840u);
  EXPECT_EQ(qr->passcode, 20202021u);
  EXPECT_EQ(qr->rendezvous, 4u);
  EXPECT_EQ(qr->optional_data, 0u);
  auto long_code = decode_manual("7497-011-2336-552-1327-687", &why);
  ASSERT_TRUE(long_code) << why;
  EXPECT_TRUE(long_code->vendor_and_product);
  EXPECT_EQ(long_code->passcode, 20202021u);
  // The manual code holds only the top four bits of the 12-bit discriminator: 3840 >> 8 is 15, so
  // this agrees with the QR payload above.
  EXPECT_EQ(long_code->short_discriminator, 15u);
  EXPECT_EQ(long_code->vendor, 0xFFF1u);
  EXPECT_EQ(long_code->product, 0x8000u);
  auto short_code = decode_manual("34970112332", &why);
  ASSERT_TRUE(short_code) << why;
  // The 11-digit form has no room for vendor and product; the 21-digit form carries both.
  EXPECT_FALSE(short_code->vendor_and_product);
  EXPECT_EQ(short_code->passcode, 20202021u);
  EXPECT_EQ(short_code->short_discriminator, 15u);
  EXPECT_FALSE(decode_manual("7497-011-2336-552-1327-685", &why)) << "a wrong check digit";
  // The digits are those of a good code, but grouped 4, 4, 3 instead of 4, 3, 4.
  EXPECT_FALSE(decode_manual("3497-0112-332", &why)) << "wrong groups";
}

// The count of digits picks the reading: up to 8 are a passcode, 11 or 21 a manual code.
// "349701123" with 9 is refused for its length, and so is "-5", which is not read as a negative
// number.
TEST(MatterSetupCode, APaseArgumentGivesItsPasscodeOrSaysWhatIsWrong) {
  const struct {
    const char* text;
    std::optional<uint32_t> passcode;
    const char* why;  // a part of the reason, when refused
  } cases[] = {
      {"20202021", 20202021, ""},
      {"01234567", 1234567, ""},  // decimal, whatever its first digit
      {"3497-011-2332", 20202021, ""},
      {"34970112332", 20202021, ""},
      {"7497-011-2336-552-1327-687", 20202021, ""},
      {"749701123365521327687", 20202021, ""},
      {"MT:-24J0AFN00KA0648G00", 20202021, ""},
      {"MT:Y.K90AFN00KA0648G00", 20202021, ""},
      {"3497-011-2333", std::nullopt, "the manual pairing code 3497-011-2333 cannot be read: its check digit"},
      {"34970112333", std::nullopt, "check digit"},
      {"3497011-2332", std::nullopt, "hyphens are not between groups of 4, 3, 4, ... digits (3497-011-2332)"},
      {"-34970112332", std::nullopt, "hyphens"},
      {"349701123", std::nullopt, "11 or 21 digits, not 9"},
      {"123456789012", std::nullopt, "11 or 21 digits, not 12"},
      {"9497-011-2332", std::nullopt, "check digit"},
      {"MT:-24J0AFN00KA0648G0", std::nullopt,
       "the QR payload MT:-24J0AFN00KA0648G0 cannot be read: its text ends in "
       "a group of 3 characters"},
      {"MT:-24J0AFN00KA0648g00", std::nullopt, "'g' is not a base-38 character"},
      {"MT:", std::nullopt, "fewer than the payload's 11"},
      {"MT:-24J0AFN00KA064", std::nullopt, "fewer than the payload's 11"},
      {"MT:ZZZZZAFN00KA0648G00", std::nullopt, "its group 'ZZZZZ' holds more than 3 bytes"},
      {"mt:-24J0AFN00KA0648G00", std::nullopt, "is neither a passcode (up to 8 digits), a manual pairing code"},
      {"0x1343", std::nullopt, "is neither"},
      {"-5", std::nullopt, "11 or 21 digits"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so that a reason left by an earlier row cannot satisfy the search below.
    std::string why;
    EXPECT_EQ(setup_passcode(c.text, &why), c.passcode) << c.text << ": " << why;
    if (!c.passcode) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
  }
}

}  // namespace
