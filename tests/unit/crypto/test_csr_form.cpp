// The CSR's signature algorithm in its defined form: ecdsa-with-SHA256
// without parameters. A CSR written with a NULL parameter is rewritten, one
// already without it (or with another algorithm) is passed through as it is,
// and only DER that does not parse as a signed request is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vexu_hal/vexu_hal_crypto_storage_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One DER element with a short-form length (every part here is below 128 bytes).
Bytes der(uint8_t tag, const Bytes& content) {
  Bytes out = {tag, static_cast<uint8_t>(content.size())};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kInfo = der(0x30, join({der(0x02, {0x00}), der(0x30, {}), der(0x30, Bytes(20, 0x42))}));
const Bytes kEcdsaSha256Oid = der(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02});
const Bytes kEcdsaSha384Oid = der(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03});
const Bytes kWithNull = der(0x30, join({kEcdsaSha256Oid, der(0x05, {})}));
const Bytes kWithout = der(0x30, kEcdsaSha256Oid);
const Bytes kSignature = der(0x03, join({Bytes{0x00}, Bytes(40, 0x5C)}));

Bytes csr(const Bytes& algorithm, const Bytes& signature = kSignature) {
  return der(0x30, join({kInfo, algorithm, signature}));
}

TEST(CsrForm, TheNullParameterIsDroppedAndAnythingElseThatParsesPassesUnchanged) {
  Bytes truncated = csr(kWithNull);
  truncated.pop_back();
  Bytes longer = csr(kWithout);
  longer[1] = static_cast<uint8_t>(longer[1] + 1);
  const struct {
    const char* name;
    Bytes in;
    bool ok;
    Bytes out;  // when ok
  } cases[] = {
      {"with the NULL parameter: rewritten without it", csr(kWithNull), true, csr(kWithout)},
      {"already without the parameter: unchanged", csr(kWithout), true, csr(kWithout)},
      {"another algorithm: unchanged", csr(der(0x30, kEcdsaSha384Oid)), true, csr(der(0x30, kEcdsaSha384Oid))},
      {"cut short", truncated, false, {}},
      {"an outer length beyond the data", longer, false, {}},
      {"bytes after the request", join({csr(kWithout), Bytes{0x00}}), false, {}},
      {"no request info", der(0x30, join({kWithout, kSignature})), false, {}},
      {"an algorithm that is not a sequence", csr(kEcdsaSha256Oid), false, {}},
      {"a signature that is not a bit string", csr(kWithNull, der(0x04, Bytes(8, 1))), false, {}},
      {"nothing", {}, false, {}},
  };
  for (const auto& c : cases) {
    // The writer leaves the request at the end of its buffer.
    Bytes buffer(256, 0xEE);
    std::copy(c.in.begin(), c.in.end(), buffer.end() - static_cast<long>(c.in.size()));
    const Bytes before = buffer;
    int length = static_cast<int>(c.in.size());
    EXPECT_EQ(vexu_hal_crypto_storage_detail::drop_null_parameter(buffer.data(), buffer.size(), &length), c.ok)
        << c.name;
    if (c.ok) {
      ASSERT_EQ(length, static_cast<int>(c.out.size())) << c.name;
      EXPECT_EQ(Bytes(buffer.end() - length, buffer.end()), c.out) << c.name;
    } else {
      EXPECT_EQ(length, static_cast<int>(c.in.size())) << c.name;
      EXPECT_EQ(buffer, before) << c.name << ": a refused form is left as it was";
    }
  }
}

}  // namespace
