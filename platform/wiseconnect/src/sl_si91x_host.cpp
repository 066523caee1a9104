// The SDK's host side of the network processor: sl_wifi_init starts the
// processor and the SDK's threads, every call becomes a command and waits
// for its completion, which the command thread "sli_wifi_command_engine"
// hands back after the processor's interrupt; events the processor raises
// are taken by "si91x_async_rx_event".
#include "sl_si91x_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cstdio>

#include "cmsis_os2.h"
#include "core_cm4.h"
#include "sim/core.h"
#include "sim/nwp_link.h"
#include "sim/nwp_link_wifi.h"
#include "siwx917_regs.h"
#include "sl_si91x_driver.h"
#include "sl_wifi.h"
#include "sim/nwp_calls.h"

namespace sli_si91x {
namespace {

// Below the kernel's masking level, so that the handler may set event flags.
constexpr uint32_t kInterruptPriority = 8;
// The SDK's two threads, both above the core's highest priority.
constexpr uint32_t kEventThreadStackSize = 1536;
constexpr osPriority_t kEventThreadPriority = static_cast<osPriority_t>(27);
constexpr uint32_t kCommandThreadStackSize = 1636;
constexpr osPriority_t kCommandThreadPriority = static_cast<osPriority_t>(26);

struct Pending {
  osSemaphoreId_t done;
  sl_status_t status;
  sim::nwp::HostBytes reply;
};

// The processor's interrupt wakes the thread that has work with a thread
// flag (the thread then takes everything that waits). Each thread publishes
// its id when it starts.
constexpr uint32_t kWorkFlag = 1u << 0;
VexuThreadId g_completion_taker = nullptr;
VexuThreadId g_event_taker = nullptr;
bool g_threads_started = false;

void wait_for_work() {
  const uint32_t flags = vexu_thread_flags_wait(kWorkFlag, VexuFlagWaitAny, VexuWaitForever);
  vexu_check((flags & VexuFlagError) == 0);
}
osThreadId_t g_command_thread = nullptr;
osThreadId_t g_event_thread = nullptr;
sl_wifi_event_handler_t g_event_handler = nullptr;
void* g_event_context = nullptr;
bool g_started = false;
constexpr size_t kMaxRoutes = 4;
EventRoute g_routes[kMaxRoutes] = {};
sl_si91x_event_route_t g_public_routes[kMaxRoutes] = {};

bool route(const sim::nwp::Event& event) {
  for (EventRoute r : g_routes) {
    if (r != nullptr && r(event)) return true;
  }
  for (sl_si91x_event_route_t r : g_public_routes) {
    if (r != nullptr && r(event.id, event.data.data(), static_cast<uint32_t>(event.data.size()))) return true;
  }
  return false;
}

// Adds `r` to `routes` once; false when they are all taken.
template <typename Route>
bool add_route(Route (&routes)[kMaxRoutes], Route r) {
  for (Route& slot : routes) {
    if (slot == r) return true;
    if (slot == nullptr) {
      slot = r;
      return true;
    }
  }
  return false;
}

void command_engine(void*) {
  g_completion_taker = vexu_thread_get_current_id();
  for (;;) {
    sim::nwp::Completion completion;
    while (sim::nwp::take_completion(&completion)) {
      auto* pending = reinterpret_cast<Pending*>(completion.tag);
      pending->status = completion.status;
      pending->reply = std::move(completion.reply);
      osSemaphoreRelease(pending->done);
    }
    wait_for_work();
  }
}

void async_rx_event(void*) {
  g_event_taker = vexu_thread_get_current_id();
  for (;;) {
    sim::nwp::Event event;
    while (sim::nwp::take_event(&event)) {
      if (route(event)) {
        // Taken by the part of the SDK it belongs to (BLE).
      } else if (event.id == sim::nwp::wifi::kDataFrameEvent) {
        deliver_data_frame(event.data);
      } else if (g_event_handler != nullptr) {
        g_event_handler(event.id, event.data.data(), static_cast<uint32_t>(event.data.size()), g_event_context);
      }
      sim::HostScope host;
      event = {};
    }
    wait_for_work();
  }
}

void start_threads() {
  if (g_threads_started) return;
  g_threads_started = true;
  osThreadAttr_t events = {};
  events.name = "si91x_async_rx_event";
  events.stack_size = kEventThreadStackSize;
  events.priority = kEventThreadPriority;
  g_event_thread = osThreadNew(async_rx_event, nullptr, &events);
  osThreadAttr_t commands = {};
  commands.name = "sli_wifi_command_engine";
  commands.stack_size = kCommandThreadStackSize;
  commands.priority = kCommandThreadPriority;
  g_command_thread = osThreadNew(command_engine, nullptr, &commands);
  NVIC_SetPriority(TASS_P2P_IRQn, kInterruptPriority);
  NVIC_EnableIRQ(TASS_P2P_IRQn);
}

sim::nwp::BootConfig boot_config_of(const sl_wifi_device_configuration_t& c) {
  sim::nwp::BootConfig b;
  b.boot_option = c.boot_option;
  b.band = c.band;
  b.region = c.region_code;
  b.oper_mode = c.boot_config.oper_mode;
  b.coex_mode = c.boot_config.coex_mode;
  b.feature_bit_map = c.boot_config.feature_bit_map;
  b.tcp_ip_feature_bit_map = c.boot_config.tcp_ip_feature_bit_map;
  b.custom_feature_bit_map = c.boot_config.custom_feature_bit_map;
  b.ext_custom_feature_bit_map = c.boot_config.ext_custom_feature_bit_map;
  b.bt_feature_bit_map = c.boot_config.bt_feature_bit_map;
  b.ext_tcp_ip_feature_bit_map = c.boot_config.ext_tcp_ip_feature_bit_map;
  b.ble_feature_bit_map = c.boot_config.ble_feature_bit_map;
  b.ble_ext_feature_bit_map = c.boot_config.ble_ext_feature_bit_map;
  b.config_feature_bit_map = c.boot_config.config_feature_bit_map;
  b.mac_address_given = c.mac_address != nullptr;
  b.tx_ta_pool = c.ta_pool.tx_ta_pool_size;
  b.rx_ta_pool = c.ta_pool.rx_ta_pool_size;
  b.global_ta_pool = c.ta_pool.global_ta_pool_size;
  b.efuse_data_type = c.efuse_data_type;
  b.nwp_fw_image_number = c.nwp_fw_image_number;
  return b;
}

// Sends `message` (host memory) and blocks the calling thread until its
// completion arrives; the reply's bytes go to `reply` when given.
sl_status_t submit_and_wait(sim::nwp::Message message, sim::nwp::HostBytes* reply) {
  Pending pending{osSemaphoreNew(1, 0, nullptr), SL_STATUS_FAIL, {}};
  {
    sim::HostScope host;
    message.tag = reinterpret_cast<uintptr_t>(&pending);
    sim::nwp::submit(std::move(message));
  }
  osSemaphoreAcquire(pending.done, osWaitForever);
  osSemaphoreDelete(pending.done);
  if (reply != nullptr) *reply = std::move(pending.reply);
  return pending.status;
}

sim::nwp::Message message_of(const char* call, std::string params, sim::nwp::Args args) {
  sim::HostScope host;
  return {call, std::move(params), args.take()};
}

}  // namespace

bool started() { return g_started; }

void add_event_route(EventRoute r) { (void)add_route(g_routes, r); }

std::string fmt(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  sim::HostScope host;
  return text;
}

sl_status_t send(const char* call, std::string params, sim::nwp::Args args, sim::nwp::HostBytes* reply) {
  sim::nwp::Message message = message_of(call, std::move(params), std::move(args));
  if (!g_started) {
    sim::nwp::Status status = sim::nwp::kNotInitialized;
    (void)sim::nwp::answered_here(std::move(message), &status);
    return SL_STATUS_NOT_INITIALIZED;
  }
  return submit_and_wait(std::move(message), reply);
}

bool copy_run(sim::nwp::Reader& reply, void* out, size_t size) {
  const sim::nwp::Reader::Run run = reply.bytes();
  if (!reply.ok()) return false;
  if (run.size > 0) memcpy(out, run.data, std::min(run.size, size));
  return true;
}

bool local_call(const char* call, std::string params, sl_status_t* status) {
  sim::nwp::Status result = *status;
  const bool work = sim::nwp::answered_here(message_of(call, std::move(params), {}), &result);
  *status = result;
  return work;
}

}  // namespace sli_si91x

extern "C" {

// The network processor's interrupt: completions or events are waiting; only
// the thread with work is woken, straight from the handler. A thread that has
// not started yet takes what waits when it does.
void IRQ074_Handler(void) {
  if (sli_si91x::g_completion_taker != nullptr && sim::nwp::completion_waiting()) {
    (void)vexu_thread_flags_set(sli_si91x::g_completion_taker, sli_si91x::kWorkFlag);
  }
  if (sli_si91x::g_event_taker != nullptr && sim::nwp::event_waiting()) {
    (void)vexu_thread_flags_set(sli_si91x::g_event_taker, sli_si91x::kWorkFlag);
  }
}

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* context,
                         sl_wifi_event_handler_t event_handler) {
  if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
  sli_si91x::start_threads();
  sli_si91x::g_event_handler = event_handler;
  sli_si91x::g_event_context = context;
  sim::nwp::Args args;
  args.put(sli_si91x::boot_config_of(*configuration));
  sl_status_t status =
      sli_si91x::submit_and_wait(sli_si91x::message_of(sim::nwp::call::sl_wifi_init, {}, std::move(args)), nullptr);
  // A start the processor refused left it as it was.
  if (status == SL_STATUS_OK) sli_si91x::g_started = true;
  return status;
}

sl_status_t sl_si91x_add_event_route(sl_si91x_event_route_t route) {
  if (route == nullptr) return SL_STATUS_NULL_POINTER;
  return sli_si91x::add_route(sli_si91x::g_public_routes, route) ? SL_STATUS_OK : SL_STATUS_FAIL;
}

sl_status_t sl_wifi_deinit(void) {
  if (!sli_si91x::g_started) return SL_STATUS_NOT_INITIALIZED;
  sl_status_t status = sli_si91x::send(sim::nwp::call::sl_wifi_deinit, std::string());
  // A refused stop leaves the processor running.
  if (status == SL_STATUS_OK) sli_si91x::g_started = false;
  return status;
}

}  // extern "C"
