/*
 * Defines SectorIO for the whole program: calls made while recording is on add their start sector,
 * count and function to one list, and calls then go on to the next definition of the symbol.
 */
#include "sector_recorder.h"

#include <dlfcn.h>

#include <cstdlib>

#include "drive/ruddock.h"

namespace checktest {
namespace {

bool recording = false;
std::vector<Transfer> transfers;

using SectorIOFn = uint32_t (*)(DriveRecord*, int32_t*, void*, uint32_t, uint32_t);

SectorIOFn Next() {
    static SectorIOFn next = reinterpret_cast<SectorIOFn>(dlsym(RTLD_NEXT, "SectorIO"));
    if (!next) std::abort();
    return next;
}

}  // namespace

void StartRecording() {
    transfers.clear();
    recording = true;
}

std::vector<Transfer> StopRecording() {
    recording = false;
    return std::move(transfers);
}

}  // namespace checktest

extern "C" uint32_t SectorIO(DriveRecord* drive, int32_t* sector, void* buffer, uint32_t count,
                             uint32_t function) {
    // The sector number is copied before the forwarded call gets the pointer.
    if (checktest::recording && sector)
        checktest::transfers.push_back({*sector, count, function});
    return checktest::Next()(drive, sector, buffer, count, function);
}
