// The state folder from outside: each file it may hold, damaged the ways a
// person, a tool or a disk damages files, is refused before the chip leaves
// reset, naming the file and the reason, and nothing in the folder changes;
// a missing file is a fresh part's, and the device starts.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What a path is, to the byte: kind, inode, mode, size, time of change and
// content. Equal snapshots mean nothing touched it.
std::string snapshot(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  std::ostringstream out;
  out << st.st_mode << " " << st.st_ino << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) {
    const Bytes bytes = read_bytes(path);
    out << " " << std::string(bytes.begin(), bytes.end());
  }
  return out.str();
}

// A state folder as a device leaves it: the key store provisioned at its
// first start, its root key, NVM3 objects, a phone, and a boot record.
const std::string& pristine_state() {
  static TempDir* dir = [] {
    auto* made = new TempDir;
    write_bytes(made->file("boot_record.bin"), Bytes(496, 0));
    FirmwareProcess firmware({.args = {"--state", made->path()}});
    BoardClient& board = firmware.board();
    for (const char* word : {"nvm3 write 0x10001 00112233445566778899AABBCCDDEEFF", "nvm3 counter 0x87400 42",
                             "nvm3 write 0x87300 C0FFEE", "phone add p1"}) {
      const std::string answer = board.command(word);
      if (answer.rfind("ok", 0) != 0) throw std::runtime_error(std::string(word) + ": " + answer);
    }
    return made;
  }();
  return dir->path();
}

uid_t nobody() {
  const passwd* pw = ::getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : 65534;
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
  Bytes bytes = read_bytes(path);
  switch (d) {
    case Damage::Absent: fs::remove(path); break;
    case Damage::Emptied: write_bytes(path, {}); break;
    case Damage::Cut: write_bytes(path, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2))); break;
    case Damage::Grown:
      for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<uint8_t>(random()));
      write_bytes(path, bytes);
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
    {"nvm3.bin", "is damaged: not an NVM3 store file", "is damaged: check sum mismatch"},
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
  std::optional<uid_t> user;
  if (c.damage == Damage::Unreadable && ::access(path.c_str(), R_OK) == 0) {
    // This process reads any file whatever its mode (it runs as root): the
    // firmware runs as a user whom the mode keeps out.
    user = nobody();
    ASSERT_EQ(::chmod(state.path().c_str(), 0777), 0);
    // The folder's lock, left by the device that made the folder, is that
    // user's to take as well: only the damaged file keeps the user out.
    const std::string lock = state.path() + "/lock";
    if (::access(lock.c_str(), F_OK) == 0) ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
  }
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
  Finished run = run_to_end({"--state", state.path(), "--exit-on-halt", "70"}, kWait, user);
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

}  // namespace
}  // namespace e2e
