// The board endpoint's lines: how a client's bytes are cut into lines, the
// limit on a line, and a client served on across signals.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_endpoint.h"
#include "board_line_reader.h"

namespace {

using board::BoardLine;
using board::BoardLineReader;

// What the reader gave, one entry a line: its text, or "<too long>".
std::vector<std::string> read_lines(const std::vector<std::string>& chunks, size_t max) {
  BoardLineReader reader(max);
  std::vector<std::string> out;
  for (const std::string& chunk : chunks) {
    for (const BoardLine& line : reader.feed(chunk)) out.push_back(line.too_long ? "<too long>" : line.text);
  }
  return out;
}

TEST(BoardLines, BytesAreCutIntoLinesOfAtMostTheLimitWhateverTheChunks) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"lines in one chunk", {"led?\nhalted?\r\n\n"}, {"led?", "halted?", ""}},
      {"a line across chunks", {"le", "d", "?\r", "\n"}, {"led?"}},
      {"no line end yet", {"led?"}, {}},
      {"exactly the limit", {"12345678\n"}, {"12345678"}},
      {"a CR counts towards the limit", {"12345678\r\n"}, {"<too long>"}},
      {"one byte over, reported as it passes", {"123456789"}, {"<too long>"}},
      {"its rest dropped up to the line end, then lines again",
       {"123456789", "abc", "def\nled?\n"},
       {"<too long>", "led?"}},
      {"over the limit across chunks", {"12345", "6789", "\nx\n"}, {"<too long>", "x"}},
      {"two long lines, one report each", {"123456789\n123456789\n"}, {"<too long>", "<too long>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_lines(c.chunks, 8), c.lines) << c.what;
  }
}

// ---- the endpoint over its socket ----

int connect_to(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The next answer line, or "" when the endpoint closed the connection.
std::string answer(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

bool send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct Endpoint {
  std::string path;
  int client = -1;
  Endpoint() {
    char dir[] = "/tmp/board-lines-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    path = std::string(dir) + "/board.sock";
    std::string error;
    EXPECT_TRUE(board::start_board_endpoint(path, &error)) << error;
    client = connect_to(path);
    EXPECT_GE(client, 0);
  }
  ~Endpoint() { close(client); }
};

TEST(BoardEndpoint, ALineOverTheLimitIsRefusedAndTheNextLineIsAnswered) {
  Endpoint endpoint;
  // The client writes while the endpoint answers: a writer of its own.
  std::thread writer(
      [&] { send_all(endpoint.client, std::string(BoardLineReader::kMaxLineBytes + 1000, 'x') + "\nhelp\n"); });
  EXPECT_EQ(answer(endpoint.client), "error: line too long");
  EXPECT_EQ(answer(endpoint.client).rfind("ok commands: help", 0), 0u);
  writer.join();
}

// The process's threads named "board" (the endpoints' threads).
std::vector<pid_t> board_threads() {
  std::vector<pid_t> found;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::string name;
    std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm") >> name;
    if (name == "board") found.push_back(static_cast<pid_t>(std::stoi(entry->d_name)));
  }
  closedir(tasks);
  return found;
}

// The thread's state letter (S: waiting in a call).
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close_paren = text.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= text.size() ? '?' : text[close_paren + 2];
}

void ignore_signal(int) {}

TEST(BoardEndpoint, ASignalWhileItWaitsForTheClientDoesNotDropTheClient) {
  // A handler without SA_RESTART: the endpoint's read returns EINTR.
  struct sigaction action {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  const std::vector<pid_t> before = board_threads();
  Endpoint endpoint;
  ASSERT_TRUE(send_all(endpoint.client, "help\n"));
  ASSERT_EQ(answer(endpoint.client).rfind("ok commands: help", 0), 0u);
  // Its thread has named itself by the time it answers.
  pid_t tid = 0;
  for (pid_t t : board_threads()) {
    if (std::find(before.begin(), before.end(), t) == before.end()) tid = t;
  }
  ASSERT_NE(tid, 0);
  // Waiting for the next line.
  for (int i = 0; i < 10000 && thread_state(tid) != 'S'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(thread_state(tid), 'S');
  ASSERT_EQ(syscall(SYS_tgkill, getpid(), tid, SIGUSR1), 0);
  ASSERT_TRUE(send_all(endpoint.client, "help\n"));
  EXPECT_EQ(answer(endpoint.client).rfind("ok commands: help", 0), 0u) << "the client was dropped";
}

}  // namespace
