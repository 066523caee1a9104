// The encoder interface and the RGB light's PWM.
#include <vector>

#include "soc_test_support.h"

using namespace soct;

namespace {

// Drives the simulated encoder interface and PWM block through their registers, moves the board's
// inputs from outside and checks the status, interrupts and light state that result. For a full
// encoder turn, qei_init arms the block, qei_handler takes the interrupts and an EncoderDriver
// collects the movement. The handler reaches the driver through g_enc, which points into the
// running test's stack and so must be set before qei_init installs the handler. The PWM tests set
// period, duty, run bits and pin functions separately, because the light is on just when running
// channels and routed pins come together.
uint32_t qei(uint32_t reg) { return QEI_BASE + reg; }

// The encoder driver's interrupt state machine, run on the model: reports
// signed 16-bit deltas when rotation starts and at every velocity period.
struct EncoderDriver {
  enum State { Idle, Start, Rotation } state = Idle;
  int pos = 0;
  std::vector<int> deltas;
  void process(uint16_t p) {
    // The handler sets the state before it calls this, so on the way to Idle nothing is reported
    // and the base returns to 0, matching the counter the handler then zeroes.
    if (state == Idle) {
      pos = 0;
      return;
    }
    // Cutting the difference to 16 bits turns a wrap into a small signed step: from pos 0 to a
    // counter of 0xFFFE, 65534 becomes -2.
    int16_t d = static_cast<int16_t>(p - pos);
    if (d != 0) {
      sim::HostScope host;
      deltas.push_back(d);
    }
    pos = p;
  }
};
EncoderDriver* g_enc;

// Status is read once and every branch works from that snapshot, acknowledging the bits it has
// dealt with.
void qei_handler() {
  EncoderDriver& e = *g_enc;
  uint32_t sts = rd(qei(QEI_INTR_STS_REG));
  auto position = [] { return static_cast<uint16_t>(rd(qei(QEI_POSITION_CNT_REG))); };
  if (sts & 0x11) {
    if (e.state == EncoderDriver::Idle) {
      e.state = EncoderDriver::Start;
      e.process(position());
      // For the rest of the turn the 0x11 pair is masked and the 0x28 pair takes over, so further
      // counts are gathered once per velocity period instead of interrupting one by one.
      wr(qei(QEI_INTR_MASK_REG), 0x11);
      wr(qei(QEI_INTR_UNMASK_REG), 0x28);
      wr(qei(QEI_CTRL_REG_SET), START_VELOCITY_CNTR);
      wr(qei(QEI_INTR_ACK_REG), 0x28);
    }
    wr(qei(QEI_INTR_ACK_REG), 0x11);
  }
  if (sts & QEI_INTR_VELOCITY_COMP_OVER) {
    e.state = EncoderDriver::Rotation;
    e.process(position());
    wr(qei(QEI_INTR_ACK_REG), 0x20);
  }
  // A period with too little movement ends the turn. The period timer is stopped and its events
  // masked before the counter is zeroed, and the 0x11 pair is unmasked last, so the next turn
  // starts from zero.
  if (sts & QEI_INTR_VELOCITY_LESS) {
    e.state = EncoderDriver::Idle;
    e.process(position());
    wr(qei(QEI_CTRL_REG_RESET), START_VELOCITY_CNTR);
    wr(qei(QEI_INTR_ACK_REG), 0x28);
    wr(qei(QEI_INTR_MASK_REG), 0x28);
    wr(qei(QEI_POSITION_CNT_REG), 0);
    wr(qei(QEI_POSITION_CNT_REG), rd(qei(QEI_POSITION_CNT_REG)));
    wr(qei(QEI_INTR_UNMASK_REG), 0x11);
  }
}

void qei_init() {
  wr(qei(QEI_CNTLR_INIT_REG), 1);
  wr(qei(QEI_CLK_FREQ_REG), 0x1FF);
  wr(qei(QEI_DELTA_TIME_REG), 10000);  // 10 ms periods
  // With a match value of 1, the first forward count from zero is enough to start the driver.
  wr(qei(QEI_POSITION_MATCH_REG), 1);
  wr(qei(QEI_VELOCITY_REG), 1);
  wr(qei(QEI_INTR_UNMASK_REG), 0x11);
  wr(qei(QEI_INTR_MASK_REG), 0x20);
  install_irq(QEI_IRQn, qei_handler, 10);
}

// One turn of the encoder: signed counts, the time between them (0 gives them in one burst) and
// the expected deltas, which add up to counts.
struct TurnCase {
  const char* name;
  int counts;
  uint64_t step_ns;
  std::vector<int> deltas;
};

}  // namespace

TEST(Qei, EncoderTurnsReachTheDriverAsSignedDeltas) {
  // The first count is reported at once and starts the 10 ms periods. In the long turn, counts
  // follow every 3.3 ms: those at 3.3, 6.6 and 9.9 ms make the first 3, two more periods hold 3
  // each, and the last 2 fall at 33 and 36.3 ms.
  const TurnCase cases[] = {
      {"one count forward from idle", 1, 0, {1}},
      {"a burst backwards across zero", -2, 0, {-2}},
      {"steady forward turn", 5, 2000000, {1, 4}},
      {"steady backward turn across zero", -3, 3000000, {-1, -2}},
      {"a long turn over several periods", 12, 3300000, {1, 3, 3, 3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_test::run([&c] {
      EncoderDriver enc;
      g_enc = &enc;
      sim::soc_init({});
      qei_init();
      sim::board_turn_encoder(c.counts, c.step_ns);
      // The driver begins in Idle, so the state alone would satisfy the wait before anything had
      // happened; a recorded delta is needed too.
      ASSERT_TRUE(wait_until([&] { return !enc.deltas.empty() && enc.state == EncoderDriver::Idle; }));
      EXPECT_EQ(enc.deltas, c.deltas);
      EXPECT_EQ(rd(qei(QEI_POSITION_CNT_REG)), 0u) << "back to idle with the counter zeroed";
      EXPECT_EQ(rd(qei(QEI_CTRL_REG_SET)) & START_VELOCITY_CNTR, 0u);
    });
  }
}

// A turn from outside while the encoder's interrupt is still to be taken is
// applied once it has been handled: here the period that ends the rotation
// (no counts: back to idle, counter zeroed) waits behind masked interrupts
// while the board turns on, and the turn still arrives whole.
TEST(Qei, ATurnWaitsForTheInterruptInFlight) {
  sim_test::run([] {
    EncoderDriver enc;
    g_enc = &enc;
    sim::soc_init({});
    qei_init();
    sim::board_turn_encoder(1);
    ASSERT_TRUE(wait_until([&] { return enc.deltas.size() == 1; }));
    __disable_irq();
    // Past the first velocity period: it saw no counts.
    const uint32_t start = rd(DWT_CYCCNT);
    // The unsigned difference stays right even if the cycle counter wraps during the wait.
    while (rd(DWT_CYCCNT) - start < 180000u * 15) {
    }
    ASSERT_TRUE(sim::is_pending(exc(QEI_IRQn)));
    // Were these counts applied now, the pending handler would read them in its Idle branch, drop
    // them and zero the counter. Held back, they start a new turn and give the single delta 5.
    sim::board_turn_encoder(5);
    __enable_irq();
    ASSERT_TRUE(wait_until([&] { return enc.deltas.size() == 2 && enc.state == EncoderDriver::Idle; }));
    EXPECT_EQ(enc.deltas, (std::vector<int>{1, 5}));
  });
}

TEST(Qei, OnlyUnmaskedEventsLatchAndInterrupt) {
  sim_test::run([] {
    sim::soc_init({});
    wr(qei(QEI_POSITION_MATCH_REG), 2);
    EXPECT_EQ(rd(qei(QEI_INTR_MASK_REG)), 0x3Fu) << "everything masked after reset";
    sim::board_turn_encoder(2);
    EXPECT_EQ(rd(qei(QEI_INTR_STS_REG)), 0u);
    EXPECT_EQ(rd(qei(QEI_POSITION_CNT_REG)), 2u);

    // The counter already stands at 2, so it is moved off and back to make a fresh arrival at the
    // match value with the event unmasked.
    wr(qei(QEI_INTR_UNMASK_REG), QEI_INTR_POS_CNT_MATCH | QEI_INTR_POS_CNT_RESET);
    sim::board_turn_encoder(-1);
    sim::board_turn_encoder(1);  // back to 2: the match value
    EXPECT_EQ(rd(qei(QEI_INTR_STS_REG)), QEI_INTR_POS_CNT_MATCH);
    EXPECT_TRUE(sim::is_pending(exc(QEI_IRQn)));
    // Without this acknowledgement the match bit would still be set, and the exact comparison
    // after the wrap would fail.
    wr(qei(QEI_INTR_ACK_REG), QEI_INTR_POS_CNT_MATCH);
    sim::board_turn_encoder(-3);  // 2 -> 0xFFFF: the counter wraps
    EXPECT_EQ(rd(qei(QEI_INTR_STS_REG)), QEI_INTR_POS_CNT_RESET);
    EXPECT_EQ(rd(qei(QEI_POSITION_CNT_REG)), 0xFFFFu);
  });
}

TEST(Qei, VelocityPeriodsReportMovementOrStillness) {
  sim_test::run([] {
    sim::soc_init({});
    wr(qei(QEI_DELTA_TIME_REG), 10000);
    wr(qei(QEI_VELOCITY_REG), 1);
    wr(qei(QEI_INTR_UNMASK_REG), QEI_INTR_VELOCITY_COMP_OVER | QEI_INTR_VELOCITY_LESS);
    wr(qei(QEI_CTRL_REG_SET), START_VELOCITY_CNTR);
    sim::board_turn_encoder(3);
    // Eleven ticks land just after the first 10 ms period ends, and the ten that follow land just
    // after the second, so each check sees one period's result.
    vTaskDelay(11);
    EXPECT_EQ(rd(qei(QEI_INTR_STS_REG)), QEI_INTR_VELOCITY_COMP_OVER);
    EXPECT_EQ(rd(qei(QEI_VELOCITY_VALUE_REG)), 3u);
    wr(qei(QEI_INTR_ACK_REG), 0x3F);
    vTaskDelay(10);
    EXPECT_EQ(rd(qei(QEI_INTR_STS_REG)), QEI_INTR_VELOCITY_LESS);
    wr(qei(QEI_CTRL_REG_RESET), START_VELOCITY_CNTR);
    wr(qei(QEI_INTR_ACK_REG), 0x3F);
    vTaskDelay(30);
    EXPECT_EQ(rd(qei(QEI_INTR_STS_REG)), 0u) << "no periods once stopped";
  });
}

namespace {

constexpr unsigned kRgb[3] = {0, 2, 3};
constexpr unsigned kRgbPins[3] = {7, 11, 15};

// Every channel gets the period and a duty of 0, then all are put on channel 0's timer, so channel
// 0 must run for the others to run.
void pwm_configure(uint16_t period) {
  for (unsigned ch : kRgb) {
    wr(MCPWM_BASE + PWM_TIME_PRD_WR_REG(ch), period);
    wr(MCPWM_BASE + PWM_DUTYCYCLE_REG_WR_VALUE(ch), 0);
  }
  wr(MCPWM_BASE + PWM_TIME_PRD_COMMON_REG, PWM_TIME_PRD_USE_0TH_TIMER_ONLY);
}

void pwm_route_pins(unsigned fn) {
  // The whole configuration register is written, not just the mode field, so its other bits become
  // 0.
  for (unsigned pin : kRgbPins) wr(EGPIO_HP_BASE + EGPIO_PIN_CONFIG(pin) + GPIO_CONFIG_REG, fn << GPIO_CONFIG_MODE_Pos);
}

void pwm_set(uint16_t r, uint16_t g, uint16_t b) {
  wr(MCPWM_BASE + PWM_DUTYCYCLE_REG_WR_VALUE(0), r);
  wr(MCPWM_BASE + PWM_DUTYCYCLE_REG_WR_VALUE(2), g);
  wr(MCPWM_BASE + PWM_DUTYCYCLE_REG_WR_VALUE(3), b);
}

}  // namespace

TEST(Mcpwm, TheLightShowsDutiesOnlyWhileRunningWithItsPinsRouted) {
  sim_test::run([] {
    sim::soc_init({});
    pwm_configure(60000);
    pwm_set(59765, 30000, 234);
    sim::RgbLight light = sim::board_rgb_light();
    EXPECT_FALSE(light.on) << "dark until started";
    EXPECT_EQ(light.red, 59765);
    EXPECT_EQ(light.green, 30000);
    EXPECT_EQ(light.blue, 234);
    EXPECT_EQ(light.period, 60000);

    // 0xD sets bits 0, 2 and 3 (1 + 4 + 8), one for each channel in kRgb.
    wr(MCPWM_BASE + PWM_CHNL_RUN_SET_REG, 0xD);
    EXPECT_FALSE(sim::board_rgb_light().on) << "pins not in their PWM function yet";
    pwm_route_pins(10);
    EXPECT_TRUE(sim::board_rgb_light().on);
    sim::PwmChannelState green = sim::board_pwm_channel(2);
    EXPECT_TRUE(green.running);
    EXPECT_TRUE(green.pin_routed);

    // Stop: pins back to plain inputs, timers stopped and held in reset.
    pwm_route_pins(0);
    wr(MCPWM_BASE + PWM_CHNL_RUN_CLR_REG, 0xD);
    for (unsigned ch : kRgb) wr(MCPWM_BASE + PWM_TIME_PRD_CTRL_REG(ch), PWM_TIME_PRD_CNTR_RST_FRM_REG);
    EXPECT_FALSE(sim::board_rgb_light().on);
    EXPECT_FALSE(sim::board_pwm_channel(0).running);

    // Start again: the counter reset must be released as well.
    pwm_route_pins(10);
    wr(MCPWM_BASE + PWM_CHNL_RUN_SET_REG, 0xD);
    EXPECT_FALSE(sim::board_rgb_light().on);
    for (unsigned ch : kRgb) wr(MCPWM_BASE + PWM_TIME_PRD_CTRL_REG(ch), 0);
    EXPECT_TRUE(sim::board_rgb_light().on);
  });
}

TEST(Mcpwm, ChannelsOnTheZerothTimeBaseFollowChannelZero) {
  sim_test::run([] {
    sim::soc_init({});
    wr(MCPWM_BASE + PWM_TIME_PRD_WR_REG(0), 60000);
    wr(MCPWM_BASE + PWM_TIME_PRD_WR_REG(2), 100);
    wr(MCPWM_BASE + PWM_CHNL_RUN_SET_REG, 1u << 2);
    EXPECT_TRUE(sim::board_pwm_channel(2).running);
    EXPECT_EQ(sim::board_pwm_channel(2).period, 100);
    // Until here channel 2 ran on its own period of 100. On the shared base it takes channel 0's
    // 60000 and also its stopped state, since only bit 2 was ever set in the run register.
    wr(MCPWM_BASE + PWM_TIME_PRD_COMMON_REG, PWM_TIME_PRD_USE_0TH_TIMER_ONLY);
    EXPECT_EQ(sim::board_pwm_channel(2).period, 60000);
    EXPECT_FALSE(sim::board_pwm_channel(2).running) << "channel 0's timer is stopped";
  });
}
