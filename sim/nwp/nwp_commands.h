// Each part of the network processor makes its calls known with sim::nwp::handle
// (the work of each call, on the processor's side of the link). Called once,
// before the first call reaches the processor.
#pragma once

namespace sim::nwp {

void install_boot_commands();    // nwp.cpp: start and stop
void install_flash_commands();   // nwp_flash_commands.cpp
void install_crypto_commands();  // nwp_crypto_commands.cpp: the crypto engine and the TRNG
void install_wifi_commands();    // nwp_wifi_commands.cpp: the station and the network manager
void install_rf_commands();      // nwp_wifi_rf_commands.cpp: the radio test
void install_ble_commands();     // nwp_ble_commands.cpp

}  // namespace sim::nwp
