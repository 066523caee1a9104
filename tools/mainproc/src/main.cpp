// mainproc: the main processor's side of the link, for people.
//
//   mainproc link  [options] [-- firmware options]
//   mainproc shell [options] [-- firmware options]
//   mainproc hash
//   mainproc input  [options] [-- firmware options]
//   mainproc lights [options] COMMAND... [-- firmware options]
//   mainproc info   [options] [-- firmware options]
//   mainproc cert   [options] [-- firmware options]
//   mainproc sign    [options] FILE [-- firmware options]
//   mainproc backup  [options] FILE [-- firmware options]
//   mainproc restore [options] FILE [-- firmware options]
//   mainproc wipe    [options] [-- firmware options]
//   mainproc wifi   [options] COMMAND... [-- firmware options]
//   mainproc matter [options] [COMMAND...] [-- firmware options]
//
// Errors are one line on standard error and a non-zero exit status; bad
// arguments are that line and a pointer to --help, and exit with 2.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "arguments.h"
#include "ble_tool.h"
#include "devio_tool.h"
#include "key_store_tool.h"
#include "mainproc/build_info.h"
#include "mainproc/link.h"
#include "matter_tool.h"
#include "shell_tool.h"
#include "tool_link.h"
#include "wifi_cli.h"

namespace {

using namespace mainproc;

// What was wrong, and where the whole usage is.
int usage_error(const UsageError& error) {
  std::fprintf(stderr, "mainproc: %s\n(mainproc --help shows the commands and options)\n", error.message.c_str());
  return 2;
}

// The firmware's own --help and --version (after --) are answered by the
// firmware on this terminal, with no link.
bool asks_the_firmware(const std::vector<std::string>& firmware_args) {
  return std::any_of(firmware_args.begin(), firmware_args.end(),
                     [](const std::string& arg) { return arg == "--help" || arg == "--version"; });
}

int run_firmware_alone(const Arguments& args) {
  std::string path = args.link.firmware.empty() ? mainproc::default_firmware_path() : args.link.firmware;
  std::vector<std::string> words = args.link.firmware_args;
  std::vector<char*> argv = {path.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  ::execv(path.c_str(), argv.data());
  std::fprintf(stderr, "mainproc: cannot start the firmware %s: %s\n", path.c_str(), std::strerror(errno));
  return 1;
}

int run_link(const Arguments& args) {
  auto link = mainproc::Link::spawn(args.link);
  std::printf("link up: handshake %s, firmware pid %d\n", mainproc::quoted(link->hash()).c_str(),
              static_cast<int>(link->pid()));
  auto deadline = std::chrono::steady_clock::now() + args.timeout;
  for (ChannelId channel : args.expect) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (!link->wait_ready(channel, left.count() > 0 ? left : Millis(0))) {
      if (!link->alive()) throw mainproc::LinkError(link->dead_reason());
      throw mainproc::TimeoutError(std::string("the firmware did not open channel ") + mainproc::channel_name(channel) +
                                   " within " + std::to_string(args.timeout.count()) + " ms");
    }
  }
  link->wait_dead(args.settle);
  if (!link->alive()) throw mainproc::LinkError(link->dead_reason());
  std::string channels;
  for (ChannelId channel : link->peer_ready_channels()) {
    channels += std::string(channels.empty() ? "" : " ") + mainproc::channel_name(channel) + "(" +
                std::to_string(static_cast<unsigned>(channel)) + ")";
  }
  std::printf("firmware channels: %s\n", channels.empty() ? "none" : channels.c_str());
  std::fflush(stdout);
  link->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  try {
    args = parse_arguments(argc, argv);
  } catch (const UsageError& error) {
    return usage_error(error);
  }
  try {
    if (args.command == "help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args.command == "hash") {
      std::printf("%s\n", mainproc::build_git_hash());
      return 0;
    }
    if (asks_the_firmware(args.link.firmware_args)) return run_firmware_alone(args);
    if (args.command == "link") return run_link(args);
    if (args.command == "input") return run_input(args);
    if (args.command == "lights") return run_lights(args);
    if (args.command == "info") return run_info(args);
    if (args.command == "cert" || args.command == "sign" || args.command == "backup" || args.command == "restore" ||
        args.command == "wipe") {
      return run_key_store(args);
    }
    if (args.command == "ble") {
      catch_quit_signals();
      auto link = spawn_waiting_for(args, ChannelId::Ble);
      return mainproc::run_ble_tool(*link, args.words, g_quit, args.timeout);
    }
    if (args.command == "matter") {
      catch_quit_signals();
      // The Matter side opens its channel once the network and NVM are up.
      auto link = mainproc::Link::spawn(args.link);
      return mainproc::run_matter_tool(*link, args.words, g_quit, std::max(args.timeout, Millis(20000)),
                                       args.hardware_version, args.hardware_string);
    }
    if (args.command == "wifi") {
      catch_quit_signals();
      mainproc::WifiCliOptions wifi{args.link, args.words, args.networks, args.networks_file, args.timeout};
      return mainproc::run_wifi(std::move(wifi), [] { return g_quit.load(); });
    }
    return run_shell(args);
  } catch (const UsageError& error) {
    return usage_error(error);
  } catch (const mainproc::TimeoutError& error) {
    std::fprintf(stderr, "mainproc: %s (--timeout MS waits longer)\n", error.what());
    return 1;
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "mainproc: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mainproc: %s\n", error.what());
    return 1;
  }
}
