// Raw sector transfers with the sector's standing reported or enforced.
#include "hpfs/sectorio.h"

#include <cstdio>

#include "drive/ruddock.h"
#include "hpfs/bitmaps.h"

namespace {

void Trace(const DriveRecord* drive, const char* text) {
    if (drive->debugFlags & kDebugEntry) std::fputs(text, stderr);
}

// Shared front half of ReadSector and WriteSector: false when the sector
// is not on the volume (sectorValid stays 0).
bool Classify(DriveRecord* drive, SectorClass* sc) {
    if (CheckSectorRange(drive, sc->sector) != 0) return false;
    sc->sectorValid = 1;
    sc->remapSector = 0;
    uint32_t replacement = 0;
    uint32_t good = IsItGood(drive, sc->sector, &replacement);
    if (good & kGoodBadSector) sc->badSector = 1;
    if (good & kGoodHotFixed) {
        sc->hotFixed = 1;
        sc->remapSector = replacement;
    }
    return true;
}

// Every sector of the run must be a plain sector of the volume.
uint32_t CheckRun(DriveRecord* drive, uint32_t first, uint32_t count) {
    for (uint64_t s = first; s < uint64_t(first) + count; ++s) {
        if (s > uint64_t(INT32_MAX) || CheckSectorRange(drive, int32_t(s)) != 0) return kMultiInvalid;
        uint32_t replacement = 0;
        uint32_t good = IsItGood(drive, int32_t(s), &replacement);
        if (good & kGoodBadSector) return kMultiBad;
        if (good & kGoodHotFixed) return kMultiHotFixed;
    }
    return 0;
}

}  // namespace

extern "C" {

uint32_t ReadSector(DriveRecord* drive, SectorClass* sector, void* buffer) {
    Trace(drive, "readsector\n");
    ClearClassFlags(sector);
    sector->sectorValid = 0;
    if (!Classify(drive, sector)) return 0;
    int32_t s = sector->sector;
    uint32_t rc = SectorIO(drive, &s, buffer, 1, kSectorRead);
    sector->bufferChanged = 0;
    return rc;
}

uint32_t WriteSector(DriveRecord* drive, SectorClass* sector, const void* buffer) {
    Trace(drive, "writesector\n");
    sector->sectorValid = 0;
    sector->badSector = 0;
    sector->hotFixed = 0;
    sector->remapSector = 0;
    if (!Classify(drive, sector)) return 0;
    int32_t s = sector->sector;
    return SectorIO(drive, &s, const_cast<void*>(buffer), 1, kSectorWrite);
}

uint32_t ReadMulti(DriveRecord* drive, uint32_t first, uint32_t count, void* buffer) {
    Trace(drive, "readmulti\n");
    if (uint32_t rc = CheckRun(drive, first, count)) return rc;
    int32_t s = int32_t(first);
    return SectorIO(drive, &s, buffer, count, kSectorRead);
}

uint32_t WriteMulti(DriveRecord* drive, uint32_t first, uint32_t count, const void* buffer) {
    Trace(drive, "writemulti\n");
    if (uint32_t rc = CheckRun(drive, first, count)) return rc;
    int32_t s = int32_t(first);
    return SectorIO(drive, &s, const_cast<void*>(buffer), count, kSectorWrite);
}

}  // extern "C"
