// The controller seam's host side: one exchange at a time.
#include "sim/matter_net.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "sim/core.h"
#include "sim/nwp.h"

namespace sim::matter_net {
namespace {

std::atomic<bool> g_listening{false};
std::atomic<uint64_t> g_sessions_ended{0};
std::mutex g_exchange;  // one message in flight
// Guards g_answered and g_answer. exchange takes it after g_exchange; answer takes only this one.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_answered = false;
std::vector<uint8_t> g_answer;

}  // namespace

bool device_listening() { return g_listening.load(); }
void set_device_listening(bool listening) { g_listening.store(listening); }
uint64_t sessions_ended() { return g_sessions_ended.load(); }
void end_sessions() { g_sessions_ended.fetch_add(1); }

std::optional<std::vector<uint8_t>> exchange(const std::vector<uint8_t>& message, std::chrono::milliseconds timeout) {
  if (message.empty() || message.size() > kMaxMessage) return std::nullopt;
  std::lock_guard<std::mutex> one(g_exchange);
  {
    // Discards an answer that came after an earlier exchange timed out. This has to precede the
    // event, or it could wipe out the new answer.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_answered = false;
    g_answer.clear();
  }
  // Raised with g_mutex free, so that answer can store its bytes at once.
  sim::nwp::raise_event({kMessageEvent, message});
  std::unique_lock<std::mutex> lock(g_mutex);
  // The flag covers an answer that arrives before the wait begins, and spurious wake-ups. The
  // timeout excludes time spent queuing for g_exchange.
  if (!g_changed.wait_for(lock, timeout, [] { return g_answered; })) return std::nullopt;
  g_answered = false;
  return std::move(g_answer);
}

void answer(const uint8_t* data, size_t size) {
  sim::HostScope host;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_answer.assign(data, data + size);
    g_answered = true;
  }
  g_changed.notify_all();
}

}  // namespace sim::matter_net
