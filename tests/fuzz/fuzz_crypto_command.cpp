// libFuzzer target: the `crypto` shell command's argument parsing and its
// sub-commands, on the key store of a booted network processor.
//
// Input: the text typed after "crypto " (only the printable characters the
// shell's line editor takes in are kept). The command runs on the thread
// "Fuzz" with its standard output captured; the common flash is put back
// before each input, with a few records in it (a plain AES key, a plain
// P-256 key, a public key, a wrapped key).
//
// What counts as a fault: output that does not end in exactly one "RET: 0"
// or "RET: 1" line (the usage text alone ends without one), a plain key's
// bytes in the output, any crash, and firmware heap not given back.
#include <cstring>
#include <string>

#include "crypto/crypto.h"
#include "fuzz_crypto.h"
#include "fuzz_runtime.h"
#include "sim/nwp.h"
#include "vexu/core/log.h"
#include "vexu/core/thread_stdio.h"
#include "vexu/core/vexu_string.h"

namespace {

struct Target {
  std::vector<uint8_t> flash;
  std::string output;
  std::string usage;
};
Target target;

// Bytes of the plain keys as the command would print them.
constexpr const char* kSecrets[] = {"10 11 12 13 14 15 16 17", "a0 a1 a2 a3 a4 a5 a6 a7"};

void capture(const char* data, size_t size, void*) { target.output.append(data, size); }

std::string run(const std::string& text) {
  target.output.clear();
  VexuString* args = vexu_string_alloc_set_str(text.c_str());
  crypto_command(nullptr, args, nullptr);
  vexu_string_free(args);
  vexu_thread_stdout_flush();
  return target.output;
}

void store(uint8_t partition, uint32_t type, uint32_t id, uint32_t flags, const uint8_t* data, uint16_t size) {
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(static_cast<VexuHalCryptoPartition>(partition));
  key->header.type = type;
  key->header.id = id;
  key->header.flags = flags;
  key->header.size = size;
  memcpy(key->data, data, size);
  if (vexu_hal_crypto_storage_write(key) != VexuHalCryptoStatusOk) fuzz_runtime::fail("set-up: record not stored");
  vexu_hal_crypto_storage_free(key);
}

// Lines that are a result line ("RET: 0" or "RET: 1"); a usage line may
// quote the typed text, which may hold the same characters.
size_t result_lines(const std::string& text) {
  size_t n = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line == "RET: 0" || line == "RET: 1") ++n;
    start = end + 2;
  }
  return n;
}

void run_input(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] >= 0x20 && data[i] < 0x7F) text += static_cast<char>(data[i]);
  }
  sim::nwp::flash_set_image(target.flash);
  const std::string out = run(text);
  if (out != target.usage) {
    const bool ends = out.size() >= 8 && (out.compare(out.size() - 8, 8, "RET: 0\r\n") == 0 ||
                                          out.compare(out.size() - 8, 8, "RET: 1\r\n") == 0);
    if (!ends || result_lines(out) != 1) {
      fuzz_runtime::fail("\"crypto %s\" printed %zu RET lines: %s", text.c_str(), result_lines(out),
                         out.substr(out.size() > 300 ? out.size() - 300 : 0).c_str());
    }
  }
  // The same bytes may be shown when the input itself stored them as
  // something that is not a secret.
  std::string typed;
  for (char c : text) {
    if (c != ' ') typed += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  for (const char* secret : kSecrets) {
    std::string digits;
    for (const char* c = secret; *c != '\0'; ++c) {
      if (*c != ' ') digits += *c;
    }
    if (out.find(secret) != std::string::npos && typed.find(digits) == std::string::npos) {
      fuzz_runtime::fail("\"crypto %s\" showed a plain key", text.c_str());
    }
  }
  fuzz_runtime::check_heap();
}

void setup() {
  vexu_log_set_level(VexuLogLevelDebug);
  fuzz_crypto::start(std::nullopt);
  sim::nwp::flash_set_image({});
  uint8_t aes[16], ecdsa[32];
  for (uint8_t i = 0; i < 16; ++i) aes[i] = static_cast<uint8_t>(0x10 + i);
  for (uint8_t i = 0; i < 32; ++i) ecdsa[i] = static_cast<uint8_t>(0xA0 + i);
  store(0, 0, 1, 0, aes, sizeof aes);
  store(0, 8, 2, 0, ecdsa, sizeof ecdsa);
  store(1, 8, 3, 1, ecdsa, sizeof ecdsa);
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(VexuHalCryptoPartitionUser);
  key->header.type = 8;
  key->header.id = 4;
  key->header.size = 32;
  memcpy(key->data, ecdsa, sizeof ecdsa);
  if (vexu_hal_crypto_storage_gen_asymmetric_pub_key(key) != VexuHalCryptoStatusOk) fuzz_runtime::fail("set-up");
  vexu_hal_crypto_storage_free(key);
  target.flash = sim::nwp::flash_image();
  vexu_thread_set_stdout_callback(capture, nullptr);
  target.usage = run("");
  // Each sub-command once for the heap's baseline.
  for (const char* warm_up :
       {"list 0", "read 0 0 1", "dump", "gen 1 8 9 1", "gen_csr 1 a 0 CN=x", "wipe 1", "write 1 0 5 0 2 abcd"}) {
    sim::nwp::flash_set_image(target.flash);
    run(warm_up);
  }
  fuzz_runtime::set_heap_baseline();
}

}  // namespace

void fuzz_target_setup() { setup(); }

void fuzz_target_input(const uint8_t* data, size_t size) { run_input(data, size); }
