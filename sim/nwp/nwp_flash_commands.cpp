// The network processor's calls of this part, as the link carries them:
// each reads its arguments and writes its reply (sim/nwp_link.h).
//
// A read: the address and the length; the reply is the bytes read. A write:
// the erase flag and the address, then the sector's length for an erase or
// the bytes for a write.
#include "nwp_commands.h"
#include "sim/nwp.h"
#include "sim/nwp_calls.h"

namespace sim::nwp {

void install_flash_commands() {
  handle(sim::nwp::call::sl_si91x_command_to_read_common_flash, [](Reader& args, Args& reply) {
    const uint32_t address = args.get<uint32_t>();
    const uint32_t length = args.get<uint32_t>();
    HostBytes out(length);
    const Status status = flash_read(address, out.data(), length);
    if (status == kOk) reply.bytes(out.data(), out.size());
    return status;
  });
  handle(sim::nwp::call::sl_si91x_command_to_write_common_flash, [](Reader& args, Args&) {
    const bool erase = args.get<uint8_t>() != 0;
    const uint32_t address = args.get<uint32_t>();
    if (erase) return flash_erase(address, args.get<uint32_t>());
    const Reader::Run data = args.bytes();
    return flash_write(address, data.data, static_cast<uint32_t>(data.size));
  });
}

}  // namespace sim::nwp
