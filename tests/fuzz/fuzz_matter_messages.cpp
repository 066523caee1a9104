// libFuzzer target: a commissioner's messages as the device's Matter server
// takes them on the stack's thread: PASE (the parameter request, Pake1,
// Pake3), the operational session request, and invoke, read (attributes,
// the global lists and events) and write requests on an established session.
//
// Input: messages, each a 16-bit little-endian length and its bytes (opcode,
// session id, TLV). PASE accepts the verifier of passcode 20202021 and
// session 7 is a PASE session at the start of every input; fabrics and the
// fail-safe start empty.
//
// Besides crashes: every answer fits its buffer and carries an opcode the
// device sends, and the heap comes back.
#include <cstring>
#include <vector>

#include "InteractionModel.h"
#include "SilabsConfig.h"
#include "app/server/Server.h"
#include "fuzz_runtime.h"
#include "keystore_image.h"
#include "nvm/nvm.h"
#include "platform/CommissionableDataProvider.h"
#include "sim/core.h"
#include "sim/soc.h"
#include "sl_mbedtls.h"
#include "system/SystemLayer.h"
#include "vexu/core/record.h"
#include "vexu_hal/vexu_hal_random.h"

namespace {

// The server's storage, in host memory (what inputs store does not count on the heap).
class MemoryStorage : public chip::PersistentStorageDelegate {
 public:
  CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
    sim::HostScope host;
    for (const auto& [k, v] : items_) {
      if (k != key) continue;
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(v.size(), size));
      if (n != 0) memcpy(buffer, v.data(), n);
      const bool whole = n == v.size();
      size = n;
      return whole ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  }
  CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
    sim::HostScope host;
    const auto* p = static_cast<const uint8_t*>(value);
    for (auto& [k, v] : items_) {
      if (k == key) {
        v.assign(p, p + size);
        return CHIP_NO_ERROR;
      }
    }
    items_.emplace_back(key, std::vector<uint8_t>(p, p + size));
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
    sim::HostScope host;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->first == key) {
        items_.erase(it);
        return CHIP_NO_ERROR;
      }
    }
    return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  }

 private:
  std::vector<std::pair<std::string, std::vector<uint8_t>>> items_;
};

// Setup data of a provisioned device (passcode 20202021).
class SetupProvider : public chip::DeviceLayer::CommissionableDataProvider {
 public:
  void Load() {
    keystore::SetupData setup;
    setup.passcode = 20202021;
    setup.discriminator = 3840;
    for (const keystore::Record& r : keystore::factory_records({}, &setup)) {
      if (r.type == 14 && r.id == 0) salt_ = r.data;
      if (r.type == 14 && r.id == 1) verifier_ = r.data;
    }
  }
  CHIP_ERROR GetSetupDiscriminator(uint16_t& d) override {
    d = 3840;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR SetSetupDiscriminator(uint16_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
  CHIP_ERROR GetSpake2pIterationCount(uint32_t& n) override {
    n = 1000;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR GetSpake2pSalt(chip::MutableByteSpan& out) override {
    return chip::CopySpanToMutableSpan(chip::ByteSpan(salt_.data(), salt_.size()), out);
  }
  CHIP_ERROR GetSpake2pVerifier(chip::MutableByteSpan& out, size_t& len) override {
    const CHIP_ERROR err = chip::CopySpanToMutableSpan(chip::ByteSpan(verifier_.data(), verifier_.size()), out);
    len = out.size();
    return err;
  }
  CHIP_ERROR GetSetupPasscode(uint32_t& p) override {
    p = 20202021;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR SetSetupPasscode(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
  CHIP_ERROR Accept(chip::PASESession& pase) {
    return pase.WaitForPairing(verifier_.data(), verifier_.size(), 1000, chip::ByteSpan(salt_.data(), salt_.size()));
  }

 private:
  std::vector<uint8_t> salt_, verifier_;
};

MemoryStorage* g_storage = nullptr;
SetupProvider* g_setup = nullptr;

void fresh_state() {
  chip::Server& server = chip::Server::GetInstance();
  server.GetFailSafeContext().DisarmFailSafe();
  server.GetFabricTable().DeleteAllFabrics();
  server.ExpireSessionsOfType(1);
  server.ExpireSessionsOfType(2);
  chip::Server::SecureSession session;
  session.id = 7;
  session.type = 1;
  server.AddSession(session);
  // PASE accepts as in an open window (the stack's timers do not run here:
  // there is no event loop, so what arms one is refused).
  if (!server.GetCommissioningWindowManager().GetPASESession().IsAccepting() &&
      g_setup->Accept(server.GetCommissioningWindowManager().GetPASESession()) != CHIP_NO_ERROR) {
    fuzz_runtime::fail("PASE does not accept the verifier");
  }
}

}  // namespace

// The application's hook: nothing to mirror here.
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath&, uint8_t, uint16_t, uint8_t*) {}

void fuzz_target_setup() {
  sim::soc_init({});
  vexu_hal_random_init();
  sl_mbedtls_init();
  vexu_record_create("wifi", nullptr);
  nvm_on_system_start();
  if (chip::DeviceLayer::Internal::SilabsConfig::Init() != CHIP_NO_ERROR) fuzz_runtime::fail("config init");
  if (chip::DeviceLayer::SystemLayer().Init() != CHIP_NO_ERROR) fuzz_runtime::fail("system layer init");
  {
    sim::HostScope host;
    g_storage = new MemoryStorage;
    g_setup = new SetupProvider;
    g_setup->Load();
  }
  chip::DeviceLayer::SetCommissionableDataProvider(g_setup);
  chip::ServerInitParams params;
  params.persistentStorageDelegate = g_storage;
  if (chip::Server::GetInstance().Init(params) != CHIP_NO_ERROR) fuzz_runtime::fail("server init");
  fresh_state();
  fuzz_runtime::set_heap_baseline();
}

void fuzz_target_input(const uint8_t* data, size_t size) {
  fresh_state();
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t len = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    uint8_t out[600];
    memset(out, 0xA5, sizeof out);
    const size_t n = chip::app::ProcessControllerMessage(data + at + 2, len, out, sizeof out);
    if (n > sizeof out) fuzz_runtime::fail("an answer of %zu bytes in %zu", n, sizeof out);
    static const uint8_t kAnswers[] = {0x21, 0x23, 0x40, 0x05, 0x07, 0x09};
    if (n != 0 && memchr(kAnswers, out[0], sizeof kAnswers) == nullptr) {
      fuzz_runtime::fail("an answer with opcode 0x%02x", out[0]);
    }
    at += 2 + len;
  }
  fuzz_runtime::check_heap();
}
