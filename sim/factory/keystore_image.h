// Factory provisioning of the simulated device's key store, written for the
// simulation: the records a fresh device holds in the network processor's
// common flash, made once per device. The device boots from what this writes,
// so the record format (magic, header, data area, partition bounds) is the
// firmware's own, taken from its key-store header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keystore {

// The whole common flash, the region and one spare sector: an image is a
// flash file of a state folder as it stands.
constexpr uint32_t kFlashSize = 0x6000;

struct Record {
  uint8_t partition = 0;  // 0 Main, 1 User
  uint32_t type = 0;
  uint32_t id = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> data;
};

// Lays the records out as the store does (appended per partition, erased
// flash 0xFF elsewhere) in an image of the whole flash. Fails with *error
// when a partition overflows.
bool build_image(const std::vector<Record>& records, std::vector<uint8_t>* image, std::string* error);

// The engine's wrapped form of a private key, made on the device itself
// (its root key never leaves it).
using KeyWrapper = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& plain)>;

// The records of a freshly provisioned device: the TLS device key with its
// certificate and the intermediate certificate, the Matter attestation key
// and certificates, setup data (random passcode and discriminator, SPAKE2+
// salt and verifier) and device information. With `wrap`, the two private
// keys are stored wrapped (flag bit 0), never in the clear; without, plain
// (fixtures made away from a device).
// Known commissioning data for a fixture (a random device otherwise).
struct SetupData {
  uint32_t passcode = 0;
  uint16_t discriminator = 0;
  uint16_t vendor_id = 0xFFF1;
  uint16_t product_id = 0x8000;
  uint32_t iterations = 1000;
};
std::vector<Record> factory_records(const KeyWrapper& wrap = {}, const SetupData* setup = nullptr);

}  // namespace keystore
