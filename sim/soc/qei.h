// The quadrature encoder interface.
#pragma once

#include <cstdint>
#include <vector>

#include "block.h"

namespace sim::soc {

class Qei final : public ModelledBlock {
 public:
  explicit Qei(Soc& soc);
  void step(int direction);
  // The board turns the encoder by `counts` steps (one direction): now, or
  // once the encoder's interrupt in flight has been handled.
  void turn(int counts);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;
  bool gate_open() const override;

 private:
  void raise(uint32_t bits);
  void start_velocity();
  void stop_velocity();
  void period_end(uint64_t token);
  void apply_turns();

  std::vector<int> turns_;  // waiting for the interrupt in flight, in order
  uint64_t turn_event_ = 0;
  uint64_t turns_waiting_since_ = 0;
  uint32_t ctrl_ = 0, init_ = 0, pos_ = 0, max_ = 0xFFFF, index_ = 0;
  uint32_t status_ = 0, mask_ = 0x3F, clk_freq_ = 0, delta_time_ = 0, velocity_threshold_ = 0;
  uint32_t velocity_value_ = 0, match_ = 0;
  bool forward_ = true;
  uint32_t moved_ = 0;
  uint64_t period_event_ = 0;
  uint64_t period_token_ = 0;
};

}  // namespace sim::soc
