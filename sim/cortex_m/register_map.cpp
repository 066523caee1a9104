// The sparse register map: bus addresses routed to the model that owns them,
// and the hardware seam's register access primitives.
#include "core_internal.h"

namespace sim {
namespace detail {

// Guards the map itself, not the models: a block's read or write runs after lookup() has let go of
// it. A model may therefore map or unmap blocks during an access, but a block must outlive any
// access already looked up.
std::mutex g_map_mtx;

struct Hit {
  RegisterBlock* block = nullptr;
  uint32_t offset = 0;
};

// upper_bound gives the first base above addr, so the entry before it is the only candidate. With
// a block of 0x100 bytes at 0x1000, 0x1004 gives offset 4, while 0x1100 is past its end and gives
// a null block.
Hit lookup(uint32_t addr) {
  sim::HostScope host;
  std::lock_guard<std::mutex> lk(g_map_mtx);
  auto& m = st().regmap;
  auto it = m.upper_bound(addr);
  if (it == m.begin()) return {};
  --it;
  if (addr - it->first >= it->second.size) return {};
  return {it->second.block, addr - it->first};
}

void access_point() {
  ensure_initialized();
  if (tl_self == nullptr && !st().initialized) return;
  point();
}

uint32_t bus_read(uint32_t addr, unsigned width) {
  access_point();
  Hit h = lookup(addr);
  if (!h.block) fatal("read of unmapped address 0x%08x", addr);
  uint32_t v;
  // Cleared first, so that only what this read's model reports through poll_unchanged_until()
  // counts below.
  tl_poll_due_ns = 0;
  {
    HostScope host;  // the model's memory is the simulation's
    v = h.block->read(h.offset, width);
  }
  // The model's value holds until due, so a polling loop need not spin through that time. The
  // value returned is the one from before the skip; the loop's next read sees the change.
  if (const uint64_t due = tl_poll_due_ns; due != 0) {
    tl_poll_due_ns = 0;
    CoreLock lk;
    skip_poll_locked(lk, due);
  }
  point();
  return v;
}

void bus_write(uint32_t addr, uint32_t value, unsigned width) {
  access_point();
  Hit h = lookup(addr);
  if (!h.block) fatal("write of 0x%x to unmapped address 0x%08x", value, addr);
  {
    HostScope host;
    h.block->write(h.offset, value, width);
  }
  point();
}

}  // namespace detail

using namespace detail;

void map_registers(uint32_t base, uint32_t size, RegisterBlock* block, const char* name) {
  ensure_initialized();
  HostScope host;
  std::lock_guard<std::mutex> lk(g_map_mtx);
  auto& m = st().regmap;
  // Mapped blocks never overlap, so checking the two neighbours is enough. lower_bound also finds
  // a block at the same base, which the first check rejects.
  auto next = m.lower_bound(base);
  if (next != m.end() && next->first < base + size)
    fatal("register block %s overlaps %s", name, next->second.name.c_str());
  if (next != m.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.size > base) fatal("register block %s overlaps %s", name, prev->second.name.c_str());
  }
  m.emplace(base, MappedBlock{size, block, name ? name : ""});
}

// The base must be the one given to map_registers(); another address inside the block removes
// nothing.
void unmap_registers(uint32_t base) {
  ensure_initialized();
  sim::HostScope host;
  std::lock_guard<std::mutex> lk(g_map_mtx);
  st().regmap.erase(base);
}
}  // namespace sim

using namespace sim;
using namespace sim::detail;

extern "C" {

uint32_t hw_read32(uint32_t addr) { return bus_read(addr, 4); }
uint16_t hw_read16(uint32_t addr) { return static_cast<uint16_t>(bus_read(addr, 2)); }
uint8_t hw_read8(uint32_t addr) { return static_cast<uint8_t>(bus_read(addr, 1)); }
void hw_write32(uint32_t addr, uint32_t value) { bus_write(addr, value, 4); }
void hw_write16(uint32_t addr, uint16_t value) { bus_write(addr, value, 2); }
void hw_write8(uint32_t addr, uint8_t value) { bus_write(addr, value, 1); }

// On a 64-bit host, a buffer handed to a DMA model must lie in the low 4 GiB.
uint32_t hw_dma_addr(const volatile void* pointer) {
  auto v = reinterpret_cast<uintptr_t>(pointer);
  if (v > 0xFFFFFFFFu) fatal("pointer %p has no 32-bit bus address", const_cast<void*>(pointer));
  return static_cast<uint32_t>(v);
}

}  // extern "C"
