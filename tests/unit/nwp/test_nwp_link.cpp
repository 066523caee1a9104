// The link's argument and reply bytes: what Args writes, Reader reads back in
// the same order; a read past the end gives zeros and marks the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/nwp_link.h"

namespace {

using sim::nwp::Args;
using sim::nwp::Reader;

struct Pair {
  uint16_t a;
  int8_t b;
};

// One field of a message: a value of one of a few widths, or a run.
struct Field {
  enum Kind { U8, U32, I32, U64, PAIR, RUN, TEXT, OPTIONAL } kind;
  uint64_t value = 0;
  std::string bytes;     // RUN, TEXT, OPTIONAL
  bool missing = false;  // OPTIONAL: a null pointer
};

void write(Args& args, const Field& f) {
  switch (f.kind) {
    case Field::U8: args.put(static_cast<uint8_t>(f.value)); break;
    case Field::U32: args.put(static_cast<uint32_t>(f.value)); break;
    case Field::I32: args.put(static_cast<int32_t>(f.value)); break;
    case Field::U64: args.put(f.value); break;
    case Field::PAIR: args.put(Pair{static_cast<uint16_t>(f.value), static_cast<int8_t>(-1)}); break;
    case Field::RUN: args.bytes(f.bytes.data(), f.bytes.size()); break;
    case Field::TEXT: args.text(f.bytes); break;
    case Field::OPTIONAL: args.optional_bytes(f.missing ? nullptr : f.bytes.data(), f.bytes.size()); break;
  }
}

std::string as_text(const Reader::Run& run) { return std::string(reinterpret_cast<const char*>(run.data), run.size); }

// Reads `f` back and checks it; `past_end`: the bytes ran out before it.
void read_and_check(Reader& r, const Field& f, bool past_end, const std::string& where) {
  switch (f.kind) {
    case Field::U8: EXPECT_EQ(r.get<uint8_t>(), past_end ? 0 : static_cast<uint8_t>(f.value)) << where; break;
    case Field::U32: EXPECT_EQ(r.get<uint32_t>(), past_end ? 0 : static_cast<uint32_t>(f.value)) << where; break;
    case Field::I32: EXPECT_EQ(r.get<int32_t>(), past_end ? 0 : static_cast<int32_t>(f.value)) << where; break;
    case Field::U64: EXPECT_EQ(r.get<uint64_t>(), past_end ? 0 : f.value) << where; break;
    case Field::PAIR: {
      Pair p = r.get<Pair>();
      EXPECT_EQ(p.a, past_end ? 0 : static_cast<uint16_t>(f.value)) << where;
      EXPECT_EQ(p.b, past_end ? 0 : -1) << where;
      break;
    }
    case Field::RUN:
    case Field::OPTIONAL: {
      Reader::Run run = f.kind == Field::RUN ? r.bytes() : r.optional_bytes();
      if (past_end || (f.kind == Field::OPTIONAL && f.missing)) {
        EXPECT_EQ(run.data, nullptr) << where;
        EXPECT_EQ(run.size, 0u) << where;
      } else {
        ASSERT_NE(run.data, nullptr) << where << ": a present run, even an empty one, has a place";
        EXPECT_EQ(as_text(run), f.bytes) << where;
      }
      break;
    }
    case Field::TEXT: EXPECT_EQ(r.text(), past_end ? "" : f.bytes) << where; break;
  }
}

struct Case {
  const char* name;
  std::vector<Field> fields;
  size_t cut = 0;                // bytes taken off the end of the message
  size_t first_lost = SIZE_MAX;  // the first field the cut reaches
};

TEST(NwpLink, ArgumentsReadBackInOrderAndAReadPastTheEndGivesZeros) {
  const std::string binary("a\0b\xff", 4);
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"values of every width",
       {{Field::U8, 0xA5},
        {Field::U32, 0xDEADBEEF},
        {Field::I32, static_cast<uint64_t>(-42)},
        {Field::U64, 0x0123456789ABCDEFull},
        {Field::PAIR, 0xBEEF}}},
      {"runs between values",
       {{Field::U32, 7},
        {Field::RUN, 0, binary},
        {Field::U8, 1},
        {Field::TEXT, 0, "ssid with spaces"},
        {Field::U8, 2}}},
      {"an empty run and an empty text", {{Field::RUN, 0, ""}, {Field::TEXT, 0, ""}, {Field::U32, 9}}},
      {"optional runs: missing, empty, present",
       {{Field::OPTIONAL, 0, "", true}, {Field::OPTIONAL, 0, ""}, {Field::OPTIONAL, 0, binary}, {Field::U8, 3}}},
      {"a value cut short", {{Field::U8, 1}, {Field::U32, 0x11223344}, {Field::U8, 5}}, 4, 1},
      {"a run cut short: its length is there, its bytes not",
       {{Field::U8, 1}, {Field::RUN, 0, "abcdef"}, {Field::U8, 2}},
       3,
       1},
      {"a run's length cut short", {{Field::RUN, 0, "abc"}}, 5, 0},
      {"the last byte gone", {{Field::U32, 1}, {Field::U8, 2}}, 1, 1},
  };
  for (const Case& c : cases) {
    Args args;
    for (const Field& f : c.fields) write(args, f);
    sim::nwp::HostBytes bytes = args.take();
    ASSERT_GE(bytes.size(), c.cut) << c.name;
    bytes.resize(bytes.size() - c.cut);
    Reader r(bytes);
    for (size_t i = 0; i < c.fields.size(); ++i) {
      read_and_check(r, c.fields[i], i >= c.first_lost, std::string(c.name) + ", field " + std::to_string(i));
    }
    EXPECT_EQ(r.ok(), c.first_lost == SIZE_MAX) << c.name;
    if (c.first_lost == SIZE_MAX) {
      EXPECT_TRUE(r.at_end()) << c.name << ": every byte read";
    }
    // Past the end nothing more is there, and the reader stays marked.
    EXPECT_EQ(r.get<uint32_t>(), 0u) << c.name;
    EXPECT_EQ(r.bytes().size, 0u) << c.name;
    EXPECT_FALSE(r.ok()) << c.name;
  }
}

// The empty reply of a call whose work did not run: every read is a zero
// and the reader says so.
TEST(NwpLink, AnEmptyReplyReadsAsZerosAndNotOk) {
  const sim::nwp::HostBytes empty;
  Reader r(empty);
  EXPECT_TRUE(r.at_end());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.get<uint16_t>(), 0);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.text(), "");
  EXPECT_EQ(r.optional_bytes().data, nullptr);
}

}  // namespace
