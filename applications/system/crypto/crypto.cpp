// The "crypto" shell command.
#include "crypto/crypto.h"

#include <stdlib.h>
#include <string.h>

#include "cli/cli_args.h"
#include "print/print.h"
#include "sl_si91x_driver.h"
#include "toolbox_r39/strint.h"
#include "vexu/core/check.h"
#include "vexu/core/record.h"
#include "vexu/core/vexu_string.h"

namespace {

// Lets the shell operator inspect, write, generate and erase key records in the network
// processor's flash. The command takes the first word, finds it in a table and hands the remaining
// text to that handler, which reads its numbers from the front, starting with the partition where
// one is needed. Handlers work on a heap record they free themselves and finish with a single RET
// line, printed directly or by the shared status printer. One secrecy rule serves both dump and
// read, so a plain key shows as asterisks in either. Generation derives all records first and
// stores them in one write.
constexpr uint32_t kRegionSize = VEXU_HAL_CRYPTO_STORAGE_REGION_SIZE;
// The region has to be a whole number of these blocks, because dump reads full blocks and looks up
// a mask bit for every byte in them. It is also a multiple of the 32 bytes of a line, so each
// block ends with a finished line.
constexpr uint32_t kDumpBlock = 1024;
constexpr uint32_t kBytesPerLine = 32;
// The size of a record's data buffer, and so the limit for the size given to `write`.
constexpr uint32_t kMaxKeySize = VEXU_HAL_CRYPTO_KEY_DATA_SIZE;
constexpr const char* kTrim = " \n\r\t";
constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";

constexpr const char* kUsagePartition = "<partition> 0-partition_main, 1-partition_user\r\n";
constexpr const char* kUsageWrite = "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
constexpr const char* kUsageSize = "<size> of range\r\n";
constexpr const char* kUsageRead = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
constexpr const char* kUsageGen = "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
constexpr const char* kUsageGenCsr =
    "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
constexpr const char* kUsageList = "<partition> List keys from NWP flash.\r\n";

// Indexed by the type's value, so the order has to follow the enum: 0 is AES-128, 8 the 256-bit
// ECDSA private key.
constexpr const char* kTypeNames[] = {"VexuHalCryptoKeyTypeAes128",         "VexuHalCryptoKeyTypeAes192",
                                      "VexuHalCryptoKeyTypeAes256",         "VexuHalCryptoKeyTypeHmacSha1",
                                      "VexuHalCryptoKeyTypeHmacSha256",     "VexuHalCryptoKeyTypeHmacSha384",
                                      "VexuHalCryptoKeyTypeHmacSha512",     "VexuHalCryptoKeyTypeEcdsaPriv224",
                                      "VexuHalCryptoKeyTypeEcdsaPriv256",   "VexuHalCryptoKeyTypeEcdsaPub224",
                                      "VexuHalCryptoKeyTypeEcdsaPub256",    "VexuHalCryptoKeyTypeCsrDerEcdsa256",
                                      "VexuHalCryptoKeyTypeCrtDerEcdsa256", "VexuHalCryptoKeyTypeMatterAttestation",
                                      "VexuHalCryptoKeyTypeMatterSetup",    "VexuHalCryptoKeyTypeMatterDeviceInfo"};
// The key sizes `gen` makes, by type 0 to 8.
constexpr uint16_t kGenSizes[] = {16, 24, 32, 20, 32, 48, 64, 28, 32};

// The closing line of a sub-command, 0 for success and 1 for failure. crypto_command_show_status
// prints one too, so a path must use one or the other, not both.
void ret(bool ok) { printf_(ok ? "RET: 0\r\n" : "RET: 1\r\n"); }

void line(const char* text) { printf_("%s\r\n", text); }

// The numbers at the front of a sub-command's argument text, read one after
// another; an error is remembered and reported once, after the last one.
class Numbers {
 public:
  // The cast is there for the strint calls, which take the address of a char pointer to hand back
  // where they stopped.
  explicit Numbers(const char* text) : at_(const_cast<char*>(text)) {}
  // Starts where the previous number ended, so calls have to follow the order of the arguments.
  // The result can be ignored by a caller that asks ok() at the end.
  bool u16(uint16_t* out, uint8_t base) { return note(strint_to_uint16(at_, &at_, out, base)); }
  bool u32(uint32_t* out, uint8_t base) { return note(strint_to_uint32(at_, &at_, out, base)); }
  bool ok() const { return ok_; }
  // What follows the numbers read so far.
  const char* rest() const { return at_; }

 private:
  bool note(StrintParseError error) {
    // Only ever cleared: a good number after a bad one does not make ok() true again.
    if (error != StrintParseNoError) ok_ = false;
    return error == StrintParseNoError;
  }
  char* at_;
  bool ok_ = true;
};

// Reads the partition; on a bad one prints the partition usage.
bool read_partition(Numbers* numbers, const char* cmd, const char* args, VexuHalCryptoPartition* partition) {
  // The value is checked against the enum's end before the cast below, because callers use the
  // partition as an array index. `value` is looked at only when the parse succeeded.
  uint16_t value = 0;
  if (!numbers->u16(&value, 10) || value >= VexuHalCryptoPartitionMax) {
    cli_print_usage(cmd, kUsagePartition, args);
    ret(false);
    return false;
  }
  *partition = static_cast<VexuHalCryptoPartition>(value);
  return true;
}

void usage_error(const char* cmd, const char* usage, const char* args) {
  cli_print_usage(cmd, usage, args);
  ret(false);
}

// The start of every sub-command with a partition: no arguments print the
// sub-command's own usage, a bad partition the partition usage.
bool begin(Numbers* numbers, const char* cmd, const char* usage, const char* args, VexuHalCryptoPartition* partition) {
  // On false the usage and the RET line are already printed, and the caller just returns. On true
  // `numbers` stands behind the partition, ready for the sub-command's next argument.
  if (args[0] == '\0') {
    usage_error(cmd, usage, args);
    return false;
  }
  return read_partition(numbers, cmd, args, partition);
}

// Offsets count from the start of the data, not of the flash. A masked byte still takes its place,
// so the length stays readable. A line is closed only after 32 bytes: 20 bytes leave it open, and
// the caller adds the line end.
void print_bytes(const uint8_t* data, uint32_t size, bool masked) {
  for (uint32_t i = 0; i < size; ++i) {
    if (i % kBytesPerLine == 0) printf_("%08lx: ", (unsigned long)i);
    if (masked) {
      printf_("** ");
    } else {
      printf_("%02x ", data[i]);
    }
    if ((i + 1) % kBytesPerLine == 0) printf_("\r\n");
  }
}

// ------------------------------------------------------------------ dump --

// The record list of one partition, walked as far as the dump has come; the
// data of every secret record it passes are marked in the dump's mask (one
// bit per region byte).
class SecretWalk {
 public:
  explicit SecretWalk(VexuHalCryptoPartition partition) {
    // The walk lives as long as the object, so each advance goes on from the record where the last
    // one stopped and no header is read again.
    vexu_hal_crypto_storage_header_walk_begin(&walk_, partition);
  }
  // Marks the records whose header starts before `end`; a failed header
  // read gives its status.
  sl_status_t advance(uint32_t end, uint8_t* mask) {
    while (walk_.next < end) {
      uint32_t status = SL_STATUS_OK;
      const VexuHalCryptoStatus step = vexu_hal_crypto_storage_header_walk_next(&walk_, &status);
      // The end of this partition's records, which is not an error; `status` is returned only for
      // a header that could not be read.
      if (step == VexuHalCryptoStatusNotFound) break;
      if (step != VexuHalCryptoStatusOk) return status;
      const VexuHalCryptoKeyHeader& h = walk_.header;
      // The data follow the header directly. The header itself stays unmasked, so type, id and
      // flags can be seen in a dump.
      const uint32_t data = walk_.address + sizeof h;
      if (crypto_command_is_secret(h.type, h.id, h.flags)) {
        // Marks the record's whole data at once, even the part in later blocks, which then find
        // their bits set. Byte 1029 is bit 5 of mask[128]. The second limit keeps a size that runs
        // past the region from writing behind the mask.
        for (uint32_t i = data; i < data + h.size && i < kRegionSize; ++i) mask[i / 8] |= (uint8_t)(1u << (i % 8));
      }
    }
    return SL_STATUS_OK;
  }

 private:
  VexuHalCryptoHeaderWalk walk_;
};

// Block by block: a block is shown once it and the headers of the records
// reaching into it are read, so a read that fails part-way leaves the blocks
// before it shown (their secrets masked).
void dump(void) {
  auto* block = static_cast<uint8_t*>(calloc(1, kDumpBlock));
  // One bit for each byte of the region, so a 1024-byte block takes 128 bytes of mask. Zeroed
  // memory means nothing is masked until a walk marks it.
  auto* mask = static_cast<uint8_t*>(calloc(1, kRegionSize / 8));
  // Each partition has a record list of its own, and both write into the one mask.
  SecretWalk walks[] = {SecretWalk(VexuHalCryptoPartitionMain), SecretWalk(VexuHalCryptoPartitionUser)};
  bool ok = true;
  for (uint32_t offset = 0; offset < kRegionSize; offset += kDumpBlock) {
    sl_status_t status = sl_si91x_command_to_read_common_flash(offset, kDumpBlock, block);
    for (SecretWalk& walk : walks) {
      // The walks must reach the block's end before any of it is printed, or a key in this block
      // would be shown in plain. After a failed read or walk the remaining ones are skipped and
      // the first error is kept.
      if (status == SL_STATUS_OK) status = walk.advance(offset + kDumpBlock, mask);
    }
    if (status != SL_STATUS_OK) {
      printf_("Error: Failed to read from NWP flash:: 0x%08lx\r\n", (unsigned long)status);
      ok = false;
      break;
    }
    printf_("Read data from NWP flash address:: 0x%08lx\r\n", (unsigned long)offset);
    for (uint32_t i = 0; i < kDumpBlock; ++i) {
      const uint32_t at = offset + i;
      if (i % kBytesPerLine == 0) printf_("%08lx: ", (unsigned long)at);
      // The shift binds tighter than the `&`, so this takes the one bit that belongs to the byte
      // at `at`.
      if ((mask[at / 8] >> (at % 8) & 1) != 0) {
        printf_("** ");
      } else {
        printf_("%02x ", block[i]);
      }
      if ((i + 1) % kBytesPerLine == 0) printf_("\r\n");
    }
  }
  // The block held raw flash, perhaps with plain keys in it, so it is cleared before it goes back
  // to the heap. The mask holds only positions.
  memset(block, 0, kDumpBlock);
  free(block);
  free(mask);
  ret(ok);
}

// ------------------------------------------------------------------ wipe --

void wipe(const char* args) {
  Numbers numbers(args);
  VexuHalCryptoPartition partition;
  if (!begin(&numbers, "crypto wipe", kUsagePartition, args, &partition)) return;
  const VexuHalCryptoPartitionBounds bounds = VEXU_HAL_CRYPTO_PARTITION_BOUNDS[partition];
  // `last` is part of the partition, hence the + 1: bounds of 0 and 1023 would give 1024 bytes.
  // The closing 1 asks for a sector erase, so there are no data to pass.
  sl_status_t status = sl_si91x_command_to_write_common_flash(bounds.first, NULL, bounds.last - bounds.first + 1, 1);
  const char* name = partition == VexuHalCryptoPartitionMain ? "partition_main" : "partition_user";
  if (status != SL_STATUS_OK) {
    printf_("Error: Failed to wipe NWP flash %s: 0x%08lx\r\n", name, (unsigned long)status);
    ret(false);
    return;
  }
  printf_("Wipe NWP flash %s\r\n", name);
  ret(true);
}

// ----------------------------------------------------------------- write --

void write_key(const char* args) {
  Numbers numbers(args);
  VexuHalCryptoPartition partition;
  if (!begin(&numbers, "crypto write", kUsageWrite, args, &partition)) return;
  // Taken before the arguments are checked, so every return from here on has to free it.
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
  uint32_t type = 0, id = 0, flags = 0;
  uint16_t size = 0;
  // Type and size are decimal, id and flags hexadecimal: an id typed as 10 is 16. The results are
  // not looked at one by one, since `numbers` remembers a failure.
  numbers.u32(&type, 10);
  numbers.u32(&id, 16);
  numbers.u32(&flags, 16);
  numbers.u16(&size, 10);
  // Has to come before the data are read, because args_read_hex_bytes is told to fill `size` bytes
  // of a buffer that holds kMaxKeySize. A size that is too large gets a usage line of its own.
  if (numbers.ok() && size > kMaxKeySize) {
    usage_error("crypto write", kUsageSize, args);
    vexu_hal_crypto_storage_free(key);
    return;
  }
  bool data_ok = false;
  if (numbers.ok()) {
    // A copy, since trimming changes the string and the argument text is still needed for the
    // usage message.
    VexuString* data = vexu_string_alloc_set_str(numbers.rest());
    vexu_string_trim(data, kTrim);
    data_ok = args_read_hex_bytes(data, key->data, size);
    vexu_string_free(data);
  }
  if (!numbers.ok() || !data_ok) {
    // A parse that broke off may have left part of a key in the buffer, so it is cleared before
    // the record is freed.
    memset(key->data, 0, sizeof key->data);
    usage_error("crypto write", kUsageWrite, args);
    vexu_hal_crypto_storage_free(key);
    return;
  }
  // The header is filled only after all arguments have passed, so no half-read request reaches the
  // store.
  key->header.type = type;
  key->header.id = id;
  key->header.flags = flags;
  key->header.size = size;
  crypto_command_show_status(vexu_hal_crypto_storage_write(key), key, "write");
  vexu_hal_crypto_storage_free(key);
}

// ------------------------------------------------------------------ read --

void read_key(const char* args) {
  Numbers numbers(args);
  VexuHalCryptoPartition partition;
  if (!begin(&numbers, "crypto read", kUsageRead, args, &partition)) return;
  uint32_t type = 0, id = 0;
  numbers.u32(&type, 10);
  numbers.u32(&id, 16);
  // Checked before the record is allocated, so this return has nothing to free.
  if (!numbers.ok()) {
    usage_error("crypto read", kUsageRead, args);
    return;
  }
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
  const VexuHalCryptoStatus status = vexu_hal_crypto_storage_read(key, (VexuHalCryptoKeyType)type, id);
  if (status != VexuHalCryptoStatusOk) {
    crypto_command_show_status(status, key, "read");
    vexu_hal_crypto_storage_free(key);
    return;
  }
  // Refers into the record, so it is valid only until `key` is freed at the end.
  const VexuHalCryptoKeyHeader& h = key->header;
  printf_("partition: %d\r\n", (int)key->partition);
  printf_("magic_number: 0x%08lx\r\n", (unsigned long)h.magic_number);
  printf_("key_reserved: 0x%04X\r\n", (unsigned)h.reserved);
  printf_("key_size: %d\r\n", (int)h.size);
  printf_("key_type: %ld\r\n", (long)h.type);
  printf_("key_type_name: %s\r\n", crypto_command_show_type((VexuHalCryptoKeyType)h.type));
  printf_("key_flags: 0x%08lX\r\n", (unsigned long)h.flags);
  printf_("key_id: 0x%08lX\r\n", (unsigned long)h.id);
  printf_("key_reserved1: 0x%08lX\r\n", (unsigned long)h.reserved1);
  printf_("key_crc32: 0x%08lX\r\n", (unsigned long)h.crc32);
  printf_("key_data:\r\n");
  // The mask follows the flags stored with the record, not anything the operator typed. A wrapped
  // key is printed as it lies in the store.
  print_bytes(key->data, h.size, crypto_command_is_secret(h.type, h.id, h.flags));
  printf_("\r\n");
  crypto_command_show_status(status, key, "read");
  vexu_hal_crypto_storage_free(key);
}

// ------------------------------------------------------------------- gen --

// Fills the record's data with `size` random bytes; prints the error.
bool fill_random(VexuHalCryptoKey* key, uint16_t size) {
  // The random bytes go through a buffer of their own, so a failed generation leaves the record's
  // data and size as they were.
  auto* scratch = static_cast<uint8_t*>(calloc(1, size));
  const VexuHalCryptoStatus status = vexu_hal_crypto_storage_gen_random_buf(scratch, size);
  if (status == VexuHalCryptoStatusOk) memcpy(key->data, scratch, size);
  // Cleared on both paths, because on success these bytes are the new key.
  memset(scratch, 0, size);
  free(scratch);
  if (status != VexuHalCryptoStatusOk) {
    printf_("Error: Failed to generate random buffer:: %d\r\n", (int)status);
    ret(false);
    return false;
  }
  key->header.size = size;
  return true;
}

// The records a generation derives and stores, in the order it reports them.
enum class Step { PublicKey, Csr, PrivateKey, Done };

// Reports a generation that ended at `failed` (Done: every record stored)
// with `status` (`key` is the private key's record). The records are stored
// together, so a failure stores none of them: only the failed step's error
// line is printed then, and a step is told generated once the store has
// taken it.
void report(Step failed, bool pub, bool csr, VexuHalCryptoStatus status, const VexuHalCryptoKey* key) {
  // `failed` picks the text, so it has to agree with `status`: Done belongs to an Ok status and
  // any other step to an error.
  if (failed != Step::Done) {
    line(failed == Step::PublicKey ? "Error: Failed to generate public key"
         : failed == Step::Csr     ? "Error: Failed to generate CSR"
                                   : "Error: Failed to generate private key");
  } else {
    if (pub) line("Generated public key successfully");
    if (csr) line("Generated CSR successfully");
    line("Generated private key successfully");
  }
  // Prints the RET line for either outcome, and names the private key's record even when another
  // one failed.
  crypto_command_show_status(status, key, "write");
}

// Derives what a new private key comes with (its public key for the ECDSA
// types, a CSR when `subject` is given) from the plain key, then stores it
// all with the private key, which gets `flags`, in one write: a failure at
// any record leaves the store as it was.
void store_generated(VexuHalCryptoKey* key, const char* subject, uint32_t flags) {
  const uint32_t type = key->header.type;
  const bool ecdsa = type == VexuHalCryptoKeyTypeEcdsaPriv224 || type == VexuHalCryptoKeyTypeEcdsaPriv256;
  VexuHalCryptoKey* pub = ecdsa ? vexu_hal_crypto_storage_alloc(key->partition) : nullptr;
  VexuHalCryptoKey* csr = subject != nullptr ? vexu_hal_crypto_storage_alloc(key->partition) : nullptr;
  // Room for the most one call can store: public key, CSR and private key. `steps` runs in
  // parallel, so an index into one names the entry in the other.
  VexuHalCryptoKey* records[3];
  Step steps[3];
  size_t count = 0;
  Step failed = Step::Done;
  VexuHalCryptoStatus status = VexuHalCryptoStatusOk;
  if (pub != nullptr) {
    status = vexu_hal_crypto_storage_derive_pub_key(key, pub);
    if (status != VexuHalCryptoStatusOk) failed = Step::PublicKey;
    // Entered even when the derivation has just failed. That has no effect, because the list is
    // used only while `status` is Ok.
    records[count] = pub;
    steps[count++] = Step::PublicKey;
  }
  if (csr != nullptr && status == VexuHalCryptoStatusOk) {
    status = vexu_hal_crypto_storage_derive_csr_der_ecdsa256(key, subject, csr);
    if (status != VexuHalCryptoStatusOk) failed = Step::Csr;
    records[count] = csr;
    steps[count++] = Step::Csr;
  }
  if (status == VexuHalCryptoStatusOk) {
    // The final flags go in only after the derivations. gen_csr depends on this order: its header
    // is without the Wrap flag while the CSR is signed and gets it here, just before the write.
    key->header.flags = flags;
    records[count] = key;
    steps[count++] = Step::PrivateKey;
    size_t at = 0;
    status = vexu_hal_crypto_storage_write_all(records, count, &at);
    // The store gives back the index of the record that failed. After gen_csr the list is public
    // key, CSR, private key, so 1 means the CSR; for an AES key the list has one entry and 0 means
    // the key itself.
    if (status != VexuHalCryptoStatusOk) failed = steps[at];
  }
  report(failed, ecdsa, csr != nullptr, status, key);
  // Only the records allocated here are freed; `key` stays with the caller.
  if (pub != nullptr) vexu_hal_crypto_storage_free(pub);
  if (csr != nullptr) vexu_hal_crypto_storage_free(csr);
}

void gen(const char* args) {
  Numbers numbers(args);
  VexuHalCryptoPartition partition;
  if (!begin(&numbers, "crypto gen", kUsageGen, args, &partition)) return;
  uint32_t type = 0, id = 0, flags = 0;
  numbers.u32(&type, 10);
  numbers.u32(&id, 16);
  numbers.u32(&flags, 16);
  if (!numbers.ok()) {
    usage_error("crypto gen", kUsageGen, args);
    return;
  }
  // Keeps the index into kGenSizes below in range. Types 0 to 8 are the symmetric and private keys
  // that can be made from random bytes; type 3, for example, gets 20 bytes. Public keys, CSRs and
  // later types are refused.
  if (type > VexuHalCryptoKeyTypeEcdsaPriv256) {
    printf_("Error: Unsupported key type: %ld\r\n", (long)type);
    ret(false);
    return;
  }
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
  key->header.type = type;
  key->header.flags = flags;
  key->header.id = id;
  // When fill_random fails it has already printed the error and the RET line, so nothing is left
  // to do but free the record.
  if (fill_random(key, kGenSizes[type])) store_generated(key, nullptr, flags);
  vexu_hal_crypto_storage_free(key);
}

void gen_csr(const char* args) {
  Numbers numbers(args);
  VexuHalCryptoPartition partition;
  if (!begin(&numbers, "crypto gen", kUsageGenCsr, args, &partition)) return;
  uint32_t id = 0, flags = 0;
  numbers.u32(&id, 16);
  numbers.u32(&flags, 16);
  if (!numbers.ok()) {
    usage_error("crypto gen", kUsageGenCsr, args);
    return;
  }
  // The subject is all the text after the flags, so it may hold spaces and commas, as in "CN=Unit
  // 1, O=Lab". Only its ends are trimmed.
  VexuString* subject = vexu_string_alloc_set_str(numbers.rest());
  vexu_string_trim(subject, kTrim);
  // A missing subject is not an error: the warning is printed and the default takes its place.
  if (vexu_string_empty(subject)) {
    line("Warning: Subject name is required for CSR generation");
    vexu_string_set_str(subject, kDefaultSubject);
    printf_("Using default subject name: %s\r\n", vexu_string_get_cstr(subject));
  }
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
  key->header.type = VexuHalCryptoKeyTypeEcdsaPriv256;
  key->header.id = id;
  // The CSR is signed with the plain key; the key itself is always stored
  // wrapped.
  key->header.flags = flags & ~(uint32_t)VexuHalCryptoKeyFlagWrap;
  // 32 bytes are the private key for the 256-bit curve, the same size `gen` uses for type 8. The
  // subject's text is borrowed by this call, so the string is freed only afterwards.
  if (fill_random(key, 32)) store_generated(key, vexu_string_get_cstr(subject), flags | VexuHalCryptoKeyFlagWrap);
  vexu_hal_crypto_storage_free(key);
  vexu_string_free(subject);
}

// ------------------------------------------------------------------ list --

void list_keys(const char* args) {
  Numbers numbers(args);
  VexuHalCryptoPartition partition;
  if (!begin(&numbers, "crypto list", kUsageList, args, &partition)) return;
  printf_("\t<part>\t<type>\t<id>\r\n");
  VexuHalCryptoKey* key = vexu_hal_crypto_storage_alloc(partition);
  VexuHalCryptoStatus status;
  // The same record goes into every call, which continues from it and overwrites it, so a key has
  // to be printed before the next call.
  while ((status = vexu_hal_crypto_storage_get_next_key(key)) == VexuHalCryptoStatusOk) {
    printf_("key:\t%d\t%d\t0x%08lX\r\n", (int)key->partition, (int)key->header.type, (unsigned long)key->header.id);
  }
  // Both statuses mean that the walk has come to its end. A partition without keys therefore
  // prints the heading and RET: 0.
  if (status == VexuHalCryptoStatusNotFound || status == VexuHalCryptoStatusStorageFull) {
    ret(true);
  } else {
    // The status line ends with the one "RET: 1" of the command.
    crypto_command_show_status(status, key, "read");
  }
  vexu_hal_crypto_storage_free(key);
}

// `run` gets the text after the sub-command's name and reports its own result, so the dispatcher
// has no status to handle.
struct Subcommand {
  const char* name;
  void (*run)(const char* args);
};
// Gives dump the signature the table needs; text after "dump" is ignored.
void dump_command(const char*) { dump(); }
// stack: @crypto-subcommand += dump_command, wipe, write_key, read_key, gen, gen_csr, list_keys
constexpr Subcommand kSubcommands[] = {{"dump", dump_command}, {"wipe", wipe}, {"write", write_key},
                                       {"read", read_key},     {"gen", gen},   {"gen_csr", gen_csr},
                                       {"list", list_keys}};

}  // namespace

extern "C" {

// Decides whether a record's data may be printed. Wrapping is tested first and outweighs the type:
// an AES key of type 2 without flags is secret, a type 8 key with the Wrap flag is not. Public
// keys, CSRs and certificates are never secret.
bool crypto_command_is_secret(uint32_t type, uint32_t id, uint32_t flags) {
  if ((flags & VexuHalCryptoKeyFlagWrap) != 0) return false;
  if (type <= VexuHalCryptoKeyTypeEcdsaPriv256) return true;
  // Record 0 of the Matter attestation data is the device's attestation key.
  return type == VexuHalCryptoKeyTypeMatterAttestation && id == 0;
}

void crypto_command_print_usage(void) {
  static constexpr const char* kLines[] = {
      "Usage:",
      "crypto <cmd> <args>",
      "Cmd list:",
      "\tcrypto wipe <partition> Clear crypto storage.",
      "\tcrypto dump Dump crypto storage.",
      "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.",
      "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP flash",
      "\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash",
      "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash",
      "\tcrypto list <partition> List keys from NWP flash",
      "\t\t<partition> 0-partition_main, 1-partition_user.",
  };
  for (const char* text : kLines) line(text);
}

void crypto_command_show_status(VexuHalCryptoStatus status, const VexuHalCryptoKey* key, const char* name) {
  // `key` is needed even when an operation failed, because the line names the record by partition,
  // type and id. For 0, 2 and 0x1A it begins with "Key 0:2:1A".
  vexu_check(key != NULL);
  vexu_check(name != NULL);
  const int partition = (int)key->partition;
  const int type = (int)key->header.type;
  const unsigned long id = (unsigned long)key->header.id;
  if (status == VexuHalCryptoStatusOk) {
    printf_("Key %d:%d:%lX %s SUCCESS\r\nRET: 0\r\n", partition, type, id, name);
    return;
  }
  printf_("Key %d:%d:%lX %s ERROR: ", partition, type, id, name);
  switch (status) {
    case VexuHalCryptoStatusFail: line("Fail"); break;
    case VexuHalCryptoStatusFailWrite: line("Write error"); break;
    case VexuHalCryptoStatusStorageFull: line("Storage full"); break;
    case VexuHalCryptoStatusDuplicate: line("Duplicate key"); break;
    case VexuHalCryptoStatusNotFound: line("Key not found"); break;
    case VexuHalCryptoStatusErrorCrc: line("CRC error"); break;
    default: line("Unknown error"); break;
  }
  ret(false);
}

const char* crypto_command_show_type(VexuHalCryptoKeyType type) {
  // The type can come straight from a stored header, so it is checked before it is used as an
  // index. The cast makes a negative value large, and it fails the same test.
  if ((uint32_t)type < sizeof kTypeNames / sizeof kTypeNames[0]) return kTypeNames[type];
  return "Unknown type";
}

void crypto_command(PipeSide* /*pipe*/, VexuString* args, void* /*context*/) {
  // The key store is on the network processor: wait until the Wi-Fi service
  // has tried to start it.
  (void)vexu_record_open("wifi");
  VexuString* word = vexu_string_alloc();
  const Subcommand* found = nullptr;
  // Takes the first word off `args`, so for "gen 0 2 1A 0" the handler below gets "0 2 1A 0".
  if (args_read_string_and_trim(args, word)) {
    for (const Subcommand& s : kSubcommands) {
      if (vexu_string_cmp_str(word, s.name) == 0) found = &s;
    }
  }
  // Reached for an empty command line as well as for an unknown word. The usage is printed without
  // a RET line.
  if (found == nullptr) {
    crypto_command_print_usage();
  } else {
    // stack: calls @crypto-subcommand
    found->run(vexu_string_get_cstr(args));
  }
  vexu_string_free(word);
  // Pairs with the open above; a return added in between would have to close the record and free
  // `word` too.
  vexu_record_close("wifi");
}

}  // extern "C"
