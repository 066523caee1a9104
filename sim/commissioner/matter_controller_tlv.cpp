// Matter TLV for the simulated commissioner.
#include "matter_controller_tlv.h"

#include <cstdio>

namespace matter_controller {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads n bytes, low byte first: 34 12 gives 0x1234. n is compared with the size before the
// subtraction, which would otherwise wrap. On failure pos and out stay as they were.
bool read_le(const Bytes& d, size_t& pos, size_t n, uint64_t& out) {
  if (n > d.size() || pos > d.size() - n) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) out |= static_cast<uint64_t>(d[pos + i]) << (8 * i);
  pos += n;
  return true;
}

bool parse_element(const Bytes& d, size_t& pos, Value& v, int depth) {
  // The outermost element has depth 0, so at most nine levels nest and the input cannot drive the
  // recursion further.
  if (pos >= d.size() || depth > 8) return false;
  const uint8_t control = d[pos++];
  // The top three bits give the tag form, the low five the type. 0x24 is form 1 (a context tag
  // byte follows) with type 4, a one-byte unsigned integer.
  const uint8_t tag_form = control >> 5, type = control & 0x1F;
  if (tag_form == 1) {
    if (pos >= d.size()) return false;
    v.tag = d[pos++];
  } else if (tag_form != 0) {
    return false;
  }
  uint64_t n = 0;
  if (type <= 0x03) {
    v.kind = Value::Kind::Signed;
    if (!read_le(d, pos, size_t{1} << type, n)) return false;
    const unsigned bits = 8u << type;
    // Sign extension: the value is moved to the top of 64 bits and shifted back arithmetically.
    // The byte FE with bits = 8 goes up by 56 and comes back as -2.
    v.i = bits == 64 ? static_cast<int64_t>(n) : static_cast<int64_t>(n << (64 - bits)) >> (64 - bits);
  } else if (type <= 0x07) {
    v.kind = Value::Kind::Unsigned;
    if (!read_le(d, pos, size_t{1} << (type - 4), v.u)) return false;
  } else if (type == 0x08 || type == 0x09) {
    v.kind = Value::Kind::Bool;
    v.b = type == 0x09;
  } else if (type >= 0x0C && type <= 0x13) {
    const bool text = type <= 0x0F;
    // The low two type bits choose a length field of 1, 2, 4 or 8 bytes. Comparing n with the
    // bytes left, rather than adding it to pos, keeps a huge 8-byte length from overflowing.
    if (!read_le(d, pos, size_t{1} << ((type - 0x0C) & 3), n) || n > d.size() - pos) return false;
    v.kind = text ? Value::Kind::Text : Value::Kind::Bytes;
    if (text) {
      v.text.assign(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + n));
    } else {
      v.bytes.assign(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + n));
    }
    pos += n;
  } else if (type == 0x14) {
    v.kind = Value::Kind::Null;
  } else if (type >= 0x15 && type <= 0x17) {
    v.kind = type == 0x15 ? Value::Kind::Structure : type == 0x16 ? Value::Kind::Array : Value::Kind::List;
    // A container carries no count; its members run until the end marker 0x18, and input that
    // stops before the marker is malformed.
    for (;;) {
      if (pos >= d.size()) return false;
      if (d[pos] == 0x18) {
        ++pos;
        break;
      }
      Value m;
      if (!parse_element(d, pos, m, depth + 1)) return false;
      v.members.push_back(std::move(m));
    }
  } else {
    // Floating-point types land here, as does an end marker outside a container.
    return false;
  }
  return true;
}

}  // namespace

// Returns the first match when a tag repeats. The pointer leads into `members`, so it lasts only
// as long as this Value is neither changed nor destroyed.
const Value* Value::member(uint8_t t) const {
  for (const Value& m : members) {
    if (m.tag == t) return &m;
  }
  return nullptr;
}

std::string Value::describe() const {
  switch (kind) {
    case Kind::Unsigned: return std::to_string(u);
    case Kind::Signed: return std::to_string(i);
    case Kind::Bool: return b ? "true" : "false";
    case Kind::Null: return "null";
    case Kind::Text: return "\"" + text + "\"";
    case Kind::Bytes: {
      std::string out = "0x";
      char h[3];
      for (uint8_t c : bytes) {
        snprintf(h, sizeof h, "%02x", c);
        out += h;
      }
      return out;
    }
    case Kind::Structure:
    case Kind::Array:
    case Kind::List: {
      std::string out = kind == Kind::Structure ? "{" : "[";
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ",";
        // Only structures show tags, as in {0:5,1:true}; arrays and lists both print as [5,true].
        if (kind == Kind::Structure && members[i].tag != 0xFF) out += std::to_string(members[i].tag) + ":";
        out += members[i].describe();
      }
      return out + (kind == Kind::Structure ? "}" : "]");
    }
    case Kind::None: break;
  }
  return "?";
}

// 0x20 is the context tag form: tag 1 with type 4 writes 24 01, while an anonymous one writes just
// 04. Since 0xFF means anonymous, it cannot be used as a context tag.
void TlvWriter::control(uint8_t tag, uint8_t type) {
  if (tag == 0xFF) {
    out_.push_back(type);
  } else {
    out_.push_back(static_cast<uint8_t>(0x20 | type));
    out_.push_back(tag);
  }
}
// `type` is 0x15 for a structure, 0x16 for an array or 0x17 for a list, and each start() needs its
// own end().
TlvWriter& TlvWriter::start(uint8_t tag, uint8_t type) {
  control(tag, type);
  return *this;
}
TlvWriter& TlvWriter::end() {
  out_.push_back(0x18);
  return *this;
}
TlvWriter& TlvWriter::put(uint8_t tag, uint64_t v) {
  // Picks the narrowest width that holds the value. 300 gives size 1, so type 0x05 and the bytes
  // 2C 01.
  const int size = v <= 0xFF ? 0 : v <= 0xFFFF ? 1 : v <= 0xFFFFFFFF ? 2 : 3;
  control(tag, static_cast<uint8_t>(0x04 + size));
  for (int i = 0; i < (1 << size); ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
TlvWriter& TlvWriter::put_bool(uint8_t tag, bool v) {
  control(tag, v ? 0x09 : 0x08);
  return *this;
}
TlvWriter& TlvWriter::put_null(uint8_t tag) {
  control(tag, 0x14);
  return *this;
}
TlvWriter& TlvWriter::put_text(uint8_t tag, const std::string& text) {
  control(tag, 0x0C);
  // Type 0x0C has a one-byte length, so the text may hold at most 255 bytes.
  out_.push_back(static_cast<uint8_t>(text.size()));
  out_.insert(out_.end(), text.begin(), text.end());
  return *this;
}
TlvWriter& TlvWriter::put_bytes(uint8_t tag, const Bytes& bytes) {
  control(tag, 0x10);
  out_.push_back(static_cast<uint8_t>(bytes.size()));
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::optional<Value> parse_tlv(const Bytes& data, size_t offset) {
  Value v;
  size_t pos = offset;
  // The element must end exactly at the end of the data, so trailing bytes are refused. An offset
  // past the end fails in parse_element.
  if (!parse_element(data, pos, v, 0) || pos != data.size()) return std::nullopt;
  return v;
}

}  // namespace matter_controller
