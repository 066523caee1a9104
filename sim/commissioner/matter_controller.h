// The simulated Matter commissioner of the board endpoint: PASE with a
// passcode, given as it is or in an onboarding code (matter_setup_code.h)
// (its own SPAKE2+ prover against the device's verifier,
// matter_controller_spake2p.h), the fail-safe, commissioning complete (a new
// fabric), the administrator's operational session, fabric removal, On/Off
// and Identify commands, attribute reads and writes, and event reads. It
// speaks to the device in TLV (matter_controller_tlv.h) through the
// controller seam (sim/matter_net.h), one message and its answer at a time.
#pragma once

#include <string>
#include <vector>

namespace matter_controller {

// Runs one board word line `matter ...` (w[0] is "matter").
std::string run_word(const std::vector<std::string>& w);
// The usage lines for `help`.
const char* usage();

}  // namespace matter_controller
