// The identity providers over a provisioned key store, and the device-info
// provider's labels, locales and calendar types.
#include <string>
#include <vector>

#include "CryptoStorage.h"
#include "DeviceInfoProviderImpl.h"
#include "QZTProviders.h"
#include "device_wrap.h"
#include "keystore_image.h"
#include "lib/core/TLV.h"
#include "matter_test_support.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/sha256.h"
#include "mbedtls/x509_crt.h"
#include "platform/KvsPersistentStorageDelegate.h"
#include "sim/nwp.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using keystore::Record;
using matter_test::MatterThread;
using matter_test::on_matter_thread;

// Checks what the identity providers return against the key store image they read from. A test
// builds a list of records, writes it to the simulated flash with provision, then compares each
// provider's answer with the bytes that find picks from the same list. find returns a reference
// into the caller's list, so the list must outlive it; with no match it returns a shared empty
// record. The attestation tests share one provider, which takes a single declaration per run. The
// device-info tests join their provider to the key-value store through Labels.
const Record& find(const std::vector<Record>& records, uint32_t type, uint32_t id) {
  for (const Record& r : records) {
    if (r.type == type && r.id == id) return r;
  }
  static Record none;
  return none;
}

// The old flash image stays in place if the build fails, because the assertion returns before the
// image is set.
void provision(const std::vector<Record>& records) {
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(keystore::build_image(records, &image, &error)) << error;
  sim::nwp::flash_set_image(image);
}

// Decodes the first sizeof(T) bytes with the lowest byte first: {0x34, 0x12} gives 0x34 | 0x12 <<
// 8 = 0x1234. The record must hold at least that many bytes; further ones are ignored, which lets
// the year be read from the front of the longer date record.
template <typename T>
T le(const std::vector<uint8_t>& b) {
  T v = 0;
  // The inner cast widens the byte before the shift. As a plain int, a byte of 0x80 or more
  // shifted by 24 would not fit.
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
  return v;
}

// Every value comes from its record, as stored.
TEST(MatterProviders, ValuesAreThoseOfTheProvisionedRecords) {
  const std::vector<Record> records = keystore::factory_records();
  matter_test::run([&] {
    provision(records);
    CommissionableDataProvider* c = QZT::GetCommissionableDataProvider();
    uint16_t disc = 0;
    uint32_t pass = 0, iterations = 0;
    ASSERT_EQ(c->GetSetupDiscriminator(disc), CHIP_NO_ERROR);
    EXPECT_EQ(disc, le<uint16_t>(find(records, 14, 3).data));
    ASSERT_EQ(c->GetSetupPasscode(pass), CHIP_NO_ERROR);
    EXPECT_EQ(pass, le<uint32_t>(find(records, 14, 4).data));
    ASSERT_EQ(c->GetSpake2pIterationCount(iterations), CHIP_NO_ERROR);
    EXPECT_EQ(iterations, 1000u);
    uint8_t salt[32], verifier[97];
    // A span carries the buffer's capacity into the call and the written length out of it, so the
    // comparison below covers just the bytes the provider wrote.
    MutableByteSpan saltSpan(salt), verifierSpan(verifier);
    size_t verifierLen = 0;
    ASSERT_EQ(c->GetSpake2pSalt(saltSpan), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(saltSpan.begin(), saltSpan.end()), find(records, 14, 0).data);
    ASSERT_EQ(c->GetSpake2pVerifier(verifierSpan, verifierLen), CHIP_NO_ERROR);
    EXPECT_EQ(verifierLen, 97u);
    EXPECT_EQ(c->SetSetupPasscode(1), CHIP_ERROR_NOT_IMPLEMENTED);

    DeviceInstanceInfoProvider* d = QZT::GetDeviceInstanceInfoProvider();
    uint16_t vid = 0, pid = 0, year = 0;
    uint8_t month = 0, day = 0;
    ASSERT_EQ(d->GetVendorId(vid), CHIP_NO_ERROR);
    ASSERT_EQ(d->GetProductId(pid), CHIP_NO_ERROR);
    EXPECT_EQ(vid, 0xFFF1);
    EXPECT_EQ(pid, 0x8000);
    char text[64] = {};
    ASSERT_EQ(d->GetProductName(text, sizeof text), CHIP_NO_ERROR);
    EXPECT_STREQ(text, "Connectivity Co-processor");
    char small[4] = {};
    // The name has 25 characters and needs 26 bytes with its terminator. Four bytes must give an
    // error, not a shortened name.
    EXPECT_EQ(d->GetProductName(small, sizeof small), CHIP_ERROR_BUFFER_TOO_SMALL);
    ASSERT_EQ(d->GetManufacturingDate(year, month, day), CHIP_NO_ERROR);
    // The date record is four bytes: the year in two, low byte first, then month and day. {0xE8,
    // 0x07, 5, 17} would read as 2024, 5, 17.
    const auto& date = find(records, 15, 8).data;
    EXPECT_EQ(year, le<uint16_t>(date));
    EXPECT_EQ(month, date[2]);
    EXPECT_EQ(day, date[3]);

    // The hardware version only from the main processor, at most 19 characters.
    uint16_t hw = 0;
    // This check has to come before the first SetHardwareVersion, while there is still no version
    // to report.
    EXPECT_EQ(d->GetHardwareVersion(hw), CHIP_ERROR_INCORRECT_STATE);
    // All 20 characters are used and no zero byte follows, so the provider must stop by count. It
    // keeps "Rev B0123456789abcd" and drops the final 'e'.
    const char unterminated[20] = {'R', 'e', 'v', ' ', 'B', '0', '1', '2', '3', '4',
                                   '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e'};
    QZT::GetDeviceInstanceInfoProviderImpl().SetHardwareVersion(2, unterminated);
    ASSERT_EQ(d->GetHardwareVersion(hw), CHIP_NO_ERROR);
    EXPECT_EQ(hw, 2);
    ASSERT_EQ(d->GetHardwareVersionString(text, sizeof text), CHIP_NO_ERROR);
    EXPECT_EQ(std::string(text), std::string(unterminated, 19));
    // With a size of 0 there is no room even for the terminator.
    EXPECT_EQ(d->GetHardwareVersionString(text, 0), CHIP_ERROR_BUFFER_TOO_SMALL);
    // An empty string withdraws the version: the getter fails again, and neither the new 3 nor the
    // earlier 2 is reported.
    QZT::GetDeviceInstanceInfoProviderImpl().SetHardwareVersion(3, "");
    EXPECT_EQ(d->GetHardwareVersion(hw), CHIP_ERROR_INCORRECT_STATE);
  });
}

// A record shorter or longer than its value is refused: nothing half-written
// is reported as success. A missing record is "not found".
TEST(MatterProviders, RecordsOfTheWrongSizeAreRefused) {
  std::vector<Record> records = keystore::factory_records();
  for (Record& r : records) {
    if (r.type == 14 && r.id == 3) r.data = {0x01};           // discriminator of 1 byte
    if (r.type == 14 && r.id == 4) r.data = {1, 2, 3, 4, 5};  // passcode of 5 bytes
    if (r.type == 15 && r.id == 8) r.data.pop_back();         // date of 3 bytes
  }
  // The vendor ID record is removed altogether, so its lookup gives "not found" where the resized
  // records give "invalid argument".
  std::erase_if(records, [](const Record& r) { return r.type == 15 && r.id == 0; });
  matter_test::run([&] {
    provision(records);
    // Non-zero starting values show whether a failed getter touched its output. Copying the single
    // discriminator byte 0x01 over 0xBEEF, for example, would leave 0xBE01.
    uint16_t disc = 0xBEEF, vid = 0xBEEF, year = 0xBEEF;
    uint32_t pass = 0xBEEF;
    uint8_t month = 0xBE, day = 0xEF;
    EXPECT_EQ(QZT::GetCommissionableDataProvider()->GetSetupDiscriminator(disc), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(QZT::GetCommissionableDataProvider()->GetSetupPasscode(pass), CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(QZT::GetDeviceInstanceInfoProvider()->GetManufacturingDate(year, month, day),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(QZT::GetDeviceInstanceInfoProvider()->GetVendorId(vid), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    EXPECT_EQ(disc, 0xBEEF);
    EXPECT_EQ(pass, 0xBEEFu);
    EXPECT_EQ(year, 0xBEEF);
    EXPECT_EQ(month, 0xBE);
    EXPECT_EQ(vid, 0xBEEF);
  });
}

// Before a provider is set the stack's getters hand out one that fails
// every call: no built-in setup values.
TEST(MatterProviders, UnsetProvidersFailEveryCall) {
  // The unqualified getters are the stack's own and the QZT ones belong to the device. The failing
  // calls must run before the setter below, which replaces the default provider.
  runtime_test::run([] {
    uint32_t pass = 0;
    uint16_t vid = 0;
    uint8_t buf[8];
    MutableByteSpan span(buf);
    EXPECT_EQ(GetCommissionableDataProvider()->GetSetupPasscode(pass), CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(GetDeviceInstanceInfoProvider()->GetVendorId(vid), CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(Credentials::GetDeviceAttestationCredentialsProvider()->GetDeviceAttestationCert(span),
              CHIP_ERROR_INCORRECT_STATE);
    SetCommissionableDataProvider(QZT::GetCommissionableDataProvider());
    EXPECT_EQ(GetCommissionableDataProvider(), QZT::GetCommissionableDataProvider());
  });
}

// The attestation key signs on the crypto engine (after a warning when it
// is stored unwrapped); the signature is raw r || s and verifies with the
// device attestation certificate's key. The declaration is the one given.
class MatterAttestation : public testing::TestWithParam<bool> {};

// One body serves both key forms; only the way the records are built and the expected warning
// differ.
TEST_P(MatterAttestation, SignsWithTheStoredKeyAndKeepsTheDeclaration) {
  const bool wrapped = GetParam();
  matter_test::run([&] {
    runtime_test::LogCapture log;
    vexu_log_set_level(VexuLogLevelDebug);
    const std::vector<Record> records =
        wrapped ? keystore::factory_records(keystore::wrap_on_device) : keystore::factory_records();
    provision(records);
    auto& dac = Credentials::QZT::GetQZTDACProvider();
    uint8_t cert[1000];
    MutableByteSpan certSpan(cert);
    ASSERT_EQ(dac.GetDeviceAttestationCert(certSpan), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(certSpan.begin(), certSpan.end()), find(records, 13, 1).data);

    // sizeof counts the terminating zero, so 35 bytes are signed. The digest below must cover the
    // same 35 or the signature will not verify.
    const uint8_t message[] = "attestation elements and challenge";
    uint8_t sig[64];
    MutableByteSpan sigSpan(sig);
    ASSERT_EQ(dac.SignWithDeviceAttestationKey(ByteSpan(message, sizeof message), sigSpan), CHIP_NO_ERROR);
    ASSERT_EQ(sigSpan.size(), 64u);
    // Comparing with !wrapped checks both directions: the warning must appear for a plain key and
    // must be absent for a wrapped one.
    EXPECT_EQ(log.has("\b[CR] WARNING: Using unwrapped private key"), !wrapped);
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&crt, certSpan.data(), certSpan.size()), 0);
    // This pointer leads into the parsed certificate, so the certificate may be freed only after
    // the verification.
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(crt.pk);
    uint8_t digest[32];
    // The provider is given the message and hashes it itself, while mbedtls verifies a digest, so
    // the test computes it here. The last argument, 0, selects SHA-256 over SHA-224.
    mbedtls_sha256_ret(message, sizeof message, digest, 0);
    mbedtls_mpi r, s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    // mbedtls takes r and s as separate numbers, so the raw signature is split into bytes 0 to 31
    // and 32 to 63, each big-endian.
    mbedtls_mpi_read_binary(&r, sig, 32);
    mbedtls_mpi_read_binary(&s, sig + 32, 32);
    EXPECT_EQ(mbedtls_ecdsa_verify(&ec->grp, digest, sizeof digest, &ec->Q, &r, &s), 0);
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    mbedtls_x509_crt_free(&crt);

    uint8_t cd[700];
    MutableByteSpan cdSpan(cd);
    // Nothing has been set yet, so the call fails. The same span is used again below and must
    // still have room for the 450 bytes.
    EXPECT_EQ(dac.GetCertificationDeclaration(cdSpan), CHIP_ERROR_CERT_NOT_FOUND);
    std::vector<uint8_t> declaration(450);
    // The pattern makes neighbouring bytes differ and wraps at 256: index 37 gives 259, stored as
    // 3. A shifted or truncated copy would show.
    for (size_t i = 0; i < declaration.size(); ++i) declaration[i] = static_cast<uint8_t>(i * 7);
    dac.SetCertificationDeclaration(declaration.data(), declaration.size());
    ASSERT_EQ(dac.GetCertificationDeclaration(cdSpan), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(cdSpan.begin(), cdSpan.end()), declaration);
    MutableByteSpan tooSmall(cd, 100);
    EXPECT_EQ(dac.GetCertificationDeclaration(tooSmall), CHIP_ERROR_BUFFER_TOO_SMALL);
    MutableByteSpan firmware(cd);
    // Having no firmware information counts as success with the span reduced from 700 bytes to
    // none.
    EXPECT_EQ(dac.GetFirmwareInformation(firmware), CHIP_NO_ERROR);
    EXPECT_EQ(firmware.size(), 0u);
  });
}
INSTANTIATE_TEST_SUITE_P(KeyForms, MatterAttestation, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wrapped" : "Plain"; });

// The rule is one declaration per run, even if the second has the same bytes. EXPECT_DEATH runs
// the statement in a child process, so the stop does not end the test program.
TEST(MatterProviders, ASecondDeclarationStopsTheSystem) {
  EXPECT_DEATH(runtime_test::run_here([] {
                 const uint8_t cd[4] = {1, 2, 3, 4};
                 Credentials::QZT::GetQZTDACProvider().SetCertificationDeclaration(cd, sizeof cd);
                 Credentials::QZT::GetQZTDACProvider().SetCertificationDeclaration(cd, sizeof cd);
               }),
               "vexu_check failed");
}

// A later Initialization without a declaration (its size 0) keeps the one
// stored and stops nothing.
TEST(MatterProviders, AnEmptyDeclarationAfterOneIsStoredChangesNothing) {
  runtime_test::run([] {
    const uint8_t cd[4] = {1, 2, 3, 4};
    Credentials::QZT::GetQZTDACProvider().SetCertificationDeclaration(cd, sizeof cd);
    // The pointer is still valid here; the size of 0 alone makes the call a no-op.
    Credentials::QZT::GetQZTDACProvider().SetCertificationDeclaration(cd, 0);
    uint8_t out[8];
    MutableByteSpan span(out);
    ASSERT_EQ(Credentials::QZT::GetQZTDACProvider().GetCertificationDeclaration(span), CHIP_NO_ERROR);
    EXPECT_EQ(std::vector<uint8_t>(span.data(), span.data() + span.size()), std::vector<uint8_t>(cd, cd + 4));
  });
}

// ---- device info

struct Labels {
  // The provider is a shared instance that is handed a pointer to the storage member, so a Labels
  // object must stay alive while labels are read or written.
  DeviceInfoProviderImpl& provider = DeviceInfoProviderImpl::GetDefaultInstance();
  KvsPersistentStorageDelegate storage;
  Labels() {
    // The delegate works on the same key-value store as the rest of the stack. That lets tests
    // read or damage the provider's records directly through it.
    storage.Init(&PersistedStorage::KeyValueStoreMgr());
    provider.SetStorageDelegate(&storage);
  }
  // Collects labels in index order until Next returns false. The text is copied by pointer and
  // length, since spans have no terminator, and the iterator must be released after use.
  std::vector<std::pair<std::string, std::string>> read(EndpointId endpoint) {
    std::vector<std::pair<std::string, std::string>> out;
    auto* it = provider.IterateUserLabel(endpoint);
    DeviceInfoProvider::UserLabelType label;
    while (it->Next(label))
      out.push_back(
          {std::string(label.label.data(), label.label.size()), std::string(label.value.data(), label.value.size())});
    it->Release();
    return out;
  }
};

// The spans point at the caller's characters without copying them, so the strings must outlive the
// label; the literals used here do.
DeviceInfoProvider::UserLabelType label(const char* name, const char* value) {
  return {CharSpanFromCString(name), CharSpanFromCString(value)};
}

// Labels are stored as Matter TLV under "g/userlbl/<ep>/<index>" with the
// count under "g/userlbl/<ep>"; a corrupt record ends the list there.
TEST(MatterDeviceInfo, UserLabelsAreTlvRecordsAndACorruptOneEndsTheList) {
  matter_test::run([] {
    MatterThread matter;
    on_matter_thread([] {
      Labels l;
      EXPECT_TRUE(l.read(1).empty());
      ASSERT_EQ(l.provider.SetUserLabelAt(1, 0, label("room", "kitchen")), CHIP_NO_ERROR);
      ASSERT_EQ(l.provider.SetUserLabelAt(1, 1, label("0123456789abcdef", "fedcba9876543210")), CHIP_NO_ERROR);
      ASSERT_EQ(l.provider.SetUserLabelAt(1, 2, label("floor", "2")), CHIP_NO_ERROR);
      // Sixteen characters, as in the label before, are the longest name accepted; this one has
      // 17. The refused index 3 also stays outside the length of 3 set next, which covers indexes
      // 0 to 2.
      EXPECT_EQ(l.provider.SetUserLabelAt(1, 3, label("0123456789abcdefg", "x")), CHIP_ERROR_INVALID_ARGUMENT);
      ASSERT_EQ(l.provider.SetUserLabelLength(1, 3), CHIP_NO_ERROR);
      uint8_t record[64];
      uint16_t size = sizeof record;
      ASSERT_EQ(l.storage.SyncGetKeyValue("g/userlbl/1/0", record, size), CHIP_NO_ERROR);
      EXPECT_EQ(std::vector<uint8_t>(record, record + size),
                matter_test::from_hex("152C0004726F6F6D2C01076B69746368656E18"));
      // The size is capacity on the way in and record length on the way out, so it is set back to
      // 64 before each new read.
      size = sizeof record;
      ASSERT_EQ(l.storage.SyncGetKeyValue("g/userlbl/1", record, size), CHIP_NO_ERROR);
      EXPECT_EQ(std::vector<uint8_t>(record, record + size), matter_test::le32(3));
      const std::vector<std::pair<std::string, std::string>> all = {
          {"room", "kitchen"}, {"0123456789abcdef", "fedcba9876543210"}, {"floor", "2"}};
      EXPECT_EQ(l.read(1), all);
      // The second record, cut short.
      ASSERT_EQ(l.storage.SyncSetKeyValue("g/userlbl/1/1", "\x15\x2C\x00\x10", 4), CHIP_NO_ERROR);
      // The count is still 3 and the third record is intact, but reading stops at index 1 and
      // never reaches it.
      EXPECT_EQ(l.read(1), (std::vector<std::pair<std::string, std::string>>{{"room", "kitchen"}}));
      // Deleting index 0 does not move later labels down. The list now ends at its first index and
      // reads as empty.
      ASSERT_EQ(l.provider.DeleteUserLabelAt(1, 0), CHIP_NO_ERROR);
      EXPECT_TRUE(l.read(1).empty());
      size_t count = 0;
      // An endpoint without a stored count gives an error here, whereas iterating one, as at the
      // start of this test, simply yields nothing.
      EXPECT_EQ(l.provider.GetUserLabelLength(2, count), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    });
  });
}

TEST(MatterDeviceInfo, LocalesThenFalseAndGregorianOnce) {
  runtime_test::run([] {
    auto& provider = DeviceInfoProviderImpl::GetDefaultInstance();
    auto* locales = provider.IterateSupportedLocales();
    std::vector<std::string> seen;
    CharSpan locale;
    while (locales->Next(locale)) seen.emplace_back(locale.data(), locale.size());
    EXPECT_EQ(seen, (std::vector<std::string>{"en-US", "zh-CN", "ru-RU"}));
    // An exhausted iterator keeps returning false instead of starting over.
    EXPECT_FALSE(locales->Next(locale));
    // Count gives the total, not what is left: it is still 3 after the last locale was read.
    EXPECT_EQ(locales->Count(), 3u);
    locales->Release();
    auto* calendars = provider.IterateSupportedCalendarTypes();
    DeviceInfoProvider::CalendarType type;
    ASSERT_TRUE(calendars->Next(type));
    EXPECT_EQ(type, DeviceInfoProvider::CalendarType::kGregorian);
    EXPECT_FALSE(calendars->Next(type));
    calendars->Release();
    // Having no fixed labels still yields an iterator, one with a count of 0, and it is released
    // like the others.
    auto* fixed = provider.IterateFixedLabel(0);
    DeviceInfoProvider::FixedLabelType fixedLabel;
    EXPECT_EQ(fixed->Count(), 0u);
    EXPECT_FALSE(fixed->Next(fixedLabel));
    fixed->Release();
  });
}

}  // namespace
