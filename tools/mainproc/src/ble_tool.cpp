// `mainproc ble`: brings the device's BLE up and shows channel Ble as it
// goes, answering every phone write, while a person drives phones on the
// board endpoint. Lines on standard input send more commands.
#include "ble_tool.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "mainproc/ble.h"
#include "mainproc/link.h"

namespace mainproc {

namespace {

std::optional<Bytes> parse_hex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string byte = text.substr(i, 2);
    long v = std::strtol(byte.c_str(), &end, 16);
    if (*end != '\0') return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

void command(ble::Client& client, const std::vector<std::string>& w) {
  using ble::SystemCommand;
  auto simple = [&](SystemCommand c) { client.send(ble::system_request(c)); };
  if (w.size() == 1 && w[0] == "status") return simple(SystemCommand::GetStatus);
  if (w.size() == 1 && w[0] == "enable") return simple(SystemCommand::Enable);
  if (w.size() == 1 && w[0] == "disable") return simple(SystemCommand::Disable);
  if (w.size() == 1 && w[0] == "forget") return simple(SystemCommand::ForgetPairing);
  if (w.size() >= 2 && w[0] == "name") {
    std::string name = w[1];
    for (size_t i = 2; i < w.size(); ++i) name += " " + w[i];
    Bytes data(name.begin(), name.end());
    data.push_back(0);
    return client.send(ble::system_request(SystemCommand::SetDeviceName, data));
  }
  if (w.size() == 4 && w[0] == "update") {
    auto value = parse_hex(w[3]);
    char* end = nullptr;
    long service = std::strtol(w[1].c_str(), &end, 10);
    long index = std::strtol(w[2].c_str(), nullptr, 10);
    if (value && *end == '\0' && service >= 0 && service < ble::kServiceCount && index >= 0 && index < 256 &&
        !value->empty()) {
      client.send(ble::service_frame(static_cast<ble::Service>(service), ble::FrameType::Request,
                                     ble::ServiceCommand::Update,
                                     ble::encode_pack({{static_cast<uint8_t>(index), *value}})));
      return;
    }
  }
  std::fprintf(stderr,
               "mainproc: commands: status | enable | disable | forget | name NAME | update SERVICE INDEX HEX\n");
}

}  // namespace

int run_ble_tool(Link& link, const std::vector<std::string>& words, const std::atomic<bool>& quit, Millis timeout) {
  ble::Client client(link);
  ble::Frame enable = client.bring_up(timeout);
  std::printf("%s\n", ble::describe(enable).c_str());
  if (!words.empty()) {
    std::string name = words[0];
    for (size_t i = 1; i < words.size(); ++i) name += " " + words[i];
    command(client, {"name", name});
  }
  std::fflush(stdout);
  std::fprintf(stderr, "mainproc: BLE is up; Ctrl+C or the end of standard input ends\n");
  std::string partial;
  bool input_open = true;
  while (link.alive() && !quit) {
    if (auto frame = client.recv(Millis(20))) {
      std::printf("%s\n", ble::describe(*frame).c_str());
      std::fflush(stdout);
      if (frame->is(ble::Source::Service, ble::FrameType::Request, static_cast<uint8_t>(ble::ServiceCommand::Update))) {
        client.confirm_write(*frame);
      }
      continue;
    }
    if (!input_open) continue;
    pollfd pfd = {0, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buffer, static_cast<size_t>(n));
    for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
      std::istringstream line(partial.substr(0, end));
      partial.erase(0, end + 1);
      std::vector<std::string> w;
      for (std::string word; line >> word;) w.push_back(word);
      if (!w.empty()) command(client, w);
    }
  }
  if (!link.alive()) throw LinkError(link.dead_reason());
  link.stop();
  return 0;
}

}  // namespace mainproc
