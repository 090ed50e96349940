// A power cut for tests: the executable that compiles crash_io.cpp defines
// SectorIO itself (the dynamic linker binds every caller's to it) and
// hands requests on to Ruddock's, except that once the set number of
// writes has passed, every further write fails with a write fault and
// changes nothing, as if the machine had stopped there.
#pragma once

#include <cstdint>

namespace crash_io {

// Writes allowed from now on; -1 no limit.
void AllowWrites(int64_t count);
// Writes passed on since the last AllowWrites.
uint64_t WritesDone();

}  // namespace crash_io
