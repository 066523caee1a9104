// What this build of mainproc knows about the firmware built next to it.
#pragma once

#include <string>

namespace mainproc {

// The git hash text of the firmware's version record for this build tree:
// the control string of the link handshake.
const char* build_git_hash();
// The firmware executable of this build tree (build/bin/firmware).
std::string default_firmware_path();

}  // namespace mainproc
