// The state folder from outside: each file it may hold, damaged the ways a
// person, a tool or a disk damages files, is refused before the chip leaves
// reset, naming the file and the reason, and nothing in the folder changes;
// a missing file is a fresh part's, and the device starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// What a path is, to the byte: kind, inode, mode, size, time of change and
// content. Equal snapshots mean nothing touched it.
std::string snapshot(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  std::ostringstream out;
  out << st.st_mode << " " << st.st_ino << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) out << " " << file_text(path);
  return out.str();
}

// The NVM3 objects of the state folder below: the word that stores each and
// the board's answer when it is read back.
struct StoredObject {
  const char* key;
  const char* write;
  const char* read;
};
constexpr StoredObject kObjects[] = {
    {"0x10001", "nvm3 write 0x10001 00112233445566778899AABBCCDDEEFF", "nvm3 data 00112233445566778899AABBCCDDEEFF"},
    {"0x87300", "nvm3 write 0x87300 C0FFEE", "nvm3 data C0FFEE"},
    {"0x87400", "nvm3 counter 0x87400 42", "nvm3 counter 42"},
    {"0x87501",
     "nvm3 write 0x87501 0B30557A9FC4E90E33587DA2C7EC11365B80A5CAEF14395E83A8CDF2173C6186"
     "ABD0F51A3F6489AED3F81D42678CB1D6FB20456A8FB4D9FE23486D92B7DC0126",
     "nvm3 data 0B30557A9FC4E90E33587DA2C7EC11365B80A5CAEF14395E83A8CDF2173C6186"
     "ABD0F51A3F6489AED3F81D42678CB1D6FB20456A8FB4D9FE23486D92B7DC0126"},
};

// A state folder as a device leaves it: the key store provisioned at its
// first start, its root key, NVM3 objects, a phone, and a boot record.
const std::string& pristine_state() {
  static TempDir* dir = [] {
    auto* made = new TempDir;
    write_file(made->file("boot_record.bin"), Bytes(496, 0));
    FirmwareProcess firmware({.args = {"--state", made->path()}});
    BoardClient& board = firmware.board();
    std::vector<std::string> words = {"phone add p1"};
    for (const StoredObject& object : kObjects) words.push_back(object.write);
    for (const std::string& word : words) {
      const std::string answer = board.command(word);
      if (answer.rfind("ok", 0) != 0) throw std::runtime_error(word + ": " + answer);
    }
    return made;
  }();
  return dir->path();
}

enum class Damage { Absent, Emptied, Cut, Grown, Folder, Fifo, Unreadable };

const char* damage_name(Damage d) {
  switch (d) {
    case Damage::Absent: return "Absent";
    case Damage::Emptied: return "Emptied";
    case Damage::Cut: return "Cut";
    case Damage::Grown: return "Grown";
    case Damage::Folder: return "Folder";
    case Damage::Fifo: return "Fifo";
    case Damage::Unreadable: return "Unreadable";
  }
  return "";
}

void apply(Damage d, const std::string& path) {
  std::mt19937 random(35);
  Bytes bytes = file_bytes(path);
  switch (d) {
    case Damage::Absent: fs::remove(path); break;
    case Damage::Emptied: write_file(path, {}); break;
    case Damage::Cut:
      write_file(path, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
      break;
    case Damage::Grown:
      for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<uint8_t>(random()));
      write_file(path, bytes);
      break;
    case Damage::Folder:
      fs::remove(path);
      fs::create_directory(path);
      break;
    case Damage::Fifo:
      fs::remove(path);
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Damage::Unreadable: ASSERT_EQ(::chmod(path.c_str(), 0), 0); break;
  }
}

// A file the folder may hold and what the firmware says of it emptied, and
// cut or grown (nullptr: the device starts).
struct StateFile {
  const char* name;
  const char* emptied;
  const char* resized;
};

constexpr StateFile kFiles[] = {
    {"nwp_device_key.bin", "has 0 bytes, but a root key has 32", "bytes, but a root key has 32"},
    {"nwp_common_flash.bin", "has 0 bytes, but the common flash has 24576", "bytes, but the common flash has 24576"},
    {"boot_record.bin", "has 0 bytes, but a boot record has 496", "bytes, but a boot record has 496"},
    {"nvm3.bin", "is damaged: not an NVM3 store file", nullptr},
    {"ble_phones.txt", nullptr, nullptr},
};

struct Case {
  StateFile file;
  Damage damage;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.file.name << " " << damage_name(c.damage); }

// The reason the firmware gives when it refuses the damaged file; nullptr
// when the device starts.
const char* refusal(const Case& c) {
  switch (c.damage) {
    case Damage::Absent: return nullptr;
    case Damage::Emptied: return c.file.emptied;
    case Damage::Cut:
    case Damage::Grown: return c.file.resized;
    case Damage::Folder: return "Is a directory";
    case Damage::Fifo: return "not a regular file";
    case Damage::Unreadable: return "Permission denied";
  }
  return nullptr;
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const StateFile& file : kFiles) {
    for (Damage d : {Damage::Absent, Damage::Emptied, Damage::Cut, Damage::Grown, Damage::Folder, Damage::Fifo,
                     Damage::Unreadable}) {
      cases.push_back({file, d});
    }
  }
  return cases;
}

class StateFolder : public testing::TestWithParam<Case> {};

TEST_P(StateFolder, ADamagedFileIsRefusedBeforeResetAndNothingChanges) {
  const Case& c = GetParam();
  TempDir state;
  fs::copy(pristine_state(), state.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string path = state.file(c.file.name);
  apply(c.damage, path);
  // This process reads any file whatever its mode when it runs as root: the
  // firmware then runs without that override, as a user the mode keeps out.
  const bool file_modes_bind = c.damage == Damage::Unreadable && ::access(path.c_str(), R_OK) == 0;
  std::map<std::string, std::string> before;
  for (const char* name : {"nwp_device_key.bin", "nwp_common_flash.bin", c.file.name}) {
    before[name] = snapshot(state.file(name));
  }

  const char* reason = refusal(c);
  if (reason == nullptr) {
    FirmwareProcess firmware({.args = {"--state", state.path()}});
    ASSERT_TRUE(wait_for_line(firmware.log(), 'I', "SvcStartup", "Running 6 startup hooks")) << firmware.log().tail();
    EXPECT_EQ(firmware.board().command("halted?"), "halted no");
    return;
  }
  Finished run = run_to_end({"--state", state.path(), "--exit-on-halt", "70"}, kWait, file_modes_bind);
  ASSERT_TRUE(run.exited) << "the firmware did not end";
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.out, "") << "the chip left reset";
  EXPECT_NE(run.err.find("firmware: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
  for (const auto& [name, was] : before) EXPECT_EQ(snapshot(state.file(name)), was) << name;
}

INSTANTIATE_TEST_SUITE_P(Damages, StateFolder, testing::ValuesIn(all_cases()), [](const auto& info) {
  std::string name = info.param.file.name;
  name = name.substr(0, name.find('.'));
  name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
  return name + damage_name(info.param.damage);
});

// Single bits flipped at random places of the stored nvm3.bin: a hit on the
// file's own header is refused before the chip leaves reset, and the file is
// left as it is; anywhere else the device starts and opens its store, every
// object it serves is the one stored, and at most one, named on standard
// error, is gone.
TEST(Nvm3StoreFile, ARandomFlippedBitCostsAtMostTheObjectItHits) {
  const char* given = std::getenv("NVM3_DAMAGE_SEED");
  const unsigned seed =
      given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("NVM3_DAMAGE_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const Bytes stored = file_bytes(pristine_state() + "/nvm3.bin");
  ASSERT_GT(stored.size(), 16u);
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    // The first round hits the file's 16-byte header, the others anywhere.
    const size_t bits = round == 0 ? 16 * 8 : stored.size() * 8;
    const size_t bit = std::uniform_int_distribution<size_t>(0, bits - 1)(random);
    SCOPED_TRACE("bit " + std::to_string(bit) + " of " + std::to_string(stored.size() * 8));
    TempDir state;
    fs::copy(pristine_state(), state.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Bytes damaged = stored;
    damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    write_file(state.file("nvm3.bin"), damaged);
    if (bit / 8 < 16) {
      Finished run = run_to_end({"--state", state.path(), "--exit-on-halt", "70"});
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(run.code, 1) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("the NVM3 store file " + state.file("nvm3.bin") + " is damaged"), std::string::npos)
          << run.err;
      EXPECT_EQ(file_bytes(state.file("nvm3.bin")), damaged);
      continue;
    }
    FirmwareProcess firmware({.args = {"--state", state.path(), "--exit-on-halt", "70"}, .link = true});
    ASSERT_TRUE(wait_for_line(firmware.log(), 'I', "Nvm", "Init OK"))
        << firmware.log().tail() << firmware.stderr_text();
    size_t absent = 0;
    for (const StoredObject& object : kObjects) {
      const std::string answer = firmware.board().command(std::string("nvm3 read ") + object.key);
      if (answer == "nvm3 absent") {
        ++absent;
        EXPECT_NE(firmware.stderr_text().find(std::string("object ") + object.key + " is damaged and was dropped"),
                  std::string::npos)
            << firmware.stderr_text();
      } else {
        EXPECT_EQ(answer, object.read);
      }
    }
    EXPECT_LE(absent, 1u);
    EXPECT_EQ(firmware.board().command("halted?"), "halted no");
  }
}

// A state folder the firmware makes is its owner's only, and so is each file
// the device writes in it (its root key, its key store, its NVM3 store); a
// file already there keeps the mode its owner gave it when the device
// replaces it.
TEST(StateFolderModes, TheDevicesSecretsAreItsOwnersOnly) {
  TempDir parent;
  const std::string dir = parent.file("state");
  auto mode_of = [&](const std::string& name) {
    struct stat st {};
    return ::stat((dir + "/" + name).c_str(), &st) == 0 ? st.st_mode : 0u;
  };
  {
    FirmwareProcess firmware({.args = {"--state", dir}});
    EXPECT_EQ(firmware.board().command("nvm3 write 0x87300 C0FFEE"), "ok");
  }
  EXPECT_EQ(mode_of(""), S_IFDIR | 0700);
  for (const char* name : {"nwp_device_key.bin", "nwp_common_flash.bin", "nvm3.bin"}) {
    EXPECT_EQ(mode_of(name), S_IFREG | 0600) << name;
  }
  ASSERT_EQ(::chmod((dir + "/nvm3.bin").c_str(), 0640), 0);
  const std::string before = snapshot(dir + "/nvm3.bin");
  {
    FirmwareProcess firmware({.args = {"--state", dir}});
    EXPECT_EQ(firmware.board().command("nvm3 write 0x87300 C0FFEF"), "ok");
  }
  EXPECT_NE(snapshot(dir + "/nvm3.bin"), before) << "the store was not written";
  EXPECT_EQ(mode_of("nvm3.bin"), S_IFREG | 0640);
}

}  // namespace
}  // namespace e2e
