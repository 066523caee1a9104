// A small QR code writer for the pairing code: alphanumeric mode, error
// correction level L, versions 1 and 2, mask 0.
#include <cstring>
#include <string>
#include <vector>

#include "mainproc/matter.h"

namespace mainproc::matter {
namespace {

// Turns a pairing code into a QR symbol and then into terminal text. qr_modules picks the smallest
// version that holds the text, packs the characters into data codewords, appends the error
// correction, and lays everything out in a Matrix. The fixed patterns go in first because data
// placement and masking both skip the modules they mark. qr_lines draws the finished grid with
// half blocks. Text that is too long or has a character outside the alphabet gives an empty result
// rather than an exception.
constexpr char kAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// Data and error-correction codewords together fill the symbol: 19 + 7 = 26 for version 1, 34 + 10
// = 44 for version 2.
struct Version {
  int number;
  int size;
  size_t data_codewords;
  size_t ec_codewords;
  size_t capacity;  // alphanumeric characters
};
// Must stay ordered by capacity, since qr_modules takes the first entry that fits.
constexpr Version kVersions[] = {{1, 21, 19, 7, 25}, {2, 25, 34, 10, 47}};

class Bits {
 public:
  // Appends the low `count` bits of `value`, highest first; bits above them are dropped.
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1u) != 0);
  }
  size_t size() const { return bits_.size(); }
  // The first bit becomes the top bit of the first byte; a partial last byte is filled up with
  // zeros.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// Shift-and-add from the top bit of `b`, reducing by 0x11D whenever doubling overflows eight bits.
// For example, 0x80 times 0x02 doubles to 0x100 and reduces to 0x1D.
uint8_t gf_multiply(uint8_t a, uint8_t b) {
  unsigned product = 0;
  for (int i = 7; i >= 0; --i) {
    product = (product << 1) ^ ((product >> 7) * 0x11Du);
    product ^= ((b >> i) & 1u) * a;
  }
  return static_cast<uint8_t>(product);
}

// Square grid stored row by row. `function_` marks modules of the fixed patterns and format bits,
// which must be neither overwritten by data nor masked.
class Matrix {
 public:
  explicit Matrix(int size) : size_(size), dark_(size * size, false), function_(size * size, false) {}
  int size() const { return size_; }
  bool dark(int x, int y) const { return dark_[y * size_ + x]; }
  bool function(int x, int y) const { return function_[y * size_ + x]; }
  void set_function(int x, int y, bool dark) {
    dark_[y * size_ + x] = dark;
    function_[y * size_ + x] = true;
  }
  void set(int x, int y, bool dark) { dark_[y * size_ + x] = dark; }

 private:
  int size_;
  std::vector<bool> dark_, function_;
};

// Rings are told apart by their distance from the centre: 2 is the light ring and 4 the light
// separator, the rest is dark. The separator partly falls outside the grid, hence the bounds
// check.
void finder(Matrix& m, int cx, int cy) {
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = cx + dx, y = cy + dy;
      if (x < 0 || y < 0 || x >= m.size() || y >= m.size()) continue;
      const int d = std::max(std::abs(dx), std::abs(dy));
      m.set_function(x, y, d != 2 && d != 4);
    }
  }
}

// Writes the 15 format bits twice. Mask 0 gives data 01000, remainder 0x3D6, and 0x77C4 after the
// final XOR. Row and column 6 are stepped over because the timing patterns run there.
void format_bits(Matrix& m, int mask) {
  const uint32_t data = (0b01u << 3) | static_cast<uint32_t>(mask);  // level L
  uint32_t rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537u);
  const uint32_t bits = ((data << 10) | rem) ^ 0x5412u;
  auto bit = [&](int i) { return ((bits >> i) & 1u) != 0; };
  const int n = m.size();
  for (int i = 0; i <= 5; ++i) m.set_function(8, i, bit(i));
  m.set_function(8, 7, bit(6));
  m.set_function(8, 8, bit(7));
  m.set_function(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) m.set_function(14 - i, 8, bit(i));
  for (int i = 0; i < 8; ++i) m.set_function(n - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) m.set_function(8, n - 15 + i, bit(i));
  m.set_function(8, n - 8, true);
}

}  // namespace

// The error-correction codewords of `data` (Reed-Solomon over GF(256) with
// the field polynomial 0x11D).
std::vector<uint8_t> qr_error_correction(const std::vector<uint8_t>& data, size_t count) {
  // Coefficients run from the highest power down, with the leading 1 left out. Each round
  // multiplies by (x + root), roots being successive powers of 2; a count of 2 ends as {3, 2}.
  // `count` must be at least 1.
  std::vector<uint8_t> generator(count, 0);
  generator[count - 1] = 1;
  uint8_t root = 1;
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < count; ++j) {
      generator[j] = gf_multiply(generator[j], root);
      if (j + 1 < count) generator[j] ^= generator[j + 1];
    }
    root = gf_multiply(root, 0x02);
  }
  std::vector<uint8_t> remainder(count, 0);
  // Polynomial division one byte at a time: the byte and the leading remainder term give the
  // factor, then the remainder shifts left and takes in the scaled generator.
  for (uint8_t b : data) {
    const uint8_t factor = b ^ remainder[0];
    remainder.erase(remainder.begin());
    remainder.push_back(0);
    for (size_t i = 0; i < count; ++i) remainder[i] ^= gf_multiply(generator[i], factor);
  }
  return remainder;
}

std::vector<std::vector<bool>> qr_modules(std::string_view text) {
  const Version* version = nullptr;
  for (const Version& v : kVersions) {
    if (text.size() <= v.capacity) {
      version = &v;
      break;
    }
  }
  if (version == nullptr) return {};
  std::vector<uint32_t> values;
  for (char c : text) {
    const char* at = std::strchr(kAlphanumeric, c);
    // strchr also finds the terminating zero, so a NUL in the text has to be refused separately.
    if (c == 0 || at == nullptr) return {};
    values.push_back(static_cast<uint32_t>(at - kAlphanumeric));
  }
  Bits bits;
  bits.put(0b0010, 4);
  bits.put(static_cast<uint32_t>(text.size()), 9);
  // A pair fits 11 bits, as the largest is 44 * 45 + 44 = 2024; "AC" becomes 10 * 45 + 12 = 462.
  for (size_t i = 0; i + 1 < values.size(); i += 2) bits.put(values[i] * 45 + values[i + 1], 11);
  if (values.size() % 2 == 1) bits.put(values.back(), 6);
  const size_t capacity_bits = version->data_codewords * 8;
  // The terminator shrinks when space runs out: 25 characters use 151 of 152 bits and leave room
  // for one, 47 use all 272 and leave none.
  bits.put(0, static_cast<int>(std::min<size_t>(4, capacity_bits - bits.size())));
  bits.put(0, static_cast<int>((8 - bits.size() % 8) % 8));
  std::vector<uint8_t> data = bits.bytes();
  for (uint8_t pad = 0xEC; data.size() < version->data_codewords; pad ^= 0xEC ^ 0x11) data.push_back(pad);
  std::vector<uint8_t> codewords = data;
  for (uint8_t b : qr_error_correction(data, version->ec_codewords)) codewords.push_back(b);

  Matrix m(version->size);
  const int n = version->size;
  // Timing lines cross the whole grid here, so the finders must be drawn afterwards to overwrite
  // their ends.
  for (int i = 0; i < n; ++i) {
    m.set_function(6, i, i % 2 == 0);
    m.set_function(i, 6, i % 2 == 0);
  }
  finder(m, 3, 3);
  finder(m, n - 4, 3);
  finder(m, 3, n - 4);
  if (version->number == 2) {
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) m.set_function(18 + dx, 18 + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
  }
  format_bits(m, 0);
  size_t i = 0;
  for (int right = n - 1; right >= 1; right -= 2) {
    // Column 6 is all timing pattern, so the column pairs shift left by one from there on.
    if (right == 6) right = 5;
    for (int vert = 0; vert < n; ++vert) {
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        const bool upward = ((right + 1) & 2) == 0;
        const int y = upward ? n - 1 - vert : vert;
        // Version 2 has 359 free modules for 352 bits; the last seven stay light but are still
        // masked below.
        if (m.function(x, y) || i >= codewords.size() * 8) continue;
        m.set(x, y, ((codewords[i >> 3] >> (7 - (i & 7))) & 1) != 0);
        ++i;
      }
    }
  }
  std::vector<std::vector<bool>> rows(n, std::vector<bool>(n));
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const bool masked = !m.function(x, y) && (x + y) % 2 == 0;
      rows[y][x] = m.dark(x, y) != masked;
    }
  }
  return rows;
}

std::vector<std::string> qr_lines(std::string_view text) {
  const auto rows = qr_modules(text);
  if (rows.empty()) return {};
  constexpr int kQuiet = 2;
  const int n = static_cast<int>(rows.size());
  auto dark = [&](int x, int y) {
    x -= kQuiet;
    y -= kQuiet;
    return x >= 0 && y >= 0 && x < n && y < n && rows[y][x];
  };
  // Light modules are drawn as blocks (the terminal's text colour), dark ones as the background.
  std::vector<std::string> lines;
  // Each text line covers two module rows. The height with its margin is odd (25 or 29), so the
  // last line has only an upper half.
  for (int y = 0; y < n + 2 * kQuiet; y += 2) {
    std::string line;
    for (int x = 0; x < n + 2 * kQuiet; ++x) {
      const bool top = !dark(x, y), bottom = y + 1 < n + 2 * kQuiet && !dark(x, y + 1);
      line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace mainproc::matter
