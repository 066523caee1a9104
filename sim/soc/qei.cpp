// Quadrature encoder interface: a 16-bit position counter driven by the
// board's encoder, with interrupts for a wrap of the counter (position counter
// reset), reaching the match value, and the end of each velocity computation
// period (counts at or above the velocity threshold: computation over; fewer:
// velocity less than). An event whose interrupt is masked is not latched.
#include "m4clk.h"
#include "qei.h"
#include "soc_internal.h"

namespace sim::soc {

namespace {
constexpr uint64_t kDefaultPeriodUs = 10000;
}

Qei::Qei(Soc& soc) : ModelledBlock(soc, QEI_BASE, 0x100, "QEI") {}

bool Qei::gate_open() const { return soc_.m4clk->gate2(M4CLK_GATE2_QEI_PCLK); }

uint32_t Qei::read_reg(uint32_t offset) {
  switch (offset) {
    case QEI_STATUS_REG: return forward_ ? (1u << 3) : 0u;
    case QEI_CTRL_REG_SET:
    case QEI_CTRL_REG_RESET: return ctrl_;
    case QEI_CNTLR_INIT_REG: return init_;
    case QEI_INDEX_CNT_REG: return index_;
    case QEI_POSITION_CNT_REG: return pos_;
    case QEI_POSITION_MAX_CNT_REG: return max_;
    case QEI_INTR_STS_REG: return status_;
    case QEI_INTR_ACK_REG: return 0;
    case QEI_INTR_MASK_REG:
    case QEI_INTR_UNMASK_REG: return mask_;
    case QEI_CLK_FREQ_REG: return clk_freq_;
    case QEI_DELTA_TIME_REG: return delta_time_;
    case QEI_VELOCITY_REG: return velocity_threshold_;
    case QEI_VELOCITY_VALUE_REG: return velocity_value_;
    case QEI_POSITION_MATCH_REG: return match_;
    default: return other(offset);
  }
}

uint32_t Qei::peek_reg(uint32_t offset) { return read_reg(offset); }

void Qei::write_reg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case QEI_STATUS_REG:
    case QEI_INTR_STS_REG:
    case QEI_VELOCITY_VALUE_REG: return;  // read-only
    case QEI_CTRL_REG_SET:
      ctrl_ |= value;
      if ((value & START_VELOCITY_CNTR) && period_event_ == 0) start_velocity();
      return;
    case QEI_CTRL_REG_RESET:
      ctrl_ &= ~value;
      if (value & START_VELOCITY_CNTR) stop_velocity();
      return;
    case QEI_CNTLR_INIT_REG: init_ = value; return;
    case QEI_INDEX_CNT_REG: index_ = value; return;
    case QEI_POSITION_CNT_REG: pos_ = value & 0xFFFFu; return;
    case QEI_POSITION_MAX_CNT_REG: max_ = value & 0xFFFFu; return;
    case QEI_INTR_ACK_REG: status_ &= ~value; return;
    case QEI_INTR_MASK_REG: mask_ |= value & 0x3Fu; return;
    case QEI_INTR_UNMASK_REG: {
      mask_ &= ~value;
      if (status_ & ~mask_) raise_irq(QEI_IRQn);
      return;
    }
    case QEI_CLK_FREQ_REG: clk_freq_ = value; return;
    case QEI_DELTA_TIME_REG: delta_time_ = value; return;
    case QEI_VELOCITY_REG: velocity_threshold_ = value; return;
    case QEI_POSITION_MATCH_REG: match_ = value & 0xFFFFu; return;
    default: other(offset) = value; return;
  }
}

void Qei::raise(uint32_t bits) {
  bits &= ~mask_;
  if (bits == 0) return;
  status_ |= bits;
  raise_irq(QEI_IRQn);
}

void Qei::step(int direction) {
  forward_ = direction > 0;
  uint32_t bits = 0;
  if (direction > 0) {
    if (pos_ >= max_) {
      pos_ = 0;
      bits |= QEI_INTR_POS_CNT_RESET;
    } else {
      ++pos_;
    }
  } else {
    if (pos_ == 0) {
      pos_ = max_;
      bits |= QEI_INTR_POS_CNT_RESET;
    } else {
      --pos_;
    }
  }
  ++moved_;
  if (pos_ == match_) bits |= QEI_INTR_POS_CNT_MATCH;
  raise(bits);
}

void Qei::turn(int counts) {
  if (turns_.empty()) turns_waiting_since_ = soc_.now();
  turns_.push_back(counts);
  apply_turns();
}

// Counts come from outside at any moment. The chip takes the encoder's
// interrupt and runs its handler within microseconds; here the host may
// take milliseconds to, and a turn landing meanwhile would meet a handler
// that has already decided from the status (a period without counts sends
// the encoder idle and zeroes the counter, which loses them). A turn waits
// for the interrupt in flight (pending or being handled) to be done, at most
// 10 ms (a core that never takes it gets the turn anyway).
void Qei::apply_turns() {
  constexpr uint64_t kRetryNs = 1000;
  constexpr uint64_t kLongestWaitNs = 10'000'000;
  const unsigned exception = 16u + QEI_IRQn;
  const bool in_flight = (is_pending(exception) && is_enabled(exception)) || is_active(exception);
  if (in_flight && soc_.now() - turns_waiting_since_ < kLongestWaitNs) {
    if (turn_event_ == 0) {
      turn_event_ = soc_.schedule(soc_.now() + kRetryNs, [this] {
        turn_event_ = 0;
        apply_turns();
      });
    }
    return;
  }
  for (int counts : turns_) {
    const int direction = counts > 0 ? 1 : -1;
    for (int i = 0; i != counts; i += direction) step(direction);
  }
  turns_.clear();
}

void Qei::start_velocity() {
  moved_ = 0;
  uint64_t us = delta_time_ ? delta_time_ : kDefaultPeriodUs;
  uint64_t token = ++period_token_;
  period_event_ = soc_.schedule(soc_.now() + us * 1000, [this, token] { period_end(token); });
}

void Qei::stop_velocity() {
  if (period_event_ != 0) cancel_event(period_event_);
  period_event_ = 0;
  ++period_token_;
}

void Qei::period_end(uint64_t token) {
  if (token != period_token_) return;
  period_event_ = 0;
  velocity_value_ = moved_;
  raise(moved_ >= std::max<uint32_t>(velocity_threshold_, 1) ? QEI_INTR_VELOCITY_COMP_OVER : QEI_INTR_VELOCITY_LESS);
  if (ctrl_ & START_VELOCITY_CNTR) start_velocity();
}

}  // namespace sim::soc
