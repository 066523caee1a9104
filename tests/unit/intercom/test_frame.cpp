// The link's frame: check values, validity, construction, channel names and
// the hex dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_text.h"
#include "intercom/intercom_frame.h"
#include "intercom_test_support.h"

namespace {

using sim_test::split_lines;

using intercom_test::LogCapture;
using intercom_test::run;

// Takes ints so that the tables need no casts; a value above 255 would lose its high bits without
// notice.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// A literal passed here becomes a std::string first and so ends at its first zero byte; payloads
// that contain zeros have to use bytes() instead.
std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The second check fixes the start value: no input gives 0x0000, and a null pointer is accepted
// when the length is 0.
TEST(IntercomCrc, CheckValueOfTheStandardText) {
  const std::string text = "123456789";
  EXPECT_EQ(intercom_crc16(text.data(), text.size()), 0xEF6F);
  EXPECT_EQ(intercom_crc16(nullptr, 0), 0x0000);
}

// Frames as the main processor knows them (check values computed
// independently of this code): the stored check, little-endian at 1022.
struct FrameCheckCase {
  const char* what;
  IntercomChannelId channel;
  std::vector<uint8_t> payload;
  uint16_t check;
};

// Each frame is checked three ways: the stored bytes against the table, the recomputed check
// against the table, and the validity test, which has to agree with both.
TEST(IntercomFrame, BuiltFramesCarryTheKnownCheckValues) {
  // An empty Input frame has three zero header bytes, which leave the check at 0x0000; channel id
  // 1 alone moves it to 0x0015. In the Cli Data rows the first byte is 0x80 plus the number of
  // bytes that follow: 0x85 before the five of "help\r", 0x81 before the single 0x03.
  const std::vector<FrameCheckCase> cases = {
      {"empty Input", IntercomChannelIdInput, {}, 0x0000},
      {"empty Wifi", IntercomChannelIdWifiControl, {}, 0x0015},
      {"ChannelReady(Input)", IntercomChannelIdMeta, bytes({0, 0}), 0x29E5},
      {"ChannelReady(WifiControl)", IntercomChannelIdMeta, bytes({0, 1}), 0x29E2},
      {"ChannelReady(Cli)", IntercomChannelIdMeta, bytes({0, 4}), 0x29F9},
      {"ChannelReady(Matter)", IntercomChannelIdMeta, bytes({0, 8}), 0x29DD},
      {"ChannelReady(Debug)", IntercomChannelIdMeta, bytes({0, 10}), 0x29D3},
      {"Cli Spawn", IntercomChannelIdCli, bytes({0x00}), 0x5415},
      {"Cli Disconnect", IntercomChannelIdCli, bytes({0x40}), 0x55D5},
      {"Cli Data help", IntercomChannelIdCli, text_bytes("\x85help\r"), 0xDE97},
      {"Cli Data Ctrl+C", IntercomChannelIdCli, bytes({0x81, 0x03}), 0xACAC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    static IntercomFrame frame;
    memset(&frame, 0xA5, sizeof frame);  // stale bytes are not covered
    // The return value is the number of payload bytes taken. For the empty rows data() may be
    // null, which is allowed with size 0.
    EXPECT_EQ(intercom_build_frame(&frame, c.channel, c.payload.data(), c.payload.size()), c.payload.size());
    const auto wire = intercom_test::wire_bytes(frame);
    EXPECT_EQ(wire[0], c.channel);
    // The size is stored low byte first at offsets 1 and 2, so the six bytes of the "help" row
    // appear as 06 00.
    EXPECT_EQ(wire[1] | (wire[2] << 8), static_cast<int>(c.payload.size()));
    EXPECT_EQ(wire[1022] | (wire[1023] << 8), c.check);
    EXPECT_EQ(intercom_frame_get_checksum(&frame), c.check);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
  }
}

TEST(IntercomFrame, AnEmptyFramesCheckCoversExactlyTheThreeHeaderBytes) {
  static IntercomFrame frame;
  intercom_build_frame(&frame, IntercomChannelIdCli, nullptr, 0);
  const uint16_t check = frame.check;
  // The data changes after the frame was built and nothing is resealed, so an equal check shows
  // that these bytes do not enter it.
  for (uint8_t& b : frame.data) b = 0x5A;
  EXPECT_EQ(intercom_frame_get_checksum(&frame), check) << "data bytes are not covered";
  EXPECT_EQ(intercom_frame_get_checksum(&frame), intercom_crc16(&frame, 3));
  // Size 1 changes a header byte and also brings data[0], now 0x5A, into the covered range.
  frame.data_size = 1;
  EXPECT_NE(intercom_frame_get_checksum(&frame), check) << "the size field is covered";
}

// Damage done to a valid frame of `size` data bytes, and whether the frame
// still passes.
struct ValidityCase {
  const char* what;
  uint16_t size;
  std::function<void(IntercomFrame&)> damage;
  bool valid;
};

TEST(IntercomFrame, ValidityRejectsBadSizesAndDamagedBytes) {
  // Makes the stored check match the damaged header again, so that a rejected frame can only have
  // failed the size limit.
  auto reseal = [](IntercomFrame& f) { f.check = intercom_frame_get_checksum(&f); };
  // With size 10 the check covers data[0] to data[9]: a change at index 10 goes unnoticed, one at
  // index 9 does not. The limit is 1019, the 1024 bytes of a frame less three of header and two of
  // check, so 1020 is the first size refused. Ble is a real channel, so there the mismatched check
  // is what gives the damage away.
  const std::vector<ValidityCase> cases = {
      {"full frame", 1019, [](IntercomFrame&) {}, true},
      {"empty frame", 0, [](IntercomFrame&) {}, true},
      {"stale byte beyond the size", 10, [](IntercomFrame& f) { f.data[10] ^= 0xFF; }, true},
      {"damaged data byte", 10, [](IntercomFrame& f) { f.data[9] ^= 0x01; }, false},
      {"damaged channel id", 10, [](IntercomFrame& f) { f.channel_id = IntercomChannelIdBle; }, false},
      {"size damaged below the limit", 10, [](IntercomFrame& f) { f.data_size = 11; }, false},
      {"damaged check", 10, [](IntercomFrame& f) { f.check ^= 0x8000; }, false},
      {"size 1020, resealed", 1019,
       [&](IntercomFrame& f) {
         f.data_size = 1020;
         reseal(f);
       },
       false},
      {"size 1021, resealed", 1019,
       [&](IntercomFrame& f) {
         f.data_size = 1021;
         reseal(f);
       },
       false},
      {"size 65535, resealed", 1019,
       [&](IntercomFrame& f) {
         f.data_size = 0xFFFF;
         reseal(f);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    static IntercomFrame frame;
    std::vector<uint8_t> data(c.size);
    // Gives 1, 8, 15 and so on; neighbouring bytes differ, and the sequence repeats after 256
    // bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    intercom_build_frame(&frame, IntercomChannelIdCli, data.data(), data.size());
    c.damage(frame);
    EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid);
  }
}

// A caller with more data than fits must go on from the returned count: of 2000 bytes offered,
// 1019 are taken. The second build shows that the buffer is not cleared, so a reader has to
// respect data_size.
TEST(IntercomFrame, BuildTakesAtMostOneFrameAndLeavesEarlierBytesBeyondTheSize) {
  static IntercomFrame frame;
  std::vector<uint8_t> big(2000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdWifiData, big.data(), big.size()), 1019u);
  // data_size lies at the odd offset 1; the cast passes EXPECT_EQ a copy instead of a reference to
  // an unaligned field.
  EXPECT_EQ(static_cast<int>(frame.data_size), 1019);
  EXPECT_EQ(frame.channel_id, IntercomChannelIdWifiData);
  EXPECT_EQ(memcmp(frame.data, big.data(), 1019), 0);

  // These values differ from the 0 to 4 that the first build left in the same places, so a skipped
  // copy would show.
  const uint8_t small[5] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4};
  EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdInput, small, sizeof small), 5u);
  EXPECT_EQ(static_cast<int>(frame.data_size), 5);
  EXPECT_EQ(memcmp(frame.data, small, 5), 0);
  EXPECT_EQ(memcmp(frame.data + 5, big.data() + 5, 1019 - 5), 0) << "bytes 5..1018 keep their earlier content";
  EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomChannelNames, EveryChannelHasItsLogName) {
  // The index is the channel id, so the order is part of the expectation. The loop runs to
  // IntercomChannelIdMax, and a new channel needs an entry here or the lookup reads past the
  // array.
  const char* const expected[] = {"Input",        "Wifi",      "WifiData", "StatusLights", "Cli",   "Ble",
                                  "CryptoBackup", "TlsCrypto", "Matter",   "SlInfo",       "Debug", "Meta"};
  for (unsigned id = 0; id < IntercomChannelIdMax; ++id) {
    EXPECT_STREQ(intercom_channel_id_name(static_cast<IntercomChannelId>(id)), expected[id]) << id;
  }
}

TEST(IntercomChannelNames, AnIdBeyondTheChannelsCrashes) {
  EXPECT_INTERCOM_CRASH([] { intercom_channel_id_name(IntercomChannelIdMax); }, "[Test] vexu_check failed");
}

// Formats bytes as the dump does, with a space after the last one too: 0xFF, 0xFE become "FF FE ".
// A cell is three characters and the terminator. The caller keeps from + count within the 1019
// data bytes.
std::string hex_cells(const IntercomFrame& frame, size_t from, size_t count) {
  std::string out;
  char cell[4];
  for (size_t i = from; i < from + count; ++i) {
    snprintf(cell, sizeof cell, "%02X ", frame.data[i]);
    out += cell;
  }
  return out;
}

// The dump ignores data_size: 1019 bytes make 31 lines of 32 and one of 27, even though the frame
// claims to hold 5.
TEST(IntercomDump, ListsEveryDataByteInLinesOf32WhateverTheSize) {
  run([] {
    static IntercomFrame frame;
    // Counts down from FF and wraps, so data[255] is 00 and data[256] is FF again.
    for (size_t i = 0; i < sizeof frame.data; ++i) frame.data[i] = static_cast<uint8_t>(255 - i);
    frame.channel_id = IntercomChannelIdCli;
    frame.data_size = 5;
    frame.check = 0xBEEF;  // the stored check, right or wrong

    LogCapture log;
    intercom_dump_frame(&frame);
    // rfind with position 0 can match at the very start only, so text in front of "chan" would
    // fail.
    EXPECT_EQ(log.text.rfind("chan : 4\r\nsize : 5\r\ndata : \r\n", 0), 0u) << "no log prefix";

    const auto lines = split_lines(log.text, true);
    // Three header lines, 32 data lines, the check, and nothing after the last line end.
    ASSERT_EQ(lines.size(), 3u + 32u + 2u);
    for (size_t l = 0; l < 31; ++l) EXPECT_EQ(lines[3 + l], hex_cells(frame, l * 32, 32)) << "line " << l;
    EXPECT_EQ(lines[3 + 31], hex_cells(frame, 31 * 32, 27)) << "the last line has 27 bytes";
    EXPECT_EQ(lines[35], "check: 0xBEEF");
    EXPECT_EQ(lines[36], "");
  });
}

// WifiControl and CryptoBackup are masked, while TlsCrypto and Cli are dumped as they are.
TEST(IntercomDump, HidesTheDataOfChannelsThatCarrySecrets) {
  run([] {
    for (IntercomChannelId id : {IntercomChannelIdWifiControl, IntercomChannelIdCryptoBackup,
                                 IntercomChannelIdTlsCrypto, IntercomChannelIdCli}) {
      SCOPED_TRACE(intercom_channel_id_name(id));
      static IntercomFrame frame;
      // The dump also lists bytes beyond the size, so they get a known value. On a masked channel
      // they have to be hidden as well: the first line holds 10 secret and 22 filler bytes, and
      // all 32 must read "**".
      memset(frame.data, 0x3C, sizeof frame.data);
      const std::string secret = "passphrase";
      intercom_build_frame(&frame, id, secret.data(), secret.size());

      LogCapture log;
      intercom_dump_frame(&frame);
      const auto lines = split_lines(log.text, true);
      ASSERT_EQ(lines.size(), 37u);
      const bool hidden = id == IntercomChannelIdWifiControl || id == IntercomChannelIdCryptoBackup;
      std::string first_line;
      for (int i = 0; i < 32; ++i) first_line += "** ";
      // Comparing both results with `hidden` tests each direction: a masked line must not show the
      // bytes, and an open one must not show the mask.
      EXPECT_EQ(lines[3] == first_line, hidden);
      EXPECT_EQ(lines[3] == hex_cells(frame, 0, 32), !hidden);
      EXPECT_EQ(lines[1], "size : 10") << "the header stays";
      char check[32];
      snprintf(check, sizeof check, "check: 0x%04X", intercom_frame_get_checksum(&frame));
      EXPECT_EQ(lines[35], check);
    }
  });
}

}  // namespace
