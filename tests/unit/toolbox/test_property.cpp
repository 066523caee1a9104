/*
 * Drives `property_value_out` with a context whose callback records every pair it is given, then
 * compares the records with the expected list. The arguments after the format are the number of
 * key words, the key words themselves, and then the value's arguments. One context serves several
 * calls in a row, so text left in its key and value buffers by an earlier call would show up in a
 * later pair.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_test.h"
#include "toolbox_r39/property.h"
#include "vexu/core/vexu_string.h"

namespace {

struct Pair {
  std::string key;
  std::string value;
  bool last;
  void* context;
  // Compares every field, including the context pointer, so a pair delivered with the wrong
  // context fails the test.
  bool operator==(const Pair&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print pairs when a comparison
// fails.
void PrintTo(const Pair& p, std::ostream* os) {
  *os << '{' << p.key << ", " << p.value << ", last=" << p.last << ", ctx=" << p.context << '}';
}

struct Collector {
  std::vector<Pair> pairs;
  static void out(const char* key, const char* value, bool last, void* context) {
    auto* self = static_cast<Collector*>(context);
    // Key and value are copied into strings here, because the buffers behind them are used again
    // by the next call.
    self->pairs.push_back({key, value, last, context});
  }
};

// A context over fresh work buffers whose old content must not leak into the output.
struct PropertyFixture {
  Collector collector;
  PropertyValueContext ctx{};
  PropertyFixture(char sep, bool last) {
    ctx.key = vexu_string_alloc_set_str("stale key text longer than inline");
    ctx.value = vexu_string_alloc_set_str("stale value text longer than inline");
    ctx.out = Collector::out;
    ctx.sep = sep;
    ctx.last = last;
    // The context points into this same fixture, so a copied or moved fixture would still report
    // to the old collector.
    ctx.context = &collector;
  }
  ~PropertyFixture() {
    vexu_string_free(ctx.key);
    vexu_string_free(ctx.value);
  }
};

TEST(PropertyValueOut, JoinsKeyWordsAndFormatsValue) {
  runtime_test::run([] {
    PropertyFixture f('.', false);
    // Three key words are joined by the separator, and 1500 is left for the format. The cast
    // matters: variadic arguments are not converted to the type `%lu` reads.
    property_value_out(&f.ctx, "%lu ms", 3, "wifi", "link", "uptime", (unsigned long)1500);
    property_value_out(&f.ctx, "0x%02X", 1, "chip", 0x0Bu);
    // With no key words the key is empty, and both remaining arguments go to the format.
    property_value_out(&f.ctx, "%s-%d", 0, "a", 7);
    const std::vector<Pair> expected = {
        {"wifi.link.uptime", "1500 ms", false, &f.collector},
        {"chip", "0x0B", false, &f.collector},
        {"", "a-7", false, &f.collector},
    };
    EXPECT_EQ(f.collector.pairs, expected);
  });
}

TEST(PropertyValueOut, WithoutFormatTheNextArgumentIsTheValue) {
  runtime_test::run([] {
    PropertyFixture f('_', true);
    property_value_out(&f.ctx, nullptr, 2, "sl", "nwp_firmware", "1b.2.13.4.0.0.3");
    property_value_out(&f.ctx, nullptr, 1, "percent", "100%d");  // not a format
    const std::vector<Pair> expected = {
        {"sl_nwp_firmware", "1b.2.13.4.0.0.3", true, &f.collector},
        {"percent", "100%d", true, &f.collector},
    };
    EXPECT_EQ(f.collector.pairs, expected);
    EXPECT_TRUE(f.ctx.last) << "the last flag belongs to the caller";
  });
}

TEST(PropertyValueOutDeathTest, MissingContextCrashes) {
  EXPECT_EXIT(runtime_test::run_here([] { property_value_out(nullptr, nullptr, 1, "k", "v"); }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] vexu_check failed");
}

}  // namespace
