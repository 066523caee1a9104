// Register access primitives of the hardware seam.
//
// Drivers reach every peripheral and core register through these functions,
// never through a dereferenced peripheral struct pointer. On the chip they are
// volatile bus accesses; on the simulated board they go to the register map of
// the simulated SoC, and each access is a point where pending interrupts are
// taken.
#pragma once

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__arm__)

static inline uint32_t hw_read32(uint32_t addr) { return *(volatile uint32_t*)addr; }
static inline uint16_t hw_read16(uint32_t addr) { return *(volatile uint16_t*)addr; }
static inline uint8_t hw_read8(uint32_t addr) { return *(volatile uint8_t*)addr; }
static inline void hw_write32(uint32_t addr, uint32_t v) { *(volatile uint32_t*)addr = v; }
static inline void hw_write16(uint32_t addr, uint16_t v) { *(volatile uint16_t*)addr = v; }
static inline void hw_write8(uint32_t addr, uint8_t v) { *(volatile uint8_t*)addr = v; }
static inline uint32_t hw_dma_addr(const volatile void* p) { return (uint32_t)(uintptr_t)p; }

#else

uint32_t hw_read32(uint32_t addr);
uint16_t hw_read16(uint32_t addr);
uint8_t hw_read8(uint32_t addr);
void hw_write32(uint32_t addr, uint32_t value);
void hw_write16(uint32_t addr, uint16_t value);
void hw_write8(uint32_t addr, uint8_t value);
// A pointer as a 32-bit bus address; stops the simulation when the pointer
// does not fit (the firmware is linked so that its memory lies below 4 GiB).
uint32_t hw_dma_addr(const volatile void* pointer);

#endif

static inline void hw_set_bits32(uint32_t addr, uint32_t bits) { hw_write32(addr, hw_read32(addr) | bits); }
static inline void hw_clear_bits32(uint32_t addr, uint32_t bits) { hw_write32(addr, hw_read32(addr) & ~bits); }
// Replaces the bits of `mask` with those of `value`.
static inline void hw_modify32(uint32_t addr, uint32_t mask, uint32_t value) {
  hw_write32(addr, (hw_read32(addr) & ~mask) | (value & mask));
}

#ifdef __cplusplus
}
#endif
