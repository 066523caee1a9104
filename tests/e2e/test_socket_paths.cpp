// The socket paths of the board's doors (--board, --air, --intercom, and
// mainproc's --board): a socket is put only where there is nothing or where a
// socket is left that no process listens on; any other path is refused
// before the chip leaves reset, says why, and everything on disk stays as it
// was. Another board's check of a path never costs the process listening
// there its peer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "air_peer.h"
#include "e2e_support.h"

namespace e2e {
namespace {

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

// A socket of `type` bound at `path`, listening when `listening` (else closed
// at once, leaving a socket that no process listens on).
int bound_socket(const std::string& path, int type, bool listening) {
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(fd, 4) != 0)) {
    throw std::runtime_error("cannot bind " + path);
  }
  if (listening) return fd;
  ::close(fd);
  return -1;
}

// The pid of the process listening at `path`, or -1 when none does.
pid_t listener_of(const std::string& path, int type) {
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  pid_t pid = -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
    pid = peer.pid;
  }
  ::close(fd);
  return pid;
}

// Whether a socket listens at `path`, as the system's table of Unix sockets
// says (without connecting, which would give a waiting link its peer).
bool listening(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, bound;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> bound;
    if (bound == path && (std::stoul(flags, nullptr, 16) & 0x10000) != 0) return true;  // accepting connections
  }
  return false;
}

struct Door {
  const char* option;
  int type;
  const char* what;   // as the refusal names it
  const char* other;  // another door given with it, which a refusal must not open
};
void PrintTo(const Door& door, std::ostream* out) { *out << door.option; }
const Door kDoors[] = {{"--board", SOCK_STREAM, "board socket", "--air"},
                       {"--air", SOCK_SEQPACKET, "air socket", "--board"},
                       {"--intercom", SOCK_STREAM, "link socket", "--board"}};

enum class At { Nothing, StaleSocket, File, Folder, Link, Listener, NoFolder };
struct PathCase {
  const char* name;
  At at;
  const char* reason;  // the refusal's reason after "PATH (the WHAT): "; empty: the path is taken
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }
const PathCase kCases[] = {
    {"Nothing", At::Nothing, ""},
    {"StaleSocket", At::StaleSocket, ""},
    {"File", At::File, "a regular file is there, and only a socket that no process listens on is replaced"},
    {"Folder", At::Folder, "a folder is there, and only a socket that no process listens on is replaced"},
    {"SymbolicLink", At::Link, "a symbolic link is there, and only a socket that no process listens on is replaced"},
    {"LiveListener", At::Listener, "process %PID listens there"},
    {"InAMissingFolder", At::NoFolder, "No such file or directory"},
};

// What a case puts at `path`, and checks that it is still there as it was.
class Placed {
 public:
  Placed(At at, const std::string& path, int type) : at_(at), path_(path) {
    switch (at) {
      case At::Nothing:
      case At::NoFolder: break;
      case At::StaleSocket: bound_socket(path, type, false); break;
      case At::File: std::ofstream(path) << "notes\n"; break;
      case At::Folder:
        std::filesystem::create_directory(path);
        std::ofstream(path + "/notes") << "notes\n";
        break;
      case At::Link: std::filesystem::create_symlink("notes", path); break;
      case At::Listener: listener_ = bound_socket(path, type, true); break;
    }
    struct stat st {};
    if (at != At::Nothing && at != At::NoFolder) ::lstat(path.c_str(), &st);
    inode_ = st.st_ino;
  }
  ~Placed() {
    if (listener_ >= 0) ::close(listener_);
  }
  void expect_unchanged(int type) const {
    if (at_ == At::NoFolder) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path_).parent_path())) << "made for a refused start";
      return;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0) << path_ << " is gone";
    EXPECT_EQ(st.st_ino, inode_) << path_ << " was replaced";
    switch (at_) {
      case At::File: EXPECT_EQ(file_text(path_), "notes\n"); break;
      case At::Folder: EXPECT_EQ(file_text(path_ + "/notes"), "notes\n"); break;
      case At::Link: EXPECT_EQ(std::filesystem::read_symlink(path_), "notes"); break;
      case At::Listener: EXPECT_EQ(listener_of(path_, type), ::getpid()); break;
      default: break;
    }
  }

 private:
  At at_;
  std::string path_;
  ino_t inode_ = 0;
  int listener_ = -1;
};

std::string refusal(const PathCase& c, const std::string& path, const std::string& what, pid_t listener) {
  std::string reason = c.reason;
  const size_t pid = reason.find("%PID");
  if (pid != std::string::npos) reason.replace(pid, 4, std::to_string(listener));
  return "cannot listen on " + path + " (the " + what + "): " + reason;
}

class FirmwareSocketPath : public testing::TestWithParam<std::tuple<Door, PathCase>> {};

TEST_P(FirmwareSocketPath, IsTakenOnlyWhereNoProcessListensAndRefusedOtherwise) {
  const auto& [door, c] = GetParam();
  TempDir dir;
  const std::string path = dir.file(c.at == At::NoFolder ? "missing/door" : "door"), other = dir.file("other");
  Placed placed(c.at, path, door.type);
  std::ofstream(dir.file("log")) << "an earlier run\n";
  const std::vector<std::string> args = {door.option, "unix:" + path,  door.other,       "unix:" + other,
                                         "--log",     dir.file("log"), "--exit-on-halt", "3"};
  if (*c.reason != '\0') {
    Finished run = run_to_end(args);
    ASSERT_TRUE(run.exited) << "the device ran";
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "firmware: " + refusal(c, path, door.what, ::getpid()) + "\n");
    placed.expect_unchanged(door.type);
    EXPECT_FALSE(std::filesystem::exists(other)) << "a refused start opened " << door.other;
    EXPECT_EQ(file_text(dir.file("log")), "an earlier run\n");
    return;
  }
  FirmwareProcess firmware({.args = args, .board = false});
  const int type = door.type;  // clang 14 cannot capture a structured binding
  EXPECT_TRUE(eventually([&] { return listener_of(path, type) == firmware.pid() || !firmware.running(); }));
  EXPECT_TRUE(firmware.running()) << firmware.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Doors, FirmwareSocketPath,
                         testing::Combine(testing::ValuesIn(kDoors), testing::ValuesIn(kCases)), [](const auto& info) {
                           return std::string(std::get<0>(info.param).option + 2) + "_" + std::get<1>(info.param).name;
                         });

// A second device given the doors of a running one is refused, naming it;
// the first keeps its link peer, its board endpoint and its air's peer.
TEST(SocketPaths, ASecondDeviceOnTheDoorsOfARunningOneIsRefusedAndTheFirstRunsOn) {
  TempDir dir;
  const std::vector<std::string> doors = {"--intercom", "unix:" + dir.file("link"),
                                          "--board",    "unix:" + dir.file("board"),
                                          "--air",      "unix:" + dir.file("air")};
  std::vector<std::string> args = doors;
  args.insert(args.end(), {"--exit-on-halt", "3"});
  FirmwareProcess first({.args = args, .board = false});
  const std::string first_pid = std::to_string(first.pid());
  // Held in reset, it listens on its link's path only.
  ASSERT_TRUE(eventually([&] { return listening(dir.file("link")) || !first.running(); }));
  Finished second = run_to_end(args);
  EXPECT_EQ(second.err, "firmware: cannot listen on " + dir.file("link") + " (the link socket): process " + first_pid +
                            " listens there\n");
  mainproc::LinkOptions link_options;
  link_options.handshake_timeout = kWait;
  auto link = mainproc::Link::connect(dir.file("link"), link_options);
  BoardClient board(dir.file("board"));
  auto air_peer = std::make_unique<AirPeer>(dir.file("air"));
  ASSERT_TRUE(eventually([&] { return board.command("wifi peer?") == "wifi peer yes"; }));
  for (const char* door : {"board", "air"}) {
    Finished again = run_to_end({std::string("--") + door, "unix:" + dir.file(door), "--exit-on-halt", "3"});
    EXPECT_EQ(again.err, "firmware: cannot listen on " + dir.file(door) + " (the " + door + " socket): process " +
                             first_pid + " listens there\n");
  }
  EXPECT_EQ(board.command("led?").rfind("led ", 0), 0u);
  // The air still serves its peer: it sees it leave.
  air_peer.reset();
  EXPECT_TRUE(eventually([&] { return board.command("wifi peer?") == "wifi peer no"; }));
  EXPECT_TRUE(link->alive()) << link->dead_reason();
  EXPECT_TRUE(first.running());
}

// mainproc's board socket (--board PATH) and the firmware's doors after --
// follow the same rule: a refusal ends the run and says why.
struct ToolCase {
  const char* name;
  At at;
  bool air;  // the path is given as `-- --air unix:PATH`, else as --board PATH
  bool refused;
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

class MainprocSocketPath : public testing::TestWithParam<ToolCase> {};

TEST_P(MainprocSocketPath, IsTakenOnlyWhereNoProcessListens) {
  const ToolCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("door");
  const int type = c.air ? SOCK_SEQPACKET : SOCK_STREAM;
  Placed placed(c.at, path, type);
  std::string command = std::string(E2E_MAINPROC) + " link --firmware " + firmware_path() + " --timeout 60000";
  command += c.air ? " -- --air unix:" + path : " --board " + path;
  command += " >" + dir.file("out") + " 2>" + dir.file("err");
  const int status = std::system(command.c_str());
  const std::string err = file_text(dir.file("err"));
  if (!c.refused) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    return;
  }
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(err.find("firmware: cannot listen on " + path + " (the " + (c.air ? "air" : "board") + " socket): "),
            std::string::npos)
      << err;
  placed.expect_unchanged(type);
}

INSTANTIATE_TEST_SUITE_P(Cases, MainprocSocketPath,
                         testing::Values(ToolCase{"BoardStaleSocket", At::StaleSocket, false, false},
                                         ToolCase{"BoardFile", At::File, false, true},
                                         ToolCase{"BoardFolder", At::Folder, false, true},
                                         ToolCase{"BoardLiveListener", At::Listener, false, true},
                                         ToolCase{"AirFile", At::File, true, true},
                                         ToolCase{"AirLiveListener", At::Listener, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
