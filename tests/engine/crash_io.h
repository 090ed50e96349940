// A power cut for tests: the executable that compiles crash_io.cpp defines
// SectorIO itself (the dynamic linker binds every caller's to it) and
// hands requests on to Ruddock's, except that once the set number of
// writes has passed, every further write fails with a write fault and
// changes nothing, as if the machine had stopped there.
#pragma once

#include <cstdint>
#include <vector>

namespace crash_io {

// Writes allowed from now on; -1 no limit.
void AllowWrites(int64_t count);
// Writes passed on since the last AllowWrites.
uint64_t WritesDone();

// One write passed on: the drive's sector and the bytes.
struct Write {
    int32_t sector = 0;
    std::vector<uint8_t> bytes;
};
// Every write passed on from now on is appended to *log; nullptr stops.
// The image after a power cut at write k is the image before plus the
// log's first k writes.
void Record(std::vector<Write>* log);

}  // namespace crash_io
