// The simulated board: one process with the simulated core, SoC and
// platform, and the firmware on it. This main plays the chip's reset handler:
// it wires the board to the outside (link, serial log, board control, flash
// files), then runs SystemInit and the firmware's entry, which never returns.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "board_endpoint.h"
#include "firmware_entry.h"
#include "device_wrap.h"
#include "keystore_image.h"
#include "options.h"
#include "sim/cortex_m.h"
#include "sim/nvm3.h"
#include "sim/nwp.h"
#include "sim/nwp_ble.h"
#include "sim/nwp_wifi.h"
#include "sim/soc.h"
#include "sim/stack_figures.h"
#include "sim/state_file.h"
#include "sim/state_lock.h"
#include "sim/unix_listener.h"
#include "siwx917_regs.h"
#include "version/version.h"

namespace {

int g_log_fd = STDOUT_FILENO;

void write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

[[noreturn]] void fail(const std::string& message) {
  fprintf(stderr, "firmware: %s\n", message.c_str());
  exit(1);
}

// --intercom unix:PATH: the chip is held in reset until a peer connects.
int wait_for_peer(const std::string& path) {
  std::string error;
  const int fd = sim::listen_unix(path, SOCK_STREAM, 1, "link socket", &error);
  if (fd < 0) fail(error);
  int peer = sim::accept_peer(fd);
  if (peer < 0) fail("accepting the link's peer failed: " + std::string(strerror(errno)));
  close(fd);
  return peer;
}

// The doors' paths are checked before anything is touched, so that a refused
// one leaves the disk as it was; each door checks its own again when it opens.
void check_socket_paths(const board::Options& options) {
  // A link path that cannot be a socket's is named alone, without a reason.
  const std::string& link = options.intercom_listen;
  if (!link.empty() && !sim::unix_path_fits(link)) fail("cannot listen on " + link);
  struct Door {
    const std::string& path;
    int type;
    const char* what;
  };
  for (const Door& door : {Door{options.intercom_listen, SOCK_STREAM, "link socket"},
                           Door{options.air_socket, SOCK_SEQPACKET, "air socket"},
                           Door{options.board_socket, SOCK_STREAM, "board socket"}}) {
    if (door.path.empty()) continue;
    std::string error;
    if (!sim::unix_path_usable(door.path, door.type, door.what, &error)) fail(error);
  }
}

// The state folder's files are checked before the chip leaves reset, each a
// regular, readable file of its own size, or absent where that means a fresh
// part. Anything else is refused with the file's name and the reason, and
// left as it is. The boot record, when there is one, is returned for the
// flash (without one the device has the factory's all-zero record).
std::optional<std::vector<uint8_t>> check_state_folder() {
  std::optional<std::vector<uint8_t>> boot_record;
  const std::string boot_path = sim::state_path("boot_record.bin");
  std::string error;
  if ((!boot_path.empty() && !sim::state_file_load(boot_path, MBR_SIZE, "a boot record", &boot_record, &error)) ||
      !sim::nwp::root_key_load(&error) || !sim::nwp::flash_load(&error) || !sim::nvm3_load(&error) ||
      !sim::nwp::ble::phones_load(&error)) {
    fail(error);
  }
  return boot_record;
}

// A fresh device (no state folder, or one without flash) is provisioned as
// the factory would: its key store gets the device's own records.
void provision_if_fresh() {
  if (!sim::nwp::flash_is_fresh()) return;
  sim::HostScope host;
  std::vector<uint8_t> image;
  std::string error;
  try {
    if (!keystore::build_image(keystore::factory_records(keystore::wrap_on_device), &image, &error)) fail(error);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  sim::nwp::flash_set_image(image);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = board::parse_options(args, &error);
  if (!options) {
    fprintf(stderr, "firmware: %s\n%s", error.c_str(), board::usage_text());
    return 2;
  }
  if (options->help) {
    fputs(board::usage_text(), stdout);
    return 0;
  }
  if (options->version) {
    const Version* v = version_get();
    fprintf(stdout, "%s %s%s\n", version_get_version(v), version_get_githash(v),
            version_get_dirty_flag(v) ? " dirty" : "");
    return 0;
  }
  if (!options->state_dir.empty()) {
    // A folder made here is its owner's only: it holds the device's keys.
    if (mkdir(options->state_dir.c_str(), 0700) != 0 && errno != EEXIST) {
      fail("cannot use the state folder " + options->state_dir + ": " + strerror(errno));
    }
    // Before anything else is touched: a device refused here leaves the
    // other device's log alone too.
    if (!sim::lock_state_dir(options->state_dir, &error)) fail(error);
  }
  sim::set_state_dir(options->state_dir);
  const auto boot_record = check_state_folder();
  check_socket_paths(*options);
  if (!options->log_file.empty()) {
    g_log_fd = open(options->log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (g_log_fd < 0) fail("cannot open the log file " + options->log_file + ": " + strerror(errno));
  }
  signal(SIGPIPE, SIG_IGN);

  int intercom_fd = options->intercom_fd;
  if (intercom_fd >= 0 && fcntl(intercom_fd, F_GETFD) < 0)
    fail("--intercom-fd " + std::to_string(intercom_fd) + " is not open");
  if (!options->intercom_listen.empty()) intercom_fd = wait_for_peer(options->intercom_listen);

  if (!options->trace_file.empty() && !sim::trace_open(options->trace_file, &error)) fail(error);

#ifdef FIRMWARE_STACK_FIGURES
  // The build's stack check: each thread's worst case on the chip, from which
  // the kernel reports the stack a task has left (`top`'s "Stack Min").
  if (!sim::load_stack_figures(FIRMWARE_STACK_FIGURES, &error)) fail(error);
#endif

  sim::CoreConfig core;
  core.time_mode = options->virtual_time ? sim::TimeMode::Virtual : sim::TimeMode::Real;
  core.halt_policy = options->exit_on_halt ? sim::HaltPolicy::Exit : sim::HaltPolicy::Stay;
  core.halt_exit_code = options->exit_on_halt.value_or(0);
  sim::core_reset(core);
  // From here on this thread holds the CPU, but until the firmware runs it
  // sets up the board: what that allocates is the simulation's, not the
  // firmware heap's.
  {
    sim::HostScope board_set_up;
    sim::SocConfig soc;
    soc.intercom_fd = intercom_fd;
    soc.line_rate_unlimited = options->line_rate_unlimited;
    soc.pace_log = !options->log_rate_unlimited;
    soc.log_sink = [](const uint8_t* data, size_t size) { write_all(g_log_fd, data, size); };
    soc.log_flush = [] {
      if (g_log_fd != STDOUT_FILENO) fsync(g_log_fd);
    };
    sim::soc_init(soc);
    if (boot_record) sim::soc_set_mbr(*boot_record);
    provision_if_fresh();

    if (!options->board_script.empty() && !board::run_board_script(options->board_script, &error)) fail(error);
    if (!options->air_socket.empty() && !sim::nwp::wifi::air_listen(options->air_socket, &error)) fail(error);
    if (!options->board_socket.empty() && !board::start_board_endpoint(options->board_socket, &error)) fail(error);
  }
  board::run_firmware();
}
