// The link's wire formats as the main processor encodes and checks them.
#include <gtest/gtest.h>

#include <random>

#include "mainproc/wire.h"

namespace mainproc {
namespace {

// The polynomial division written out bit by bit, as the definition reads.
uint16_t crc16_bitwise(std::span<const uint8_t> bytes) {
  // Starting from zero means leading zero bytes leave the remainder at zero, which the all-zero
  // frame below relies on.
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    // A byte enters at the top of the remainder, so its highest bit is divided first.
    crc ^= static_cast<uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // The bit shifted out stands for x^16, and 0x0007 holds the lower terms x^2 + x + 1 that
      // replace it. For the bytes 1, 0, 0 the remainder goes 0x0007, 0x0700, 0x0015, the check
      // listed below for an empty frame on Wifi.
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x0007) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// Pins crc16 to a fixed number; comparing it with crc16_bitwise alone would not reveal a
// polynomial that is wrong in both.
TEST(Crc16, CheckValueOfTheStandardText) { EXPECT_EQ(crc16(as_bytes("123456789")), 0xEF6F); }

TEST(Crc16, ByteStepEqualsTheBitwiseDefinition) {
  // A fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(917);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 1099, from empty input to more than a whole frame.
    Bytes bytes(random() % 1100);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    ASSERT_EQ(crc16(bytes), crc16_bitwise(bytes)) << "length " << bytes.size();
  }
}

// The check is a literal and not computed by the test, so an error in crc16 cannot hide itself.
struct FrameCase {
  const char* what;
  uint8_t channel;
  Bytes payload;
  uint16_t check;
};

// GoogleTest finds this through the type's namespace and prints the text in failure messages
// instead of the raw bytes.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.what; }

// A case's test name: what it is, in the letters a test name may hold.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.what;
  for (char& c : name) {
    // The cast matters because isalnum is undefined for negative char values. Texts that differ
    // only in punctuation would end up with the same name, and names within a suite must be
    // unique.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class FrameCheckValues : public testing::TestWithParam<FrameCase> {};

// Each frame's check, computed over channel, size and payload, lands in bytes
// 1022 and 1023, low byte first; the unused data is zero.
TEST_P(FrameCheckValues, EncodedFrameCarriesTheCheck) {
  const FrameCase& c = GetParam();
  Frame frame = encode_frame(c.channel, c.payload);
  EXPECT_EQ(frame[0], c.channel);
  // The size is stored low byte first: 1019, or 0x03FB, would be 0xFB and then 0x03.
  EXPECT_EQ(frame[1], c.payload.size() & 0xFF);
  EXPECT_EQ(frame[2], c.payload.size() >> 8);
  EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), frame.begin() + 3));
  EXPECT_TRUE(
      std::all_of(frame.begin() + 3 + c.payload.size(), frame.begin() + 1022, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(frame[1022], c.check & 0xFF);
  EXPECT_EQ(frame[1023], c.check >> 8);
  // The receiver's own test must accept what the encoder builds, and give the same payload back.
  EXPECT_EQ(validate_frame(frame), FrameError::None);
  EXPECT_TRUE(std::ranges::equal(frame_payload(frame), c.payload));
}

// Payloads on channel 11 are a zero type byte and the id being announced; those on Cli start with
// a header byte, so 0x85 is Data with five bytes to follow.
INSTANTIATE_TEST_SUITE_P(
    KnownFrames, FrameCheckValues,
    testing::Values(FrameCase{"empty on Input", 0, {}, 0x0000}, FrameCase{"empty on Wifi", 1, {}, 0x0015},
                    FrameCase{"ready Input", 11, {0, 0}, 0x29E5}, FrameCase{"ready Wifi", 11, {0, 1}, 0x29E2},
                    FrameCase{"ready WifiData", 11, {0, 2}, 0x29EB},
                    FrameCase{"ready StatusLights", 11, {0, 3}, 0x29EC}, FrameCase{"ready Cli", 11, {0, 4}, 0x29F9},
                    FrameCase{"ready Ble", 11, {0, 5}, 0x29FE}, FrameCase{"ready CryptoBackup", 11, {0, 6}, 0x29F7},
                    FrameCase{"ready TlsCrypto", 11, {0, 7}, 0x29F0}, FrameCase{"ready Matter", 11, {0, 8}, 0x29DD},
                    FrameCase{"ready SlInfo", 11, {0, 9}, 0x29DA}, FrameCase{"ready Debug", 11, {0, 10}, 0x29D3},
                    FrameCase{"Cli Spawn", 4, {0x00}, 0x5415}, FrameCase{"Cli Disconnect", 4, {0x40}, 0x55D5},
                    FrameCase{"Cli help", 4, {0x85, 'h', 'e', 'l', 'p', '\r'}, 0xDE97},
                    FrameCase{"Cli exit", 4, {0x85, 'e', 'x', 'i', 't', '\r'}, 0x794E},
                    FrameCase{"Cli Ctrl+C", 4, {0x81, 0x03}, 0xACAC}),
    case_name<FrameCase>);

TEST(Frame, AllZeroFrameIsAValidEmptyFrameOnInput) {
  Frame frame{};
  // Zero bytes leave the remainder at zero, which matches the zero check field, so a blank buffer
  // counts as a genuine frame and not as an error.
  EXPECT_EQ(validate_frame(frame), FrameError::None);
  EXPECT_EQ(frame_channel(frame), 0);
  EXPECT_TRUE(frame_payload(frame).empty());
}

TEST(Frame, EncodeTakesAtMost1019Bytes) {
  EXPECT_NO_THROW(encode_frame(ChannelId::WifiData, Bytes(1019, 0xAA)));
  // With three bytes of header, 1020 data bytes would reach byte 1022, where the check begins.
  EXPECT_THROW(encode_frame(ChannelId::WifiData, Bytes(1020, 0xAA)), std::invalid_argument);
}

// The damage is a plain function pointer, so the lambdas that fill it cannot capture anything.
struct ValidityCase {
  const char* what;
  void (*damage)(Frame&);
  FrameError expected;
};

void PrintTo(const ValidityCase& c, std::ostream* out) { *out << c.what; }

class FrameValidity : public testing::TestWithParam<ValidityCase> {};

TEST_P(FrameValidity, ReceiverVerdict) {
  Frame frame = encode_frame(ChannelId::Cli, Bytes{0x85, 'h', 'e', 'l', 'l', 'o'});
  // The frame is already sealed at this point, so a change to a checked byte leaves the old check
  // behind unless the case seals it again.
  GetParam().damage(frame);
  EXPECT_EQ(validate_frame(frame), GetParam().expected) << GetParam().what;
}

// Changes the size field alone; a case that wants a matching check has to call frame_seal
// afterwards.
void set_size(Frame& frame, uint16_t size) {
  frame[1] = static_cast<uint8_t>(size & 0xFF);
  frame[2] = static_cast<uint8_t>(size >> 8);
}

// Size 0xFFFF must be judged before the check, since the check's range follows from the size and
// would run off the frame. Size 7 is within bounds but takes in one byte more than was sealed, so
// only the check catches it. Byte 500 lies beyond the six data bytes and outside the check.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameValidity,
    testing::Values(ValidityCase{"stale bytes after the data are not checked", [](Frame& f) { f[500] = 0x77; },
                                 FrameError::None},
                    ValidityCase{"full size with its check",
                                 [](Frame& f) {
                                   set_size(f, 1019);
                                   frame_seal(f);
                                 },
                                 FrameError::None},
                    ValidityCase{"size 1020 with a matching check",
                                 [](Frame& f) {
                                   // Sealed again so that the size is the only thing wrong;
                                   // without that, a mismatched check could be what rejects the
                                   // frame.
                                   set_size(f, 1020);
                                   frame_seal(f);
                                 },
                                 FrameError::BadSize},
                    ValidityCase{"size 0xFFFF", [](Frame& f) { set_size(f, 0xFFFF); }, FrameError::BadSize},
                    ValidityCase{"flipped check bit", [](Frame& f) { f[1023] ^= 0x80; }, FrameError::BadCheck},
                    ValidityCase{"flipped data bit", [](Frame& f) { f[4] ^= 0x01; }, FrameError::BadCheck},
                    ValidityCase{"size damaged but below 1020", [](Frame& f) { set_size(f, 7); }, FrameError::BadCheck},
                    ValidityCase{"channel 12 with a matching check",
                                 [](Frame& f) {
                                   // Twelve is the first id above Meta, the last valid channel.
                                   f[0] = 12;
                                   frame_seal(f);
                                 },
                                 FrameError::BadChannel},
                    ValidityCase{"channel 200 with a matching check",
                                 [](Frame& f) {
                                   f[0] = 200;
                                   frame_seal(f);
                                 },
                                 FrameError::BadChannel}),
    case_name<ValidityCase>);

TEST(Meta, ChannelReadyIsTwoBytes) {
  // The message type, zero for ChannelReady, comes first and the channel id second.
  EXPECT_EQ(meta_channel_ready(ChannelId::Cli), (Bytes{0, 4}));
  auto meta = parse_meta(Bytes{0, 7});
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->type, kMetaTypeChannelReady);
  EXPECT_EQ(meta->channel, 7);
  // The length must be exactly two: a missing channel and a trailing byte are both refused.
  EXPECT_FALSE(parse_meta(Bytes{0}));
  EXPECT_FALSE(parse_meta(Bytes{0, 4, 0}));
}

TEST(CliHeader, TypeInTheTopBitsLengthBelow) {
  EXPECT_EQ(cli_header(CliMessageType::Spawn, 0), 0x00);
  EXPECT_EQ(cli_header(CliMessageType::Disconnect, 0), 0x40);
  EXPECT_EQ(cli_header(CliMessageType::Data, 5), 0x85);
  // The top two bits hold the type and the lower six the length, so 63 is the most that fits: 0x80
  // + 63 = 0xBF. A length of 64 would spill into the type bits and read as 0xC0, type 3.
  EXPECT_EQ(cli_header(CliMessageType::Data, 63), 0xBF);
  EXPECT_THROW(cli_header(CliMessageType::Data, 64), std::invalid_argument);
  // Spawn and Disconnect carry no data, so any length but zero is refused.
  EXPECT_THROW(cli_header(CliMessageType::Spawn, 1), std::invalid_argument);
  EXPECT_THROW(cli_header(CliMessageType::Disconnect, 1), std::invalid_argument);
  EXPECT_THROW(cli_header(CliMessageType::Invalid, 0), std::invalid_argument);
}

struct CliParseCase {
  const char* what;
  Bytes payload;
  std::optional<CliMessageType> type;  // nullopt: malformed
  std::string data;
};

void PrintTo(const CliParseCase& c, std::ostream* out) { *out << c.what; }

class CliParse : public testing::TestWithParam<CliParseCase> {};

TEST_P(CliParse, Verdict) {
  const CliParseCase& c = GetParam();
  auto message = parse_cli_message(c.payload);
  // A fatal assertion, because the lines below dereference both optionals and need them to agree.
  ASSERT_EQ(message.has_value(), c.type.has_value()) << c.what;
  if (message) {
    EXPECT_EQ(message->type, *c.type) << c.what;
    EXPECT_EQ(message->data, c.data) << c.what;
  }
}

// The payload must be exactly one header byte plus the length it states: 0x85 needs six bytes in
// all, so five and seven are both malformed. Data of length zero is still valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliParse,
    testing::Values(CliParseCase{"spawn", {0x00}, CliMessageType::Spawn, ""},
                    CliParseCase{"disconnect", {0x40}, CliMessageType::Disconnect, ""},
                    CliParseCase{
                        "data of 5 in a frame of 6", {0x85, 'h', 'e', 'l', 'l', 'o'}, CliMessageType::Data, "hello"},
                    CliParseCase{"empty data", {0x80}, CliMessageType::Data, ""},
                    CliParseCase{"data of 5 in a frame of 7", {0x85, 'h', 'e', 'l', 'l', 'o', '!'}, std::nullopt, ""},
                    CliParseCase{"data of 5 in a frame of 5", {0x85, 'h', 'e', 'l', 'l'}, std::nullopt, ""},
                    CliParseCase{"empty payload", {}, std::nullopt, ""},
                    CliParseCase{"type 3", {0xC0}, std::nullopt, ""},
                    CliParseCase{"disconnect with a length", {0x41, 'x'}, std::nullopt, ""},
                    CliParseCase{"spawn with a length", {0x01, 'x'}, std::nullopt, ""}),
    case_name<CliParseCase>);

TEST(CliData, LongInputLeavesIn63ByteMessages) {
  std::string keys(130, 'k');
  auto messages = cli_data_messages(keys);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].front(), 0xBF);
  EXPECT_EQ(messages[1].front(), 0xBF);
  // The remainder is 130 - 63 - 63 = 4 bytes, giving the header 0x80 + 4.
  EXPECT_EQ(messages[2].front(), 0x84);
  std::string joined;
  // Skips the header byte of each message, so that only the typed text is joined.
  for (const auto& m : messages) joined.append(m.begin() + 1, m.end());
  EXPECT_EQ(joined, keys);
  // No input gives no message at all, although an empty Data message would parse.
  EXPECT_TRUE(cli_data_messages("").empty());
  EXPECT_THROW(cli_data_message(std::string(64, 'k')), std::invalid_argument);
}

TEST(Channels, NamesAsTheFirmwareLogsThem) {
  EXPECT_STREQ(channel_name(ChannelId::WifiControl), "Wifi");
  EXPECT_STREQ(channel_name(ChannelId::Meta), "Meta");
  // An id past the last channel gets a printable name and not a null pointer, so it can be logged
  // as it is.
  EXPECT_STREQ(channel_name(static_cast<ChannelId>(12)), "Unknown");
  EXPECT_EQ(parse_channel("wifi"), ChannelId::WifiControl);
  // WifiControl is accepted under its enumerator's name as well as under "Wifi", the name the
  // firmware logs.
  EXPECT_EQ(parse_channel("WifiControl"), ChannelId::WifiControl);
  EXPECT_EQ(parse_channel("4"), ChannelId::Cli);
  EXPECT_EQ(parse_channel("11"), ChannelId::Meta);
  EXPECT_FALSE(parse_channel("12"));
  // A number must be in its plain form, without leading zeros, and a name must be complete: "Wi"
  // is not taken as short for "Wifi".
  EXPECT_FALSE(parse_channel("004"));
  EXPECT_FALSE(parse_channel(""));
  EXPECT_FALSE(parse_channel("Wi"));
}

}  // namespace
}  // namespace mainproc
