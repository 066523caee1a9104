// The stack's checking helpers.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/logging/CHIPLogging.h"

namespace chip {
// Stops the system (abort, which ends in the crash routine on the device).
[[noreturn]] void chipDie();
}  // namespace chip

// The do/while (0) wrapper makes the macro a single statement, so it can stand before an else
// without braces.
#define VerifyOrDie(cond) \
  do {                    \
    if (!(cond)) {        \
      ::chip::chipDie();  \
    }                     \
  } while (0)

// `err` is evaluated only when `cond` is false, so a call placed there runs on the failure path
// alone.
#define VerifyOrReturnError(cond, err) \
  do {                                 \
    if (!(cond)) return (err);         \
  } while (0)

#define VerifyOrReturnValue(cond, value) \
  do {                                   \
    if (!(cond)) return (value);         \
  } while (0)

#define VerifyOrReturn(cond) \
  do {                       \
    if (!(cond)) return;     \
  } while (0)

// Keeping the result in `__err` evaluates `expr` once, although the value is both tested and
// returned.
#define ReturnErrorOnFailure(expr)            \
  do {                                        \
    const CHIP_ERROR __err = (expr);          \
    if (__err != CHIP_NO_ERROR) return __err; \
  } while (0)

// Needs an `exit` label in the calling function. The macro does not keep the error, so pass an
// assignment such as `err = Foo()` if the code there needs it.
#define SuccessOrExit(expr)                 \
  do {                                      \
    if ((expr) != CHIP_NO_ERROR) goto exit; \
  } while (0)
