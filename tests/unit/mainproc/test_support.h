// Shared helpers of the main processor's tests.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host_wait.h"
#include "mainproc/link.h"

namespace mainproc::test {

// An upper bound for what should happen at once; only a broken link waits it out.
inline constexpr Millis kWait{5000};

inline constexpr const char* kFakeHash = "fa4e0001";

// Waits until `pred` holds, up to `limit`; whether it came to hold.
template <typename Pred>
bool eventually(Pred pred, Millis limit = kWait) {
  return host_test::eventually(pred, limit, Millis(1));
}

// Options that start the fake firmware with a hash both sides agree on.
inline LinkOptions fake_options(std::vector<std::string> extra = {}) {
  LinkOptions options;
  options.firmware = FAKE_FIRMWARE;
  options.hash = kFakeHash;
  options.firmware_args = {"--hash", kFakeHash};
  options.firmware_args.insert(options.firmware_args.end(), extra.begin(), extra.end());
  return options;
}

// A test command for the fake, on channel Debug (which it never announces).
inline void control(Link& link, const std::string& command) {
  link.inject(encode_frame(ChannelId::Debug, as_bytes(command)));
}

// A fresh path in the temporary folder (short enough for a socket address).
inline std::string temp_path(const std::string& name) {
  static std::atomic<int> counter{0};
  return "/tmp/mainproc_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + name;
}

// A temporary path removed again at the end of the scope.
class TempPath {
 public:
  explicit TempPath(const std::string& name) : path_(temp_path(name)) {}
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath() { ::unlink(path_.c_str()); }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

// `body` throws an E whose message contains `text`.
template <typename E, typename F>
void expect_error(F body, const std::string& text) {
  try {
    body();
    ADD_FAILURE() << "no exception; expected one containing: " << text;
  } catch (const E& error) {
    EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
  }
}

}  // namespace mainproc::test
