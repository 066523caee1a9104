// GPIO: pin levels through pads and pulls, and pin interrupts on the HP, ULP
// and UULP lines.
#include <vector>

#include "soc_test_support.h"

using namespace soct;

namespace {

// Gives a register address for rd() and wr(), while pin_level() below does the read itself and
// returns the level.
uint32_t pin_cfg(uint32_t block, unsigned pin) { return block + EGPIO_PIN_CONFIG(pin) + GPIO_CONFIG_REG; }
uint32_t pin_level(uint32_t block, unsigned pin) { return rd(block + EGPIO_PIN_CONFIG(pin) + BIT_LOAD_REG); }
uint32_t intr(uint32_t block, unsigned k, uint32_t reg) { return block + EGPIO_INTR(k) + reg; }

// Makes an HP pin an input: receiver on with the given pull at the pad, then the direction bit
// set. A clear direction bit means output.
void hp_input(unsigned pin, unsigned pull) {
  wr(HP_PAD_REG(pin), PAD_REN | (pull << PAD_PULL_Pos));
  wr(pin_cfg(EGPIO_HP_BASE, pin), GPIO_CONFIG_DIRECTION);
}

// Routes a pin to an interrupt slot. The control register takes the pin as port and pin within the
// port, 16 pins to a port: pin 50 gives port 3, pin 2, and pin 20 gives port 1, pin 4.
void attach(uint32_t block, unsigned slot, unsigned pin, uint32_t edges) {
  wr(intr(block, slot, GPIO_INTR_CTRL),
     ((pin >> 4) << GPIO_INTR_CTRL_PORT_NUMBER_Pos) | ((pin & 15) << GPIO_INTR_CTRL_PIN_NUMBER_Pos) | edges);
  // Slots are masked after reset. Unmasking comes last, so the slot can interrupt only once its
  // pin and edges are selected.
  wr(intr(block, slot, GPIO_INTR_STATUS), GPIO_INTR_STATUS_MASK_CLEAR);
}

// What the pin handlers saw: exception number and the slot's status.
struct Seen {
  // The IPSR value from the HP and UULP handlers, but the slot number from the ULP handler, whose
  // slots share one exception.
  uint32_t exception;
  uint32_t status;
};
// Points at a vector local to the running test, so each test that installs a pin handler sets it
// first.
std::vector<Seen>* g_seen;

// Called from interrupt handlers, and push_back may allocate, hence the HostScope around it.
void record(uint32_t exception, uint32_t status) {
  sim::HostScope host;
  g_seen->push_back({exception, status});
}

// One handler serves all the HP slot lines. It finds its slot from the distance to the first
// line's exception number, which needs the lines to be consecutive.
void hp_pin_handler() {
  uint32_t e = __get_IPSR();
  unsigned slot = e - exc(EGPIO_PIN_0_IRQn);
  uint32_t st = rd(intr(EGPIO_HP_BASE, slot, GPIO_INTR_STATUS));
  record(e, st);
  // Acknowledged only after the status was read, since this drops the edge bits. A later interrupt
  // of the slot then shows just its own edge.
  wr(intr(EGPIO_HP_BASE, slot, GPIO_INTR_STATUS), 7);
}

// The shared line does not tell which slot fired, so every slot is polled and only those with a
// pending interrupt are recorded and acknowledged.
void ulp_pin_handler() {
  for (unsigned k = 0; k < EGPIO_INTR_COUNT; ++k) {
    uint32_t st = rd(intr(EGPIO_ULP_BASE, k, GPIO_INTR_STATUS));
    if (st & GPIO_INTR_STATUS_INTERRUPT_STATUS) {
      record(k, st);
      wr(intr(EGPIO_ULP_BASE, k, GPIO_INTR_STATUS), 7);
    }
  }
}

void uulp_pin_handler() {
  uint32_t st = rd(UULP_INTR_STATUS_REG);
  record(__get_IPSR(), st);
  // Writes back just the bits that were read, so an edge latched on another pin in between is not
  // cleared unseen.
  wr(UULP_INTR_CLEAR_REG, st);
}

}  // namespace

TEST(Gpio, InputsReadTheirPullTheBoardOrNothingWithoutReceiver) {
  sim_test::run([] {
    sim::soc_init({});
    // Each row gives the pad setting, the level the board drives (empty for an undriven pin) and
    // the level expected. A driven level beats the pull, and an undriven pin without a pull reads
    // 0.
    struct Case {
      unsigned pin;
      uint32_t pad;
      std::optional<bool> driven;
      uint32_t level;
    } cases[] = {
        {20, PAD_REN | (PAD_PULL_UP << PAD_PULL_Pos), {}, 1},
        {20, PAD_REN | (PAD_PULL_DOWN << PAD_PULL_Pos), {}, 0},
        {20, PAD_REN, {}, 0},
        {20, PAD_REN | (PAD_PULL_DOWN << PAD_PULL_Pos), true, 1},
        {20, PAD_REN | (PAD_PULL_UP << PAD_PULL_Pos), false, 0},
        {20, PAD_PULL_UP << PAD_PULL_Pos, true, 0},  // receiver off
    };
    for (const auto& c : cases) {
      wr(HP_PAD_REG(c.pin), c.pad);
      wr(pin_cfg(EGPIO_HP_BASE, c.pin), GPIO_CONFIG_DIRECTION);
      if (c.driven) {
        sim::board_drive_pin(sim::PinDomain::Hp, c.pin, *c.driven);
      } else {
        // The rows reuse one pin, so a drive left from an earlier row must be taken away for the
        // pull to show.
        sim::board_release_pin(sim::PinDomain::Hp, c.pin);
      }
      EXPECT_EQ(pin_level(EGPIO_HP_BASE, c.pin), c.level) << "pad 0x" << std::hex << c.pad;
    }
    // An output reads what it drives.
    wr(pin_cfg(EGPIO_HP_BASE, 21), 0);
    wr(EGPIO_HP_BASE + EGPIO_PIN_CONFIG(21) + BIT_LOAD_REG, 1);
    EXPECT_EQ(pin_level(EGPIO_HP_BASE, 21), 1u);
  });
}

TEST(Gpio, UlpPullsAreSharedByGroupsOfFourPins) {
  sim_test::run([] {
    sim::soc_init({});
    wr(ULP_PAD_REN_REG, 0xFFF);
    for (unsigned p = 0; p < 12; ++p) wr(pin_cfg(EGPIO_ULP_BASE, p), GPIO_CONFIG_DIRECTION);
    // The pull-up of pin 5's group.
    wr(ULP_PAD_GROUP_REG(5), PAD_PULL_UP << (PAD_PULL_Pos + ULP_PAD_GROUP_SHIFT(5)));
    // Character n is the level of pin n. Pin 5 belongs to the group of pins 4 to 7, so those four
    // read 1.
    std::string levels;
    for (unsigned p = 0; p < 12; ++p) levels += pin_level(EGPIO_ULP_BASE, p) ? '1' : '0';
    EXPECT_EQ(levels, "000011110000");
  });
}

TEST(Gpio, UulpPinsReadTheBoardPullUpsUnlessDrivenOrOutputs) {
  sim_test::run([] {
    sim::soc_init({});
    sim::board_switch(sim::SwitchPosition::Wendo);
    // Bit n is UULP pin n, and all five are pulled up. Pressing Back grounds pin 3 (0x1F - 0x08 =
    // 0x17), and the Off position grounds pin 0 (0x1F - 0x01 = 0x1E).
    EXPECT_EQ(rd(UULP_LEVEL_REG), 0x1Fu);
    sim::board_button(sim::Button::Back, true);
    EXPECT_EQ(rd(UULP_LEVEL_REG), 0x17u);
    sim::board_button(sim::Button::Back, false);
    sim::board_switch(sim::SwitchPosition::Off);
    EXPECT_EQ(rd(UULP_LEVEL_REG), 0x1Eu);
    // The level does not depend on the pin's configuration as an input.
    wr(UULP_PIN_CONFIG_REG(0), UULP_PIN_CONFIG_ENABLE | UULP_PIN_CONFIG_OUTPUT_DISABLE);
    EXPECT_EQ(rd(UULP_LEVEL_REG), 0x1Eu);
  });
}

TEST(Gpio, HpSlotInterruptsOnItsOwnLineWithTheEdgeInTheStatus) {
  sim_test::run([] {
    std::vector<Seen> seen;
    g_seen = &seen;
    sim::soc_init({});
    // Starts from a position that leaves HP 50 high, so that the move to Wendo below makes a
    // falling edge.
    sim::board_switch(sim::SwitchPosition::Status);
    hp_input(50, PAD_PULL_UP);
    hp_input(20, PAD_PULL_UP);
    for (unsigned k = 0; k < EGPIO_INTR_COUNT; ++k) install_irq(EGPIO_PIN_0_IRQn + k, hp_pin_handler, 5);
    attach(EGPIO_HP_BASE, 3, 50, GPIO_INTR_CTRL_FALL_EDGE_ENABLE);
    attach(EGPIO_HP_BASE, 6, 20, GPIO_INTR_CTRL_RISE_EDGE_ENABLE | GPIO_INTR_CTRL_FALL_EDGE_ENABLE);
    // HP 50 is port 3, pin 2.
    EXPECT_EQ(
        rd(intr(EGPIO_HP_BASE, 3, GPIO_INTR_CTRL)) & (GPIO_INTR_CTRL_PORT_NUMBER_Msk | GPIO_INTR_CTRL_PIN_NUMBER_Msk),
        (3u << GPIO_INTR_CTRL_PORT_NUMBER_Pos) | (2u << GPIO_INTR_CTRL_PIN_NUMBER_Pos));

    sim::board_switch(sim::SwitchPosition::Wendo);   // HP 50 falls
    sim::board_switch(sim::SwitchPosition::Status);  // and rises: not watched
    sim::board_drive_pin(sim::PinDomain::Hp, 20, false);
    sim::board_drive_pin(sim::PinDomain::Hp, 20, true);
    // Three of the four edges are watched. The handlers have run by the time the board calls
    // return, so no wait is needed.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].exception, exc(EGPIO_PIN_3_IRQn));
    EXPECT_EQ(seen[0].status, GPIO_INTR_STATUS_INTERRUPT_STATUS | GPIO_INTR_STATUS_FALL_EDGE_STATUS);
    EXPECT_EQ(seen[1].exception, exc(EGPIO_PIN_6_IRQn));
    EXPECT_EQ(seen[1].status, GPIO_INTR_STATUS_INTERRUPT_STATUS | GPIO_INTR_STATUS_FALL_EDGE_STATUS);
    EXPECT_EQ(seen[2].status, GPIO_INTR_STATUS_INTERRUPT_STATUS | GPIO_INTR_STATUS_RISE_EDGE_STATUS);
  });
}

TEST(Gpio, AMaskedSlotLatchesAndInterruptsWhenUnmasked) {
  sim_test::run([] {
    std::vector<Seen> seen;
    g_seen = &seen;
    sim::soc_init({});
    hp_input(20, PAD_PULL_UP);
    install_irq(EGPIO_PIN_0_IRQn, hp_pin_handler, 5);
    // Written by hand because attach() would also unmask the slot. Port 1, pin 4 is HP 20 (1 * 16
    // + 4).
    wr(intr(EGPIO_HP_BASE, 0, GPIO_INTR_CTRL), (1u << GPIO_INTR_CTRL_PORT_NUMBER_Pos) |
                                                   (4u << GPIO_INTR_CTRL_PIN_NUMBER_Pos) |
                                                   GPIO_INTR_CTRL_FALL_EDGE_ENABLE);
    sim::board_drive_pin(sim::PinDomain::Hp, 20, false);
    EXPECT_TRUE(seen.empty()) << "slots are masked after reset";
    EXPECT_EQ(rd(intr(EGPIO_HP_BASE, 0, GPIO_INTR_STATUS)),
              GPIO_INTR_STATUS_INTERRUPT_STATUS | GPIO_INTR_STATUS_FALL_EDGE_STATUS);
    // No new edge follows: the status latched while masked is enough to raise the interrupt at
    // once.
    wr(intr(EGPIO_HP_BASE, 0, GPIO_INTR_STATUS), GPIO_INTR_STATUS_MASK_CLEAR);
    EXPECT_EQ(seen.size(), 1u);
  });
}

TEST(Gpio, UlpSlotsShareOneLineAndKeepTheirOwnStatus) {
  sim_test::run([] {
    std::vector<Seen> seen;
    g_seen = &seen;
    sim::soc_init({});
    sim::board_switch(sim::SwitchPosition::Wendo);
    wr(ULP_PAD_REN_REG, 0xFFF);
    // Pins 6 and 7 are in the same pull group, so this one write pulls up both.
    wr(ULP_PAD_GROUP_REG(6), PAD_PULL_UP << (PAD_PULL_Pos + ULP_PAD_GROUP_SHIFT(6)));
    wr(pin_cfg(EGPIO_ULP_BASE, 6), GPIO_CONFIG_DIRECTION);
    wr(pin_cfg(EGPIO_ULP_BASE, 7), GPIO_CONFIG_DIRECTION);
    install_irq(ULP_EGPIO_PIN_IRQn, ulp_pin_handler, 5);
    // Slots and pins are crossed on purpose of the check: slot 0 watches pin 7 and slot 1 pin 6,
    // so the recorded numbers can only be slots.
    attach(EGPIO_ULP_BASE, 0, 7, GPIO_INTR_CTRL_FALL_EDGE_ENABLE);
    attach(EGPIO_ULP_BASE, 1, 6, GPIO_INTR_CTRL_FALL_EDGE_ENABLE);

    sim::board_switch(sim::SwitchPosition::Apps);    // ULP 6
    // Leaving Apps also lets ULP 6 rise, but its slot watches falling edges only, so two records
    // are expected and not three.
    sim::board_switch(sim::SwitchPosition::Status);  // ULP 7
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].exception, 1u) << "slot 1 (ULP 6) first";
    EXPECT_EQ(seen[1].exception, 0u);
  });
}

// In the edge select register bit n picks the rising edge of pin n and bit 8 + n its falling edge,
// so bits 1 and 9 are both edges of pin 1 and bit 11 is the fall of pin 3.
TEST(Gpio, UulpEdgesLatchPerPinAndTheEnableRegisterIsPlain) {
  sim_test::run([] {
    std::vector<Seen> seen;
    g_seen = &seen;
    sim::soc_init({});
    install_irq(NPSS_TO_MCU_GPIO_INTR_IRQn, uulp_pin_handler, 5);
    // Ok (UULP 1) on both edges, Back (UULP 3) on its falling edge.
    wr(UULP_EDGE_SELECT_REG, (1u << 1) | (1u << 9) | (1u << 11));
    wr(UULP_INTR_ENABLE_REG, UULP_INTR_BIT(1));
    wr(UULP_INTR_ENABLE_REG, UULP_INTR_BIT(3));  // replaces pin 1's enable

    sim::board_button(sim::Button::Ok, true);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(rd(UULP_INTR_STATUS_REG), UULP_INTR_BIT(1)) << "latched without its enable";
    // The handler records the whole status register, so a bit left over from Ok would show up in
    // the status checked for Back.
    wr(UULP_INTR_CLEAR_REG, UULP_INTR_BIT(1));

    sim::board_button(sim::Button::Back, true);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].exception, exc(NPSS_TO_MCU_GPIO_INTR_IRQn));
    EXPECT_EQ(seen[0].status, UULP_INTR_BIT(3));

    // Enabling both (read-modify-write) lets the Ok button interrupt too.
    wr(UULP_INTR_ENABLE_REG, rd(UULP_INTR_ENABLE_REG) | UULP_INTR_BIT(1));
    // The release is a rising edge, which pin 1 also watches.
    sim::board_button(sim::Button::Ok, false);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].status, UULP_INTR_BIT(1));

    // UULP pin 4 reports in bit 5.
    wr(UULP_EDGE_SELECT_REG, 1u << 12);
    wr(UULP_INTR_ENABLE_REG, UULP_INTR_BIT(4));
    sim::board_drive_pin(sim::PinDomain::Uulp, 4, false);
    ASSERT_EQ(seen.size(), 3u);
    // A literal bit, so the check does not lean on the macro that set the enable.
    EXPECT_EQ(seen[2].status, 1u << 5);
  });
}

TEST(Gpio, RtsPinShowsUsart0sReceiverState) {
  sim_test::run([] {
    Peer peer;
    start_soc_with_peer(peer);
    // Receiver and pull are both off, so the level read below comes from the RTS output that mode
    // 2 puts on the pin.
    wr(HP_PAD_REG(53), 0);
    wr(pin_cfg(EGPIO_HP_BASE, 53), 2u << GPIO_CONFIG_MODE_Pos);
    EXPECT_EQ(pin_level(EGPIO_HP_BASE, 53), 1u) << "RTS high before the firmware raises it";
    uart_setup(USART0_BASE, kDiv11M25, UART_MCR_AUTO_RTS_CTS);
    // RTS is active low: 0 tells the peer that it may send.
    EXPECT_EQ(pin_level(EGPIO_HP_BASE, 53), 0u);
  });
}
