// uDMA0: the channels that move the UARTs' bytes.
#pragma once

#include <array>
#include <cstdint>

#include "block.h"
#include "siwx917_regs.h"

namespace sim::soc {

// Each channel pairs a register bit with a Channel record and perhaps a UART, all indexed by
// channel number; register accesses change the masks and service() does the transfers.
class Uart;

class Udma final : public ModelledBlock {
 public:
  explicit Udma(Soc& soc);
  bool service();
  void attach_uart(Uart* uart);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;
  bool gate_open() const override;

 private:
  // Working copy of one descriptor, valid while loaded is set. Sizes and increments are kept as
  // log2 codes, and done counts up to items.
  struct Channel {
    bool loaded = false;
    uint32_t src_end = 0, dst_end = 0, config = 0;
    uint32_t items = 0, done = 0;
    unsigned size = 0, src_inc = 0, dst_inc = 0;
  };
  void load(unsigned ch);
  bool request(unsigned ch) const;
  void transfer_item(unsigned ch);
  void finish(unsigned ch);
  uint32_t mem_read(uint32_t addr, unsigned width, unsigned ch);
  void mem_write(uint32_t addr, uint32_t value, unsigned width, unsigned ch);
  uint8_t* host(uint32_t addr, unsigned ch) const;

  uint32_t cfg_ = 0, base_ptr_ = 0, enable_ = 0, alt_ = 0, req_mask_ = 0, sw_req_ = 0;
  uint32_t useburst_ = 0, prio_ = 0, done_ = 0, skip_ = 0, config_ctrl_ = 0;
  std::array<Channel, UDMA_CHANNELS> ch_{};
  // Null where no UART drives the channel; not owned.
  std::array<Uart*, UDMA_CHANNELS> rx_of_{}, tx_of_{};
};

}  // namespace sim::soc
