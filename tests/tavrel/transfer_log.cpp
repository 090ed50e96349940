/*
 * Stands in for SectorIO in the test executable, notes requests between StartLog and StopLog, and
 * passes them on to the next definition, which is looked up once. StopLog moves the list out, and
 * StartLog clears it before logging resumes.
 */
#include "transfer_log.h"

#include <dlfcn.h>

#include <cstdlib>
#include <ostream>

#include "drive/ruddock.h"

namespace tavrel_test {
namespace {

bool logging = false;
std::vector<Transfer> transfers;

using SectorIOFn = uint32_t (*)(DriveRecord*, int32_t*, void*, uint32_t, uint32_t);

SectorIOFn Next() {
    static SectorIOFn next = reinterpret_cast<SectorIOFn>(dlsym(RTLD_NEXT, "SectorIO"));
    if (!next) std::abort();
    return next;
}

}  // namespace

void StartLog() {
    transfers.clear();
    logging = true;
}

std::vector<Transfer> StopLog() {
    logging = false;
    return std::move(transfers);
}

// For readable failure messages.
void PrintTo(const Transfer& t, std::ostream* os) {
    *os << "{" << t.first << ", " << t.count << ", " << t.function << "}";
}

}  // namespace tavrel_test

extern "C" uint32_t SectorIO(DriveRecord* drive, int32_t* sector, void* buffer, uint32_t count,
                             uint32_t function) {
    // Noted before forwarding, so the entry holds the sector as requested, whatever the call
    // returns.
    if (tavrel_test::logging && sector) tavrel_test::transfers.push_back({*sector, count, function});
    return tavrel_test::Next()(drive, sector, buffer, count, function);
}
