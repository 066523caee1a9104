// The common flash calls: each request of at most 1400 bytes (or one 4 KiB
// sector erase) is one command to the network processor.
#include <algorithm>

#include "sl_si91x_driver.h"
#include "sl_si91x_host.h"
#include "sim/nwp_calls.h"

namespace {

// Splits flash reads, writes and erases into requests the processor accepts and sends them one
// after another, each waiting for its completion. A 3000-byte transfer goes as 1400, 1400 and 200
// bytes. The first failure ends the call with that status, and pieces already done are not undone,
// so a failed call may have taken effect in part.
constexpr uint32_t kPiece = sim::nwp::kFlashMaxRequest;
constexpr const char* kRead = sim::nwp::call::sl_si91x_command_to_read_common_flash;
constexpr const char* kWrite = sim::nwp::call::sl_si91x_command_to_write_common_flash;

}  // namespace

extern "C" {

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer) {
  if (output_buffer == nullptr) return SL_STATUS_NULL_POINTER;
  if (length == 0) return SL_STATUS_INVALID_PARAMETER;
  for (size_t done = 0; done < length;) {
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(kPiece, length - done));
    // Flash address and buffer offset both advance by done, which keeps each piece in step with
    // its place in output_buffer.
    uint32_t at = address + static_cast<uint32_t>(done);
    sim::nwp::Args args;
    args.put(at).put(piece);
    sim::nwp::HostBytes reply;
    sl_status_t status =
        sli_si91x::send(kRead, sli_si91x::fmt("address=0x%X length=%u", at, piece), std::move(args), &reply);
    // Bytes from earlier pieces are already in the caller's buffer here; the rest of it is
    // untouched.
    if (status != SL_STATUS_OK) return status;
    sim::nwp::Reader read(reply);
    (void)sli_si91x::copy_run(read, output_buffer + done, piece);
    done += piece;
  }
  return SL_STATUS_OK;
}

// A nonzero erase flag makes this an erase alone: write_data is neither checked nor sent, so it
// may be null, and programming the data takes a second call with the flag at zero.
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint32_t write_data_length, uint8_t flash_sector_erase_enable) {
  if (write_data_length == 0) return SL_STATUS_INVALID_PARAMETER;
  if (flash_sector_erase_enable != 0) {
    const uint32_t sector = sim::nwp::kFlashSectorSize;
    // Steps by sector, not by kPiece, as an erase carries no data. With 4096-byte sectors, a
    // length of 10000 sends three commands with lengths 4096, 4096 and 1808.
    for (uint32_t done = 0; done < write_data_length; done += sector) {
      uint32_t at = write_address + done;
      uint32_t piece = std::min(sector, write_data_length - done);
      sim::nwp::Args args;
      // The leading byte tells the two request layouts apart: 1 is followed by address and length,
      // 0 by address and the data itself.
      args.put<uint8_t>(1).put(at).put(piece);
      sl_status_t status =
          sli_si91x::send(kWrite, sli_si91x::fmt("address=0x%X length=%u erase=1", at, piece), std::move(args));
      if (status != SL_STATUS_OK) return status;
    }
    return SL_STATUS_OK;
  }
  // Checked only after the erase branch, which has no use for the data.
  if (write_data == nullptr) return SL_STATUS_NULL_POINTER;
  for (uint32_t done = 0; done < write_data_length; done += kPiece) {
    uint32_t at = write_address + done;
    uint32_t piece = std::min(kPiece, write_data_length - done);
    sim::nwp::Args args;
    args.put<uint8_t>(0).put(at).bytes(write_data + done, piece);
    sl_status_t status =
        sli_si91x::send(kWrite, sli_si91x::fmt("address=0x%X length=%u erase=0", at, piece), std::move(args));
    if (status != SL_STATUS_OK) return status;
  }
  return SL_STATUS_OK;
}

}  // extern "C"
