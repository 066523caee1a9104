// crypto_test through the shell over the link: every case of its vectors
// passes on the simulated engine, an engine that fails turns every verdict
// red, and its certificate signing request verifies. The vectors themselves
// are checked here with mbedTLS, and a corrupted one fails those checks.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "helpers/crypto_vectors.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"
#include "mbedtls/md.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "tool_session.h"

namespace e2e {
namespace {

using namespace crypto_vectors;

// The whole text on entry up to the first prompt. The test compares it exactly after the echoed
// command, so a changed space or line end fails it.
const std::string kBanner =
    "\r\n+-------------------------------+\r\n"
    "| Welcome to crypto test shell! |\r\n"
    "+-------------------------------+\r\n\r\n"
    "\r\ncrypto_test>: ";

// Counts occurrences that do not overlap, since each search resumes past the last match: "aa" is
// found twice in "aaaa". The needle must not be empty, or the search would never advance.
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Two uppercase digits a byte with no separator, so 0x0A gives "0A". The tests look for this form
// in the tool's output and also compare keys in it, which keeps a mismatch readable. The buffer
// holds two digits and the terminating NUL.
std::string hex(const uint8_t* bytes, size_t size) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    out += digits;
  }
  return out;
}

TEST(CryptoTestTool, EveryCasePassesOnTheEngine) {
  ToolDevice device;
  EXPECT_EQ(device.enter("crypto_test", "crypto_test"), "crypto_test\r\n" + kBanner);

  const std::string aes = device.run("aes");
  // The needle is the common tail of plain and wrapped verdicts, so it counts both: 3 modes, each
  // with 3 plain and 3 wrapped results, make 18.
  EXPECT_EQ(count(aes, "mode success\r\n\033[0m"), 18u) << aes;
  EXPECT_EQ(count(aes, "failed"), 0u);
  for (const char* tag : {"VexuHalCryptoAesModeECB", "VexuHalCryptoAesModeCTR", "VexuHalCryptoAesModeCBC"}) {
    // The tag must be followed directly by " mode success", which keeps the ", Wrap key" lines out
    // of this count. The next check counts those on their own.
    EXPECT_EQ(count(aes, std::string("\033[32m") + tag + " mode success\r\n\033[0m"), 3u) << tag;
    EXPECT_EQ(count(aes, std::string("\033[32m") + tag + ", Wrap key mode success\r\n\033[0m"), 3u) << tag;
  }
  // rfind with position 0 can match only at the start, so this is a prefix test: nothing may be
  // printed before the first heading.
  EXPECT_EQ(aes.rfind("\r\n\r\nCrypto AES 128 bit key\r\nCrypto AES VexuHalCryptoAesModeECB\r\n", 0), 0u);
  EXPECT_NE(aes.find("\r\n\r\nCrypto AES 192 bit key\r\n"), std::string::npos);
  // 28 is the length of the closing line with its CR and LF, so the output must end there. The
  // same check closes the other commands with 19, 18 and 17. Output shorter than that makes substr
  // throw, which also fails the test.
  EXPECT_EQ(aes.substr(aes.size() - 28), "Crypto AES Encryption done\r\n");

  const std::string ecdsa = device.run("ecdsa");
  EXPECT_EQ(ecdsa.rfind("message =\t\t" + hex(kEcdsaInput, sizeof kEcdsaInput) + "\r\n" +
                            "\033[32m ECDSA signature_test success\033[0m\r\n",
                        0),
            0u)
      << ecdsa;
  // Verdicts come in two spellings that differ in the leading space and in whether the colour
  // reset follows or precedes the line end. The two needles cannot match the same line, and 3 + 9
  // gives 12, the number of failures expected from a failing engine.
  EXPECT_EQ(count(ecdsa, "\033[32mECDSA mode success\r\n\033[0m"), 3u) << ecdsa;
  EXPECT_EQ(count(ecdsa, "\033[32m ECDSA mode success\033[0m\r\n"), 9u);
  EXPECT_EQ(count(ecdsa, "failed"), 0u);
  EXPECT_EQ(count(ecdsa, "ECDSA SHA384 mode\r\n"), 4u);
  EXPECT_NE(ecdsa.find("\033[33mECDSA SECP224R1 key wrap on test\033[0m\r\n"), std::string::npos);
  EXPECT_EQ(ecdsa.substr(ecdsa.size() - 19), "Crypto ECDSA done\r\n");

  const std::string hmac = device.run("hmac");
  for (const char* tag : {"HMAC_SHA1", "HMAC_SHA256", "HMAC_SHA384", "HMAC_SHA512"}) {
    EXPECT_EQ(count(hmac, std::string("\033[32m") + tag + " mode success\033[0m\r\n"), 2u) << tag << hmac;
  }
  EXPECT_EQ(count(hmac, "Wrapped key size = 64\r\n"), 4u);
  // Ties the value the tool prints to the shared vector header, whose other vectors are checked
  // with mbedTLS in the last test.
  EXPECT_NE(hmac.find("Expected =\t" + hex(kHmacSha256, sizeof kHmacSha256) + "\r\n"), std::string::npos);
  EXPECT_EQ(hmac.substr(hmac.size() - 18), "Crypto HMAC done\r\n");

  const std::string sha = device.run("sha");
  for (const char* tag : {"SHA1", "SHA256", "SHA384", "SHA512", "SHA224"}) {
    EXPECT_EQ(count(sha, std::string("\033[32m") + tag + " mode success\033[0m\r\n"), 1u) << tag << sha;
  }
  EXPECT_NE(sha.find("Digest =\t\t" + hex(kShaSha224, sizeof kShaSha224) + "\r\n"), std::string::npos);
  EXPECT_EQ(sha.substr(sha.size() - 17), "Crypto SHA done\r\n");

  // Signing runs on the engine with the wrapped key (the chip's key location),
  // and the signature verifies with the public key of the plain key, checked
  // against the vector before.
  ASSERT_EQ(device.board().command("nwp calls clear"), "ok");
  const std::string psa = device.run("mbedtls_edsa");
  EXPECT_NE(psa.find("\033[32mPublic Key generated and Public Key Check match\r\n\033[0m"), std::string::npos) << psa;
  // Looks for the red escape itself, so a red line of whatever wording fails the test.
  EXPECT_EQ(count(psa, "\033[31m"), 0u) << psa;
  const size_t wrapped_at = psa.find("Wrapped Key: ");
  ASSERT_NE(wrapped_at, std::string::npos) << psa;
  // The bytes of the wrapped key are not compared; checking starts on the line after them. From
  // there the text must match in full, which also fixes the order: the signing key is destroyed
  // before the public key is imported.
  const std::string after_wrap = psa.substr(psa.find("\r\n", wrapped_at) + 2);
  EXPECT_EQ(after_wrap,
            "\033[32mImport Key success\r\n\033[0m"
            "\033[32mSign Message with Private Key Success\r\n\033[0m"
            "\033[32mDestroy Key Success\r\n\033[0m"
            "\033[32mImport Public Key Success\r\n\033[0m"
            "\033[32mSignature Verification with Public Key Success\r\n\033[0m"
            "\033[32mDestroy Key Success\r\n\033[0m"
            "Crypto MbedTLS ECDSA done\r\n");
  // The call log was cleared just before the command, so a match can only come from this run. It
  // shows that the engine signed a 32-byte digest with the wrapped key, which the printed verdicts
  // alone do not prove.
  EXPECT_NE(device.board().command("nwp calls?").find("sl_si91x_ecdsa sign curve=2 sha=1 length=32 key=wrapped digest"),
            std::string::npos);

  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
}

TEST(CryptoTestTool, TheRequestVerifiesWithItsKeyAndSubject) {
  ToolDevice device;
  device.enter("crypto_test", "crypto_test");
  const std::string out = device.run("csr");
  EXPECT_NE(out.find("Subject name: CN=Matter Light #1 Mvid:FFF1 Mpid:8001\r\n"), std::string::npos) << out;
  EXPECT_EQ(count(out, "\033[31m"), 0u) << out;
  const size_t begin = out.find("-----BEGIN CERTIFICATE REQUEST-----");
  const size_t end = out.find("-----END CERTIFICATE REQUEST-----");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The cut stops just before the END line, so that line is put back by hand and whatever the tool
  // prints after it stays out of the PEM.
  std::string pem = out.substr(begin, end - begin) + "-----END CERTIFICATE REQUEST-----\n";
  // The shell ends lines with CR LF; the carriage returns are removed to leave plain PEM lines.
  pem = std::regex_replace(pem, std::regex("\r"), "");

  ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
  mbedtls_x509_csr csr;
  mbedtls_x509_csr_init(&csr);
  // For PEM input mbedTLS expects the length to include the terminating NUL, hence size() + 1.
  // Without it the text would be parsed as DER and refused.
  ASSERT_EQ(mbedtls_x509_csr_parse(&csr, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1), 0);
  char subject[256];
  ASSERT_GT(mbedtls_x509_dn_gets(subject, sizeof subject, &csr.subject), 0);
  EXPECT_STREQ(subject, "CN=Matter Light \\#1 Mvid:FFF1 Mpid:8001");  // as mbedTLS escapes it
  unsigned char hash[32];
  // cri is the raw encoding of the request's signed part. Its hash is verified with the key inside
  // the request itself, which shows that the signer holds the matching private key.
  ASSERT_EQ(mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), csr.cri.p, csr.cri.len, hash), 0);
  EXPECT_EQ(mbedtls_pk_verify(&csr.pk, MBEDTLS_MD_SHA256, hash, sizeof hash, csr.sig.p, csr.sig.len), 0);
  // The request carries the test key's public half.
  unsigned char der[200];
  const int length = mbedtls_pk_write_pubkey_der(&csr.pk, der, sizeof der);
  ASSERT_GT(length, 65);
  // mbedTLS writes the DER at the end of the buffer, not the start, so the last 65 bytes are the
  // uncompressed point: one format byte and two 32-byte coordinates.
  EXPECT_EQ(hex(der + sizeof der - 65, 65), hex(kCsrPublic, sizeof kCsrPublic));
  mbedtls_x509_csr_free(&csr);

  // The DER dump: 16 bytes a line.
  const size_t size_at = out.find("CSR in DER format, size: ");
  ASSERT_NE(size_at, std::string::npos);
  // 25 is the length of the label searched for above, and stoi stops at the first character after
  // the number. The 9 below likewise skips "bytes" and two line ends.
  const int der_size = std::stoi(out.substr(size_at + 25));
  const std::string dump = out.substr(out.find("bytes\r\n\r\n", size_at) + 9);
  // Rounds up to whole lines: 200 bytes would need (200 + 15) / 16 = 13. The dump runs to the end
  // of the output, so an extra line after it would be counted too.
  EXPECT_EQ(count(dump, "\r\n"), static_cast<size_t>((der_size + 15) / 16));
  EXPECT_EQ(dump.substr(0, 3), "30 ");  // a SEQUENCE
}

TEST(CryptoTestTool, AFailingEngineTurnsEveryVerdictRed) {
  ToolDevice device;
  device.enter("crypto_test", "crypto_test");
  struct Case {
    const char* command;
    const char* call;
    const char* failed;
    // Equals the number of success verdicts the command prints on a working engine, as counted in
    // the first test: 18, 3 + 9, 4 * 2 and 5. A case that is skipped shows up as a lower count.
    size_t failures;
  };
  const Case cases[] = {
      {"aes", "sl_si91x_aes", "mode failed\r\n\033[0m", 18},
      {"ecdsa", "sl_si91x_ecdsa", " ECDSA mode failed\033[0m\r\n", 12},
      {"hmac", "sl_si91x_hmac", "mode failed\033[0m\r\n", 8},
      {"sha", "sl_si91x_sha", "mode failed\033[0m\r\n", 5},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(device.board().command(std::string("nwp fail ") + c.call + " 0x1 1000"), "ok");
    const std::string out = device.run(c.command);
    EXPECT_EQ(count(out, c.failed), c.failures) << c.command << out;
    EXPECT_EQ(count(out, "success"), 0u) << c.command;
    // The failure is withdrawn before the next command, so each one runs with only its own engine
    // call failing.
    ASSERT_EQ(device.board().command(std::string("nwp fail ") + c.call + " 0x1 0"), "ok");
  }
  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
}

// The vectors as mbedTLS sees them: `corrupt` flips one bit of each first.
struct VectorChecks {
  // sha covers the SHA-224 digest and hmac the SHA-512 one; public_keys is true only when all
  // three key pairs agree.
  bool sha, hmac, public_keys, reference_signature;
};
VectorChecks check_vectors(bool corrupt) {
  auto copy = [corrupt](const uint8_t* bytes, size_t size) {
    std::vector<uint8_t> v(bytes, bytes + size);
    // Flips the lowest bit of the middle byte, index 14 of a 28-byte digest. In the 72-byte DER
    // signature, index 36 is the last byte of the first integer, so the encoding stays well formed
    // and it is the verification that fails.
    if (corrupt) v[size / 2] ^= 0x01;
    return v;
  };
  VectorChecks r{};
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  const mbedtls_md_info_t* sha224 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA224);
  unsigned char digest[64];
  // sizeof counts the terminating NUL of the message, which is not hashed, hence the - 1.
  mbedtls_md(sha224, reinterpret_cast<const unsigned char*>(kShaMessage), sizeof kShaMessage - 1, digest);
  auto expected_sha = copy(kShaSha224, sizeof kShaSha224);
  r.sha = std::memcmp(digest, expected_sha.data(), 28) == 0;

  std::vector<uint8_t> key(kHmacKeySize, kHmacKeyByte);
  mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA512), key.data(), key.size(),
                  reinterpret_cast<const unsigned char*>(kHmacMessage), sizeof kHmacMessage - 1, digest);
  auto expected_hmac = copy(kHmacSha512, sizeof kHmacSha512);
  r.hmac = std::memcmp(digest, expected_hmac.data(), 64) == 0;

  // Derives the public point from the private key and compares it with the stored one, in
  // uncompressed form: 65 bytes on the 256-bit curve, 57 on the 224-bit one. Only the private key
  // goes through copy, so corruption makes the derived point differ from an intact public key.
  auto public_matches = [&](mbedtls_ecp_group_id id, const uint8_t* d, size_t d_size, const uint8_t* q, size_t q_size) {
    mbedtls_ecp_keypair pair;
    mbedtls_ecp_keypair_init(&pair);
    mbedtls_ecp_group_load(&pair.grp, id);
    auto priv = copy(d, d_size);
    mbedtls_mpi_read_binary(&pair.d, priv.data(), priv.size());
    mbedtls_ecp_mul(&pair.grp, &pair.Q, &pair.d, &pair.grp.G, nullptr, nullptr);
    unsigned char out[65];
    // Starts at 0, so a write that fails leaves a length unlike q_size and the pair counts as a
    // mismatch.
    size_t length = 0;
    mbedtls_ecp_point_write_binary(&pair.grp, &pair.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out, sizeof out);
    mbedtls_ecp_keypair_free(&pair);
    return length == q_size && std::memcmp(out, q, q_size) == 0;
  };
  // The chain stops at the first mismatch: false means that some pair disagrees, not which one.
  r.public_keys = public_matches(MBEDTLS_ECP_DP_SECP256R1, kEcdsa256Private, 32, kEcdsa256Public, 65) &&
                  public_matches(MBEDTLS_ECP_DP_SECP224R1, kEcdsa224Private, 28, kEcdsa224Public, 57) &&
                  public_matches(MBEDTLS_ECP_DP_SECP256R1, kCsrPrivate, 32, kCsrPublic, 65);

  mbedtls_ecp_keypair pub;
  mbedtls_ecp_keypair_init(&pub);
  mbedtls_ecp_group_load(&pub.grp, MBEDTLS_ECP_DP_SECP256R1);
  mbedtls_ecp_point_read_binary(&pub.grp, &pub.Q, kEcdsa256Public, sizeof kEcdsa256Public);
  unsigned char hash[32];
  mbedtls_md(sha256, kEcdsaInput, sizeof kEcdsaInput, hash);
  auto signature = copy(kReferenceSignature, sizeof kReferenceSignature);
  r.reference_signature =
      signature.size() == 72 && mbedtls_ecdsa_read_signature(&pub, hash, sizeof hash, signature.data(), 72) == 0;
  mbedtls_ecp_keypair_free(&pub);
  return r;
}

// With the network processor stopped (or only its key wrap refused) every
// test still returns to the prompt: a refused wrap is a red line, the cases
// of the wrapped key fail, and the device goes on.
TEST(CryptoTestTool, AStoppedProcessorTurnsVerdictsRedWithoutHaltingTheDevice) {
  ToolDevice device;
  struct Case {
    const char* command;
    // Red wrap lines expected from the command, the same number whether only the wrap is refused
    // or the whole processor is stopped.
    size_t wrap_failures;
    bool engine;  // every case on the processor's engine (the others are partly mbedTLS's own)
  };
  const Case cases[] = {{"aes", 3, true}, {"ecdsa", 2, true},         {"hmac", 4, true},
                        {"sha", 0, true}, {"mbedtls_edsa", 1, false}, {"csr", 0, false}};
  const std::string wrap_failed = "\033[31mFailed to wrap key\033[0m\r\n";
  // Only the wrap refused: the wrapped cases fail, the plain ones pass.
  device.enter("crypto_test", "crypto_test");
  ASSERT_EQ(device.board().command("nwp fail sl_si91x_wrap 0x21 1000"), "ok");
  for (const Case& c : cases) {
    // Only the wrap lines are counted here, because plain cases may still print green.
    const std::string out = device.run(c.command);
    EXPECT_EQ(count(out, wrap_failed), c.wrap_failures) << c.command << out;
  }
  // Withdrawn before the second half, so the wrap failures there come from the stopped processor
  // alone.
  ASSERT_EQ(device.board().command("nwp fail sl_si91x_wrap 0x21 0"), "ok");
  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
  // The processor stopped: nothing on its engine succeeds.
  EXPECT_EQ(device.system("wifi_cli_test wifi_deinit"), "");
  device.enter("crypto_test", "crypto_test");
  for (const Case& c : cases) {
    const std::string out = device.run(c.command);
    EXPECT_EQ(count(out, wrap_failed), c.wrap_failures) << c.command << out;
    // The other two commands do part of their work in mbedTLS and may print green even now, so
    // they are held only to their wrap count.
    if (c.engine) {
      EXPECT_EQ(count(out, "\033[32m"), 0u) << c.command << out;
    }
  }
  EXPECT_EQ(device.leave(), "exit\r\n" + kSystemPrompt);
  // The system shell must still answer after the failures, and the board must not report a halt.
  EXPECT_EQ(device.system("echo still here"), "still here\r\n");
  EXPECT_EQ(device.board().command("halted?").find("yes"), std::string::npos);
}

TEST(CryptoTestTool, VectorsAreConsistentAndACorruptedOneFails) {
  VectorChecks good = check_vectors(false);
  EXPECT_TRUE(good.sha);
  EXPECT_TRUE(good.hmac);
  EXPECT_TRUE(good.public_keys);
  EXPECT_TRUE(good.reference_signature);
  // The same checks on damaged vectors must all fail; otherwise the passes above would prove
  // nothing.
  VectorChecks bad = check_vectors(true);
  EXPECT_FALSE(bad.sha);
  EXPECT_FALSE(bad.hmac);
  EXPECT_FALSE(bad.public_keys);
  EXPECT_FALSE(bad.reference_signature);
}

}  // namespace
}  // namespace e2e
