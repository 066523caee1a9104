// The phones' file in the state folder ("ble_phones.txt", one phone a
// line) and the text parsers the `phone` words share with it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "nwp_ble_internal.h"
#include "nwp_ble_phones_internal.h"
#include "sim/cortex_m.h"
#include "sim/mac_address.h"
#include "sim/state_file.h"

namespace sim::nwp::ble::phones_detail {
namespace {

// Keeps the list of phones in a text file, one line of eleven space-separated words per phone, and
// turns typed words into bytes. Loading fills Stack::phones at most once, guarded by
// phones_loaded, and saving rewrites the whole file from that list. Both sides must keep the same
// field order, since nothing in a line names its fields.
constexpr const char* kPhonesFile = "ble_phones.txt";

}  // namespace

std::string hex_of(const uint8_t* data, size_t size) { return hex(std::vector<uint8_t>(data, data + size)); }

// Clears `out` first, so a caller's old bytes never survive; after a failure on a bad digit it
// holds the bytes decoded so far. With limit 6, "0aFF" gives 0x0a, 0xff, while an odd length or
// seven bytes is refused before any decoding.
bool parse_hex(const std::string& text, std::vector<uint8_t>* out, size_t limit) {
  out->clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0 || text.size() / 2 > limit) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      char c = text[j];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// "AA:BB:CC:DD:EE:FF", most significant byte first.
bool parse_address(const std::string& text, Address* out) {
  sim::MacBytes bytes;
  // `out` is written only once the text has parsed. The bytes are stored in reverse of the parsed
  // order, whereas the phones' file holds an identity in the stored order, so the two text forms
  // are not interchangeable.
  if (!sim::parse_mac(text, &bytes)) return false;
  *out = sim::reversed(bytes);
  return true;
}

// Barring spaces keeps a name to a single word, which the space-separated line format depends on.
bool valid_name(const std::string& name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// Reads the phones of the state folder once; a line that is not a phone's is
// skipped. False with *error when the file is there but cannot be read.
bool load_phones(Stack& s, std::string* error) {
  if (s.phones_loaded) return true;
  std::string path = state_path(kPhonesFile);
  std::optional<std::vector<uint8_t>> bytes;
  if (!path.empty() && !state_file_load(path, &bytes, error)) return false;
  // Set only after the read succeeded, so a failed load can be tried again; an absent file or
  // empty path counts as loaded with no phones.
  s.phones_loaded = true;
  if (!bytes) return true;
  std::istringstream in(std::string(bytes->begin(), bytes->end()));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Phone p;
    std::string identity, irk, dev, dirk, ltk, rand;
    unsigned type = 0, rpa = 0, bonded = 0, ediv = 0;
    if (!(words >> p.name >> identity >> type >> irk >> rpa >> bonded >> dev >> dirk >> ltk >> ediv >> rand)) continue;
    std::vector<uint8_t> id;
    // The identity must be exactly 6 bytes, but the device identity may be shorter or "-". Parsing
    // the latter reuses `id`, which is why the identity is decoded again below.
    if (!valid_name(p.name) || !parse_hex(identity, &id, 6) || id.size() != 6 || !parse_key(irk, &p.irk) ||
        !parse_hex(dev, &id, 6)) {
      continue;
    }
    std::vector<uint8_t> ident;
    parse_hex(identity, &ident, 6);
    std::copy(ident.begin(), ident.end(), p.identity.begin());
    std::copy(id.begin(), id.end(), p.device_identity.begin());
    p.identity_type = static_cast<uint8_t>(type & 1);
    p.use_rpa = rpa != 0;
    // A bond counts only if all three keys parse at full length; otherwise the phone is still
    // kept, as not bonded.
    p.bonded = bonded != 0 && parse_key(dirk, &p.device_irk) && parse_key(ltk, &p.ltk) && parse_key(rand, &p.rand);
    p.ediv = static_cast<uint16_t>(ediv);
    s.phones.push_back(p);
  }
  return true;
}

void load_phones(Stack& s) {
  std::string error;
  if (!load_phones(s, &error)) fatal("%s", error.c_str());
}

// Writes the flags as 0 or 1 and the numbers in decimal, as load_phones reads them. An empty path
// means nothing is stored, and a failed write is only reported on stderr, unlike a failed load,
// which is fatal.
void save_phones(Stack& s) {
  std::string path = state_path(kPhonesFile);
  if (path.empty()) return;
  std::string text;
  for (const Phone& p : s.phones) {
    text += p.name + " " + hex_of(p.identity.data(), 6) + " " + std::to_string(p.identity_type) + " " +
            hex_of(p.irk.data(), 16) + " " + (p.use_rpa ? "1" : "0") + " " + (p.bonded ? "1" : "0") + " " +
            hex_of(p.device_identity.data(), 6) + " " + hex_of(p.device_irk.data(), 16) + " " +
            hex_of(p.ltk.data(), 16) + " " + std::to_string(p.ediv) + " " + hex_of(p.rand.data(), 8) + "\n";
  }
  std::string error;
  if (!state_file_write(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &error)) {
    fprintf(stderr, "ble phones: %s\n", error.c_str());
  }
}

}  // namespace sim::nwp::ble::phones_detail
