// The build's version data, read from the same generated header that the
// firmware's version record is compiled from.
#include "mainproc/build_info.h"

#include "version/vexu_version_info.h"

namespace mainproc {

const char* build_git_hash() { return VEXU_VERSION_GIT_HASH; }

std::string default_firmware_path() { return MAINPROC_DEFAULT_FIRMWARE; }

}  // namespace mainproc
