/*
 * Defines one function-local static Error per failure kind, so each is built on its first call,
 * thread-safely, even during static initialisation, and callers share that one object by
 * reference.
 */
#include "platform/os_errors.h"

namespace vimo::platform::errors {

#define VIMO_SENTINEL(Name, text)            \
  const Error& Name() {                      \
    static const Error e = Error::New(text); \
    return e;                                \
  }

VIMO_SENTINEL(NotExist, "no such file or directory")
VIMO_SENTINEL(AccessDenied, "access denied")
VIMO_SENTINEL(Busy, "in use by another program")
VIMO_SENTINEL(Exists, "file exists")
VIMO_SENTINEL(NoProcess, "no such process")
VIMO_SENTINEL(InvalidPath, "invalid argument: path holds a NUL character or invalid UTF-8")

#undef VIMO_SENTINEL

}  // namespace vimo::platform::errors
