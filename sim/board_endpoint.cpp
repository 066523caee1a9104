/*
 * Turns text commands into calls on the simulated board and serves them over a Unix-domain socket.
 * A detached host thread accepts one client at a time, cuts its bytes into lines, passes each to
 * board_command and writes back the answer with a line end. A further client waits in the listen
 * queue until the present one closes. board_command keeps no state of its own, so it can also be
 * called directly.
 */
#include "board_endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "sim/board.h"
#include "sim/core.h"

namespace board {
namespace {

// Splits at runs of whitespace, so extra blanks give no empty words and a blank line gives none at
// all.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. The whole word must
// be used up, so "12x" fails, though *out has been written by then.
bool parse_long(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtol(s.c_str(), &end, 0);
  return *end == '\0';
}

const char* kHelp =
    "commands: pin hp|ulp|uulp N 0|1|release; button ok|back|start press|release; "
    "switch wendo|status|off|apps|settings; encoder N; led?; cts high|low|auto; "
    "peer-tx pause|resume; rng-seed N; halted?";

}  // namespace

// Runs the first branch whose word and argument count fit. A known word with the wrong number of
// arguments, or a number that does not parse, falls through to the unknown-command answer at the
// end.
std::string board_command(const std::string& line) {
  sim::HostScope host;
  auto w = words(line);
  if (w.empty()) return "error empty command";
  const std::string& c = w[0];
  long n = 0;
  if (c == "help") return std::string("ok ") + kHelp;
  if (c == "halted?") return sim::halted() ? "halted yes" : "halted no";
  if (c == "led?") {
    sim::RgbLight l = sim::board_rgb_light();
    std::ostringstream o;
    o << "led on=" << (l.on ? 1 : 0) << " r=" << l.red << " g=" << l.green << " b=" << l.blue << " period=" << l.period;
    return o.str();
  }
  // The n >= 0 test comes before the casts to unsigned, where -1 would become a huge pin number.
  if (c == "pin" && w.size() == 4 && parse_long(w[2], &n) && n >= 0) {
    sim::PinDomain d;
    if (w[1] == "hp") d = sim::PinDomain::Hp;
    else if (w[1] == "ulp") d = sim::PinDomain::Ulp;
    else if (w[1] == "uulp") d = sim::PinDomain::Uulp;
    else return "error unknown pin domain '" + w[1] + "'";
    if (w[3] == "release") sim::board_release_pin(d, static_cast<unsigned>(n));
    else if (w[3] == "0" || w[3] == "1") sim::board_drive_pin(d, static_cast<unsigned>(n), w[3] == "1");
    else return "error pin level must be 0, 1 or release";
    return "ok";
  }
  if (c == "button" && w.size() == 3) {
    sim::Button b;
    if (w[1] == "ok") b = sim::Button::Ok;
    else if (w[1] == "back") b = sim::Button::Back;
    else if (w[1] == "start") b = sim::Button::Start;
    else return "error unknown button '" + w[1] + "'";
    // Checked before the board is touched, since the call below takes anything but "press" as a
    // release.
    if (w[2] != "press" && w[2] != "release") return "error button takes press or release";
    sim::board_button(b, w[2] == "press");
    return "ok";
  }
  if (c == "switch" && w.size() == 2) {
    static const std::pair<const char*, sim::SwitchPosition> positions[] = {
        {"wendo", sim::SwitchPosition::Wendo}, {"status", sim::SwitchPosition::Status},
        {"off", sim::SwitchPosition::Off},     {"apps", sim::SwitchPosition::Apps},
        {"settings", sim::SwitchPosition::Settings}};
    for (auto& [name, pos] : positions) {
      if (w[1] == name) {
        sim::board_switch(pos);
        return "ok";
      }
    }
    return "error unknown switch position '" + w[1] + "'";
  }
  if (c == "encoder" && w.size() == 2 && parse_long(w[1], &n)) {
    sim::board_turn_encoder(static_cast<int>(n));
    return "ok";
  }
  if (c == "cts" && w.size() == 2) {
    if (w[1] == "high") sim::board_drive_cts(true);
    else if (w[1] == "low") sim::board_drive_cts(false);
    else if (w[1] == "auto") sim::board_release_cts();
    else return "error cts takes high, low or auto";
    return "ok";
  }
  if (c == "peer-tx" && w.size() == 2) {
    if (w[1] != "pause" && w[1] != "resume") return "error peer-tx takes pause or resume";
    sim::board_pause_peer_reading(w[1] == "pause");
    return "ok";
  }
  if (c == "rng-seed" && w.size() == 2 && parse_long(w[1], &n)) {
    sim::board_rng_seed(static_cast<uint64_t>(n));
    return "ok";
  }
  return "error unknown command '" + line + "' (try help)";
}

bool start_board_endpoint(const std::string& path, std::string* error) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = "board socket path too long: " + path;
    return false;
  }
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // A socket file left by an earlier run would make bind fail with "address in use", so it is
  // removed first.
  unlink(path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    *error = "cannot listen on " + path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  // The thread outlives this function, so it takes fd by value; the listening socket belongs to it
  // from here on.
  std::thread([fd] {
    for (;;) {
      int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string buffer;
      char chunk[256];
      for (;;) {
        ssize_t n = read(client, chunk, sizeof chunk);
        if (n <= 0) break;
        // A read may end in mid-line or hold several lines, so the buffer lives across reads.
        // After "led?\nhal" the first line is answered and "hal" waits for its rest.
        buffer.append(chunk, static_cast<size_t>(n));
        size_t eol;
        while ((eol = buffer.find('\n')) != std::string::npos) {
          std::string line = buffer.substr(0, eol);
          buffer.erase(0, eol + 1);
          // Accepts clients that end their lines with CR LF.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          std::string answer = board_command(line) + "\n";
          if (write(client, answer.data(), answer.size()) < 0) break;
        }
      }
      close(client);
    }
  }).detach();
  return true;
}

}  // namespace board
