// The window on the common flash that holds the boot record.
#pragma once

#include <cstdint>
#include <vector>

#include "block.h"

namespace sim::soc {

class FlashWindow final : public Block {
 public:
  explicit FlashWindow(Soc& soc);
  void set_mbr(const std::vector<uint8_t>& bytes);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override { return read_reg(offset); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sim::soc
