#include "board_endpoint.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "board_line_reader.h"
#include "board_words.h"
#include "sim/core.h"
#include "sim/unix_listener.h"

namespace board {
namespace {

// Every family of words the endpoint answers, in the order `help` lists them.
constexpr std::span<const BoardWord> (*kFamilies[])() = {
    board_words_pins, board_words_link, board_words_nvm3,   board_words_nwp,  board_words_ble,
    board_words_wifi, board_words_rf,   board_words_matter, board_words_heap,
};

Words split_words(const std::string& line) {
  std::istringstream in(line);
  Words out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A line whose first word starts with #: skipped by a script and by the
// endpoint alike.
bool comment_line(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '#';
}

std::string help() {
  std::string text = "ok commands: help";
  for (auto family : kFamilies) {
    for (const BoardWord& word : family()) text += std::string("; ") + word.usage;
  }
  return text;
}

// A read or write a signal interrupted is tried again.
ssize_t read_retrying(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One answer line per line until the client goes.
void serve_client(int client) {
  BoardLineReader reader;
  char chunk[256];
  for (;;) {
    const ssize_t n = read_retrying(client, chunk, sizeof chunk);
    if (n <= 0) return;
    for (const BoardLine& line : reader.feed(std::string_view(chunk, static_cast<size_t>(n)))) {
      if (comment_line(line.text)) continue;  // no answer, as in a script
      const std::string answer =
          (line.too_long ? std::string("error: line too long") : board_command(line.text)) + "\n";
      if (!write_all(client, answer)) return;
    }
  }
}

}  // namespace

std::string board_command(const std::string& line) {
  sim::HostScope host;
  Words w = split_words(line);
  if (w.empty()) return "error empty command";
  if (w[0] == "help") return help();
  for (auto family : kFamilies) {
    for (const BoardWord& word : family()) {
      if (w[0] == word.name) return word.run(w);
    }
  }
  return "error unknown command '" + line + "' (try help)";
}

bool run_board_script(const std::string& path, std::string* error) {
  // A folder or a FIFO is refused, not read as an empty script; a missing
  // file is left to open to explain.
  struct stat st {};
  const bool regular = ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
  std::ifstream in;
  if (regular) in.open(path);
  if (!in.is_open()) {
    *error = "cannot read the board script " + path + ": " +
             (regular               ? strerror(errno)
              : S_ISDIR(st.st_mode) ? strerror(EISDIR)
                                    : "not a regular file");
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos || comment_line(line)) continue;
    std::string answer = board_command(line);
    if (answer.rfind("error", 0) == 0) {
      *error = path + ":" + std::to_string(number) + ": " + answer;
      return false;
    }
  }
  return true;
}

bool start_board_endpoint(const std::string& path, std::string* error) {
  const int fd = sim::listen_unix(path, SOCK_STREAM, 4, "board socket", error);
  if (fd < 0) return false;
  std::thread([fd] {
    pthread_setname_np(pthread_self(), "board");
    for (;;) {
      int client = sim::accept_peer(fd);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // A persistent error (no descriptors left, say) would only repeat.
        fprintf(stderr, "firmware: the board endpoint stops accepting: %s\n", strerror(errno));
        close(fd);
        return;
      }
      serve_client(client);
      close(client);
    }
  }).detach();
  return true;
}

}  // namespace board
