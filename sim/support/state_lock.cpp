#include "sim/state_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

bool lock_state_dir(const std::string& dir, std::string* error) {
  const std::string path = dir + "/lock";
  const std::string cannot = "cannot lock the state folder " + dir + ": ";
  // O_NONBLOCK: a FIFO put in the file's place must not hold the start up.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = cannot + path + ": " + strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = cannot + path + " is not a regular file";
    ::close(fd);
    return false;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from 0 to the end, however long
  // A holder that ends between the attempt and the question leaves the lock
  // free: then it is tried again.
  std::string holder_text = "another process";
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::fcntl(fd, F_SETLK, &whole) == 0) return true;  // held until the process ends
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EACCES && e != EAGAIN) {
      *error = cannot + path + ": " + strerror(e);
      ::close(fd);
      return false;
    }
    struct flock holder = whole;
    if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type == F_UNLCK) continue;
    // The pid is 0 when the holder lives in another pid namespace.
    if (holder.l_pid > 0) holder_text = "process " + std::to_string(holder.l_pid);
    break;
  }
  *error = "the state folder " + dir + " is in use by " + holder_text;
  ::close(fd);
  return false;
}

}  // namespace sim
