// mainproc's command line.
#include "arguments.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "mainproc/build_info.h"
#include "mainproc/wire.h"

namespace mainproc {

// Turns the command line into one Arguments value and holds the help text that describes it. A
// single left-to-right pass fills the fields, handing option values to small parsers for
// durations, channel lists and socket paths; words that are not options become the command and
// then its operands. Whatever depends on the whole line, such as whether the command exists,
// whether its FILE is there and where the air socket goes, is settled after the pass, so options
// may stand before or after the command. Bad input leaves as a thrown UsageError whose text names
// the offending argument; nothing is printed or started here.
const char* const kUsage =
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
    "  backup FILE   copy the device's key store (20 KiB, keys included) to FILE (a new one gets\n"
    "                mode 0600; through a symbolic link, its target is written)\n"
    "  restore FILE  check FILE as a key store and put it on the device in place of its own; FILE\n"
    "                is a backup or a whole common flash (24 KiB: keystore_image's output, a state\n"
    "                folder's nwp_common_flash.bin), whose first 20 KiB are the key store\n"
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
    "  --firmware PATH    firmware executable (default: the build's bin/firmware)\n"
    "  --hash TEXT        handshake string, the firmware's 8-character git hash (default: this\n"
    "                     build's, as `mainproc hash` prints it)\n"
    "  --log FILE         the firmware's serial log goes to FILE (default: captured by mainproc)\n"
    "  --show-log         copy the serial log to standard error as it arrives\n"
    "  --board unix:PATH  board-control endpoint (buttons, switch, encoder, light, link lines)\n"
    "  --air unix:PATH    the joined network's air: listen on PATH (SOCK_SEQPACKET), one peer at a\n"
    "                     time, one Ethernet frame a message, both ways\n"
    "  --timeout MS       how long to wait for the link and for channels, and with piped input for\n"
    "                     the prompt before the next line is sent anyway (default 3000)\n"
    "  --expect LIST      link: channels the firmware must open, comma separated names or numbers\n"
    "  --settle MS        link: how long to collect announcements after that (default 1000)\n"
    "  --key KEY          cert: device (default) or intermediate; sign: device only (the device holds\n"
    "                     the private key of its own certificate, not the intermediate's)\n"
    "  --network SPEC     wifi: a network around the device, \"ssid=S security=MODE [passphrase=P]\n"
    "                     [bssid=AA:BB:CC:DD:EE:FF] [channel=N] [rssi=-120..0]\" (MODE as for the board's\n"
    "                     `ap add`: open|wpa|wpa2|wep|wpa-wpa2|wpa3|wpa3-transition|enterprise); repeatable\n"
    "  --networks FILE    wifi: networks one a line, in the same form (# starts a comment)\n"
    "  --hardware N:TEXT  matter: the hardware version and its text in Initialization (default 1:sim)\n"
    "  -h, --help         this text\n"
    "\n"
    "Options after -- go to the firmware as they are (for example --virtual-time, --state DIR);\n"
    "mainproc itself sets --intercom-fd, --log and --board. --board and --air also take a bare PATH.\n"
    "With -- --help (or --version) the firmware runs alone and prints its own.\n";

namespace {

// Accepts a whole decimal number only: strtol stops at the first character it cannot use, so for
// "1500ms" the end pointer rests on the "m" and the text is refused. The upper limit is one hour.
Millis parse_ms(const std::string& option, const std::string& text) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number look out of range.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test: strtol then leaves the end pointer at the terminator, which
  // would otherwise pass as the number 0.
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > 3600000) {
    throw UsageError{option + " takes milliseconds (0 to 3600000), not \"" + text + "\""};
  }
  return Millis(value);
}

// Splits at commas and keeps the order and any duplicates. For "cli,8" the first round takes "cli"
// and moves start to 4; the second finds no comma, takes "8" and leaves the loop.
std::vector<ChannelId> parse_channels(const std::string& text) {
  std::vector<ChannelId> channels;
  size_t start = 0;
  // The comparison includes equality so that the text after a final comma is still looked up:
  // "cli," gives "cli" and then an empty item, which goes to parse_channel like any other instead
  // of being skipped. An empty list likewise yields one empty item.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto channel = mainproc::parse_channel(item);
    // Meta parses as a channel but is refused here, since it carries the link's own announcements
    // and is not one that a user can expect to be opened.
    if (!channel || *channel == ChannelId::Meta) throw UsageError{"no such channel: \"" + item + "\""};
    channels.push_back(*channel);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return channels;
}

// A socket of the firmware's, named as the firmware names it (unix:PATH) or
// by its bare PATH.
std::string socket_path(const std::string& option, const std::string& text) {
  // rfind with position 0 can match only at the start, which makes it a prefix test. The result is
  // the bare path, so "unix:/tmp/b" and "/tmp/b" give the same value.
  const std::string path = text.rfind("unix:", 0) == 0 ? text.substr(5) : text;
  if (path.empty()) throw UsageError{option + " takes unix:PATH, not \"" + text + "\""};
  return path;
}

// The commands that need exactly one FILE. parse_arguments asks twice: while reading, to take a
// first word and refuse a second, and at the end, to insist that there was one.
bool takes_file(const std::string& command) { return command == "sign" || command == "backup" || command == "restore"; }

}  // namespace

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  bool show_log = false;
  std::string air;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and advances the loop's own index, so the loop
    // does not see that argument again. It is taken whatever it looks like, even with a leading
    // dash. Call it once per option, as each call consumes one argument.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      return argv[++i];
    };
    if (arg == "--") {
      // The first increment steps over the "--" itself. Everything after it belongs to the
      // firmware and is not interpreted, apart from the check for options that mainproc sets.
      for (++i; i < argc; ++i) {
        std::string fw = argv[i];
        for (const char* own : {"--intercom-fd", "--intercom", "--log", "--board"}) {
          // Catches both spellings, "--log FILE" and "--log=FILE". The "=" is part of the prefix
          // so that a longer option which merely begins with the same letters still passes.
          if (fw == own || fw.rfind(std::string(own) + "=", 0) == 0) {
            throw UsageError{fw + " is set by mainproc; give --log or --board before --"};
          }
        }
        args.link.firmware_args.push_back(fw);
      }
      break;
    }
    if (arg == "-h" || arg == "--help") {
      // Help is stored as a command, replacing one already read, so "link --help" ends up as help.
      // Parsing goes on, and an error later on the line is still reported.
      args.command = "help";
    } else if (arg == "--firmware") {
      args.link.firmware = value();
    } else if (arg == "--hash") {
      // The firmware hands over its hash whole: a prefix would bring a link
      // up that the firmware never finishes.
      const std::string hash = value();
      // The length comes from this build's own hash, so the check follows the build rather than a
      // fixed number. Only the length is compared; a different hash of the same length is
      // accepted.
      const size_t length = std::strlen(mainproc::build_git_hash());
      if (hash.size() != length) {
        throw UsageError{"--hash takes the firmware's " + std::to_string(length) + "-character git hash, not " +
                         mainproc::quoted(hash) + " (" + std::to_string(hash.size()) + " characters)"};
      }
      args.link.hash = hash;
    } else if (arg == "--log") {
      args.link.log = mainproc::LogCapture::File;
      args.link.log_file = value();
    } else if (arg == "--show-log") {
      show_log = true;
    } else if (arg == "--board") {
      args.link.board_socket = socket_path(arg, value());
    } else if (arg == "--air") {
      // Kept aside until the loop ends, because its place among the firmware's arguments is fixed
      // there. If the option is repeated, the last path counts.
      air = socket_path(arg, value());
    } else if (arg == "--timeout") {
      args.timeout = parse_ms(arg, value());
    } else if (arg == "--expect") {
      args.expect = parse_channels(value());
    } else if (arg == "--settle") {
      args.settle = parse_ms(arg, value());
    } else if (arg == "--key") {
      const std::string key = value();
      if (key == "device") {
        // Stored without looking at the command, which may not have been read yet at this point.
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
      // The first colon separates the two parts, so the text may itself hold colons: "2:a:b" gives
      // version 2 and text "a:b".
      const size_t colon = v.find(':');
      const std::string digits = v.substr(0, colon);
      char* end = nullptr;
      const long number = std::strtol(digits.c_str(), &end, 10);
      // A colon at position 0 is refused explicitly, since the empty digits would otherwise read
      // as 0. A number too large for long needs no errno check: strtol clamps it, and the clamped
      // value already fails the 255 limit. An empty text, as in "1:", is accepted.
      if (colon == std::string::npos || colon == 0 || *end != '\0' || number < 0 || number > 255 ||
          v.size() - colon - 1 > 20) {
        throw UsageError{"--hardware takes N:TEXT (N 0 to 255, TEXT at most 20 characters), not \"" + v + "\""};
      }
      args.hardware_version = static_cast<uint8_t>(number);
      args.hardware_string = v.substr(colon + 1);
    } else if (!arg.empty() && arg[0] == '-') {
      // Reached by anything with a leading dash that matched no option, a lone "-" included, so a
      // command's words cannot begin with a dash unless they are an option's value.
      throw UsageError{"unknown option " + arg};
    } else if (args.command.empty()) {
      args.command = arg;
    } else if (args.command == "lights" || args.command == "ble" || args.command == "wifi" ||
               args.command == "matter" || (args.words.empty() && takes_file(args.command))) {
      // lights, ble, wifi and matter collect any number of words, in order, while a FILE command
      // takes one and lets a second fall through to the error below.
      args.words.push_back(arg);
    } else {
      throw UsageError{"unexpected argument \"" + arg + "\""};
    }
  }
  if (args.command.empty()) throw UsageError{"no command given"};
  static const char* const kCommands[] = {"link", "shell",  "hash",    "help", "input", "lights", "info",  "cert",
                                          "sign", "backup", "restore", "wipe", "ble",   "wifi",   "matter"};
  // "help" has to be in the table, since -h and --help store it as the command and it passes
  // through this same check.
  if (std::find(std::begin(kCommands), std::end(kCommands), args.command) == std::end(kCommands)) {
    throw UsageError{"unknown command \"" + args.command + "\""};
  }
  if (takes_file(args.command) && args.words.empty()) throw UsageError{args.command + " needs a FILE"};
  // Goes in front of the options given after "--", whichever came first on the line. The "unix:"
  // prefix is put back here, so the firmware gets the same form for either spelling.
  if (!air.empty()) args.link.firmware_args.insert(args.link.firmware_args.begin(), {"--air", "unix:" + air});
  // Descriptor 2 is standard error, which keeps the copied log out of standard output.
  if (show_log) args.link.log_tee_fd = 2;
  // Copied after the loop so that the handshake follows --timeout wherever it stood, or the
  // default when it was not given.
  args.link.handshake_timeout = args.timeout;
  return args;
}

}  // namespace mainproc
