// The network processor's command seam: boot state, the command thread, the
// completion and event queues, faults on demand and the call log.
#include "sim/nwp.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "nwp_commands.h"
#include "sim/cortex_m.h"
#include "siwx917_regs.h"
#include "sim/nwp_calls.h"
#include "sim/race_detector.h"

namespace sim::nwp {
namespace {

struct Failure {
  Status status;
  uint32_t count;
  uint32_t after;  // calls that still succeed first
};

// A message on its way through the processor. `here` is the outcome of a
// call the SDK answers on its own side (before the start, or kept in the
// SDK's memory): logged, faults and actions applied, no handler run.
struct Job {
  Message message;
  std::function<Status()> here;
};

// The processor takes commands and the data path's frames in queues of
// their own: a frame to send does not wait behind a command in work (a
// signature, a scan), and each queue answers in its order.
struct Lane {
  std::condition_variable work_cv;
  std::deque<Job> commands;
  bool worker_running = false;
  uint64_t last_answer_ns = 0;  // when the chip would have seen the lane's last completion
};
enum : size_t { kCommandLane = 0, kDataLane = 1, kLanes = 2 };

struct Model {
  std::mutex mutex;
  std::array<Lane, kLanes> lanes;
  std::deque<Completion> completions;
  std::deque<Event> events;
  RxBufferStats rx;
  int in_flight = 0;  // commands accepted and not yet answered

  BootState state = BootState::NotStarted;
  BootConfig config;
  std::vector<std::function<void()>> reboot_hooks;
  // Every call the processor knows, whether it answers it or the SDK runs it
  // on its own side: each can be failed or watched.
  std::set<std::string> calls{std::begin(call::kAll), std::end(call::kAll)};
  std::map<std::string, Handler> handlers;
  std::map<std::string, Failure> failures;
  // One-shot actions at a call (the world moving on while the processor
  // runs it): before its work, or once its work is done.
  std::multimap<std::string, std::function<void()>> before, after;
  std::vector<CallRecord> log;
};

// Kept for the life of the process: host threads may still look at it.
Model& model() {
  static Model* m = new Model;
  return *m;
}

constexpr size_t kCallLogLimit = 4096;

// Every part of the processor makes its calls known once, before the first
// call and before the first fault or action is armed.
void install_parts() {
  static std::once_flag once;
  std::call_once(once, [] {
    sim::HostScope host;
    install_boot_commands();
    install_flash_commands();
    install_crypto_commands();
    install_wifi_commands();
    install_rf_commands();
    install_ble_commands();
  });
}

Status run_job(Job& job, HostBytes* reply);

void raise_interrupt() { sim::pend(interrupt_exception()); }

// The processor answers a command as soon as it has it (and has answered the
// ones before it): the work itself is the model's, and how long the worker
// thread took to run it is the host's own time, not the chip's.
void raise_completion(uint64_t due_ns) { sim::pend_at(interrupt_exception(), due_ns); }

void worker_loop(Lane* lane) {
  Model& m = model();
  std::unique_lock lk(m.mutex);
  for (;;) {
    lane->work_cv.wait(lk, [&] { return !lane->commands.empty(); });
    Job job = std::move(lane->commands.front());
    lane->commands.pop_front();
    lk.unlock();
    HostBytes reply;
    Status status = run_job(job, &reply);
    lk.lock();
    m.completions.push_back({job.message.tag, status, std::move(reply)});
    const uint64_t due = std::max(job.message.submitted_ns, lane->last_answer_ns);
    lane->last_answer_ns = due;
    lk.unlock();
    raise_completion(due);
    lk.lock();
    --m.in_flight;
  }
}

}  // namespace

namespace {

void queue(Job job) {
  install_parts();
  sim::HostScope host;
  Model& m = model();
  // Virtual time waits while the processor works on a command.
  static const uint64_t probe = sim::add_host_probe([] {
    std::lock_guard lk(model().mutex);
    return model().in_flight > 0;
  });
  (void)probe;
  job.message.submitted_ns = sim::now_ns();
  Lane& lane = m.lanes[job.message.call == call::sl_wifi_send_raw_data_frame ? kDataLane : kCommandLane];
  std::lock_guard lk(m.mutex);
  ++m.in_flight;
  if (!lane.worker_running) {
    std::thread(worker_loop, &lane).detach();
    lane.worker_running = true;
  }
  lane.commands.push_back(std::move(job));
  lane.work_cv.notify_one();
}

}  // namespace

void submit(Message message) {
  if (message.call == call::sl_wifi_init) {
    // The start call's parameters are its configuration.
    sim::HostScope host;
    message.params = describe(Reader(message.args).get<BootConfig>());
  }
  queue({std::move(message), nullptr});
}

bool take_completion(Completion* out) {
  Model& m = model();
  std::lock_guard lk(m.mutex);
  if (m.completions.empty()) return false;
  *out = std::move(m.completions.front());
  m.completions.pop_front();
  return true;
}

bool completion_waiting() {
  sim::HostScope host;
  Model& m = model();
  std::lock_guard lk(m.mutex);
  return !m.completions.empty();
}

bool event_waiting() {
  sim::HostScope host;
  Model& m = model();
  std::lock_guard lk(m.mutex);
  return !m.events.empty();
}

bool take_event(Event* out) {
  sim::HostScope host;
  Model& m = model();
  std::lock_guard lk(m.mutex);
  if (m.events.empty()) return false;
  *out = std::move(m.events.front());
  m.events.pop_front();
  m.rx.used -= out->rx_bytes;
#if SIM_RACE_DETECTOR
  // The payload reaches the firmware as the chip's DMA leaves it: memory the
  // firmware has not seen another thread write (a copy made here, where the
  // detector does not look), not the bytes this model's threads wrote.
  out->data = std::vector<uint8_t>(out->data.begin(), out->data.end());
#endif
  return true;
}

void raise_event(Event event) {
  sim::HostScope host;
  {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    m.events.push_back(std::move(event));
  }
  raise_interrupt();
}

bool raise_received_frame(Event event) {
  sim::HostScope host;
  {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    const size_t size = event.data.size();
    if (m.rx.used + size > kRxBufferSize) {
      ++m.rx.dropped;
      return false;
    }
    m.rx.used += size;
    ++m.rx.received;
    event.rx_bytes = static_cast<uint32_t>(size);
    m.events.push_back(std::move(event));
  }
  raise_interrupt();
  return true;
}

RxBufferStats rx_buffer_stats() {
  std::lock_guard lk(model().mutex);
  return model().rx;
}

namespace {

// Takes the one-shot actions armed for `call` in `from`.
std::vector<std::function<void()>> take_actions(std::multimap<std::string, std::function<void()>>& from,
                                                const std::string& call) {
  std::vector<std::function<void()>> actions;
  auto range = from.equal_range(call);
  for (auto it = range.first; it != range.second; ++it) actions.push_back(std::move(it->second));
  from.erase(range.first, range.second);
  return actions;
}

}  // namespace

namespace {

Status run_job(Job& job, HostBytes* reply) {
  install_parts();
  sim::HostScope host;
  Model& m = model();
  const std::string& call = job.message.call;
  Status status = kOk;
  bool injected = false;
  std::vector<std::function<void()>> before, after;
  Handler handler;
  {
    std::lock_guard lk(m.mutex);
    before = take_actions(m.before, call);
    after = take_actions(m.after, call);
    auto h = m.handlers.find(call);
    if (h != m.handlers.end()) handler = h->second;
  }
  for (auto& action : before) action();
  {
    std::lock_guard lk(m.mutex);
    auto it = m.failures.find(call);
    if (it != m.failures.end() && it->second.after > 0) {
      --it->second.after;
    } else if (it != m.failures.end() && it->second.count > 0) {
      status = it->second.status;
      injected = true;
      if (--it->second.count == 0) m.failures.erase(it);
    }
  }
  if (!injected) {
    if (job.here) {
      status = job.here();
    } else if (handler) {
      Reader args(job.message.args);
      Args out;
      status = handler(args, out);
      if (reply != nullptr) *reply = out.take();
    } else {
      // A call this processor does not have.
      status = kFail;
    }
  }
  for (auto& action : after) action();
  std::lock_guard lk(m.mutex);
  if (m.log.size() >= kCallLogLimit) m.log.erase(m.log.begin(), m.log.begin() + kCallLogLimit / 2);
  m.log.push_back({call, job.message.params, status});
  return status;
}

}  // namespace

Status own_step(std::string call, std::string params) {
  sim::HostScope host;
  Job job{{std::move(call), std::move(params)}, [] { return kOk; }};
  return run_job(job, nullptr);
}

bool answered_here(Message message, Status* status) {
  sim::HostScope host;
  bool work = false;
  const Status result = *status;
  Job job{std::move(message), [&] {
            work = true;
            return result;
          }};
  *status = run_job(job, nullptr);
  return work;
}

void handle(const char* call, Handler handler) {
  sim::HostScope host;
  std::lock_guard lk(model().mutex);
  model().handlers[call] = std::move(handler);
}

BootState boot_state() {
  std::lock_guard lk(model().mutex);
  return model().state;
}

BootConfig boot_config() {
  std::lock_guard lk(model().mutex);
  return model().config;
}

std::string describe(const BootConfig& config) {
  std::string s;
  auto add = [&](const char* name, uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%X", v);
    s += std::string(s.empty() ? "" : " ") + name + "=" + text;
  };
  add("boot_option", config.boot_option);
  add("band", config.band);
  add("region", config.region);
  add("oper_mode", config.oper_mode);
  add("coex_mode", config.coex_mode);
  add("feature_bit_map", config.feature_bit_map);
  add("tcp_ip_feature_bit_map", config.tcp_ip_feature_bit_map);
  add("custom_feature_bit_map", config.custom_feature_bit_map);
  add("ext_custom_feature_bit_map", config.ext_custom_feature_bit_map);
  add("bt_feature_bit_map", config.bt_feature_bit_map);
  add("ext_tcp_ip_feature_bit_map", config.ext_tcp_ip_feature_bit_map);
  add("ble_feature_bit_map", config.ble_feature_bit_map);
  add("ble_ext_feature_bit_map", config.ble_ext_feature_bit_map);
  add("config_feature_bit_map", config.config_feature_bit_map);
  add("mac_address", config.mac_address_given ? 1 : 0);
  add("tx_ta_pool", config.tx_ta_pool);
  add("rx_ta_pool", config.rx_ta_pool);
  add("global_ta_pool", config.global_ta_pool);
  add("efuse_data_type", config.efuse_data_type);
  add("nwp_fw_image_number", config.nwp_fw_image_number);
  return s;
}

namespace {

// Ends the processor's present run: the reboot hooks drop what the run held,
// and the events and received frames the SDK has not taken yet are gone with
// it. The caller sets the new state under the lock it gets back.
std::unique_lock<std::mutex> end_run(Model& m) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lk(m.mutex);
    hooks = m.reboot_hooks;
  }
  for (auto& hook : hooks) hook();
  std::unique_lock lk(m.mutex);
  m.events.clear();
  m.rx.used = 0;
  return lk;
}

}  // namespace

void boot(const BootConfig& config) {
  Model& m = model();
  auto lk = end_run(m);
  m.state = BootState::Started;
  m.config = config;
}

void shut_down() {
  Model& m = model();
  auto lk = end_run(m);
  m.state = BootState::NotStarted;
}

void install_boot_commands() {
  handle(call::sl_wifi_init, [](Reader& args, Args&) {
    boot(args.get<BootConfig>());
    return kOk;
  });
  handle(call::sl_wifi_deinit, [](Reader&, Args&) {
    shut_down();
    return kOk;
  });
}

void on_reboot(std::function<void()> hook) {
  sim::HostScope host;
  std::lock_guard lk(model().mutex);
  model().reboot_hooks.push_back(std::move(hook));
}

bool fail(const std::string& call, Status status, uint32_t count, uint32_t after) {
  install_parts();
  Model& m = model();
  std::lock_guard lk(m.mutex);
  if (m.calls.count(call) == 0) return false;
  if (count == 0) {
    m.failures.erase(call);
  } else {
    m.failures[call] = {status, count, after};
  }
  return true;
}

void clear_failures() {
  std::lock_guard lk(model().mutex);
  model().failures.clear();
}

bool at_call(const std::string& call, bool after_work, std::function<void()> action) {
  install_parts();
  Model& m = model();
  std::lock_guard lk(m.mutex);
  if (m.calls.count(call) == 0) return false;
  (after_work ? m.after : m.before).emplace(call, std::move(action));
  return true;
}

std::vector<std::string> known_calls() {
  install_parts();
  std::lock_guard lk(model().mutex);
  return {model().calls.begin(), model().calls.end()};
}

std::vector<CallRecord> call_log() {
  std::lock_guard lk(model().mutex);
  return model().log;
}

void clear_call_log() {
  std::lock_guard lk(model().mutex);
  model().log.clear();
}

unsigned interrupt_exception() { return 16u + TASS_P2P_IRQn; }

void reset() {
  Model& m = model();
  std::lock_guard lk(m.mutex);
  for (Lane& lane : m.lanes) {
    m.in_flight -= static_cast<int>(lane.commands.size());
    lane.commands.clear();
  }
  m.completions.clear();
  m.events.clear();
  m.rx = {};
  m.state = BootState::NotStarted;
  m.config = {};
  m.failures.clear();
  m.before.clear();
  m.after.clear();
  m.log.clear();
}

}  // namespace sim::nwp
