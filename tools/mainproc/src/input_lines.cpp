/*
 * Polls standard input, joins its bytes into lines and passes each line's words to a callback,
 * asking between waits whether to go on.
 */
#include "input_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace mainproc {

void for_each_input_line(const std::function<bool()>& keep_going, const std::function<void()>& idle,
                         const std::function<void(const std::vector<std::string>&)>& on_line) {
  // Keeps an unfinished line between reads, as one read may stop mid-line or bring several lines.
  std::string partial;
  while (keep_going()) {
    idle();
    pollfd pfd = {0, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    partial.append(buffer, static_cast<size_t>(n));
    for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
      std::istringstream line(partial.substr(0, end));
      partial.erase(0, end + 1);
      std::vector<std::string> words;
      for (std::string w; line >> w;) words.push_back(w);
      if (!words.empty()) on_line(words);
    }
  }
}

}  // namespace mainproc
