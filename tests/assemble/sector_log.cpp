/*
 * Defines a SectorIO that forwards each request to the next definition in the library search order
 * and, between start and stop, appends it with its status to a shared list. Looking it up with
 * RTLD_NEXT keeps the call from coming back here.
 */
#include "sector_log.h"

#include <dlfcn.h>

#include <cstdlib>

#include "drive/ruddock.h"

namespace assemble_test {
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

void StartSectorLog() {
    transfers.clear();
    logging = true;
}

std::vector<Transfer> StopSectorLog() {
    logging = false;
    return std::move(transfers);
}

}  // namespace assemble_test

extern "C" uint32_t SectorIO(DriveRecord* drive, int32_t* sector, void* buffer, uint32_t count, uint32_t function) {
    // Read before the call, which could change the sector through the pointer; null is logged as
    // 0.
    int32_t first = sector ? *sector : 0;
    uint32_t rc = assemble_test::Next()(drive, sector, buffer, count, function);
    if (assemble_test::logging) assemble_test::transfers.push_back({first, count, function, rc});
    return rc;
}
