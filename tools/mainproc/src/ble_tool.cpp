// `mainproc ble`: brings the device's BLE up and shows channel Ble as it
// goes, answering every phone write, while a person drives phones on the
// board endpoint. Lines on standard input send more commands.
#include "ble_tool.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "mainproc/ble.h"
#include "mainproc/link.h"

namespace mainproc {

namespace {

// Two digits make one byte: "0aFF" gives 0A FF. Empty text is valid here and gives no bytes, so a
// caller that needs some must check for that itself.
std::optional<Bytes> parse_hex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    // Both digits are checked before std::stoi, which would otherwise accept a sign or a space and
    // throw on other text. The casts are needed because isxdigit must not be given a negative
    // char.
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return std::nullopt;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

constexpr const char* kCommands = "status | enable | disable | forget | name NAME | update SERVICE INDEX HEX";

// A number of `text` from 0 to `max`, all of it decimal digits.
bool parse_index(const std::string& text, long max, long* out) {
  // strtol sets this to the first character it did not use, which is how trailing text such as the
  // x of "12x" is noticed.
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise look like an overflow here.
  errno = 0;
  *out = std::strtol(text.c_str(), &end, 10);
  // The sign tests are needed because strtol takes "-1" and "+1". The output is written even when
  // the answer is false, so it may be used only after true.
  return !text.empty() && text[0] != '-' && text[0] != '+' && *end == '\0' && errno == 0 && *out <= max;
}

// Sends the command of a line; what was wrong with it otherwise, naming the
// word.
std::string command(ble::Client& client, const std::vector<std::string>& w) {
  using ble::SystemCommand;
  // These commands carry no data, so a single loop can serve them all. Nothing here waits for the
  // device: the answers are printed by the loop in run_ble_tool.
  static const std::pair<const char*, SystemCommand> kSimple[] = {{"status", SystemCommand::GetStatus},
                                                                  {"enable", SystemCommand::Enable},
                                                                  {"disable", SystemCommand::Disable},
                                                                  {"forget", SystemCommand::ForgetPairing}};
  for (const auto& [name, c] : kSimple) {
    if (w[0] != name) continue;
    // An empty return value means the command was sent; any other text is the complaint to print.
    if (w.size() > 1) return w[0] + " takes nothing, not \"" + w[1] + "\"";
    client.send(ble::system_request(c));
    return "";
  }
  if (w[0] == "name") {
    if (w.size() < 2) return "name needs NAME";
    std::string name = w[1];
    // The line was split at white space, so the words are joined again with single spaces; a run
    // of spaces inside a name shrinks to one.
    for (size_t i = 2; i < w.size(); ++i) name += " " + w[i];
    Bytes data(name.begin(), name.end());
    // The name is sent with a terminating zero byte.
    data.push_back(0);
    client.send(ble::system_request(SystemCommand::SetDeviceName, data));
    return "";
  }
  if (w[0] != "update") return "unknown command \"" + w[0] + "\"";
  if (w.size() != 4) return "update takes SERVICE INDEX HEX";
  long service = 0, index = 0;
  // The range is checked before the number is cast to a Service below.
  if (!parse_index(w[1], ble::kServiceCount - 1, &service)) {
    return "update: SERVICE is 0 to " + std::to_string(ble::kServiceCount - 1) + ", not \"" + w[1] + "\"";
  }
  if (!parse_index(w[2], 255, &index)) return "update: INDEX is 0 to 255, not \"" + w[2] + "\"";
  auto value = parse_hex(w[3]);
  // parse_hex accepts empty text, so emptiness is refused separately.
  if (!value || value->empty()) return "update: HEX is one or more bytes in hexadecimal, not \"" + w[3] + "\"";
  client.send(ble::service_frame(static_cast<ble::Service>(service), ble::FrameType::Request,
                                 ble::ServiceCommand::Update,
                                 ble::encode_pack({{static_cast<uint8_t>(index), *value}})));
  return "";
}

}  // namespace

int run_ble_tool(Link& link, const std::vector<std::string>& words, const std::atomic<bool>& quit, Millis timeout) {
  ble::Client client(link);
  // Throws when a step goes unanswered or a service refuses, so the loop below starts only after
  // Enable was answered.
  ble::Frame enable = client.bring_up(timeout);
  std::printf("%s\n", ble::describe(enable).c_str());
  if (!words.empty()) {
    std::string name = words[0];
    for (size_t i = 1; i < words.size(); ++i) name += " " + words[i];
    // The joined name goes in as one word, which command passes on with its spaces intact.
    command(client, {"name", name});
  }
  // Standard output may be a pipe, where lines would otherwise sit in the buffer instead of
  // reaching the reader at once.
  std::fflush(stdout);
  std::fprintf(stderr, "mainproc: BLE is up; Ctrl+C or the end of standard input ends\n");
  std::string partial;
  bool input_open = true;
  while (link.alive() && !quit) {
    // This short wait sets the pace of the loop. Frames take priority: standard input is looked at
    // only when none arrived within 20 ms, and quit is noticed between rounds.
    if (auto frame = client.recv(Millis(20))) {
      std::printf("%s\n", ble::describe(*frame).c_str());
      std::fflush(stdout);
      // A phone write arrives as an Update request from a service. It is answered only after being
      // printed.
      if (frame->is(ble::Source::Service, ble::FrameType::Request, static_cast<uint8_t>(ble::ServiceCommand::Update))) {
        client.confirm_write(*frame);
      }
      continue;
    }
    if (!input_open) continue;
    pollfd pfd = {0, POLLIN, 0};
    // The zero timeout keeps a silent terminal from holding up incoming frames. The input is then
    // read straight from the descriptor, because data held in a stdio buffer would be invisible to
    // poll.
    if (::poll(&pfd, 1, 0) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The end of input, or a read error other than an interruption, ends the session.
    if (n <= 0) break;
    partial.append(buffer, static_cast<size_t>(n));
    // One read may hold several lines or only part of one. After "sta" and then "tus\nena", the
    // command "status" runs and "ena" stays in partial until its newline arrives.
    for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
      std::istringstream line(partial.substr(0, end));
      partial.erase(0, end + 1);
      std::vector<std::string> w;
      for (std::string word; line >> word;) w.push_back(word);
      // command reads the first word without checking, so blank lines must be skipped here.
      if (w.empty()) continue;
      const std::string wrong = command(client, w);
      if (!wrong.empty()) std::fprintf(stderr, "mainproc: %s (commands: %s)\n", wrong.c_str(), kCommands);
    }
  }
  // The loop also ends when the link dies, which must be reported as an error; the check comes
  // before stop so that it sees the state the loop left behind.
  if (!link.alive()) throw LinkError(link.dead_reason());
  link.stop();
  return 0;
}

}  // namespace mainproc
