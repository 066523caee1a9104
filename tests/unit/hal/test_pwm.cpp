// RGB light: duties on the three colour channels, and the light running only
// between start and stop.
#include "board_test_support.h"
#include "mcpwm.h"
#include "vexu_hal/vexu_hal_bus.h"
#include "vexu_hal/vexu_hal_pwm.h"
#include "vexu_hal/vexu_hal_resources.h"

using namespace board_test;

namespace {

// Reads the block's register directly, so the checks see what reached the hardware and not what
// the driver believes it set.
uint32_t mcpwm(uint32_t offset) { return hw_read32(MCPWM_BASE + offset); }

}  // namespace

TEST(HalPwm, DutiesAreTheValueIn256thsOfThePeriod) {
  runtime_test::run([] {
    start_board({.strict_gates = true});
    vexu_hal_resources_init_early();
    vexu_hal_pwm_init();
    // Inputs and the duties expected from value * 60000 / 256, rounded down: 255 gives 59765, 1
    // gives 234 and 2 gives 468. Even 255 stays short of the full period.
    struct Case {
      uint8_t r, g, b;
      uint16_t red, green, blue;
    } cases[] = {
        {255, 128, 1, 59765, 30000, 234},
        {0, 0, 0, 0, 0, 0},
        {1, 2, 64, 234, 468, 15000},
    };
    // The driver is not set up again between cases, so the all-zero case also shows that earlier
    // duties are overwritten.
    for (const Case& c : cases) {
      vexu_hal_pwm_set_rgb(c.r, c.g, c.b);
      const sim::RgbLight light = sim::board_rgb_light();
      EXPECT_EQ(light.red, c.red);
      EXPECT_EQ(light.green, c.green);
      EXPECT_EQ(light.blue, c.blue);
      EXPECT_EQ(light.period, 60000u) << "3 kHz at 180 MHz";
    }
    // Channel 1 is not a colour and stays unconfigured.
    EXPECT_EQ(mcpwm(PWM_TIME_PRD_WR_REG(1)), 0u);
    // All channels count on timer 0, which is why channel 1 can keep a period of 0.
    EXPECT_NE(mcpwm(PWM_TIME_PRD_COMMON_REG) & PWM_TIME_PRD_USE_0TH_TIMER_ONLY, 0u);
    EXPECT_EQ(mcpwm(PWM_OP_POLARITY_REG), 3u);
  });
}

TEST(HalPwm, TheLightIsLitOnlyBetweenStartAndStop) {
  runtime_test::run([] {
    start_board({.strict_gates = true});
    vexu_hal_resources_init_early();
    vexu_hal_pwm_init();
    // Setting a colour must not light anything by itself; only the start call does.
    vexu_hal_pwm_set_rgb(10, 20, 30);
    EXPECT_FALSE(sim::board_rgb_light().on) << "dark after init";

    // The second round shows that the light can be started again after a stop, with the duties set
    // once before the loop.
    for (int round = 0; round < 2; ++round) {
      vexu_hal_pwm_start();
      sim::RgbLight light = sim::board_rgb_light();
      EXPECT_TRUE(light.on) << "round " << round;
      // Channels 0, 2 and 3 carry the colours; 1 is left out.
      for (unsigned ch : {0u, 2u, 3u}) {
        const sim::PwmChannelState s = sim::board_pwm_channel(ch);
        EXPECT_TRUE(s.running && s.pin_routed) << "channel " << ch << " round " << round;
      }
      // 20 * 60000 / 256 is 4687.5, stored as 4687.
      EXPECT_EQ(light.green, (20u * 60000u) >> 8);

      vexu_hal_pwm_stop();
      EXPECT_FALSE(sim::board_rgb_light().on) << "round " << round;
      for (unsigned ch : {0u, 2u, 3u}) {
        EXPECT_FALSE(sim::board_pwm_channel(ch).running);
        EXPECT_NE(mcpwm(PWM_TIME_PRD_CTRL_REG(ch)) & PWM_TIME_PRD_CNTR_RST_FRM_REG, 0u) << "counter held in reset";
      }
      // Equality with the direction bit alone means no pin function is left over from the routing
      // done at start.
      for (unsigned pin : {7u, 11u, 15u}) {
        EXPECT_EQ(hw_read32(EGPIO_HP_BASE + EGPIO_PIN_CONFIG(pin)), GPIO_CONFIG_DIRECTION) << "plain input " << pin;
      }
    }
  });
}

TEST(HalPwm, ChannelAbove3Crashes) {
  EXPECT_BOARD_CRASH(([] {
                       start_board();
                       vexu_hal_bus_enable(VexuHalBusMCPWM_PCLK);
                       // Valid channels are 0 to 3, so 4 is the first one out of range. The
                       // block's bus clock is enabled beforehand because no driver set-up has run
                       // here.
                       vexu_hal_pwm_channel_config(4);
                     }),
                     "vexu_check failed");
}

// The SDK's calls refuse what the block does not have, without touching it.
TEST(Mcpwm, ChannelsOutOfRangeAreRefused) {
  runtime_test::run([] {
    start_board();
    EXPECT_EQ(mcpwm_set_time_period(MCPWM, 4, 100, 0), INVALID_PARAMETERS);
    EXPECT_EQ(mcpwm_start(MCPWM, 4), INVALID_PARAMETERS);
    EXPECT_EQ(mcpwm_start(nullptr, 0), INVALID_PARAMETERS);
    // The first argument is the postscale: 16 is refused, while 9 is accepted below.
    EXPECT_EQ(mcpwm_period_control_config(MCPWM, 16, 0, 0), INVALID_PARAMETERS);
    // Still 0, so the refused starts did not set a run bit for any channel.
    EXPECT_EQ(mcpwm(PWM_CHNL_RUN_SET_REG), 0u);
    EXPECT_EQ(mcpwm_set_base_timer_mode(MCPWM, 5, 1), RSI_OK);
    // Writes prescale and postscale into the register that already holds the timer mode, and must
    // leave that mode in place: the final check expects 5, 3 and 9 together.
    EXPECT_EQ(mcpwm_period_control_config(MCPWM, 9, 3, 1), RSI_OK);
    EXPECT_EQ(mcpwm(PWM_TIME_PRD_PARAM_REG(1)),
              (5u << PWM_PARAM_BASE_TIMER_MODE_Pos) | (3u << PWM_PARAM_PRESCALE_Pos) | (9u << PWM_PARAM_POSTSCALE_Pos));
  });
}
