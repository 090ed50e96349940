#include "tests/engine/crash_io.h"

#include <dlfcn.h>

#include <cstdlib>

#include "drive/ruddock.h"
#include "platform/doscalls.h"

namespace crash_io {
namespace {

int64_t allowed = -1;
uint64_t done = 0;

using SectorIOFn = uint32_t (*)(DriveRecord*, int32_t*, void*, uint32_t, uint32_t);

SectorIOFn Next() {
    static SectorIOFn next = reinterpret_cast<SectorIOFn>(dlsym(RTLD_NEXT, "SectorIO"));
    if (!next) std::abort();
    return next;
}

}  // namespace

void AllowWrites(int64_t count) {
    allowed = count;
    done = 0;
}

uint64_t WritesDone() { return done; }

}  // namespace crash_io

extern "C" uint32_t SectorIO(DriveRecord* drive, int32_t* sector, void* buffer, uint32_t count, uint32_t function) {
    if (function == kSectorWrite) {
        if (crash_io::allowed >= 0 && int64_t(crash_io::done) >= crash_io::allowed) return ERROR_WRITE_FAULT;
        ++crash_io::done;
    }
    return crash_io::Next()(drive, sector, buffer, count, function);
}
