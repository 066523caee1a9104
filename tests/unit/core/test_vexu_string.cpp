/*
 * Tests the string type on the simulated runtime, where its storage comes from the firmware heap.
 * Edits run from a table and are compared as text, while other tests watch the free heap to see
 * when a string moves from inline storage to a block and whether it gives the block back. Strings
 * are allocated and freed inside a runtime thread. Misuse is tested last, in child processes that
 * must stop with the broken condition in the crash report.
 */
#include <gtest/gtest.h>

#include <string>

#include "thread_test_support.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/vexu_string.h"

namespace {

using testing::ExitedWithCode;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;

// Takes the length from the string's own size and not from the terminator, so a wrong size shows
// up in the comparison. The terminator has its own check in the edit test.
std::string text_of(const VexuString* s) { return std::string(vexu_string_get_cstr(s), vexu_string_size(s)); }

struct EditCase {
  const char* name;
  const char* input;
  std::function<void(VexuString*)> edit;
  const char* expected;
};

TEST(VexuString, EditsGiveTheExpectedText) {
  // The arguments differ by call. mid takes a start and a count: (2, 3) on "abcdef" gives "cde".
  // right takes a start index and not a count: 10 on "0123456789abc" leaves "abc", and 3 on "abc"
  // leaves nothing. replace_at takes a position, the number of bytes to remove and the new text.
  // Cases that pass the string's own text catch an edit that reads its source after overwriting or
  // moving it.
  const std::vector<EditCase> cases = {
      {"mid inside", "abcdef", [](VexuString* s) { vexu_string_mid(s, 2, 3); }, "cde"},
      {"mid past the end", "abcdef", [](VexuString* s) { vexu_string_mid(s, 10, 3); }, ""},
      {"left longer than text", "abc", [](VexuString* s) { vexu_string_left(s, 5); }, "abc"},
      {"left shorter", "abcdefghij", [](VexuString* s) { vexu_string_left(s, 4); }, "abcd"},
      {"right whole length", "abc", [](VexuString* s) { vexu_string_right(s, 3); }, ""},
      {"right inside a long text", "0123456789abc", [](VexuString* s) { vexu_string_right(s, 10); }, "abc"},
      {"trim blanks and line end", "  hi \r\n", [](VexuString* s) { vexu_string_trim(s, " \r\n"); }, "hi"},
      {"trim everything", " \r\n ", [](VexuString* s) { vexu_string_trim(s, " \r\n"); }, ""},
      {"trim keeps inner bytes", "x y", [](VexuString* s) { vexu_string_trim(s, " "); }, "x y"},
      {"replace with longer", "abcdef", [](VexuString* s) { vexu_string_replace_at(s, 1, 2, "XYZW"); }, "aXYZWdef"},
      {"replace with shorter", "abcdefghij", [](VexuString* s) { vexu_string_replace_at(s, 2, 6, "-"); }, "ab-ij"},
      {"replace at the end", "abc", [](VexuString* s) { vexu_string_replace_at(s, 3, 0, "def"); }, "abcdef"},
      {"replace with own text", "abcdef",
       [](VexuString* s) { vexu_string_replace_at(s, 0, 1, vexu_string_get_cstr(s) + 3); }, "defbcdef"},
      {"set_n inside", "abcdef",
       [](VexuString* s) {
         // The reference is freed before the result is looked at, so the edited string must hold
         // its own copy of the bytes.
         VexuString* ref = vexu_string_alloc_set_str("0123456789");
         vexu_string_set_n(s, ref, 2, 3);
         vexu_string_free(ref);
       },
       "234"},
      {"set_n cut at the end", "abcdef",
       [](VexuString* s) {
         VexuString* ref = vexu_string_alloc_set_str("0123456789");
         // The offset must lie within the text but the count may overshoot: from 8, two of the ten
         // bytes remain, so 100 is cut to 2.
         vexu_string_set_n(s, ref, 8, 100);
         vexu_string_free(ref);
       },
       "89"},
      {"set_n from itself", "0123456789", [](VexuString* s) { vexu_string_set_n(s, s, 3, 4); }, "3456"},
      {"cat with itself", "abcd", [](VexuString* s) { vexu_string_cat(s, s); }, "abcdabcd"},
      {"cat_str across the inline limit", "abc", [](VexuString* s) { vexu_string_cat_str(s, "defghijk"); },
       "abcdefghijk"},
      {"set_str with a tail of itself", "abcdefghij",
       [](VexuString* s) { vexu_string_set_str(s, vexu_string_get_cstr(s) + 6); }, "ghij"},
      {"printf of a long text", "old",
       [](VexuString* s) { vexu_string_printf(s, "%s-%08x-%d", "prefix", 0xbeefu, -12); }, "prefix-0000beef--12"},
      {"printf with itself as argument", "abcdefgh",
       [](VexuString* s) { vexu_string_printf(s, "[%s]", vexu_string_get_cstr(s)); }, "[abcdefgh]"},
  };
  run_in_thread([&] {
    for (const auto& c : cases) {
      VexuString* s = vexu_string_alloc_set_str(c.input);
      c.edit(s);
      EXPECT_EQ(text_of(s), c.expected) << c.name;
      // strlen stops at the first zero byte, so equality shows the terminator sits exactly at the
      // size, with no zero byte before it.
      EXPECT_EQ(strlen(vexu_string_get_cstr(s)), vexu_string_size(s)) << c.name << ": terminator";
      vexu_string_free(s);
    }
  });
}

TEST(VexuString, Searches) {
  run_in_thread([] {
    VexuString* s = vexu_string_alloc_set_str("a,b,c");
    // The start is an inclusive index and the result counts from the beginning of the text: from 2
    // the comma at 1 is passed over and the one at 3 is found.
    EXPECT_EQ(vexu_string_search_char(s, ',', 2), 3u);
    EXPECT_EQ(vexu_string_search_char(s, ',', 0), 1u);
    EXPECT_EQ(vexu_string_search_char(s, ';', 0), SIZE_MAX);
    // A start equal to the length, here 5, is allowed and finds nothing. One further breaks the
    // contract and crashes, as the death test shows.
    EXPECT_EQ(vexu_string_search_char(s, ',', 5), SIZE_MAX);
    EXPECT_EQ(vexu_string_search_str(s, "b,c", 0), 2u);
    EXPECT_EQ(vexu_string_search_str(s, "a", 1), SIZE_MAX);
    // An empty needle matches at the start position itself.
    EXPECT_EQ(vexu_string_search_str(s, "", 4), 4u);
    vexu_string_free(s);
  });
}

TEST(VexuString, CatPrintfAppendsAndReturnsTheFormattedLength) {
  run_in_thread([] {
    VexuString* s = vexu_string_alloc_set_str("x=");
    // The result counts the bytes just formatted, 1 for "5", and not the new total of 3.
    EXPECT_EQ(vexu_string_cat_printf(s, "%d", 5), 1);
    EXPECT_EQ(text_of(s), "x=5");
    EXPECT_EQ(vexu_string_printf(s, "%s", ""), 0);
    EXPECT_TRUE(vexu_string_empty(s));
    vexu_string_free(s);
  });
}

TEST(VexuString, ComparisonsAndHash) {
  run_in_thread([] {
    VexuString* a = vexu_string_alloc_set_str("abc");
    VexuString* b = vexu_string_alloc_set_str("abd");
    VexuString* empty = vexu_string_alloc();
    VexuString* a_copy = vexu_string_alloc_set(a);
    EXPECT_LT(vexu_string_cmp(a, b), 0);
    EXPECT_GT(vexu_string_cmp_str(b, "abc"), 0);
    EXPECT_EQ(vexu_string_cmp_str(a, "abc"), 0);
    // With an equal prefix the longer text sorts after the shorter one.
    EXPECT_GT(vexu_string_cmp_str(a, "ab"), 0);
    EXPECT_TRUE(vexu_string_equal(a, a_copy));
    EXPECT_FALSE(vexu_string_equal(a, b));
    EXPECT_EQ(vexu_string_hash(a), vexu_string_hash(a_copy));
    // This holds for these two texts. Hashes of different texts may collide, so code must not take
    // equal hashes for equal strings.
    EXPECT_NE(vexu_string_hash(a), vexu_string_hash(b));
    EXPECT_TRUE(vexu_string_start_with(a, empty));
    EXPECT_TRUE(vexu_string_start_with(a, a_copy));
    EXPECT_FALSE(vexu_string_start_with(empty, a));
    EXPECT_EQ(vexu_string_get_char(b, 2), 'd');
    for (VexuString* s : {a, b, empty, a_copy}) vexu_string_free(s);
  });
}

TEST(VexuString, ResetReturnsTheHeapBlockAndEmptyTextIsNeverNull) {
  run_in_thread([] {
    VexuString* s = vexu_string_alloc();
    ASSERT_NE(vexu_string_get_cstr(s), nullptr);
    EXPECT_STREQ(vexu_string_get_cstr(s), "");
    // Measured after the string's record was allocated, so later differences come from the text's
    // storage alone.
    const size_t free_with_record = xPortGetFreeHeapSize();
    vexu_string_set_str(s, "abcdef");  // still inline
    EXPECT_EQ(xPortGetFreeHeapSize(), free_with_record);
    vexu_string_push_back(s, 'g');  // past six bytes: a heap block
    EXPECT_LT(xPortGetFreeHeapSize(), free_with_record);
    vexu_string_reset(s);
    EXPECT_EQ(xPortGetFreeHeapSize(), free_with_record);
    EXPECT_STREQ(vexu_string_get_cstr(s), "");
    vexu_string_free(s);
  });
}

TEST(VexuString, GrowsByteByByteAndMovesWithoutCopy) {
  run_in_thread([] {
    VexuString* s = vexu_string_alloc();
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
      char c = static_cast<char>('a' + i % 26);
      vexu_string_push_back(s, c);
      expected.push_back(c);
    }
    EXPECT_EQ(text_of(s), expected);
    VexuString* dst = vexu_string_alloc_set_str("to be replaced");
    // The address is taken before the move; finding it again in dst shows that the block changed
    // hands. From then on s is neither used nor freed here.
    const char* storage = vexu_string_get_cstr(s);
    vexu_string_move(dst, s);
    EXPECT_EQ(vexu_string_get_cstr(dst), storage);
    EXPECT_EQ(text_of(dst), expected);
    vexu_string_free(dst);
  });
}

TEST(VexuString, LeavesTheHeapAsItFoundIt) {
  run_in_thread([] {
    const size_t before = xPortGetFreeHeapSize();
    VexuString* s = vexu_string_alloc_set_str("a text longer than six bytes");
    vexu_string_cat_printf(s, " and %d more", 42);
    // Trimming works on both ends: the leading "a" goes, and the text ends in "e", so nothing is
    // cut there.
    vexu_string_trim(s, "a");
    VexuString* copy = vexu_string_alloc_set(s);
    vexu_string_free(s);
    vexu_string_free(copy);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
  });
}

TEST(VexuStringDeathTest, BrokenContractsCrashWithTheCondition) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  // Each case goes just past a limit. For the replacement, 3 - 2 leaves 1 byte after the position,
  // fewer than the 2 to remove; its condition tests the position first, so the unsigned
  // subtraction cannot wrap.
  const std::vector<Case> cases = {
      {"index at the length", [] { vexu_string_get_char(vexu_string_alloc_set_str("abc"), 3); }, "index < v->size"},
      {"offset past the end",
       [] {
         VexuString* ref = vexu_string_alloc_set_str("abc");
         vexu_string_set_n(vexu_string_alloc(), ref, 4, 1);
       },
       "offset <= ref->size"},
      {"search start past the end", [] { vexu_string_search_char(vexu_string_alloc(), 'a', 1); }, "start <= v->size"},
      {"replace past the end", [] { vexu_string_replace_at(vexu_string_alloc_set_str("abc"), 2, 2, "x"); },
       "pos <= v->size && len <= v->size - pos"},
      {"NULL text", [] { vexu_string_alloc_set_str(nullptr); }, "cstr != NULL"},
  };
  for (const auto& c : cases) {
    // The condition is put into the regular expression unescaped, which works while it holds no
    // special characters; one with parentheses would need escaping. What the misuse allocates goes
    // away with the child process.
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode),
                std::string("\\[Test\\] ") + c.message)
        << c.name;
  }
}

}  // namespace
