// Device information: 26 ordered key/value pairs from the version record, the
// network processor and the chip's boot record.

#include "vexu_hal/vexu_hal_info.h"

#include <array>
#include <iterator>

#include "hw.h"
#include "rsi_bt_common_apis.h"
#include "siwx917_regs.h"
#include "formatters/sl_rps/sl_rps.h"
#include "sl_wifi.h"
#include "version/version.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/record.h"

namespace {

// Shown for whatever could not be obtained: the initial text of the three NWP strings and the
// answer for an encryption mode outside 0 to 2.
constexpr const char* kUnknown = "unknown";
constexpr const char* kWifiRecord = "wifi";

// ---- Boot record ----------------------------------------------------------

// Where a field of the boot record lies in flash: byte offset from the start
// of the record, lowest bit and width.
struct MbrField {
  // The offset needs 16 bits because the fields lie beyond byte 255 (0x151 is 337).
  uint16_t offset;
  // A field has to fit in one byte, shift plus width at most 8, because read_mbr_field fetches a
  // single byte and never joins two.
  uint8_t shift;
  uint8_t width;
};

// Several fields share a byte and differ only in shift. With 0x80 at offset 0x151, this one reads
// 0 and kTaAntiRollBack reads 1.
constexpr MbrField kTaSecureBootEnable{0x151, 6, 1};
constexpr MbrField kTaAntiRollBack{0x151, 7, 1};
constexpr MbrField kTaDigitalSignatureValidation{0x152, 0, 1};
constexpr MbrField kM4AntiRollBack{0x152, 1, 1};
constexpr MbrField kM4DigitalSignatureValidation{0x152, 2, 1};
// Two bits wide, so it yields a mode from 0 to 3 instead of a flag. A byte of 0x04 gives (0x04 >>
// 1) & 3 = 2, which the list shows as "xts".
constexpr MbrField kTaEncryptFirmware{0x157, 1, 2};
constexpr MbrField kM4SecureBootEnable{0x159, 4, 1};
constexpr MbrField kM4EncryptFirmware{0x159, 5, 1};
constexpr MbrField kDisableTaJtag{0x15F, 4, 1};
constexpr MbrField kDisableM4Jtag{0x162, 2, 1};
constexpr MbrField kDisableM4AccessFrmTassSec{0x162, 4, 1};
constexpr MbrField kM4FwEncryptionMode{0x165, 4, 2};
constexpr MbrField kMbrVariant{0x194, 0, 8};

// Testing one field is enough because 0x194 is the largest offset above. A field added further
// into the record has to take its place in this check.
static_assert(kMbrVariant.offset < MBR_SIZE, "every field lies inside the boot record");

// Read in place: the record is memory-mapped flash, one byte per field.
uint8_t read_mbr_field(MbrField field) {
  const uint32_t byte = hw_read8(MBR_FLASH_ADDR + field.offset);
  // The mask is built from the width: width 1 gives 0x01, width 2 gives 0x03, and width 8 gives
  // 0xFF, which keeps the whole byte.
  return static_cast<uint8_t>((byte >> field.shift) & ((1u << field.width) - 1u));
}

VexuHalInfo917Mbr read_mbr() {
  // Starts uninitialised, so each member of the struct needs its own assignment below; a member
  // added without one would put an indeterminate value into the list.
  VexuHalInfo917Mbr mbr;
  mbr.ta_secure_boot_enable = read_mbr_field(kTaSecureBootEnable);
  mbr.ta_anti_roll_back = read_mbr_field(kTaAntiRollBack);
  mbr.ta_digital_signature_validation = read_mbr_field(kTaDigitalSignatureValidation);
  mbr.m4_anti_roll_back = read_mbr_field(kM4AntiRollBack);
  mbr.m4_digital_signature_validation = read_mbr_field(kM4DigitalSignatureValidation);
  mbr.ta_encrypt_firmware = read_mbr_field(kTaEncryptFirmware);
  mbr.m4_secure_boot_enable = read_mbr_field(kM4SecureBootEnable);
  mbr.m4_encrypt_firmware = read_mbr_field(kM4EncryptFirmware);
  mbr.disable_ta_jtag = read_mbr_field(kDisableTaJtag);
  mbr.disable_m4_jtag = read_mbr_field(kDisableM4Jtag);
  mbr.disable_m4_access_frm_tass_sec = read_mbr_field(kDisableM4AccessFrmTassSec);
  mbr.m4_fw_encryption_mode = read_mbr_field(kM4FwEncryptionMode);
  mbr.mbr_variant = read_mbr_field(kMbrVariant);
  return mbr;
}

// ---- Network processor ----------------------------------------------------

constexpr int kNwpTries = 10;
// Two digits per byte with leading zeros, so an address always has 17 characters. Both MAC getters
// share it, each choosing its own byte order.
constexpr const char* kMacFormat = "%02x:%02x:%02x:%02x:%02x:%02x";

// Fills `instance` with the NWP's firmware version and its BLE and Wi-Fi MAC
// addresses: up to ten tries, each asking for all three in turn until one
// fails.
void vexu_hal_info_query_nwp(VexuHalInfoNwp* instance) {
  for (int attempt = 0; attempt < kNwpTries; ++attempt) {
    // The && chain stops at the first failure, and the next try starts again from the version. A
    // text written before the failure stays in the record, so after the last try real values can
    // stand next to "unknown". The tries follow each other without a pause.
    if (vexu_hal_info_get_nwp_version(instance->firmware_version) && vexu_hal_info_get_nwp_ble_mac(instance->mac_ble) &&
        vexu_hal_info_get_nwp_wifi_mac(instance->mac_wifi)) {
      return;
    }
  }
  // The failure is only logged. The caller gets no result code and goes on to emit the list with
  // the texts the record then holds.
  VEXU_LOG_E("VexuHalInfo", "Failed to get NWP info");
}

// ---- The list -------------------------------------------------------------

struct Sources {
  // The two pointers are borrowed: the record behind nwp has to outlive the use of any Value made
  // from it. The boot record fields are held by value.
  const Version* version;
  const VexuHalInfoNwp* nwp;
  VexuHalInfo917Mbr mbr;
  uint16_t api_major;
  uint16_t api_minor;
};

// A pair's value: a text, or a number printed with `format`.
struct Value {
  // emit() decides by `format`: when it is NULL the text counts and the number is ignored,
  // otherwise the number is printed and the text is ignored.
  const char* text;
  const char* format;
  int number;
};

// Keeps only the pointer, so the characters have to stay valid until the pair has been emitted.
constexpr Value text(const char* value) { return {value, nullptr, 0}; }
constexpr Value flag(uint8_t bit) { return text(bit != 0 ? "true" : "false"); }
// A set disable bit means the access or debug port is off.
constexpr Value inverted(uint8_t bit) { return flag(bit == 0 ? 1 : 0); }
// Narrower sources such as the 8-bit variant widen to int here, the type handed on to the variadic
// call. A variant of 0x0A printed with "%02x" reads "0a".
constexpr Value number(const char* format, int value) { return {nullptr, format, value}; }

// One pair of the list: the words of its key and a function that picks its value out of the
// gathered sources. A three-word row leaves the fourth word NULL, so word_count has to agree with
// the words given.
struct Row {
  std::array<const char*, 4> words;
  unsigned word_count;
  Value (*value)(const Sources& sources);
};

// The order of the rows is the order of output. With '_' as separator the second row's key becomes
// sl_firmware_commit_dirty. The lambdas capture nothing, which lets them be stored as plain
// function pointers; whatever a row needs has to come through Sources.
constexpr Row kRows[] = {
    {{"sl", "firmware", "commit"}, 3, [](const Sources& s) { return text(version_get_githash(s.version)); }},
    {{"sl", "firmware", "commit", "dirty"},
     4,
     [](const Sources& s) { return text(version_get_dirty_flag(s.version) ? "true" : "false"); }},
    {{"sl", "firmware", "branch"}, 3, [](const Sources& s) { return text(version_get_gitbranch(s.version)); }},
    {{"sl", "firmware", "version"}, 3, [](const Sources& s) { return text(version_get_version(s.version)); }},
    {{"sl", "firmware", "builddate"}, 3, [](const Sources& s) { return text(version_get_builddate(s.version)); }},
    {{"sl", "firmware", "target"}, 3, [](const Sources& s) { return number("%d", version_get_target(s.version)); }},
    {{"sl", "firmware", "api", "major"}, 4, [](const Sources& s) { return number("%d", s.api_major); }},
    {{"sl", "firmware", "api", "minor"}, 4, [](const Sources& s) { return number("%d", s.api_minor); }},
    {{"sl", "firmware", "origin", "fork"},
     4,
     [](const Sources& s) { return text(version_get_firmware_origin(s.version)); }},
    {{"sl", "firmware", "origin", "git"}, 4, [](const Sources& s) { return text(version_get_git_origin(s.version)); }},
    {{"sl", "wifi", "mac"}, 3, [](const Sources& s) { return text(vexu_string_get_cstr(s.nwp->mac_wifi)); }},
    {{"sl", "ble", "mac"}, 3, [](const Sources& s) { return text(vexu_string_get_cstr(s.nwp->mac_ble)); }},
    {{"sl", "nwp", "firmware"},
     3,
     [](const Sources& s) { return text(vexu_string_get_cstr(s.nwp->firmware_version)); }},
    {{"sl", "nwp", "antirollback"}, 3, [](const Sources& s) { return flag(s.mbr.ta_anti_roll_back); }},
    {{"sl", "nwp", "signature"}, 3, [](const Sources& s) { return flag(s.mbr.ta_digital_signature_validation); }},
    {{"sl", "nwp", "encrypt"},
     3,
     [](const Sources& s) { return text(vexu_hal_info_get_encryption_mode(s.mbr.ta_encrypt_firmware)); }},
    {{"sl", "nwp", "secureboot"}, 3, [](const Sources& s) { return flag(s.mbr.ta_secure_boot_enable); }},
    {{"sl", "m4", "antirollback"}, 3, [](const Sources& s) { return flag(s.mbr.m4_anti_roll_back); }},
    {{"sl", "m4", "signature"}, 3, [](const Sources& s) { return flag(s.mbr.m4_digital_signature_validation); }},
    {{"sl", "m4", "encrypt"}, 3, [](const Sources& s) { return flag(s.mbr.m4_encrypt_firmware); }},
    {{"sl", "m4", "secureboot"}, 3, [](const Sources& s) { return flag(s.mbr.m4_secure_boot_enable); }},
    {{"sl", "m4", "encryptionmode"},
     3,
     [](const Sources& s) { return text(vexu_hal_info_get_encryption_mode(s.mbr.m4_fw_encryption_mode)); }},
    {{"sl", "m4", "accessfromtass"},
     3,
     [](const Sources& s) { return inverted(s.mbr.disable_m4_access_frm_tass_sec); }},
    {{"sl", "m4", "debug"}, 3, [](const Sources& s) { return inverted(s.mbr.disable_m4_jtag); }},
    {{"sl", "nwp", "debug"}, 3, [](const Sources& s) { return inverted(s.mbr.disable_ta_jtag); }},
    {{"sl", "mbr", "variant"}, 3, [](const Sources& s) { return number("%02x", s.mbr.mbr_variant); }},
};
static_assert(std::size(kRows) == 26, "the list has 26 pairs");

// property_value_out takes a variable number of arguments, so the word count has to match the
// words actually passed, with the value right after them. That is why three and four words need
// separate calls, and text and number too, since their argument types differ.
void emit(PropertyValueContext* ctx, const Row& row, const Value& value) {
  const auto& w = row.words;
  if (value.format == nullptr) {
    if (row.word_count == 3) {
      property_value_out(ctx, nullptr, 3, w[0], w[1], w[2], value.text);
    } else {
      property_value_out(ctx, nullptr, 4, w[0], w[1], w[2], w[3], value.text);
    }
  } else {
    if (row.word_count == 3) {
      property_value_out(ctx, value.format, 3, w[0], w[1], w[2], value.number);
    } else {
      property_value_out(ctx, value.format, 4, w[0], w[1], w[2], w[3], value.number);
    }
  }
}

}  // namespace

extern "C" {

// The three strings are separate allocations owned by the record, which is why it has to be
// released with vexu_hal_info_nwp_free and not with a bare vPortFree.
VexuHalInfoNwp* vexu_hal_info_nwp_alloc(void) {
  auto* instance = static_cast<VexuHalInfoNwp*>(pvPortMalloc(sizeof(VexuHalInfoNwp)));
  instance->firmware_version = vexu_string_alloc_set_str(kUnknown);
  instance->mac_ble = vexu_string_alloc_set_str(kUnknown);
  instance->mac_wifi = vexu_string_alloc_set_str(kUnknown);
  return instance;
}

void vexu_hal_info_nwp_free(VexuHalInfoNwp* instance) {
  vexu_check(instance != NULL);
  // The strings go first, since their pointers are lost once the record itself is freed.
  vexu_string_free(instance->firmware_version);
  vexu_string_free(instance->mac_ble);
  vexu_string_free(instance->mac_wifi);
  vPortFree(instance);
}

void vexu_hal_info_get_nwp(VexuHalInfoNwp* instance) {
  vexu_check(instance != NULL);
  // Users of the NWP other than the Wi-Fi and BLE services wait until the
  // Wi-Fi service has attempted the NWP start-up, which it marks by creating
  // its record.
  (void)vexu_record_open(kWifiRecord);
  vexu_hal_info_query_nwp(instance);
  // Balances the open above. The record's content is not used; opening it serves only as the wait.
  vexu_record_close(kWifiRecord);
}

bool vexu_hal_info_get_nwp_version(VexuString* version_str) {
  sl_wifi_firmware_version_t version = {};
  if (sl_wifi_get_firmware_version(&version) != SL_STATUS_OK) return false;
  SlRpsNwpVersion data = {};
  data.major = version.major;
  data.minor = version.minor;
  data.patch = version.patch_num;
  // Only the low byte of the build number is kept: 0x0102 would be shown as 2.
  data.build = static_cast<uint8_t>(version.build_num & 0xFF);
  data.security = version.security_version;
  data.rom_id = version.rom_id;
  data.chip_id = version.chip_id;
  data.customer_id = version.customer_id;
  sl_rps_format_nwp_version(version_str, &data);
  return true;
}

bool vexu_hal_info_get_nwp_ble_mac(VexuString* ble_mac_str) {
  uint8_t mac[6] = {};
  if (rsi_bt_get_local_device_address(mac) != 0) return false;
  // Printed from the last byte to the first: an array of 06 05 04 03 02 01 reads as
  // 01:02:03:04:05:06. The Wi-Fi getter prints its bytes in array order.
  vexu_string_printf(ble_mac_str, kMacFormat, mac[5], mac[4], mac[3], mac[2], mac[1], mac[0]);
  return true;
}

bool vexu_hal_info_get_nwp_wifi_mac(VexuString* wifi_mac_str) {
  sl_mac_address_t mac = {};
  if (sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac) != SL_STATUS_OK) return false;
  const uint8_t* b = mac.octet;
  vexu_string_printf(wifi_mac_str, kMacFormat, b[0], b[1], b[2], b[3], b[4], b[5]);
  return true;
}

void vexu_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
  *major = 0;
  *minor = 0;
}

// Returns string literals, so callers must not free the result. The boot record's mode fields are
// two bits wide, which leaves 3 as the one value from there that ends in "unknown".
const char* vexu_hal_info_get_encryption_mode(uint8_t encryption_mode) {
  switch (encryption_mode) {
    case 0: return "none";
    case 1: return "ctr";
    case 2: return "xts";
    default: return kUnknown;
  }
}

void vexu_hal_info_get(PropertyValueCallback out, char sep, void* context) {
  vexu_check(out != NULL);
  // The key and value strings are allocated once, serve all pairs and are freed at the end.
  PropertyValueContext ctx = {vexu_string_alloc(), vexu_string_alloc(), out, sep, false, context};

  VexuHalInfoNwp* nwp = vexu_hal_info_nwp_alloc();
  // Runs before the version check, so the call can block on the Wi-Fi record even when nothing is
  // emitted afterwards.
  vexu_hal_info_get_nwp(nwp);

  const Version* version = version_get();
  if (version != NULL) {
    Sources sources = {version, nwp, read_mbr(), 0, 0};
    vexu_hal_info_get_api_version(&sources.api_major, &sources.api_minor);
    for (size_t i = 0; i < std::size(kRows); ++i) {
      // Has to be set before emit(), because the pair goes out during that call. It becomes true
      // at index 25, the 26th row.
      ctx.last = i + 1 == std::size(kRows);
      // stack: calls *{lambda(*Sources const&)#*}::_FUN*
      emit(&ctx, kRows[i], kRows[i].value(sources));
    }
  }

  // Only after the loop: the MAC and firmware rows hand out pointers into these strings.
  vexu_hal_info_nwp_free(nwp);
  vexu_string_free(ctx.key);
  vexu_string_free(ctx.value);
}

}  // extern "C"
