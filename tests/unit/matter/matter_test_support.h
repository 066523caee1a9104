// Runs a test body with what the Matter platform layer starts on: the
// network processor booted (key store, random generator), records "network"
// and "wifi" (a hub the test publishes on) and the NVM service.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConfigurationManagerImpl.h"
#include "KeyValueStoreManagerImpl.h"
#include "PlatformManagerImpl.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "nwp_test_support.h"
#include "runtime_test.h"
#include "runtime_test_support.h"
#include "sim/nvm3.h"
#include "sim/soc.h"
#include "vexu_hal/vexu_hal_random.h"
#include "sim/state_file.h"
#include "vexu/core/kernel.h"
#include "vexu/core/log.h"
#include "vexu/core/pubsub.h"
#include "vexu/core/record.h"
#include "vexu/core/semaphore.h"
#include "vexu/core/thread.h"

namespace matter_test {

using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::PlatformMgrImpl;

// The hub of record "wifi" in this run.
inline VexuPubSub*& wifi_hub() {
  static VexuPubSub* hub = nullptr;
  return hub;
}

// The SoC (for the random generator), the network processor, lwIP with
// record "network", record "wifi", then the NVM service's hook.
inline void start_services() {
  sim::soc_init({});
  vexu_hal_random_init();
  ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
  network_on_system_start();
  wifi_hub() = vexu_pubsub_alloc();
  vexu_record_create("wifi", wifi_hub());
  nvm_on_system_start();
}

inline runtime_test::Options options(const std::string& state_dir = "") {
  runtime_test::Options o = nwp_test::options();
  if (!state_dir.empty()) {
    o.before_start = [state_dir] {
      sim::set_state_dir(state_dir);
      sim::install_firmware_vectors();
      sl_mbedtls_init();
    };
  }
  return o;
}

// The body on a started network processor and services; the stack is not
// initialised.
inline void run(const std::function<void()>& body, const std::string& state_dir = "") {
  runtime_test::run(
      [&] {
        start_services();
        body();
      },
      options(state_dir));
}

// The Matter thread: initialises the stack, then runs the event loop.
struct MatterThread {
  CHIP_ERROR init_result = CHIP_ERROR_INTERNAL;
  VexuSemaphore* started = vexu_semaphore_alloc(1, 0);
  VexuThread* thread = nullptr;

  MatterThread() {
    thread = runtime_test::start_thread("MatterSrv", [this] {
      init_result = PlatformMgr().InitChipStack();
      vexu_semaphore_release(started);
      if (init_result == CHIP_NO_ERROR) PlatformMgr().RunEventLoop();
    });
    vexu_semaphore_acquire(started, VexuWaitForever);
  }
};

// Runs `fn` on the Matter thread and waits until it has run.
inline void on_matter_thread(const std::function<void()>& fn) {
  struct Call {
    const std::function<void()>* fn;
    VexuSemaphore* done;
  } call{&fn, vexu_semaphore_alloc(1, 0)};
  ASSERT_EQ(PlatformMgr().ScheduleWork(
                [](intptr_t arg) {
                  auto* c = reinterpret_cast<Call*>(arg);
                  (*c->fn)();
                  vexu_semaphore_release(c->done);
                },
                reinterpret_cast<intptr_t>(&call)),
            CHIP_NO_ERROR);
  vexu_semaphore_acquire(call.done, VexuWaitForever);
  vexu_semaphore_free(call.done);
}

inline std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<uint8_t> le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline std::optional<std::vector<uint8_t>> stored(uint32_t key) {
  auto object = sim::nvm3_host_read(key);
  if (!object) return std::nullopt;
  return object->data;
}

}  // namespace matter_test
