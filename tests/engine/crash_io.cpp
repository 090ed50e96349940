/*
 * Counts sector writes against a limit and optionally logs them before forwarding; the counters
 * are shared by the whole executable, so AllowWrites must precede the operation being cut short.
 */
#include "tests/engine/crash_io.h"

#include "drive/ruddock.h"
#include "platform/doscalls.h"
#include "tests/support/next_sector_io.h"

namespace crash_io {
namespace {

int64_t allowed = -1;
uint64_t done = 0;
std::vector<Write>* recording = nullptr;

}  // namespace

void AllowWrites(int64_t count) {
    allowed = count;
    done = 0;
}

uint64_t WritesDone() { return done; }

void Record(std::vector<Write>* log) { recording = log; }

}  // namespace crash_io

extern "C" uint32_t SectorIO(DriveRecord* drive, int32_t* sector, void* buffer, uint32_t count, uint32_t function) {
    if (function == kSectorWrite) {
        // Tested before counting: after AllowWrites(3) three writes pass, the fourth fails, and
        // WritesDone stays at 3.
        if (crash_io::allowed >= 0 && int64_t(crash_io::done) >= crash_io::allowed) return ERROR_WRITE_FAULT;
        ++crash_io::done;
        if (crash_io::recording) {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            crash_io::recording->push_back({*sector, std::vector<uint8_t>(bytes, bytes + size_t(count) * 512)});
        }
    }
    return testsupport::NextSectorIO()(drive, sector, buffer, count, function);
}
