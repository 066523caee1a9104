/*
 * Turns the command line into an Options value in one pass from left to right, giving up with
 * nullopt and a one-line message at the first argument it cannot accept. Options with a value
 * fetch the next argument through a shared helper, and numbers and unix: paths then go through
 * strict parsers. What is checked here is form: no file, socket or descriptor is touched. A
 * repeated option overwrites its earlier value, and the usage text has to be kept in step with the
 * chain of comparisons by hand.
 */
#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace board {
namespace {

// Succeeds when the text up to its end is a decimal number from min to max; *out is written on
// success alone, so a default stays in place otherwise. "7x" is refused, while strtol's own
// leniency lets " 7" and "+7" through.
bool parse_int(const std::string& text, int min, int max, int* out) {
  if (text.empty()) return false;
  // strtol reports overflow through errno and does not clear it on success, so a stale error would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The range is compared while v is still a long; after the cast to int a large value could have
  // wrapped into range.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

// "unix:/tmp/a" gives "/tmp/a"; a bare "unix:" or a path without the prefix is refused and *path
// keeps its value.
bool unix_path(const std::string& value, std::string* path) {
  const std::string prefix = "unix:";
  if (value.compare(0, prefix.size(), prefix) != 0 || value.size() == prefix.size()) return false;
  *path = value.substr(prefix.size());
  return true;
}

}  // namespace

const char* usage_text() {
  return "usage: firmware [options]\n"
         "  --intercom-fd N         USART0's wire is the connected stream socket on descriptor N\n"
         "  --intercom unix:PATH    listen on PATH; the chip stays in reset until a peer connects\n"
         "  --log FILE              the serial log goes to FILE (default: standard output)\n"
         "  --board unix:PATH       board-control endpoint (buttons, switch, encoder, light, link lines)\n"
         "  --air unix:PATH         the joined network's air: listen on PATH (SOCK_SEQPACKET), one peer at a\n"
         "                          time, one Ethernet frame a message, both ways\n"
         "  --board-script FILE     board words run at start-up, before the chip leaves reset\n"
         "  --state DIR             the folder of the device's persistent flash files, made if missing\n"
         "                          (default: none, a fresh device each run)\n"
         "  --trace FILE            a trace probe on the core's trace port: the firmware's trace points,\n"
         "                          with the chip's time and the wall clock, go to FILE\n"
         "  --exit-on-halt CODE     after a crash report, exit with CODE instead of staying halted\n"
         "  --virtual-time          simulated time runs as fast as the firmware lets it\n"
         "  --line-rate unlimited   no baud-rate pacing on USART0\n"
         "  --log-rate unlimited    no baud-rate pacing of the serial log (default: 230,400 baud, as\n"
         "                          the chip's log UART sends it)\n"
         "  --version               print the firmware version and git hash, and exit\n"
         "  --help                  print this usage and exit\n";
}

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error) {
  Options o;
  // Moves i onto the value, so the loop's own ++i then steps past it. The value is taken as it
  // stands, even when it looks like an option: "--log --help" logs to a file named "--help".
  auto value_of = [&](size_t& i, const std::string& name, std::string* value) {
    if (i + 1 >= args.size()) {
      *error = "option " + name + " needs a value";
      return false;
    }
    *value = args[++i];
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    if (a == "--intercom-fd") {
      if (!value_of(i, a, &v)) return std::nullopt;
      // The minimum of 0 keeps -1 free to mean that no descriptor was given, which the exclusion
      // test after the loop relies on.
      if (!parse_int(v, 0, INT_MAX, &o.intercom_fd)) {
        *error = "--intercom-fd needs a descriptor number, not '" + v + "'";
        return std::nullopt;
      }
    } else if (a == "--intercom") {
      if (!value_of(i, a, &v)) return std::nullopt;
      if (!unix_path(v, &o.intercom_listen)) {
        *error = "--intercom needs unix:PATH, not '" + v + "'";
        return std::nullopt;
      }
    } else if (a == "--log") {
      if (!value_of(i, a, &o.log_file)) return std::nullopt;
    } else if (a == "--board") {
      if (!value_of(i, a, &v)) return std::nullopt;
      if (!unix_path(v, &o.board_socket)) {
        *error = "--board needs unix:PATH, not '" + v + "'";
        return std::nullopt;
      }
    } else if (a == "--air") {
      if (!value_of(i, a, &v)) return std::nullopt;
      if (!unix_path(v, &o.air_socket)) {
        *error = "--air needs unix:PATH, not '" + v + "'";
        return std::nullopt;
      }
    } else if (a == "--board-script") {
      if (!value_of(i, a, &o.board_script)) return std::nullopt;
    } else if (a == "--state") {
      if (!value_of(i, a, &o.state_dir)) return std::nullopt;
    } else if (a == "--trace") {
      if (!value_of(i, a, &o.trace_file)) return std::nullopt;
    } else if (a == "--exit-on-halt") {
      if (!value_of(i, a, &v)) return std::nullopt;
      int code = 0;
      // An exit status has eight bits, hence 255. Code 0 is a valid choice, so absence is told by
      // the empty optional and not by a number.
      if (!parse_int(v, 0, 255, &code)) {
        *error = "--exit-on-halt needs an exit code from 0 to 255, not '" + v + "'";
        return std::nullopt;
      }
      o.exit_on_halt = code;
    } else if (a == "--virtual-time") {
      o.virtual_time = true;
    } else if (a == "--line-rate") {
      if (!value_of(i, a, &v)) return std::nullopt;
      if (v != "unlimited") {
        *error = "--line-rate takes only 'unlimited', not '" + v + "'";
        return std::nullopt;
      }
      o.line_rate_unlimited = true;
    } else if (a == "--log-rate") {
      if (!value_of(i, a, &v)) return std::nullopt;
      if (v != "unlimited") {
        *error = "--log-rate takes only 'unlimited', not '" + v + "'";
        return std::nullopt;
      }
      o.log_rate_unlimited = true;
    } else if (a == "--version") {
      // Parsing goes on after this, so a bad option later in the line still wins over printing the
      // version.
      o.version = true;
    } else if (a == "--help") {
      o.help = true;
    } else {
      *error = "unknown option '" + a + "'";
      return std::nullopt;
    }
  }
  // Tested after the loop so that the order of the two options does not matter.
  if (o.intercom_fd >= 0 && !o.intercom_listen.empty()) {
    *error = "--intercom-fd and --intercom exclude each other";
    return std::nullopt;
  }
  return o;
}

}  // namespace board
