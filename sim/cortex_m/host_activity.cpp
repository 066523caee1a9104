// Host activity: the peers and probes that hold virtual time while the host
// side has work in flight.
#include <poll.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "core_internal.h"

namespace sim {

struct HostPeer::State {
  int waits = 0;  // nesting of declared waits
  int fd = -1;
  short events = 0;
};

namespace {

// Guards the peer list, the fields of each peer and the probe map.
std::mutex g_activity_mtx;
std::vector<HostPeer::State*> g_peers;
std::map<uint64_t, std::function<bool()>> g_probes;
uint64_t g_next_probe = 1;
thread_local HostPeer::State* tl_peer = nullptr;

// The CPU holder re-checks at once instead of at its next poll.
void wake_idle() { detail::g_wfi_cv.notify_all(); }

// Called with g_activity_mtx held, hence the zero timeout: poll only looks and never blocks. An
// error or hang-up on the descriptor also sets revents and counts as busy; a failed poll counts as
// idle.
bool peer_busy(const HostPeer::State& peer) {
  if (peer.waits == 0) return true;
  if (peer.fd < 0) return false;
  pollfd p{peer.fd, peer.events, 0};
  return poll(&p, 1, 0) > 0 && p.revents != 0;
}

}  // namespace

HostPeer::HostPeer() : state_(new State) {
  std::lock_guard<std::mutex> lk(g_activity_mtx);
  g_peers.push_back(state_);
}

HostPeer::~HostPeer() {
  {
    std::lock_guard<std::mutex> lk(g_activity_mtx);
    g_peers.erase(std::find(g_peers.begin(), g_peers.end(), state_));
    if (tl_peer == state_) tl_peer = nullptr;
  }
  // Already off the list, which host_idle walks under the mutex, so no reader can still hold the
  // pointer.
  delete state_;
  wake_idle();
}

void HostPeer::bind() { tl_peer = state_; }

void host_wait_begin(int fd, short events) {
  if (tl_peer == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(g_activity_mtx);
    ++tl_peer->waits;
    tl_peer->fd = fd;
    tl_peer->events = events;
  }
  wake_idle();
}

void host_wait_end() {
  if (tl_peer == nullptr) return;
  std::lock_guard<std::mutex> lk(g_activity_mtx);
  // An end without a begin is ignored: a count of -1 would pass for a wait in peer_busy. No
  // wake-up is needed, since ending a wait can only make the host side busier.
  if (tl_peer->waits > 0) --tl_peer->waits;
}

uint64_t add_host_probe(std::function<bool()> busy) {
  std::lock_guard<std::mutex> lk(g_activity_mtx);
  uint64_t id = g_next_probe++;
  g_probes.emplace(id, std::move(busy));
  return id;
}

void remove_host_probe(uint64_t id) {
  {
    std::lock_guard<std::mutex> lk(g_activity_mtx);
    g_probes.erase(id);
  }
  wake_idle();
}

void host_activity_changed() { wake_idle(); }

bool host_idle() {
  std::lock_guard<std::mutex> lk(g_activity_mtx);
  for (const HostPeer::State* peer : g_peers) {
    if (peer_busy(*peer)) return false;
  }
  // Probes run under g_activity_mtx and may take their model's lock. Adding or removing a probe
  // while holding that lock would take the two in the opposite order and could deadlock, as would
  // doing so from within a probe.
  for (auto& [id, busy] : g_probes) {
    if (busy()) return false;
  }
  return true;
}

}  // namespace sim
