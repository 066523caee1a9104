/*
 * Runs Wi-Fi commands against a firmware process started for the purpose. run_wifi splits the
 * argument words into commands, writes the given networks to a temporary script, and starts the
 * firmware with that script and with its standard error on a pipe. Once the WifiControl channel is
 * open, a Session carries out the argument commands and then those read from standard input.
 * Script lines and their origins are kept in step throughout, so a refusal that names a script
 * line can be reported against the option or file line the user wrote.
 */
#include "wifi_cli.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "input_lines.h"
#include "mainproc/wifi.h"

namespace mainproc {
namespace {

using Command = std::vector<std::string>;

constexpr Millis kRequestTimeout{30000};
// A join may retry for minutes on a network that does not answer.
constexpr Millis kJoinTimeout{400000};

bool starts_command(const std::string& word) {
  return word == "init" || word == "scan" || word == "join" || word == "leave" || word == "watch";
}

std::vector<Command> split_commands(const std::vector<std::string>& words) {
  std::vector<Command> commands;
  for (const std::string& word : words) {
    // A command word opens a new command and other words join the last one: "scan join Home
    // secret" gives {scan} and {join, Home, secret}. A leading word that is no command still gets
    // its own entry, which run_wifi then refuses by name.
    if (starts_command(word) || commands.empty()) commands.emplace_back();
    commands.back().push_back(word);
  }
  return commands;
}

// One network a line: "ap add ..." or the same without the words.
std::string ap_line(std::string spec) {
  size_t first = spec.find_first_not_of(" \t");
  // Blank lines and # comments become an empty string, not nothing, so the caller still writes one
  // script line for each input line.
  if (first == std::string::npos) return "";
  spec.erase(0, first);
  if (spec[0] == '#') return "";
  // A line that already starts with "ap " goes through unchanged, without the check for ssid= and
  // security=.
  if (spec.rfind("ap ", 0) == 0) return spec;
  if (spec.find("ssid=") == std::string::npos || spec.find("security=") == std::string::npos) {
    throw std::invalid_argument("a network needs ssid=S and security=MODE: \"" + spec + "\"");
  }
  return "ap add " + spec;
}

// The networks, one board word a line, each with where it was given: the
// --network value or the --networks file and line.
struct Networks {
  std::vector<std::string> lines;
  std::vector<std::string> origins;
};

class TempScript {
 public:
  explicit TempScript(const std::vector<std::string>& lines) {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/mainproc-wifi.XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("cannot make a folder for the networks");
    dir_ = dir;
    path_ = dir_ + "/networks";
    // The stream is closed when the constructor returns, so the script is fully written before the
    // firmware is started with its path.
    std::ofstream out(path_);
    for (const std::string& line : lines) out << line << "\n";
  }
  ~TempScript() {
    // The file goes first, because rmdir removes only an empty folder.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

// The firmware's standard error, passed on to ours a line at a time, except
// a line of the networks script the board refused: that one is kept, with
// the network named as it was given, to be mainproc's own error.
class FirmwareErrors {
 public:
  FirmwareErrors(std::string script, std::vector<std::string> origins)
      : prefix_("firmware: " + script + ":"), origins_(std::move(origins)) {
    // O_CLOEXEC keeps a program started later from inheriting stray copies of either end. A stray
    // write end would hold back the end of file that forward() waits for.
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for the firmware's errors");
    // Started last, when the pipe is open and all members that the thread uses are constructed.
    thread_ = std::thread([this] { forward(); });
  }
  FirmwareErrors(const FirmwareErrors&) = delete;
  FirmwareErrors& operator=(const FirmwareErrors&) = delete;
  ~FirmwareErrors() {
    // Closing must come before the join: while this process holds a write end, read() in forward()
    // sees no end of file and the thread does not finish.
    close_write_end();
    if (thread_.joinable()) thread_.join();
    ::close(pipe_[0]);
  }
  // For the firmware's standard error; closed here once it has a copy.
  int write_end() const { return pipe_[1]; }
  void close_write_end() {
    if (pipe_[1] >= 0) ::close(pipe_[1]);
    // Set to -1 so that repeated calls do nothing. run_wifi, refused() and the destructor may each
    // call this, and the old number could by then belong to another descriptor.
    pipe_[1] = -1;
  }
  // Once the firmware has ended: the refused network's error, or "".
  std::string refused() {
    close_write_end();
    // The join also orders the thread's writes before the read of refused_, which has no lock.
    if (thread_.joinable()) thread_.join();
    return refused_;
  }

 private:
  void forward() {
    std::string pending;
    char buffer[512];
    for (;;) {
      ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
      // A signal that interrupts the read is no end of input, so the read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      // A read may end in the middle of a line. From "ab\ncd" the line "ab" is passed on, and "cd"
      // waits for the next read.
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        line(pending.substr(0, end));
      }
    }
    // Last words without a newline are still passed on when the pipe ends.
    if (!pending.empty()) line(pending);
  }
  void line(const std::string& text) {
    if (text.compare(0, prefix_.size(), prefix_) == 0) {
      // PATH:N: the board's answer
      size_t colon = text.find(": ", prefix_.size());
      // With no ": " found, this takes the rest of the text; the colon test below then turns the
      // line down.
      const std::string digits = text.substr(prefix_.size(), colon - prefix_.size());
      char* end = nullptr;
      unsigned long number = std::strtoul(digits.c_str(), &end, 10);
      if (colon != std::string::npos && !digits.empty() && *end == '\0' && number >= 1 && number <= origins_.size()) {
        // Script lines count from 1 and origins_ from 0. "PATH:2: answer" takes origins_[1], say
        // "nets.txt:2", and keeps "nets.txt:2: answer". A later refusal replaces an earlier one.
        refused_ = origins_[number - 1] + text.substr(colon);
        return;
      }
    }
    const std::string out = text + "\n";
    (void)!::write(2, out.data(), out.size());
  }

  std::string prefix_;
  std::vector<std::string> origins_;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
  std::string refused_;
};

void print_report(const WifiResponse& r) {
  std::printf("link %s\n", describe(r.report, r.status).c_str());
  std::fflush(stdout);
}

class Session {
 public:
  Session(Link& link, bool (*quit)()) : link_(link), wifi_(link), quit_(quit) {}

  // Expects at least one word. The word count is part of each match, so a known command with too
  // many or too few words ends in the same error as an unknown one.
  void run(const Command& c) {
    const std::string& name = c[0];
    if (name == "init" && c.size() == 1) return init();
    if (name == "scan" && c.size() == 1) return scan();
    if (name == "join" && c.size() >= 2 && c.size() <= 4) return join(c);
    if (name == "leave" && c.size() == 1) return leave();
    if (name == "watch" && c.size() <= 2) return watch(c);
    throw std::invalid_argument("unknown or malformed command \"" + join_words(c) + "\"");
  }
  // Reports that came while nothing was asked.
  void drain(Millis wait) {
    // Only the first report is waited for; after it, just those that are already there are
    // printed.
    while (auto r = wifi_.next_report(wait)) {
      print_report(*r);
      wait = Millis(0);
    }
  }

 private:
  static std::string join_words(const Command& c) {
    std::string text;
    for (const auto& w : c) text += (text.empty() ? "" : " ") + w;
    return text;
  }
  void check(const WifiResponse& r, const std::string& what) {
    if (!r.ok()) throw std::runtime_error(what + " failed: " + wifi_status_name(r.status));
  }
  void init() {
    auto r = wifi_.init(kRequestTimeout);
    check(r, "init");
    std::printf("mac %s\n", mac_text(r.hw_address).c_str());
  }
  void scan() {
    auto r = wifi_.request(wifi_request(WifiRequestType::Scan), kRequestTimeout);
    check(r, "scan");
    std::printf("%zu network%s\n", r.networks.size(), r.networks.size() == 1 ? "" : "s");
    for (const auto& n : r.networks) {
      std::printf("  %-32s %-16s -%u dBm\n", n.ssid.c_str(), wifi_security_name(n.security), n.rssi);
    }
  }
  void join(const Command& c) {
    std::string passphrase = c.size() >= 3 ? c[2] : "";
    // Without a security word, the passphrase decides: none or an empty one means open, any other
    // means WPA2. A fourth word overrides this.
    WifiSecurity security = passphrase.empty() ? WifiSecurity::Open : WifiSecurity::Wpa2;
    if (c.size() == 4) {
      auto parsed = parse_wifi_security(c[3]);
      if (!parsed) throw std::invalid_argument("unknown security \"" + c[3] + "\"");
      security = *parsed;
    }
    // wifi_connect_request cuts overlong text silently, so the lengths are refused here with a
    // message.
    if (c[1].size() > 32) throw std::invalid_argument("an SSID has at most 32 characters");
    if (passphrase.size() > 63) throw std::invalid_argument("a passphrase has at most 63 characters");
    std::fprintf(stderr, "mainproc: joining %s\n", c[1].c_str());
    auto r = wifi_.connect(c[1], passphrase, security, kJoinTimeout);
    check(r, "join " + c[1]);
    std::printf("joined %s\n", c[1].c_str());
  }
  void leave() {
    auto r = wifi_.disconnect(kRequestTimeout);
    check(r, "leave");
    std::printf("left\n");
  }
  void watch(const Command& c) {
    // -1 stands for no limit, which is what the loop below tests with count < 0.
    long count = -1;
    if (c.size() == 2) {
      char* end = nullptr;
      count = std::strtol(c[1].c_str(), &end, 10);
      // A number too large for strtol comes back as LONG_MAX, so the upper bound refuses it too.
      if (c[1].empty() || *end != '\0' || count < 1 || count > 1000000) {
        throw std::invalid_argument("watch takes a number of reports, not \"" + c[1] + "\"");
      }
    }
    for (long seen = 0; count < 0 || seen < count;) {
      if (quit_() || !link_.alive()) return;
      // The short wait sets how soon a quit request or a dead link is noticed; a wait without a
      // report does not count towards the total.
      if (auto r = wifi_.next_report(Millis(100))) {
        print_report(*r);
        ++seen;
      }
    }
  }

  Link& link_;
  WifiControl wifi_;
  bool (*quit_)();
};

}  // namespace

int run_wifi(WifiCliOptions options, bool (*quit)()) {
  std::vector<Command> commands = split_commands(options.words);
  for (const Command& c : commands) {
    // Names are checked before anything is started, so a mistyped word fails at once. Word counts
    // are checked later, by Session::run.
    if (!starts_command(c[0])) throw std::invalid_argument("unknown command \"" + c[0] + "\"");
  }
  Networks networks;
  for (const std::string& spec : options.networks) {
    networks.lines.push_back(ap_line(spec));
    networks.origins.push_back("--network \"" + spec + "\"");
  }
  if (!options.networks_file.empty()) {
    // A folder or a FIFO is refused, not read as a file of no networks.
    struct stat st {};
    // A failed stat counts as regular on purpose: open() then fails as well and leaves errno for
    // the message, such as "No such file or directory" for a missing file.
    const bool regular = ::stat(options.networks_file.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    std::ifstream in;
    if (regular) in.open(options.networks_file);
    if (!in.is_open()) {
      throw std::runtime_error("cannot read the networks file " + options.networks_file + ": " +
                               (regular               ? std::strerror(errno)
                                : S_ISDIR(st.st_mode) ? std::strerror(EISDIR)
                                                      : "not a regular file"));
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      const std::string origin = options.networks_file + ":" + std::to_string(++number);
      try {
        networks.lines.push_back(ap_line(line));
      } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(origin + ": " + error.what());
      }
      networks.origins.push_back(origin);
    }
  }
  // script, errors and link are destroyed in reverse order: the link goes first, then the reader
  // of its errors, and the script file last.
  TempScript script(networks.lines);
  options.link.firmware_args.insert(options.link.firmware_args.begin(), {"--board-script", script.path()});
  FirmwareErrors errors(script.path(), networks.origins);
  options.link.stderr_fd = errors.write_end();
  std::unique_ptr<Link> link;
  try {
    link = Link::spawn(options.link);
  } catch (const LinkError&) {
    // refused() waits until the pipe ends, so the board's answer has been read in full before it
    // is preferred to the general link error.
    const std::string refused = errors.refused();
    if (!refused.empty()) throw std::invalid_argument(refused);
    throw;
  }
  // From here the firmware should hold the remaining write end, so that its exit ends the reader
  // thread.
  errors.close_write_end();
  if (!link->wait_ready(ChannelId::WifiControl, options.timeout)) {
    if (!link->alive()) throw LinkError(link->dead_reason());
    throw TimeoutError("the firmware did not open channel WifiControl within " +
                       std::to_string(options.timeout.count()) + " ms");
  }
  Session session(*link, quit);
  for (const Command& c : commands) {
    session.run(c);
    std::fflush(stdout);
  }
  for_each_input_line([&] { return link->alive() && !quit(); }, [&] { session.drain(Millis(0)); },
                      [&](const Command& words) {
                        session.run(words);
                        std::fflush(stdout);
                      });
  // Tested before stop(), so that a firmware that died by itself is an error and an ordinary end
  // is not.
  if (!link->alive()) throw LinkError(link->dead_reason());
  link->stop();
  return 0;
}

}  // namespace mainproc
