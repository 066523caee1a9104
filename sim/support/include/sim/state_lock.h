// One device per state folder. Two board processes on the same flash files
// would each keep its own picture of them and overwrite the other's writes,
// so the process holds a lock on the folder's file `lock` for its whole life.
// The kernel drops the lock when the process ends, however it ends: a killed
// device leaves no stale lock behind, and the file itself holds nothing.
//
// The lock is a POSIX record lock, which names its holder; closing any
// descriptor of that file in this process would drop it, so nothing else in
// the process opens it.
#pragma once

#include <string>

namespace sim {

// Takes the lock of the state folder `dir` (which exists); false with *error
// when another process holds it ("the state folder DIR is in use by process
// PID") or it cannot be taken (the reason, with the system's text).
bool lock_state_dir(const std::string& dir, std::string* error);

}  // namespace sim
