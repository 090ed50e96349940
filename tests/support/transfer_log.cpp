/*
 * Defines SectorIO in front of Ruddock's, forwards each request to the next definition and,
 * between Start and Stop, keeps a list of them. Stop moves the list out; Start empties it.
 */
#include "tests/support/transfer_log.h"

#include "drive/ruddock.h"
#include "tests/support/next_sector_io.h"

namespace transfer_log {
namespace {

bool logging = false;
std::vector<Transfer> transfers;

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
    // Copied before the call, since the callee gets the pointer and could change the value.
    const int32_t first = sector ? *sector : 0;
    uint32_t rc = testsupport::NextSectorIO()(drive, sector, buffer, count, function);
    if (log) transfer_log::transfers.push_back({first, count, function, rc});
    return rc;
}
