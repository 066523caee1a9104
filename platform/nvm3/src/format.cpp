// The NVM3 store's file format: encoding, decoding with the checks of each
// object, and reading a store file (the format is described in sim/nvm3.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/state_file.h"
#include "store.h"

namespace nvm3_sim {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One line on standard error for each object a read of the store dropped.
void report_dropped(const std::string& store, const std::vector<std::string>& dropped) {
  for (const std::string& line : dropped) fprintf(stderr, "firmware: %s: %s\n", store.c_str(), line.c_str());
}

}  // namespace nvm3_sim

namespace {

using nvm3_sim::get_u32;
using nvm3_sim::hex;
using nvm3_sim::key_valid;
using nvm3_sim::put_u32;

uint32_t crc32(const uint8_t* data, size_t size) { return sim::state_crc32(0, data, size); }

// The store file, little-endian. The file's header: "NVM3", the format, the
// object count and a CRC-32 of these 12 bytes. Each object: its header (key,
// type, size and a CRC-32 of these 12 bytes), its data, and a CRC-32 of its
// header and data. Each object is checked on its own, so that damage costs
// only the object it hits. The first format (one CRC-32 over the whole file,
// objects without checks of their own) is still read.
constexpr uint32_t kFirstFormat = 1;
constexpr uint32_t kFormat = 2;
constexpr size_t kFileHeader = 16;
constexpr size_t kHeadFields = 12;
constexpr size_t kObjectHeader = kHeadFields + 4;
constexpr size_t kObjectOverhead = kObjectHeader + 4;

bool object_fields_valid(uint32_t key, uint32_t type, uint32_t size) {
  const bool counter = type == NVM3_OBJECTTYPE_COUNTER;
  return key_valid(key) && (counter || type == NVM3_OBJECTTYPE_DATA) && (!counter || size == 4) &&
         size <= NVM3_MAX_OBJECT_SIZE;
}

bool decode_first_format(const std::vector<uint8_t>& bytes, sim::Nvm3Objects* objects, std::string* error) {
  auto fail = [&](const char* what) {
    *error = what;
    return false;
  };
  const size_t body = bytes.size() - 4;
  if (crc32(bytes.data(), body) != get_u32(bytes.data() + body)) return fail("check sum mismatch");
  const uint32_t count = get_u32(bytes.data() + 8);
  sim::Nvm3Objects out;
  size_t at = 12;
  for (uint32_t i = 0; i < count; ++i) {
    if (body - at < 12) return fail("truncated object header");
    const uint32_t key = get_u32(bytes.data() + at);
    sim::Nvm3Object object;
    object.type = get_u32(bytes.data() + at + 4);
    const uint32_t size = get_u32(bytes.data() + at + 8);
    at += 12;
    if (size > body - at) return fail("truncated object data");
    if (key > NVM3_KEY_MAX || out.count(key) != 0) return fail("bad or repeated key");
    if (!object_fields_valid(key, object.type, size)) return fail("bad object type or size");
    object.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
    at += size;
    out.emplace(key, std::move(object));
  }
  if (at != body) return fail("trailing bytes");
  *objects = std::move(out);
  return true;
}

// An object's header at `p` (16 bytes), as stored or with the one flipped
// bit that makes its check value match: a CRC-32 over 16 bytes finds any
// single bit in error, so the key and the size of an object hit there are
// still known.
bool object_header(const uint8_t* p, uint8_t* header) {
  memcpy(header, p, kObjectHeader);
  auto sound = [&] { return crc32(header, kHeadFields) == get_u32(header + kHeadFields); };
  if (sound()) return true;
  for (size_t bit = 0; bit < kObjectHeader * 8; ++bit) {
    header[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    if (sound()) return true;
    header[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  }
  return false;
}

// A whole, sound object starts at `at`: its header as stored, fields a
// writer could have written, its check value matching.
bool sound_object_at(const std::vector<uint8_t>& bytes, size_t at) {
  if (bytes.size() - at < kObjectOverhead) return false;
  const uint8_t* p = bytes.data() + at;
  if (crc32(p, kHeadFields) != get_u32(p + kHeadFields)) return false;
  const uint32_t size = get_u32(p + 8);
  if (!object_fields_valid(get_u32(p), get_u32(p + 4), size) || size > bytes.size() - at - kObjectOverhead)
    return false;
  return crc32(p, kObjectHeader + size) == get_u32(p + kObjectHeader + size);
}

// The first sound object at or after `from`; the file's end when none is.
size_t next_sound_object(const std::vector<uint8_t>& bytes, size_t from) {
  while (from < bytes.size() && !sound_object_at(bytes, from)) ++from;
  return std::min(from, bytes.size());
}

// The sound objects of a file in the current format; every damaged object is
// left out and described in *dropped.
sim::Nvm3Objects decode_objects(const std::vector<uint8_t>& bytes, uint32_t count, std::vector<std::string>* dropped) {
  sim::Nvm3Objects out;
  uint32_t seen = 0;
  size_t at = kFileHeader;
  while (at < bytes.size()) {
    uint8_t header[kObjectHeader];
    const size_t left = bytes.size() - at;
    if (left < kObjectHeader || !object_header(bytes.data() + at, header) ||
        !object_fields_valid(get_u32(header), get_u32(header + 4), get_u32(header + 8))) {
      // Nothing here can be read as an object: the next sound one is found
      // by its checks.
      const size_t next = next_sound_object(bytes, at + 1);
      if (next == bytes.size() && seen >= count) {
        dropped->push_back(std::to_string(bytes.size() - at) + " bytes after its last object were ignored");
        break;
      }
      ++seen;
      dropped->push_back("a damaged object at byte " + std::to_string(at) + " (" + std::to_string(next - at) +
                         " bytes, its key unreadable) was dropped");
      at = next;
      continue;
    }
    ++seen;
    const uint32_t key = get_u32(header), type = get_u32(header + 4), size = get_u32(header + 8);
    if (left < kObjectOverhead + size) {
      dropped->push_back("object " + hex(key) + " is cut short and was dropped");
      break;
    }
    const size_t end = at + kObjectOverhead + size;
    if (memcmp(header, bytes.data() + at, kObjectHeader) == 0 && sound_object_at(bytes, at)) {
      if (out.count(key) != 0) {
        dropped->push_back("object " + hex(key) + " is stored twice; the second was dropped");
      } else {
        const auto* data = bytes.data() + at + kObjectHeader;
        out.emplace(key, sim::Nvm3Object{type, std::vector<uint8_t>(data, data + size)});
      }
      at = end;
      continue;
    }
    dropped->push_back("object " + hex(key) + " is damaged and was dropped");
    // A byte lost or added inside the object moves the ones after it.
    at = end == bytes.size() || sound_object_at(bytes, end) ? end : next_sound_object(bytes, at + kObjectHeader);
  }
  if (seen < count) dropped->push_back("objects missing at the end of the file: " + std::to_string(count - seen));
  return out;
}

}  // namespace

namespace nvm3_sim {

// The objects lie in key order after the file's header.
size_t object_first_byte(const sim::Nvm3Objects& objects, uint32_t key) {
  size_t at = kFileHeader;
  for (const auto& [k, object] : objects) {
    if (k == key) break;
    at += kObjectOverhead + object.data.size();
  }
  return at + kObjectHeader;
}

}  // namespace nvm3_sim

namespace sim {

using nvm3_sim::report_dropped;

std::vector<uint8_t> nvm3_encode(const Nvm3Objects& objects) {
  std::vector<uint8_t> out = {'N', 'V', 'M', '3'};
  put_u32(out, kFormat);
  put_u32(out, static_cast<uint32_t>(objects.size()));
  put_u32(out, crc32(out.data(), out.size()));
  for (const auto& [key, object] : objects) {
    const size_t at = out.size();
    put_u32(out, key);
    put_u32(out, object.type);
    put_u32(out, static_cast<uint32_t>(object.data.size()));
    put_u32(out, crc32(out.data() + at, kHeadFields));
    out.insert(out.end(), object.data.begin(), object.data.end());
    put_u32(out, crc32(out.data() + at, out.size() - at));
  }
  return out;
}

bool nvm3_decode(const std::vector<uint8_t>& bytes, Nvm3Objects* objects, std::string* error,
                 std::vector<std::string>* dropped) {
  if (bytes.size() < kFileHeader || memcmp(bytes.data(), "NVM3", 4) != 0) {
    *error = "not an NVM3 store file";
    return false;
  }
  if (get_u32(bytes.data() + 4) == kFirstFormat) return decode_first_format(bytes, objects, error);
  if (crc32(bytes.data(), kFileHeader - 4) != get_u32(bytes.data() + kFileHeader - 4)) {
    *error = "its header is damaged";
    return false;
  }
  if (get_u32(bytes.data() + 4) != kFormat) {
    *error = "unknown format version";
    return false;
  }
  std::vector<std::string> lost;
  *objects = decode_objects(bytes, get_u32(bytes.data() + 8), &lost);
  if (dropped != nullptr) *dropped = std::move(lost);
  return true;
}

bool nvm3_read_file(const std::string& path, Nvm3Objects* objects, std::string* error) {
  HostScope host;
  std::optional<std::vector<uint8_t>> bytes;
  if (!state_file_load(path, &bytes, error)) return false;
  objects->clear();
  if (!bytes) return true;
  std::vector<std::string> dropped;
  if (!nvm3_decode(*bytes, objects, error, &dropped)) {
    *error = "the NVM3 store file " + path + " is damaged: " + *error;
    return false;
  }
  report_dropped("the NVM3 store file " + path, dropped);
  return true;
}

Nvm3Objects nvm3_load_file(const std::string& path) {
  Nvm3Objects objects;
  std::string error;
  if (!nvm3_read_file(path, &objects, &error)) fatal("%s", error.c_str());
  return objects;
}

}  // namespace sim
