// The version record: which firmware this is.
//
// One constant record produced by the build: source revision, branch, build
// date, version text, hardware target and origin. Every getter accepts NULL
// and then answers for the firmware's own record.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

constexpr unsigned VERSION_MAGIC = 0xBE40u;
constexpr unsigned VERSION_MAJOR = 1u;
constexpr unsigned VERSION_MINOR = 1u;

typedef struct {
  uint16_t magic;  // VERSION_MAGIC
  uint8_t major;   // record format version
  uint8_t minor;
  const char* git_hash;  // short commit hash, 8 hexadecimal digits
  const char* git_branch;
  const char* build_date;  // YYYY-MM-DD
  const char* version;
  uint8_t target;  // hardware target number
  bool build_is_dirty;
  const char* firmware_origin;
  const char* git_origin;
} Version;

const Version* version_get(void);
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);

VEXU_EXTERN_C_END
