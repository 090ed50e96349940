#include "tests/support/transfer_log.h"

#include <dlfcn.h>

#include <cstdlib>

#include "drive/ruddock.h"

namespace transfer_log {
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

void Start() {
    transfers.clear();
    logging = true;
}

std::vector<Transfer> Stop() {
    logging = false;
    return std::move(transfers);
}

void PrintTo(const Transfer& t, std::ostream* os) {
    *os << "{" << t.first << ", " << t.count << ", " << t.function << "}";
}

}  // namespace transfer_log

extern "C" uint32_t SectorIO(DriveRecord* drive, int32_t* sector, void* buffer, uint32_t count,
                             uint32_t function) {
    const bool log = transfer_log::logging && sector;
    const int32_t first = sector ? *sector : 0;
    uint32_t rc = transfer_log::Next()(drive, sector, buffer, count, function);
    if (log) transfer_log::transfers.push_back({first, count, function, rc});
    return rc;
}
