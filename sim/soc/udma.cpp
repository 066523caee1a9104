// uDMA0: a 32-channel controller that reads its descriptors from firmware
// memory. Only primary descriptors of the Basic ("simple") cycle type are
// modelled, the only kind the firmware programs; anything else stops the
// simulation with a diagnostic. Peripheral channels move one item per request
// of their UART (receive: a character is in the FIFO; transmit: the FIFO has
// room). At the end of a transfer the controller writes the cycle type Stop
// back into the descriptor, disables the channel, sets its done bit and raises
// the uDMA0 interrupt.
#include <cstring>

#include "m4clk.h"
#include "soc_internal.h"
#include "uart.h"
#include "udma.h"

namespace sim::soc {

// Register writes only set up state; the bytes move in service(), which serves the enabled
// channels in ascending number. For a channel that is not loaded yet, load() takes a copy of its
// descriptor, then request() is asked before each item and transfer_item() copies it through
// mem_read() and mem_write(). When the request drops, the channel keeps its place and resumes on a
// later call. After the last item finish() updates the descriptor in memory and the enable,
// request and done bits, which firmware sees through the registers.
Udma::Udma(Soc& soc) : ModelledBlock(soc, UDMA0_BASE, 0x1000, "uDMA0") {}

bool Udma::gate_open() const { return soc_.m4clk->gate2(M4CLK_GATE2_UDMA_HCLK); }

// A negative channel number means that direction of the UART has no DMA line. The pointers are
// borrowed, so the UART must outlive its use here.
void Udma::attach_uart(Uart* uart) {
  if (uart->dma_rx_channel >= 0) rx_of_[uart->dma_rx_channel] = uart;
  if (uart->dma_tx_channel >= 0) tx_of_[uart->dma_tx_channel] = uart;
}

uint32_t Udma::read_reg(uint32_t offset) {
  switch (offset) {
    // The channel count less one sits from bit 16 up: 32 channels read as 31 << 16, or 0x1F0000.
    case DMA_STATUS: return (cfg_ & DMA_CFG_MASTER_ENABLE) | ((UDMA_CHANNELS - 1) << 16);
    case DMA_CFG: return cfg_;
    case CTRL_BASE_PTR: return base_ptr_;
    // The alternate table directly follows the primary one, so its address is derived and never
    // stored.
    case ALT_CTRL_BASE_PTR: return base_ptr_ + UDMA_CHANNELS * UDMA_DESC_SIZE;
    case DMA_WAITONREQUEST_STATUS: {
      uint32_t v = 0;
      for (unsigned ch = 0; ch < UDMA_CHANNELS; ++ch) {
        if (rx_of_[ch] || tx_of_[ch]) v |= 1u << ch;
      }
      return v;
    }
    case CHNL_SW_REQUEST: return 0;
    case CHNL_USEBURST_SET:
    case CHNL_USEBURST_CLR: return useburst_;
    case CHNL_REQ_MASK_SET:
    case CHNL_REQ_MASK_CLR: return req_mask_;
    case CHNL_ENABLE_SET:
    case CHNL_ENABLE_CLR: return enable_;
    case CHNL_PRI_ALT_SET:
    case CHNL_PRI_ALT_CLR: return alt_;
    case CHNL_PRIORITY_SET:
    case CHNL_PRIORITY_CLR: return prio_;
    case ERR_CLR: return 0;
    case UDMA_SKIP_DESC_FETCH_REG: return skip_;
    case UDMA_DONE_STATUS_REG: return done_;
    case UDMA_CONFIG_CTRL_REG: return config_ctrl_;
    default: return other(offset);
  }
}

uint32_t Udma::peek_reg(uint32_t offset) { return offset == CHNL_SW_REQUEST ? 0 : read_reg(offset); }

void Udma::write_reg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case DMA_STATUS:
    case ALT_CTRL_BASE_PTR:
    case DMA_WAITONREQUEST_STATUS: return;  // read-only
    case DMA_CFG: cfg_ = value; return;
    case CTRL_BASE_PTR:
      // The low ten bits must be zero: 0x20000400 is accepted, 0x20000200 stops the simulation.
      if (value & 0x3FFu) fatal("uDMA0: the descriptor table at 0x%08x is not aligned to 1024 bytes", value);
      base_ptr_ = value;
      return;
    // A request for a disabled channel is dropped. An accepted one stays set until the channel
    // finishes or is disabled, so one write carries a whole transfer, not a single item.
    case CHNL_SW_REQUEST: sw_req_ |= value & enable_; return;
    case CHNL_USEBURST_SET: useburst_ |= value; return;
    case CHNL_USEBURST_CLR: useburst_ &= ~value; return;
    case CHNL_REQ_MASK_SET: req_mask_ |= value; return;
    case CHNL_REQ_MASK_CLR: req_mask_ &= ~value; return;
    case CHNL_ENABLE_SET:
      for (unsigned ch = 0; ch < UDMA_CHANNELS; ++ch) {
        // Only a channel going from disabled to enabled forgets its loaded descriptor. Setting the
        // bit of a running channel again must not reset its item count.
        if ((value & (1u << ch)) && !(enable_ & (1u << ch))) ch_[ch].loaded = false;
      }
      enable_ |= value;
      return;
    case CHNL_ENABLE_CLR:
      enable_ &= ~value;
      sw_req_ &= ~value;
      return;
    case CHNL_PRI_ALT_SET: alt_ |= value; return;
    case CHNL_PRI_ALT_CLR: alt_ &= ~value; return;
    case CHNL_PRIORITY_SET: prio_ |= value; return;
    case CHNL_PRIORITY_CLR: prio_ &= ~value; return;
    case ERR_CLR: return;
    case UDMA_SKIP_DESC_FETCH_REG: skip_ = value; return;
    // Writing ones clears: with done_ at 0x5, writing 0x1 leaves 0x4.
    case UDMA_DONE_STATUS_REG: done_ &= ~value; return;
    case UDMA_CONFIG_CTRL_REG: config_ctrl_ = value; return;
    default: other(offset) = value; return;
  }
}

uint8_t* Udma::host(uint32_t addr, unsigned ch) const {
  // Firmware memory lies below 4 GiB: a bus address is the host address.
  if (addr < 0x1000u) fatal("uDMA0 channel %u: access to bus address 0x%08x", ch, addr);
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr));
}

// Modelled blocks take precedence, so register accesses go through bus_read() with its effects;
// other addresses are plain host memory. memcpy copes with unaligned addresses, and v starts at
// zero because a narrow item fills only part of it.
uint32_t Udma::mem_read(uint32_t addr, unsigned width, unsigned ch) {
  if (Block* b = soc_.find_block(addr)) return b->bus_read(addr - b->base, width);
  uint32_t v = 0;
  memcpy(&v, host(addr, ch), width);
  return v;
}

void Udma::mem_write(uint32_t addr, uint32_t value, unsigned width, unsigned ch) {
  if (Block* b = soc_.find_block(addr)) {
    b->bus_write(addr - b->base, value, width);
    return;
  }
  memcpy(host(addr, ch), &value, width);
}

// Copies and checks the descriptor once per enabling. Changes firmware makes to it afterwards have
// no effect on the running transfer.
void Udma::load(unsigned ch) {
  if (alt_ & (1u << ch)) fatal("uDMA0 channel %u runs on its alternate descriptor, which is not modelled", ch);
  if (base_ptr_ == 0) fatal("uDMA0 channel %u is enabled before the descriptor table is set", ch);
  const uint8_t* d = host(base_ptr_ + ch * UDMA_DESC_SIZE, ch);
  Channel& c = ch_[ch];
  memcpy(&c.src_end, d + UDMA_DESC_SRC_END, 4);
  memcpy(&c.dst_end, d + UDMA_DESC_DST_END, 4);
  memcpy(&c.config, d + UDMA_DESC_CONFIG, 4);
  unsigned cycle = c.config & UDMA_CFG_CYCLE_CTRL_Msk;
  if (cycle != UDMA_CFG_CYCLE_BASIC) {
    fatal("uDMA0 channel %u: cycle type %u; only Basic (%u) transfers are modelled", ch, cycle, UDMA_CFG_CYCLE_BASIC);
  }
  unsigned src_size = (c.config >> UDMA_CFG_SRC_SIZE_Pos) & 3u;
  unsigned dst_size = (c.config >> UDMA_CFG_DST_SIZE_Pos) & 3u;
  c.src_inc = (c.config >> UDMA_CFG_SRC_INC_Pos) & 3u;
  c.dst_inc = (c.config >> UDMA_CFG_DST_INC_Pos) & 3u;
  // Width codes are powers of two: 0, 1 and 2 mean 1, 2 and 4 bytes. Both sides must agree, since
  // an item is read and written with one width.
  if (src_size != dst_size || src_size == 3) {
    fatal("uDMA0 channel %u: source width code %u and destination width code %u", ch, src_size, dst_size);
  }
  // Increment codes use the same scale as widths, so they compare directly: code 0 (one byte) with
  // 2-byte items would make items overlap.
  if ((c.src_inc != UDMA_INC_NONE && c.src_inc < src_size) || (c.dst_inc != UDMA_INC_NONE && c.dst_inc < dst_size)) {
    fatal("uDMA0 channel %u: an address increment smaller than the item width", ch);
  }
  c.size = src_size;
  // The field holds the count less one, so 0 means one item and a loaded channel has at least one
  // to move.
  c.items = ((c.config & UDMA_CFG_N_MINUS_1_Msk) >> UDMA_CFG_N_MINUS_1_Pos) + 1;
  c.done = 0;
  c.loaded = true;
}

// A software request wins even over the mask, which holds back only the UART's line. A channel
// with neither a software request nor a UART waits.
bool Udma::request(unsigned ch) const {
  uint32_t bit = 1u << ch;
  if (sw_req_ & bit) return true;
  if (req_mask_ & bit) return false;
  if (rx_of_[ch]) return rx_of_[ch]->dma_rx_request();
  if (tx_of_[ch]) return tx_of_[ch]->dma_tx_request();
  return false;
}

void Udma::transfer_item(unsigned ch) {
  Channel& c = ch_[ch];
  // The descriptor points at the last item, so addresses count back from it. With 4 items, 1 done,
  // a 2-byte increment and src_end 0x20000106, back is 2 and the source is 0x20000106 - 4 =
  // 0x20000102.
  uint32_t back = c.items - 1 - c.done;
  uint32_t src = c.src_inc == UDMA_INC_NONE ? c.src_end : c.src_end - (back << c.src_inc);
  uint32_t dst = c.dst_inc == UDMA_INC_NONE ? c.dst_end : c.dst_end - (back << c.dst_inc);
  unsigned width = 1u << c.size;
  mem_write(dst, mem_read(src, width, ch), width, ch);
  ++c.done;
}

// Only the cycle type is cleared in the descriptor; the item count and end pointers stay as
// firmware wrote them. The address is worked out from base_ptr_ again, so the table must stay in
// place until the transfer ends.
void Udma::finish(unsigned ch) {
  Channel& c = ch_[ch];
  uint32_t config = c.config & ~UDMA_CFG_CYCLE_CTRL_Msk;
  memcpy(host(base_ptr_ + ch * UDMA_DESC_SIZE, ch) + UDMA_DESC_CONFIG, &config, 4);
  c.loaded = false;
  enable_ &= ~(1u << ch);
  sw_req_ &= ~(1u << ch);
  done_ |= 1u << ch;
  raise_irq(UDMA0_IRQn);
}

// Returns true when an item moved or a channel finished, so the caller can tell whether other
// parts of the model may have new work.
bool Udma::service() {
  if (!(cfg_ & DMA_CFG_MASTER_ENABLE) || enable_ == 0) return false;
  bool progress = false;
  for (unsigned ch = 0; ch < UDMA_CHANNELS; ++ch) {
    if (!(enable_ & (1u << ch))) continue;
    Channel& c = ch_[ch];
    if (!c.loaded) load(ch);
    // The request is checked again for each item because moving one can empty or fill the UART's
    // FIFO.
    while (c.done < c.items && request(ch)) {
      transfer_item(ch);
      progress = true;
    }
    if (c.done == c.items) {
      finish(ch);
      progress = true;
    }
  }
  return progress;
}

}  // namespace sim::soc
