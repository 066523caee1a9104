#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "version/version.h"
#include "version/vexu_version_info.h"

namespace {

TEST(Version, RecordStartsWithItsMagicAndFormat) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(version_get());
  EXPECT_EQ(bytes[0], 0x40);
  EXPECT_EQ(bytes[1], 0xBE);
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[3], 1);
}

TEST(Version, NullMeansTheFirmwaresOwnRecord) {
  const Version* own = version_get();
  EXPECT_EQ(version_get_githash(nullptr), version_get_githash(own));
  EXPECT_EQ(version_get_gitbranch(nullptr), own->git_branch);
  EXPECT_EQ(version_get_builddate(nullptr), own->build_date);
  EXPECT_EQ(version_get_version(nullptr), own->version);
  EXPECT_EQ(version_get_target(nullptr), own->target);
  EXPECT_EQ(version_get_dirty_flag(nullptr), own->build_is_dirty);
  EXPECT_EQ(version_get_firmware_origin(nullptr), own->firmware_origin);
  EXPECT_EQ(version_get_git_origin(nullptr), own->git_origin);

  // A shallow copy with one pointer swapped leaves the firmware's record untouched, and shows that
  // a non-null argument is really the one read.
  Version other = *own;
  other.git_hash = "01234567";
  EXPECT_STREQ(version_get_githash(&other), "01234567");
}

TEST(Version, FieldsHaveTheirForms) {
  EXPECT_TRUE(std::regex_match(version_get_githash(nullptr), std::regex("[0-9a-f]{8}")));
  EXPECT_TRUE(std::regex_match(version_get_builddate(nullptr), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
  EXPECT_GT(strlen(version_get_gitbranch(nullptr)), 0u);
  EXPECT_GT(strlen(version_get_version(nullptr)), 0u);
  // Host tools read the same generated values.
  EXPECT_STREQ(version_get_githash(nullptr), VEXU_VERSION_GIT_HASH);
  EXPECT_EQ(version_get_target(nullptr), VEXU_VERSION_TARGET);
}

}  // namespace
