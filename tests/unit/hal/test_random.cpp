// Hardware random numbers: words read in memory order, the generator running
// only during a fill, and fills of concurrent threads kept apart.
#include <cstring>

#include "board_test_support.h"
#include "vexu/core/thread.h"
#include "vexu_hal/vexu_hal_random.h"

using namespace board_test;

namespace {

constexpr uint64_t kSeed = 0x5EED;

void start_rng() {
  start_board({.strict_gates = true});
  vexu_hal_random_init();
}

}  // namespace

TEST(HalRandom, FillReadsOneWordPerFourBytesAndStopsTheGenerator) {
  runtime_test::run([] {
    start_rng();
    uint8_t five[6], four[4], empty[1] = {0xAA}, reference[12];
    memset(five, 0xAA, sizeof five);
    sim::board_rng_seed(kSeed);
    vexu_hal_random_fill_buf(five, 5);   // two words: 4 bytes, then 1
    vexu_hal_random_fill_buf(empty, 0);  // no word
    vexu_hal_random_fill_buf(four, 4);   // the third word
    EXPECT_EQ(hw_read32(HWRNG_BASE + HWRNG_CTRL_REG), 0u) << "stopped after the fill";

    sim::board_rng_seed(kSeed);
    vexu_hal_random_fill_buf(reference, sizeof reference);
    EXPECT_EQ(memcmp(five, reference, 5), 0);
    EXPECT_EQ(five[5], 0xAA) << "nothing written past the length";
    EXPECT_EQ(empty[0], 0xAA);
    EXPECT_EQ(memcmp(four, reference + 8, 4), 0);
  });
}

// A second thread's fill, arriving in the middle of a long one, must not stop
// the generator under it (a stopped generator reads as zero words).
TEST(HalRandom, ConcurrentFillsGetRandomWordsOnly) {
  runtime_test::run([] {
    start_rng();
    static uint8_t big[200000];
    static uint8_t small[64];
    VexuThread* intruder = vexu_thread_alloc_ex(
        "Intruder", 2048,
        [](void*) -> int32_t {
          vexu_delay_ms(2);
          vexu_hal_random_fill_buf(small, sizeof small);
          return 0;
        },
        nullptr);
    vexu_thread_set_priority(intruder, VexuThreadPriorityHigh);
    vexu_thread_start(intruder);
    vexu_hal_random_fill_buf(big, sizeof big);  // 50,000 reads: several milliseconds
    vexu_thread_join(intruder);
    vexu_thread_free(intruder);

    unsigned zero_words = 0;
    for (size_t i = 0; i < sizeof big; i += 4) {
      uint32_t w;
      memcpy(&w, big + i, 4);
      zero_words += w == 0;
    }
    EXPECT_EQ(zero_words, 0u);
    uint32_t w;
    memcpy(&w, small, 4);
    EXPECT_NE(w, 0u);
  });
}
