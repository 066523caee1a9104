// The firmware's vector table on the simulated core.
//
// On the chip the start-up file's table binds each exception number to the
// handler of its fixed name (NMI_Handler, SysTick_Handler, IRQ033_Handler,
// HIF1_IRQHandler, ...). Here the same table is installed into the simulated
// core's vectors: the firmware executable calls install_firmware_vectors()
// right after sim::core_reset (as the reset handler would find the table in
// place), and tests call it after their own reset. Vectors whose handler the
// program does not define stay empty; SVC and PendSV stay with the kernel
// port unless the program defines SVC_Handler or PendSV_Handler.
#pragma once

#include <span>

#include "sim/cortex_m.h"

namespace sim {

struct FirmwareVector {
  unsigned exception;  // exception number (16 + n for interrupt line n)
  const char* name;    // the handler's name
  Handler handler;     // nullptr when the program does not define it
};

// Exceptions 2-15 by their handler names, then interrupt lines 0-95.
std::span<const FirmwareVector> firmware_vector_table();
// Installs every defined handler of the table with sim::set_vector.
void install_firmware_vectors();

}  // namespace sim
