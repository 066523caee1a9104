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
// arguments print the usage and exit with 2.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mainproc/build_info.h"
#include "mainproc/cli_client.h"
#include "mainproc/crypto.h"
#include "mainproc/devio.h"
#include "mainproc/link.h"
#include "ble_tool.h"
#include "input_lines.h"
#include "matter_tool.h"
#include "wifi_cli.h"

namespace {

using mainproc::ChannelId;
using mainproc::Millis;

constexpr char kEscapeKey = 0x1D;  // Ctrl+]
constexpr const char* kUsage =
    "usage: mainproc <command> [options] [-- firmware options]\n"
    "\n"
    "commands:\n"
    "  link    start the firmware, bring the link up, report the channels it opens, stop it\n"
    "  shell   start the firmware and connect this terminal to its shell (Ctrl+] leaves, `exit` ends);\n"
    "          with piped input, one line per prompt, then the session ends\n"
    "  hash    print the firmware git hash this build of mainproc expects\n"
    "  input   start the firmware and print its input events (buttons, switch, encoder) as they\n"
    "          arrive, one a line, until Ctrl+C or the end of standard input\n"
    "  lights  start the firmware and send status-light commands: the ones given as arguments, then\n"
    "          one a line from standard input, until Ctrl+C or its end. Commands:\n"
    "            preset off|static|fade|rainbow|blink [RRGGBB]   (colour in hex, default ffffff)\n"
    "            brightness B                                  (0.0 to 1.0)\n"
    "  info    start the firmware and print the device information it sends once the link is up\n"
    "  cert    print the device's TLS certificate (PEM)\n"
    "  sign FILE     sign the file's bytes (at most 800) with the device's TLS key; prints the\n"
    "                signature (DER, ECDSA P-256 over SHA-256) in hexadecimal\n"
    "  backup FILE   copy the device's key store (20 KiB, keys included) to FILE (mode 0600)\n"
    "  restore FILE  check FILE as a key store and put it on the device in place of its own\n"
    "  wipe          erase the device's key store\n"
    "          (the key-store commands act on the device of -- --state DIR; without it, on a fresh one)\n"
    "  ble     start the firmware, bring BLE up (Init, the five service Inits, Enable; SetDeviceName\n"
    "          with the arguments when given), print every Ble frame and answer phone writes; lines on\n"
    "          standard input: status | enable | disable | forget | name NAME | update SERVICE INDEX HEX\n"
    "  wifi    start the firmware with networks around it and drive its Wi-Fi station: the commands\n"
    "          given as arguments, then one a line from standard input, until Ctrl+C or its end;\n"
    "          link reports are printed as they arrive. Commands:\n"
    "            init                           the station's MAC address\n"
    "            scan                           the networks in reach (at most 28)\n"
    "            join SSID [PASSPHRASE [MODE]]  MODE open|wpa|wpa2|wep|wpa-wpa2|wpa3|wpa3-transition\n"
    "                                           (default wpa2 with a passphrase, else open)\n"
    "            leave\n"
    "            watch [N]                      print N link reports (default: until Ctrl+C)\n"
    "  matter  start the firmware and its Matter side (Initialization), print channel Matter as it\n"
    "          comes (switch, fabrics, commissioning, pairing codes with the QR code drawn); the\n"
    "          commands given as arguments, then one a line from standard input, until Ctrl+C or\n"
    "          its end: commission | switch on|off | startup off|on|toggle|none | reset.\n"
    "          A commissioner is played on the board endpoint (`matter ...` words, see --board)\n"
    "\n"
    "options:\n"
    "  --firmware PATH  firmware executable (default: the build's bin/firmware)\n"
    "  --hash TEXT      handshake string (default: the build's git hash)\n"
    "  --log FILE       the firmware's serial log goes to FILE (default: captured by mainproc)\n"
    "  --show-log       copy the serial log to standard error as it arrives\n"
    "  --board PATH     board-control socket of the firmware (--board unix:PATH)\n"
    "  --timeout MS     how long to wait for the link and for channels, and with piped input for\n"
    "                   the prompt before the next line is sent anyway (default 3000)\n"
    "  --expect LIST    link: channels the firmware must open, comma separated names or numbers\n"
    "  --settle MS      link: how long to collect announcements after that (default 1000)\n"
    "  --key KEY        cert, sign: device (default) or intermediate\n"
    "  --network SPEC   wifi: a network around the device, \"ssid=S security=MODE [passphrase=P]\n"
    "                   [bssid=AA:BB:CC:DD:EE:FF] [channel=N] [rssi=-N]\" (MODE as for the board's\n"
    "                   `ap add`: open|wpa|wpa2|wep|wpa-wpa2|wpa3|wpa3-transition|enterprise); repeatable\n"
    "  --networks FILE  wifi: networks one a line, in the same form (# starts a comment)\n"
    "  --hardware N:TEXT  matter: the hardware version and its text in Initialization (default 1:sim)\n"
    "  -h, --help       this text\n"
    "\n"
    "Options after -- go to the firmware as they are (for example --virtual-time, --state DIR);\n"
    "mainproc itself sets --intercom-fd, --log and --board.\n";

struct UsageError {
  std::string message;
};

struct Arguments {
  std::string command;
  std::vector<std::string> words;  // lights: the commands given as arguments
  mainproc::LinkOptions link;
  std::vector<ChannelId> expect;
  Millis timeout{3000};
  Millis settle{1000};
  uint8_t key_id = static_cast<uint8_t>(mainproc::TlsKeyId::Device);
  std::vector<std::string> networks;  // wifi
  std::string networks_file;          // wifi
  uint8_t hardware_version = 1;       // matter
  std::string hardware_string = "sim";
};

Millis parse_ms(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > 3600000) {
    throw UsageError{option + " takes milliseconds (0 to 3600000), not \"" + text + "\""};
  }
  return Millis(value);
}

std::vector<ChannelId> parse_channels(const std::string& text) {
  std::vector<ChannelId> channels;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto channel = mainproc::parse_channel(item);
    if (!channel || *channel == ChannelId::Meta) throw UsageError{"no such channel: \"" + item + "\""};
    channels.push_back(*channel);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return channels;
}

bool takes_file(const std::string& command) {
  return command == "sign" || command == "backup" || command == "restore";
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  bool show_log = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      return argv[++i];
    };
    if (arg == "--") {
      for (++i; i < argc; ++i) {
        std::string fw = argv[i];
        for (const char* own : {"--intercom-fd", "--intercom", "--log", "--board"}) {
          if (fw == own || fw.rfind(std::string(own) + "=", 0) == 0) {
            throw UsageError{fw + " is set by mainproc; give --log or --board before --"};
          }
        }
        args.link.firmware_args.push_back(fw);
      }
      break;
    }
    if (arg == "-h" || arg == "--help") {
      args.command = "help";
    } else if (arg == "--firmware") {
      args.link.firmware = value();
    } else if (arg == "--hash") {
      args.link.hash = value();
    } else if (arg == "--log") {
      args.link.log = mainproc::LogCapture::File;
      args.link.log_file = value();
    } else if (arg == "--show-log") {
      show_log = true;
    } else if (arg == "--board") {
      args.link.board_socket = value();
    } else if (arg == "--timeout") {
      args.timeout = parse_ms(arg, value());
    } else if (arg == "--expect") {
      args.expect = parse_channels(value());
    } else if (arg == "--settle") {
      args.settle = parse_ms(arg, value());
    } else if (arg == "--key") {
      const std::string key = value();
      if (key == "device") {
        args.key_id = static_cast<uint8_t>(mainproc::TlsKeyId::Device);
      } else if (key == "intermediate") {
        args.key_id = static_cast<uint8_t>(mainproc::TlsKeyId::Intermediate);
      } else {
        throw UsageError{"--key takes device or intermediate, not \"" + key + "\""};
      }
    } else if (arg == "--network") {
      args.networks.push_back(value());
    } else if (arg == "--networks") {
      args.networks_file = value();
    } else if (arg == "--hardware") {
      const std::string v = value();
      const size_t colon = v.find(':');
      const std::string digits = v.substr(0, colon);
      char* end = nullptr;
      const long number = std::strtol(digits.c_str(), &end, 10);
      if (colon == std::string::npos || colon == 0 || *end != '\0' || number < 0 || number > 255 ||
          v.size() - colon - 1 > 20) {
        throw UsageError{"--hardware takes N:TEXT (N 0 to 255, TEXT at most 20 characters), not \"" + v + "\""};
      }
      args.hardware_version = static_cast<uint8_t>(number);
      args.hardware_string = v.substr(colon + 1);
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError{"unknown option " + arg};
    } else if (args.command.empty()) {
      args.command = arg;
    } else if (args.command == "lights" || args.command == "ble" || args.command == "wifi" || args.command == "matter" ||
               (args.words.empty() && takes_file(args.command))) {
      args.words.push_back(arg);
    } else {
      throw UsageError{"unexpected argument \"" + arg + "\""};
    }
  }
  if (args.command.empty()) throw UsageError{"no command given"};
  static const char* const kCommands[] = {"link", "shell", "hash",    "help", "input", "lights", "info", "cert",
                                          "sign", "backup", "restore", "wipe", "ble",   "wifi",  "matter"};
  if (std::find(std::begin(kCommands), std::end(kCommands), args.command) == std::end(kCommands)) {
    throw UsageError{"unknown command \"" + args.command + "\""};
  }
  if (takes_file(args.command) && args.words.empty()) throw UsageError{args.command + " needs a FILE"};
  if (show_log) args.link.log_tee_fd = 2;
  args.link.handshake_timeout = args.timeout;
  return args;
}

int run_link(const Arguments& args) {
  auto link = mainproc::Link::spawn(args.link);
  std::printf("link up: handshake \"%s\", firmware pid %d\n", link->hash().c_str(), static_cast<int>(link->pid()));
  auto deadline = std::chrono::steady_clock::now() + args.timeout;
  for (ChannelId channel : args.expect) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (!link->wait_ready(channel, left.count() > 0 ? left : Millis(0))) {
      if (!link->alive()) throw mainproc::LinkError(link->dead_reason());
      throw mainproc::LinkError(std::string("the firmware did not open channel ") + mainproc::channel_name(channel) +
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

// ------------------------------------------------------------ device I/O --

std::atomic<bool> g_quit{false};

void on_quit_signal(int) { g_quit = true; }

void catch_quit_signals() {
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

// Standard input has ended (or Ctrl+C came) within `wait`.
bool input_ended(Millis wait) {
  if (g_quit) return true;
  pollfd pfd = {0, POLLIN, 0};
  int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return g_quit;
  char c;
  return ::read(0, &c, 1) <= 0 && errno != EINTR;
}

// One light command ("preset blink ff8000", "brightness 0.5") as its frame.
mainproc::Bytes light_command(const std::vector<std::string>& w) {
  if (w.size() >= 2 && w.size() <= 3 && w[0] == "preset") {
    auto preset = mainproc::parse_preset(w[1]);
    if (!preset) throw UsageError{"no such preset: \"" + w[1] + "\""};
    mainproc::Rgb colour{0xFF, 0xFF, 0xFF};
    if (w.size() == 3) {
      auto parsed = mainproc::parse_rgb(w[2]);
      if (!parsed) throw UsageError{"a colour is RRGGBB in hexadecimal, not \"" + w[2] + "\""};
      colour = *parsed;
    }
    return mainproc::status_lights_run_preset(*preset, colour);
  }
  if (w.size() == 2 && w[0] == "brightness") {
    char* end = nullptr;
    float b = std::strtof(w[1].c_str(), &end);
    if (w[1].empty() || *end != '\0' || !(b >= 0.0f && b <= 1.0f)) {
      throw UsageError{"brightness takes 0.0 to 1.0, not \"" + w[1] + "\""};
    }
    return mainproc::status_lights_set_brightness(b);
  }
  throw UsageError{"light commands: preset NAME [RRGGBB], brightness B"};
}

// The argument words as commands: each starts at "preset" or "brightness".
std::vector<std::vector<std::string>> split_light_commands(const std::vector<std::string>& words) {
  std::vector<std::vector<std::string>> commands;
  for (const std::string& word : words) {
    if (word == "preset" || word == "brightness" || commands.empty()) commands.emplace_back();
    commands.back().push_back(word);
  }
  return commands;
}

std::unique_ptr<mainproc::Link> spawn_waiting_for(const Arguments& args, ChannelId channel) {
  auto link = mainproc::Link::spawn(args.link);
  if (!link->wait_ready(channel, args.timeout)) {
    if (!link->alive()) throw mainproc::LinkError(link->dead_reason());
    throw mainproc::LinkError(std::string("the firmware did not open channel ") + mainproc::channel_name(channel));
  }
  return link;
}

int run_input(const Arguments& args) {
  catch_quit_signals();
  auto link = spawn_waiting_for(args, ChannelId::Input);
  std::fprintf(stderr, "mainproc: watching input events; Ctrl+C ends\n");
  while (link->alive()) {
    if (auto payload = link->recv(ChannelId::Input, Millis(0))) {
      auto event = mainproc::parse_input_event(*payload);
      std::printf("%s\n", event ? mainproc::describe(*event).c_str()
                                 : ("malformed: " + mainproc::hex_string(*payload)).c_str());
      std::fflush(stdout);
      continue;
    }
    if (input_ended(Millis(50))) break;
  }
  if (!link->alive()) throw mainproc::LinkError(link->dead_reason());
  link->stop();
  return 0;
}

int run_lights(const Arguments& args) {
  std::vector<mainproc::Bytes> frames;
  for (const auto& command : split_light_commands(args.words)) frames.push_back(light_command(command));
  catch_quit_signals();
  auto link = spawn_waiting_for(args, ChannelId::StatusLights);
  for (const auto& frame : frames) link->send(ChannelId::StatusLights, frame);
  std::fprintf(stderr, "mainproc: light commands one a line; Ctrl+C or end of input ends\n");
  mainproc::for_each_input_line([&] { return link->alive() && !g_quit; }, [] {},
                                [&](const std::vector<std::string>& words) {
                                  try {
                                    link->send(ChannelId::StatusLights, light_command(words));
                                  } catch (const UsageError& error) {
                                    std::fprintf(stderr, "mainproc: %s\n", error.message.c_str());
                                  }
                                });
  if (!link->alive()) throw mainproc::LinkError(link->dead_reason());
  link->stop();
  return 0;
}

int run_info(const Arguments& args) {
  auto link = spawn_waiting_for(args, ChannelId::SlInfo);
  for (const auto& pair : mainproc::receive_sl_info(*link, args.timeout)) {
    std::printf("%s: %s\n", pair.key.c_str(), pair.value.c_str());
  }
  std::fflush(stdout);
  link->stop();
  return 0;
}

// ------------------------------------------------------------ key store --

std::vector<uint8_t> read_file(const std::string& path, size_t limit) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= limit;) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// Written whole or not at all, readable by the owner only: a key store holds
// plain keys.
void write_secret_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".part";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + temporary + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path);
  }
}

int run_key_store(const Arguments& args) {
  std::vector<uint8_t> input;
  if (args.command == "sign") {
    input = read_file(args.words[0], mainproc::kTlsMessageMax);
    if (input.size() > mainproc::kTlsMessageMax) {
      throw std::runtime_error(args.words[0] + " is longer than the 800 bytes the device signs");
    }
  } else if (args.command == "restore") {
    input = read_file(args.words[0], mainproc::kKeyStoreSize);
    try {
      mainproc::parse_key_store(input);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(args.words[0] + " is not a key store: " + error.what());
    }
  }
  const bool tls = args.command == "cert" || args.command == "sign";
  auto link = spawn_waiting_for(args, tls ? ChannelId::TlsCrypto : ChannelId::CryptoBackup);
  if (args.command == "cert") {
    std::fputs(mainproc::pem(mainproc::tls_get_certificate(*link, args.key_id, args.timeout)).c_str(), stdout);
  } else if (args.command == "sign") {
    std::string hex;
    for (uint8_t b : mainproc::tls_sign(*link, args.key_id, input, args.timeout)) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", b);
      hex += digits;
    }
    std::printf("%s\n", hex.c_str());
  } else if (args.command == "backup") {
    write_secret_file(args.words[0], mainproc::backup_read(*link, args.timeout));
  } else if (args.command == "restore") {
    mainproc::backup_restore(*link, input, args.timeout);
  } else {
    mainproc::backup_wipe(*link, args.timeout);
  }
  std::fflush(stdout);
  link->stop();
  return 0;
}

// ---------------------------------------------------------------- shell --
//
// Interactive (standard input is a terminal): the terminal in raw mode, every
// key goes to the device as it is typed (Ctrl+C is the device's interrupt
// key), Ctrl+] leaves. Piped: one line at a time, each sent with the Enter
// key once the shell shows a prompt again (or --timeout passed without one),
// so that a command that reads its input never swallows the next lines; at
// the end of the input the session is closed. Either way `exit` (or Ctrl+D)
// ends the session and the tool, a crash of the device ends it with its
// crash line, and the output goes to standard output byte for byte.

// The terminal in raw mode for as long as the session runs.
class RawTerminal {
 public:
  RawTerminal() {
    if (::tcgetattr(0, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the device sends its own CR LF
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) ::tcsetattr(0, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

void write_out(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The device halted: its crash report is in the serial log.
class DeviceCrashed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Looks for the end of a crash report in the serial log, from where it
// looked last.
class CrashWatch {
 public:
  explicit CrashWatch(mainproc::SerialLog& log) : log_(log) {}
  void check() {
    auto at = log_.wait_for(kHalted, Millis(0), from_);
    if (!at) {
      size_t size = log_.size();
      from_ = size > kHalted.size() ? size - kHalted.size() : 0;
      return;
    }
    std::string text = log_.text();
    size_t start = text.rfind("[CRASH]", *at);
    std::string crash = "the device crashed";
    if (start != std::string::npos) {
      size_t end = text.find_first_of("\r\n", start);
      crash += ": " + text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    throw DeviceCrashed(crash);
  }

 private:
  static constexpr std::string_view kHalted = "System halted.";
  mainproc::SerialLog& log_;
  size_t from_ = 0;
};

// Lines of piped input, handed from the reading thread to the session.
class LineQueue {
 public:
  void push(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  std::optional<std::string> pop() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  // Every line was read and taken.
  bool drained() {
    std::lock_guard lock(mutex_);
    return done_ && lines_.empty();
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool done_ = false;
};

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int run_shell(const Arguments& args) {
  const bool interactive = ::isatty(0) != 0;
  auto link = mainproc::Link::spawn(args.link);
  mainproc::CliClient cli(*link);
  cli.spawn(args.timeout);
  CrashWatch crash(link->log());

  catch_quit_signals();
  if (interactive) std::fprintf(stderr, "mainproc: connected to the device's shell; Ctrl+] leaves\n");
  std::optional<RawTerminal> raw;
  if (interactive) raw.emplace();

  // Standard input is read on its own thread, so output never waits for it.
  std::atomic<bool> input_done{false};
  std::atomic<bool> leave{false};
  std::string input_error;  // read once the thread has ended
  LineQueue lines;
  std::thread keys([&] {
    char buffer[256];
    std::string partial;
    bool after_cr = false;
    while (!leave && !g_quit) {
      pollfd pfd = {0, POLLIN, 0};
      int ready = ::poll(&pfd, 1, 100);
      if (ready <= 0) continue;
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string typed(buffer, static_cast<size_t>(n));
      if (!interactive) {
        // A line ends at a carriage return (the terminal's Enter), a line
        // feed, or both together.
        for (char ch : typed) {
          const bool lf_of_crlf = ch == '\n' && after_cr;
          after_cr = ch == '\r';
          if (lf_of_crlf) continue;
          if (ch == '\r' || ch == '\n') {
            lines.push(std::move(partial));
            partial.clear();
          } else {
            partial += ch;
          }
        }
        continue;
      }
      size_t escape = typed.find(kEscapeKey);
      if (escape != std::string::npos) {
        typed.resize(escape);
        leave = true;
      }
      try {
        if (!typed.empty()) cli.type(typed);
      } catch (const std::exception& error) {
        input_error = error.what();
        break;
      }
    }
    if (!partial.empty()) lines.push(partial);
    lines.finish();
    input_done = true;
  });

  std::string failure;
  try {
    // Piped input: the next line goes once the output ends in a prompt
    // ("917>: ", or a tool's own), or once --timeout passed without one.
    bool at_prompt = false;
    std::string recent;  // the end of the output, for the prompt
    auto sent_at = std::chrono::steady_clock::now();
    while (!leave && !g_quit && cli.active()) {
      std::string out = cli.read_some(Millis(100));
      crash.check();
      if (!out.empty()) {
        write_out(out);
        recent += out;
        if (recent.size() > 8) recent.erase(0, recent.size() - 8);
        at_prompt = ends_with(recent, ">: ");
      }
      if (interactive) {
        if (input_done) break;
        continue;
      }
      if (!at_prompt && std::chrono::steady_clock::now() - sent_at < args.timeout) continue;
      if (auto line = lines.pop()) {
        cli.type(*line + "\r");
        at_prompt = false;
        sent_at = std::chrono::steady_clock::now();
      } else if (lines.drained()) {
        break;
      }
    }
    if (cli.active()) write_out(cli.disconnect(Millis(3000)));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  leave = true;
  keys.join();
  raw.reset();
  link->stop();
  if (failure.empty()) failure = input_error;
  if (!failure.empty()) {
    // In a terminal the message starts on a line of its own.
    std::fprintf(stderr, "%smainproc: %s\n", interactive ? "\n" : "", failure.c_str());
    return 1;
  }
  if (interactive) std::fprintf(stderr, "\nmainproc: shell closed\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  try {
    args = parse_arguments(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "mainproc: %s\n%s", error.message.c_str(), kUsage);
    return 2;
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
    std::fprintf(stderr, "mainproc: %s\n%s", error.message.c_str(), kUsage);
    return 2;
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "mainproc: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mainproc: %s\n", error.what());
    return 1;
  }
}
