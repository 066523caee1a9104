// Rotary encoder: signed deltas from the encoder interrupt while it turns, and
// the return to the idle, zeroed state when it stops.
#include "board_test_support.h"
#include "vexu/core/check.h"
#include "vexu_hal/vexu_hal_qei.h"
#include "vexu_hal/vexu_hal_resources.h"

using namespace board_test;

namespace {

// Filled from the encoder interrupt and read by the test thread; it has to be cleared before a new
// turn is judged.
Events g_deltas;
void record_delta(int16_t delta, void* context) { g_deltas.add(context, delta); }

// Adding the reports up shows whether counts were lost or reported twice between periods.
int sum_of_deltas() {
  int sum = 0;
  for (unsigned i = 0; i < g_deltas.count; ++i) sum += g_deltas.items[i].value;
  return sum;
}

// Brings up board, resources and driver, and registers the callback last, on an empty event list.
// The context 0x51 is a mere tag to compare, never an address to read.
void start_encoder() {
  start_board({.strict_gates = true});
  g_deltas.clear();
  vexu_hal_resources_init_early();
  vexu_hal_qei_init();
  vexu_hal_qei_set_delta_pos_callback(record_delta, reinterpret_cast<void*>(0x51));
}

}  // namespace

TEST(HalQei, TurnsAreReportedAsSignedDeltasFromTheEncoderInterrupt) {
  // With a step every 3 ms, 12 counts take about 36 ms and must arrive in at least 3 reports; a
  // step time of 0 needs just one.
  struct Case {
    const char* name;
    int counts;
    uint64_t step_ns;
    unsigned min_reports;
  } cases[] = {
      {"one step forward", 1, 0, 1},
      {"one step backward across 0", -1, 0, 1},
      {"forward over several periods", 12, 3000000, 3},
      {"backward over several periods", -12, 3000000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_test::run([c] {
      start_encoder();
      EXPECT_EQ(NVIC_GetPriority(QEI_IRQn), 10u);
      sim::board_turn_encoder(c.counts, c.step_ns);
      // The encoder stops: a period without counts returns it to idle.
      vexu_delay_ms(100);

      // Checked after the pause, when the last partial period has been reported too.
      EXPECT_EQ(sum_of_deltas(), c.counts);
      EXPECT_GE(g_deltas.count, c.min_reports);
      for (unsigned i = 0; i < g_deltas.count; ++i) {
        const Event& e = g_deltas.items[i];
        EXPECT_EQ(e.value > 0, c.counts > 0) << "report " << i << ": " << e.value;
        // Catches a counter wrap reported as a huge delta, as could happen when one step back
        // crosses 0.
        EXPECT_LE(std::abs(e.value), std::abs(c.counts)) << "report " << i;
        EXPECT_EQ(e.exception, exc(QEI_IRQn));
        EXPECT_EQ(e.context, 0x51u);
      }
      EXPECT_EQ(hw_read32(QEI_BASE + QEI_POSITION_CNT_REG), 0u) << "idle again with the counter zeroed";
      EXPECT_EQ(hw_read32(QEI_BASE + QEI_CTRL_REG_SET) & START_VELOCITY_CNTR, 0u);

      // The next turn starts from 0 again.
      g_deltas.clear();
      sim::board_turn_encoder(2);
      // Fatal on timeout, because the next line reads the first item.
      ASSERT_TRUE(wait_until([] { return g_deltas.count > 0; }));
      // Exactly 2: a position left over from the previous turn would be added to it.
      EXPECT_EQ(g_deltas.items[0].value, 2);
    });
  }
}

TEST(HalQei, ProcessReportsOnlyWhileRotating) {
  runtime_test::run([] {
    start_encoder();
    // Called directly, without any turn, so the driver has to recognise the idle state itself and
    // stay silent.
    vexu_hal_qei_process(7);  // idle: nothing, position back to 0
    EXPECT_EQ(g_deltas.count, 0u);
  });
}

TEST(HalQei, NullCallbackCrashes) {
  // No board or driver set-up comes first, so the pointer check alone has to stop the call.
  EXPECT_BOARD_CRASH(([] { vexu_hal_qei_set_delta_pos_callback(nullptr, nullptr); }),
                     "VexuHalQei callback pointer NULL");
}
