// The network processor's calls of this part, as the link carries them:
// each reads its arguments and writes its reply (sim/nwp_link.h).
#include "nwp_commands.h"
#include "sim/nwp.h"

namespace sim::nwp {

void install_wifi_commands() {}

}  // namespace sim::nwp
