// Board resources: the early pad and input pin set-up, the pin interrupt
// priorities, and every input pin of the table reaching its callback.
#include <algorithm>
#include <string>
#include <vector>

#include "board_test_support.h"
#include "vexu/core/log.h"
#include "vexu_hal/vexu_hal_resources.h"

using namespace board_test;

namespace {

std::string g_log;
void capture_log(const uint8_t* data, size_t size, void*) {
  // The append may allocate, so it is done inside a HostScope, as the drain callback of the serial
  // tests does for its string.
  sim::HostScope host;
  g_log.append(reinterpret_cast<const char*>(data), size);
}

Events g_row_events;
// The context carries a row index of input_pins cast to a pointer; it is never dereferenced.
void record_row(void* ctx) { g_row_events.add(ctx, 0); }

// The rows of input_pins that read 0 (active).
std::string active_rows() {
  std::string out;
  for (const InputPin& row : input_pins) {
    // Names are joined in table order, so the expected strings below depend on the order of the
    // rows as well as on the pin levels.
    if (!vexu_hal_gpio_read(row.gpio)) {
      out += out.empty() ? "" : ",";
      out += row.name;
    }
  }
  return out;
}

}  // namespace

TEST(HalResources, InitEarlyOpensTheGpioClocksSetsThePadsAndReadsTheInputs) {
  runtime_test::run([] {
    start_board();
    vexu_hal_resources_init_early();
    EXPECT_NE(hw_read32(M4CLK_BASE + M4CLK_GATE_SET_REG3) & M4CLK_GATE3_EGPIO_CLK, 0u);
    EXPECT_NE(hw_read32(ULPCLK_BASE + ULPCLK_GATE_REG) & ULPCLK_GATE_EGPIO_CLK_EN, 0u);
    const std::vector<sim::WriteRecord> pads = {{PAD_SETUP_REG_A_ADDR, 0x003FFDFEu, 0},
                                                {PAD_SETUP_REG_B_ADDR, 0x00000FCEu, 0}};
    std::vector<sim::WriteRecord> log = sim::soc_write_log();
    // Only writes in the 4 KB page at 0x41300000 are kept. The comparison is then exact: one write
    // to each pad register, A before B.
    log.erase(std::remove_if(log.begin(), log.end(),
                             [](const sim::WriteRecord& r) { return (r.address & 0xFFFFF000u) != 0x41300000u; }),
              log.end());
    EXPECT_EQ(log, pads);

    // Inputs are active low and read through their pull-ups.
    EXPECT_EQ(active_rows(), "Switch Wendo");
    // The list ends at the position the board started in, which the button check after the loop
    // counts on.
    const std::pair<sim::SwitchPosition, const char*> positions[] = {
        {sim::SwitchPosition::Status, "Switch Status"}, {sim::SwitchPosition::Off, "Switch Off"},
        {sim::SwitchPosition::Apps, "Switch Apps"},     {sim::SwitchPosition::Settings, "Switch Settings"},
        {sim::SwitchPosition::Wendo, "Switch Wendo"},
    };
    // Comparing the whole string also shows that the previous position has gone inactive.
    for (const auto& [position, name] : positions) {
      sim::board_switch(position);
      EXPECT_EQ(active_rows(), name);
    }
    sim::board_button(sim::Button::Back, true);
    // Back is still held at this point, so both buttons and the switch position must show
    // together.
    sim::board_button(sim::Button::Start, true);
    EXPECT_EQ(active_rows(), "Back,Start/Pause,Switch Wendo");
    // HP and ULP inputs have the internal pull-up, UULP pins none.
    EXPECT_EQ(hw_read32(HP_PAD_REG(51)) & (PAD_REN | PAD_PULL_Msk | PAD_SPEED), PAD_REN | (1u << PAD_PULL_Pos));
    EXPECT_EQ(hw_read32(UULP_PIN_CONFIG_REG(1)), UULP_PIN_CONFIG_ENABLE | UULP_PIN_CONFIG_OUTPUT_DISABLE);
  });
}

TEST(HalResources, InitEnablesThePinInterruptsAtPriority5) {
  runtime_test::run([] {
    start_board();
    g_log.clear();
    const VexuLogHandler handler = {capture_log, nullptr};
    vexu_log_add_handler(handler);
    vexu_hal_resources_init();
    // The handler is registered only around the init call, so g_log holds that call's lines and no
    // later ones.
    vexu_log_remove_handler(handler);
    std::vector<int32_t> lines = {ULP_EGPIO_PIN_IRQn, NPSS_TO_MCU_GPIO_INTR_IRQn};
    for (int32_t irq = EGPIO_PIN_0_IRQn; irq <= EGPIO_PIN_7_IRQn; ++irq) lines.push_back(irq);
    for (int32_t irq : lines) {
      EXPECT_EQ(NVIC_GetPriority(irq), 5u) << irq;
      EXPECT_EQ(NVIC_GetEnableIRQ(irq), 1u) << irq;
    }
    for (int32_t irq : {ULP_EGPIO_GROUP_IRQn, EGPIO_GROUP_0_IRQn, EGPIO_GROUP_1_IRQn}) {
      EXPECT_EQ(NVIC_GetEnableIRQ(irq), 0u) << "group interrupts stay off: " << irq;
    }
    // Tag and text are searched for separately because a colour escape sits between them in a log
    // line.
    EXPECT_NE(g_log.find("[I][VexuHalResources] "), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("Init OK\r\n"), std::string::npos) << g_log;
  });
}

// What the input service does: a callback on every row with the row's edges.
TEST(HalResources, EveryInputPinInterruptsOnItsEdges) {
  runtime_test::run([] {
    start_board();
    g_row_events.clear();
    vexu_hal_resources_init_early();
    vexu_hal_resources_init();
    for (uintptr_t i = 0; i < INPUT_PINS_COUNT; ++i) {
      vexu_hal_gpio_add_int_callback(input_pins[i].gpio, input_pins[i].cond, record_row, reinterpret_cast<void*>(i));
    }
    // A press and a release each give an event on the same row, so three buttons produce 0, 0, 1,
    // 1, 2, 2.
    for (sim::Button b : {sim::Button::Ok, sim::Button::Back, sim::Button::Start}) {
      sim::board_button(b, true);
      sim::board_button(b, false);
    }
    // The switch leaves one position (a rise, not watched) for the next.
    for (sim::SwitchPosition p : {sim::SwitchPosition::Status, sim::SwitchPosition::Off, sim::SwitchPosition::Apps,
                                  sim::SwitchPosition::Settings, sim::SwitchPosition::Wendo}) {
      sim::board_switch(p);
    }
    // After the six button events the switch leaves its starting position, Wendo. Status, Off,
    // Apps and Settings give rows 4 to 7, and the return to Wendo gives row 3: eleven events in
    // all. A watched rise would add one more for every move.
    const uintptr_t expected[] = {0, 0, 1, 1, 2, 2, 4, 5, 6, 7, 3};
    // This has to be an ASSERT, because the loop below indexes the recorded events up to the
    // expected count.
    ASSERT_EQ(g_row_events.count, std::size(expected));
    for (unsigned i = 0; i < std::size(expected); ++i) {
      EXPECT_EQ(g_row_events.items[i].context, expected[i]) << "event " << i;
    }
  });
}
