// The firmware's own version record, filled from the data the build generated.
#include "version/version.h"

#include <stddef.h>

#include "version/vexu_version_info.h"

// Holds one constant record and answers queries from it or from a record the caller supplies. The
// field getters pass their argument through own() and return the record's own pointers, not
// copies. The asserted offsets keep magic and format version at bytes 0, 2 and 3, whatever follows
// them.
static_assert(offsetof(Version, magic) == 0 && offsetof(Version, major) == 2 && offsetof(Version, minor) == 3,
              "the record starts with its magic and format version");

namespace {

// The values are matched to the fields of Version by position, so both orders must change
// together; two swapped strings would still compile.
const Version kVersion = {
    VERSION_MAGIC,
    VERSION_MAJOR,
    VERSION_MINOR,
    VEXU_VERSION_GIT_HASH,
    VEXU_VERSION_GIT_BRANCH,
    VEXU_VERSION_BUILD_DATE,
    VEXU_VERSION_TEXT,
    VEXU_VERSION_TARGET,
    VEXU_VERSION_BUILD_IS_DIRTY != 0,
    VEXU_VERSION_FIRMWARE_ORIGIN,
    VEXU_VERSION_GIT_ORIGIN,
};

// A non-null record is used as it is, without a look at its magic.
const Version* own(const Version* v) { return v != nullptr ? v : &kVersion; }

}  // namespace

const Version* version_get(void) { return &kVersion; }
const char* version_get_githash(const Version* v) { return own(v)->git_hash; }
const char* version_get_gitbranch(const Version* v) { return own(v)->git_branch; }
const char* version_get_builddate(const Version* v) { return own(v)->build_date; }
const char* version_get_version(const Version* v) { return own(v)->version; }
uint8_t version_get_target(const Version* v) { return own(v)->target; }
bool version_get_dirty_flag(const Version* v) { return own(v)->build_is_dirty; }
const char* version_get_firmware_origin(const Version* v) { return own(v)->firmware_origin; }
const char* version_get_git_origin(const Version* v) { return own(v)->git_origin; }
