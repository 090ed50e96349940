// Host error numbers and name limits in the system's terms.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform {

// 206 when a component of the name is longer than the host's name limit or
// the whole name longer than its path limit; 0 otherwise.
uint32_t CheckNameLength(const char* name);

// The system's error for a failed open/create/delete of `name` (ENOENT
// becomes 3 when a directory of the path is missing, else `missingFile`).
uint32_t PathErrno(int err, const char* name, uint32_t missingFile);
// For directory operations: a missing directory is 3.
uint32_t DirErrno(int err);
// For transfers on an open file.
uint32_t ReadErrno(int err);
uint32_t WriteErrno(int err);

}  // namespace platform
