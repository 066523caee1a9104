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

namespace sim {

// Installs every defined handler of the table with sim::set_vector.
void install_firmware_vectors();

}  // namespace sim
