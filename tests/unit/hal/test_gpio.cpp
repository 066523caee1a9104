// GPIO driver: pad and direction set-up of the three pin kinds, levels, and
// edge interrupts through the drivers' handlers.
#include <optional>

#include "board_test_support.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"

using namespace board_test;

namespace {

// Exercises the GPIO driver on the simulated board: set-up is checked by reading registers back,
// levels by driving pins or moving the board's switch, and interrupts by the callbacks that
// arrive. Interrupt tests enable the NVIC lines themselves, attach `record` with a small number as
// context, cause edges, and then read g_events, which they clear at the start. HP and ULP pins
// take numbered interrupt slots, while UULP pins 0 to 3 have fixed bits in shared registers. Calls
// that must crash run in a death-test child on a fresh board.
uint32_t pin_config(uint32_t block, unsigned pin) { return hw_read32(block + EGPIO_PIN_CONFIG(pin) + GPIO_CONFIG_REG); }
// `k` is the interrupt slot, not the pin: slots are handed out in the order of attachment.
uint32_t intr_reg(uint32_t block, unsigned k, uint32_t reg) { return hw_read32(block + EGPIO_INTR(k) + reg); }

// Written in interrupt context and read by the test body afterwards, so a test has to clear it
// before it attaches callbacks.
Events g_events;
void record(void* ctx) { g_events.add(ctx, 0); }
// Turns a small number into a context pointer that is only compared, never dereferenced.
void* tag(uintptr_t n) { return reinterpret_cast<void*>(n); }

const GpioPin kHp20 = {GpioTypeHp, 20};
const GpioPin kHp50 = {GpioTypeHp, 50};
// The ULP pins are picked for the shared pulls: 4, 5 and 6 lie in one group of four, 3 in the
// group below, and 9 in the second register.
const GpioPin kUlp4 = {GpioTypeUlp, 4};
const GpioPin kUlp5 = {GpioTypeUlp, 5};
const GpioPin kUlp6 = {GpioTypeUlp, 6};
const GpioPin kUlp3 = {GpioTypeUlp, 3};
const GpioPin kUlp9 = {GpioTypeUlp, 9};
const GpioPin kUulp0 = {GpioTypeUulp, 0};
const GpioPin kUulp2 = {GpioTypeUulp, 2};

}  // namespace

TEST(HalGpio, HpPadAndDirectionSetUp) {
  runtime_test::run([] {
    start_board();
    // The direction bit is expected for input and for open drain, and clear for push-pull. The
    // receiver bit is expected in all three modes.
    struct Case {
      GpioMode mode;
      GpioPull pull;
      GpioSpeed speed;
      GpioAltFn fn;
      uint32_t pad;     // expected pad register
      uint32_t config;  // expected pin configuration
    } cases[] = {
        {GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn2USART0_RX, PAD_REN | PAD_SPEED | (1u << PAD_PULL_Pos),
         (2u << GPIO_CONFIG_MODE_Pos) | GPIO_CONFIG_DIRECTION},
        {GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn10PWM_0H, PAD_REN, 10u << GPIO_CONFIG_MODE_Pos},
        {GpioModeOutputOpenDrain, GpioPullDown, GpioSpeedLow, GpioAltFnUnused, PAD_REN | (2u << PAD_PULL_Pos),
         GPIO_CONFIG_DIRECTION},
    };
    for (const Case& c : cases) {
      // Bits the configuration clears, and bits outside its fields it keeps.
      hw_write32(HP_PAD_REG(20), PAD_LOW_BITS_Msk | PAD_SPEED | PAD_PULL_Msk | (1u << 8));
      // Mode and direction start fully set, so a field the driver merely ORs into would keep stale
      // bits. Alternate function 2, for example, has to replace the old mode bits.
      hw_write32(EGPIO_HP_BASE + EGPIO_PIN_CONFIG(20), GPIO_CONFIG_MODE_Msk | GPIO_CONFIG_DIRECTION);
      vexu_hal_gpio_init_ex(&kHp20, c.mode, c.pull, c.speed, c.fn);
      EXPECT_EQ(hw_read32(HP_PAD_REG(20)), c.pad | (1u << 8)) << "mode " << c.mode;
      EXPECT_EQ(pin_config(EGPIO_HP_BASE, 20), c.config) << "mode " << c.mode;
    }
  });
}

TEST(HalGpio, UlpPullIsSharedByTheGroupOfFour) {
  runtime_test::run([] {
    start_board();
    // These pins get their receivers switched on without a pull, so the later reads show the
    // effect of initialising pin 5 alone.
    for (const GpioPin* p : {&kUlp3, &kUlp4, &kUlp6, &kUlp9}) vexu_hal_gpio_init_simple(p, GpioModeInput);
    EXPECT_FALSE(vexu_hal_gpio_read(&kUlp4));

    vexu_hal_gpio_init_ex(&kUlp5, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnUnused);
    EXPECT_TRUE(vexu_hal_gpio_read(&kUlp4)) << "pins 4 to 7 share the pull-up";
    EXPECT_TRUE(vexu_hal_gpio_read(&kUlp6));
    EXPECT_FALSE(vexu_hal_gpio_read(&kUlp3)) << "another group";
    EXPECT_FALSE(vexu_hal_gpio_read(&kUlp9)) << "another register";
    // Each group of four has one byte in this register. Pins 4 to 7 use the second, hence the
    // shift by 8, and the byte of pins 0 to 3 stays 0.
    EXPECT_EQ(hw_read32(ULP_PAD_CONFIG_REG0), (PAD_SPEED | (1u << PAD_PULL_Pos)) << 8);
    EXPECT_EQ(hw_read32(ULP_PAD_REN_REG), (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 9));

    // Pins 8 and above live in the second register.
    vexu_hal_gpio_init(&kUlp9, GpioModeInput, GpioPullUp, GpioSpeedLow);
    EXPECT_TRUE(vexu_hal_gpio_read(&kUlp9));
    // Pin 9 is in the first group of the second register, so its field is not shifted, and low
    // speed leaves the speed bit clear.
    EXPECT_EQ(hw_read32(ULP_PAD_CONFIG_REG1), 1u << PAD_PULL_Pos);
  });
}

TEST(HalGpio, UulpConfigurationAndLevel) {
  runtime_test::run([] {
    start_board();
    // `before` holds bits that the call must replace. The function field keeps three bits, so
    // function 9 ends up as 1 and the old 7 becomes 0. Input keeps the output value bit, whereas
    // open drain clears it and disables the output.
    struct Case {
      GpioMode mode;
      GpioAltFn fn;
      uint32_t before;
      uint32_t after;
    } cases[] = {
        {GpioModeInput, GpioAltFnUnused, UULP_PIN_CONFIG_OUTPUT_VALUE | 7u,
         UULP_PIN_CONFIG_ENABLE | UULP_PIN_CONFIG_OUTPUT_DISABLE | UULP_PIN_CONFIG_OUTPUT_VALUE},
        {GpioModeOutputPushPull, GpioAltFn3QEI_PHA, UULP_PIN_CONFIG_OUTPUT_DISABLE, UULP_PIN_CONFIG_ENABLE | 3u},
        {GpioModeOutputOpenDrain, GpioAltFn9UART1_TX, UULP_PIN_CONFIG_OUTPUT_VALUE,
         UULP_PIN_CONFIG_ENABLE | UULP_PIN_CONFIG_OUTPUT_DISABLE | 1u},
    };
    for (const Case& c : cases) {
      hw_write32(UULP_PIN_CONFIG_REG(2), c.before);
      vexu_hal_gpio_init_uulp(&kUulp2, c.mode, c.fn);
      EXPECT_EQ(hw_read32(UULP_PIN_CONFIG_REG(2)), c.after) << "mode " << c.mode;
    }

    // The level register decides, whatever the pin's configuration.
    hw_write32(UULP_PIN_CONFIG_REG(0), 0);
    sim::board_switch(sim::SwitchPosition::Off);  // UULP 0 to ground
    EXPECT_FALSE(vexu_hal_gpio_read(&kUulp0));
    sim::board_switch(sim::SwitchPosition::Wendo);
    EXPECT_TRUE(vexu_hal_gpio_read(&kUulp0));
    EXPECT_TRUE(vexu_hal_gpio_read(&kUulp2));
  });
}

TEST(HalGpio, HpInputReadsZeroUntilItsPadIsConfigured) {
  runtime_test::run([] {
    start_board();
    sim::board_drive_pin(sim::PinDomain::Hp, 20, true);
    // This call sets mode and direction but leaves the pad alone, so the pin reads 0 although the
    // board drives it high. The full init below switches the receiver on.
    vexu_hal_gpio_init_hp_ulp(&kHp20, GpioModeInput, GpioAltFnUnused);
    EXPECT_FALSE(vexu_hal_gpio_read(&kHp20)) << "receiver off";
    vexu_hal_gpio_init_simple(&kHp20, GpioModeInput);
    EXPECT_TRUE(vexu_hal_gpio_read(&kHp20));
    sim::board_drive_pin(sim::PinDomain::Hp, 20, false);
    EXPECT_FALSE(vexu_hal_gpio_read(&kHp20));
  });
}

TEST(HalGpio, UlpRoutingToHpPads) {
  runtime_test::run([] {
    start_board();
    // The old field is 5 and the new one 3: ORing without clearing would give 7. The bits 0xF0 lie
    // outside the field and must survive. Function 11 is binary 1011, so its low three bits are 3
    // again.
    hw_write32(ULP_GPIO_HP_ROUTE_REG(3), 0xF0u | 5u);
    vexu_hal_gpio_enable_ulp_on_hp(&kUlp3, GpioAltFn3ULP_UART_TX);
    EXPECT_EQ(hw_read32(ULP_GPIO_HP_ROUTE_REG(3)), 0xF0u | 3u);
    vexu_hal_gpio_enable_ulp_on_hp(&kUlp3, GpioAltFn11);  // only the low three bits
    EXPECT_EQ(hw_read32(ULP_GPIO_HP_ROUTE_REG(3)), 0xF0u | 3u);
  });
}

TEST(HalGpio, HpEdgeInterruptsReachTheirCallbackInTheSlotsHandler) {
  runtime_test::run([] {
    start_board();
    g_events.clear();
    for (int32_t irq = EGPIO_PIN_0_IRQn; irq <= EGPIO_PIN_7_IRQn; ++irq) {
      NVIC_SetPriority(irq, 5);
      NVIC_EnableIRQ(irq);
    }
    // The switch starts at Status so that moving it to Wendo later makes HP 50 fall.
    sim::board_switch(sim::SwitchPosition::Status);
    vexu_hal_gpio_init(&kHp20, GpioModeInput, GpioPullUp, GpioSpeedLow);
    vexu_hal_gpio_init(&kHp50, GpioModeInput, GpioPullUp, GpioSpeedLow);
    vexu_hal_gpio_add_int_callback(&kHp20, GpioConditionRise, record, tag(20));
    vexu_hal_gpio_add_int_callback(&kHp50, GpioConditionFall, record, tag(50));
    // HP 50 is port 3, pin 2, in the second slot.
    EXPECT_EQ(intr_reg(EGPIO_HP_BASE, 1, GPIO_INTR_CTRL), (3u << GPIO_INTR_CTRL_PORT_NUMBER_Pos) |
                                                              (2u << GPIO_INTR_CTRL_PIN_NUMBER_Pos) |
                                                              GPIO_INTR_CTRL_FALL_EDGE_ENABLE);

    sim::board_drive_pin(sim::PinDomain::Hp, 20, false);  // a fall: not watched
    sim::board_switch(sim::SwitchPosition::Wendo);        // HP 50 falls
    sim::board_drive_pin(sim::PinDomain::Hp, 20, true);   // rises
    ASSERT_EQ(g_events.count, 2u);
    EXPECT_EQ(g_events.items[0].context, 50u);
    EXPECT_EQ(g_events.items[0].exception, exc(EGPIO_PIN_1_IRQn));
    EXPECT_EQ(g_events.items[1].context, 20u);
    EXPECT_EQ(g_events.items[1].exception, exc(EGPIO_PIN_0_IRQn));
    EXPECT_EQ(intr_reg(EGPIO_HP_BASE, 0, GPIO_INTR_STATUS), 0u) << "status cleared by the handler";
    EXPECT_EQ(intr_reg(EGPIO_HP_BASE, 1, GPIO_INTR_STATUS), 0u);
  });
}

TEST(HalGpio, EightSlotsPerKindAndTheNinthCrashes) {
  runtime_test::run([] {
    start_board();
    g_events.clear();
    NVIC_SetPriority(ULP_EGPIO_PIN_IRQn, 5);
    NVIC_EnableIRQ(ULP_EGPIO_PIN_IRQn);
    for (uint8_t k = 0; k < 8; ++k) {
      static GpioPin pins[8];
      pins[k] = GpioPin{GpioTypeHp, static_cast<uint8_t>(30 + k)};
      // Asking for the free index does not reserve it: the attachment that follows takes slot `k`,
      // and the next round finds `k` + 1.
      EXPECT_EQ(vexu_hal_gpio_get_free_interrupt_index_hp_ulp(&pins[k]), k);
      vexu_hal_gpio_add_int_callback(&pins[k], GpioConditionRise, record, tag(k));
    }
    // ULP pins have slots of their own; attaching a pin twice takes two slots.
    vexu_hal_gpio_init(&kUlp5, GpioModeInput, GpioPullUp, GpioSpeedLow);
    vexu_hal_gpio_init(&kUlp6, GpioModeInput, GpioPullUp, GpioSpeedLow);
    vexu_hal_gpio_add_int_callback(&kUlp6, GpioConditionFall, record, tag(61));
    vexu_hal_gpio_add_int_callback(&kUlp6, GpioConditionRiseFall, record, tag(62));
    // Pin 6 holds ULP slots 0 and 1 and pin 5 gets slot 2, so the next free index is 3.
    vexu_hal_gpio_add_int_callback(&kUlp5, GpioConditionFall, record, tag(5));
    EXPECT_EQ(vexu_hal_gpio_get_free_interrupt_index_hp_ulp(&kUlp5), 3u);

    // The ULP slots share one line; the handler serves them in slot order.
    {
      // Both edges must be pending before the handler runs. Pin 5 falls first but is served last,
      // which shows that the slot number decides and not the time of the edge.
      VexuCriticalSection masked;
      sim::board_drive_pin(sim::PinDomain::Ulp, 5, false);
      sim::board_drive_pin(sim::PinDomain::Ulp, 6, false);
    }
    ASSERT_EQ(g_events.count, 3u);
    EXPECT_EQ(g_events.items[0].context, 61u);
    EXPECT_EQ(g_events.items[1].context, 62u);
    EXPECT_EQ(g_events.items[2].context, 5u);
    EXPECT_EQ(g_events.items[2].exception, exc(ULP_EGPIO_PIN_IRQn));
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(intr_reg(EGPIO_ULP_BASE, k, GPIO_INTR_STATUS), 0u);
  });
  // The extra parentheses keep the comma in the braced pin initialiser from splitting the macro's
  // arguments.
  EXPECT_BOARD_CRASH(([] {
                       start_board();
                       static const GpioPin pin = {GpioTypeHp, 40};
                       for (int k = 0; k < 8; ++k)
                         vexu_hal_gpio_add_int_callback(&pin, GpioConditionRise, record, nullptr);
                       // All eight HP slots are taken here, but ULP pins are counted separately,
                       // so this attachment still fits. The next one is the ninth HP attachment
                       // and crashes.
                       vexu_hal_gpio_add_int_callback(&kUlp6, GpioConditionRise, record, nullptr);
                       vexu_hal_gpio_add_int_callback(&pin, GpioConditionRise, record, nullptr);
                     }),
                     "Maximum HP/ULP interrupt count exceeded");
}

// Every UULP pin attached keeps interrupting: the pins' enable bits share one
// register.
TEST(HalGpio, UulpPinsAttachedOneAfterAnotherAllInterrupt) {
  runtime_test::run([] {
    start_board();
    g_events.clear();
    NVIC_SetPriority(NPSS_TO_MCU_GPIO_INTR_IRQn, 5);
    NVIC_EnableIRQ(NPSS_TO_MCU_GPIO_INTR_IRQn);
    const GpioPin ok = {GpioTypeUulp, 1}, back = {GpioTypeUulp, 3}, start = {GpioTypeUulp, 2};
    vexu_hal_gpio_add_int_callback(&ok, GpioConditionRiseFall, record, tag(1));
    vexu_hal_gpio_add_int_callback(&back, GpioConditionRiseFall, record, tag(3));
    vexu_hal_gpio_add_int_callback(&start, GpioConditionRiseFall, record, tag(2));
    vexu_hal_gpio_add_int_callback(&kUulp0, GpioConditionFall, record, tag(0));
    // The enable bit of pin n is bit n + 1, so pins 0 to 3 give bits 1 to 4, 0x1E. A driver that
    // wrote the register instead of ORing would leave only the last pin.
    EXPECT_EQ(hw_read32(UULP_INTR_ENABLE_REG), 0x1Eu);
    // Rising edges use the bits from 0 and falling edges the bits from 8. Pins 1 to 3 watch both,
    // giving 0x0E0E, and pin 0 only the fall, bit 8.
    EXPECT_EQ(hw_read32(UULP_EDGE_SELECT_REG), 0x0E0Eu | (1u << 8));

    sim::board_button(sim::Button::Ok, true);
    sim::board_button(sim::Button::Ok, false);
    sim::board_button(sim::Button::Back, true);
    sim::board_button(sim::Button::Start, true);
    sim::board_switch(sim::SwitchPosition::Off);    // UULP 0 falls
    sim::board_switch(sim::SwitchPosition::Wendo);  // and rises: not watched
    // Pressing and releasing Ok gives two events, pressing Back and Start one each, and the switch
    // one for its fall.
    const uintptr_t expected[] = {1, 1, 3, 2, 0};
    ASSERT_EQ(g_events.count, 5u);
    for (unsigned i = 0; i < 5; ++i) {
      EXPECT_EQ(g_events.items[i].context, expected[i]) << i;
      EXPECT_EQ(g_events.items[i].exception, exc(NPSS_TO_MCU_GPIO_INTR_IRQn));
    }
    EXPECT_EQ(hw_read32(UULP_INTR_STATUS_REG), 0u);
  });
}

namespace {
// Leaves a trace in the log, so the expected pattern can require that pin 0 was served before the
// crash.
void say_served(void*) { vexu_log_puts("pin 0 served\r\n"); }
}  // namespace

TEST(HalGpio, PendingUulpPin4CrashesAfterPins0To3AreServed) {
  EXPECT_EXIT(runtime_test::run_here([] {
                start_board();
                NVIC_SetPriority(NPSS_TO_MCU_GPIO_INTR_IRQn, 5);
                NVIC_EnableIRQ(NPSS_TO_MCU_GPIO_INTR_IRQn);
                vexu_hal_gpio_add_int_callback(&kUulp0, GpioConditionFall, say_served, nullptr);
                // UULP pin 4 has no slot: watch its falling edge by hand.
                hw_write32(UULP_EDGE_SELECT_REG, hw_read32(UULP_EDGE_SELECT_REG) | (1u << 12));
                // Pin 4 would use enable bit 4 + 1 = 5. The register is read first so that the bit
                // of pin 0 stays set.
                hw_write32(UULP_INTR_ENABLE_REG, hw_read32(UULP_INTR_ENABLE_REG) | (1u << 5));
                // Holds the interrupt back until the lambda ends, so one handler run finds both
                // pins pending. Pin 4 falls first, yet pin 0 must still be served before the
                // crash.
                VexuCriticalSection masked;
                sim::board_drive_pin(sim::PinDomain::Uulp, 4, false);
                sim::board_drive_pin(sim::PinDomain::Uulp, 0, false);
              }),
              testing::ExitedWithCode(kHalt), "pin 0 served.*Not present");
}

TEST(HalGpio, MisuseCrashes) {
  // Static, like the pin below, so that the lambdas in the table can use it without a capture and
  // convert to function pointers.
  static const GpioPin bad_type = {static_cast<GpioType>(3), 0};
  static const GpioPin uulp4 = {GpioTypeUulp, 4};
  // The message tells the kinds of misuse apart: an unknown pin type, mode or condition ends in a
  // fatal error, while null arguments and pins a function doesn't support fail a check or an
  // assertion.
  struct Case {
    void (*body)();
    const char* message;
  } cases[] = {
      {[] { vexu_hal_gpio_init(&kUulp0, GpioModeInput, GpioPullUp, GpioSpeedLow); }, "vexu_check failed"},
      {[] { vexu_hal_gpio_enable_ulp_on_hp(&kHp20, GpioAltFn3ULP_UART_RX); }, "vexu_check failed"},
      {[] { vexu_hal_gpio_enable_ulp_on_hp(nullptr, GpioAltFn3ULP_UART_RX); }, "vexu_check failed"},
      {[] { vexu_hal_gpio_add_int_callback(&kHp20, GpioConditionRise, nullptr, nullptr); }, "vexu_check failed"},
      {[] { vexu_hal_gpio_add_int_callback(nullptr, GpioConditionRise, record, nullptr); }, "vexu_check failed"},
      {[] { vexu_hal_gpio_init_hp_ulp(&kUulp0, GpioModeInput, GpioAltFnUnused); }, "vexu_assert failed"},
      {[] { (void)vexu_hal_gpio_get_free_interrupt_index_hp_ulp(&kUulp0); }, "vexu_assert failed"},
      {[] { vexu_hal_gpio_add_int_callback(&uulp4, GpioConditionRise, record, nullptr); }, "vexu_assert failed"},
      {[] { vexu_hal_gpio_add_int_callback_uulp(&kHp20, GpioConditionRise, record, nullptr); }, "vexu_assert failed"},
      {[] { vexu_hal_gpio_init_simple(&kHp20, static_cast<GpioMode>(3)); }, "Fatal Error"},
      {[] { vexu_hal_gpio_init_simple(&kUulp0, static_cast<GpioMode>(3)); }, "Fatal Error"},
      {[] { vexu_hal_gpio_add_int_callback(&kHp20, static_cast<GpioCondition>(3), record, nullptr); }, "Fatal Error"},
      {[] { vexu_hal_gpio_add_int_callback(&kUulp0, static_cast<GpioCondition>(3), record, nullptr); }, "Fatal Error"},
      {[] { vexu_hal_gpio_init_simple(&bad_type, GpioModeInput); }, "Fatal Error"},
      {[] { (void)vexu_hal_gpio_read(&bad_type); }, "Fatal Error"},
      {[] { vexu_hal_gpio_add_int_callback(&bad_type, GpioConditionRise, record, nullptr); }, "Fatal Error"},
      {[] { IRQ050_Handler(); }, "Not implemented"},
  };
  for (const Case& c : cases) {
    auto body = c.body;
    EXPECT_BOARD_CRASH(([body] {
                         // Runs in the child, so a case finds a fresh board and no slots taken by
                         // the cases before it.
                         start_board();
                         body();
                       }),
                       c.message);
  }
}
