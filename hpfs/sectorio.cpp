// Raw sector transfers with the sector's standing reported or enforced.
#include "hpfs/sectorio.h"

#include <cstdint>
#include <cstdio>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "hpfs/bitmaps.h"

namespace {

constexpr uint32_t kBadListHeld = 2047;  // badList[1..2047]
constexpr uint32_t kHotFixWords = 512;   // hotFixCache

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

// Every sector of the run must be a plain sector of the volume; the first
// sector in ascending order that is not decides the refusal. The run is
// checked as a whole against the lists (each scanned once), not sector by
// sector, so a long transfer costs no more checks than a short one: the
// sectors of the volume are one interval, and the lowest listed sector
// inside the run is the first one a sector-by-sector walk would meet.
uint32_t CheckRunBySector(DriveRecord* drive, uint32_t first, uint32_t count) {
    for (uint64_t s = first; s < uint64_t(first) + count; ++s) {
        if (s > uint64_t(INT32_MAX) || CheckSectorRange(drive, int32_t(s)) != 0) return kMultiInvalid;
        uint32_t replacement = 0;
        uint32_t good = IsItGood(drive, int32_t(s), &replacement);
        if (good & kGoodBadSector) return kMultiBad;
        if (good & kGoodHotFixed) return kMultiHotFixed;
    }
    return 0;
}

uint32_t CheckRun(DriveRecord* drive, uint32_t first, uint32_t count) {
    if (count == 0) return 0;
    // Traced, every sector's IsItGood shows, as the trace has always had it.
    if (Tracing(drive, kDebugEntry)) return CheckRunBySector(drive, first, count);
    const uint64_t last = uint64_t(first) + count - 1;
    auto valid = [&](uint64_t s) { return s <= uint64_t(INT32_MAX) && CheckSectorRange(drive, int32_t(s)) == 0; };
    uint64_t firstInvalid = UINT64_MAX;
    if (!valid(first)) {
        firstInvalid = first;
    } else if (!valid(last)) {
        uint64_t lo = first, hi = last;  // valid(lo), !valid(hi)
        while (hi - lo > 1) {
            uint64_t mid = lo + (hi - lo) / 2;
            if (valid(mid)) lo = mid;
            else hi = mid;
        }
        firstInvalid = hi;
    }
    uint64_t firstBad = UINT64_MAX, firstHotFixed = UINT64_MAX;
    if (drive->isHPFS) {
        uint32_t bad = drive->superblock.BadSectors;
        if (bad > kBadListHeld) bad = kBadListHeld;
        for (uint32_t i = 1; i <= bad; ++i) {
            uint64_t b = drive->badList[i];
            if (b >= first && b <= last && b < firstBad) firstBad = b;
        }
        if (!(drive->checkResult & kCheckHotFixReadFailed)) {
            const uint32_t n = drive->spareblock.MaxHotFixes;
            for (uint32_t k = 0; k < n && uint64_t(n) + k < kHotFixWords; ++k) {
                uint64_t h = drive->hotFixCache[k];
                if (h > 0 && h >= first && h <= last && h < firstHotFixed) firstHotFixed = h;
            }
        }
    }
    if (firstInvalid == UINT64_MAX && firstBad == UINT64_MAX && firstHotFixed == UINT64_MAX) return 0;
    if (firstInvalid <= firstBad && firstInvalid <= firstHotFixed) return kMultiInvalid;
    return firstBad <= firstHotFixed ? kMultiBad : kMultiHotFixed;
}

}  // namespace

extern "C" {

uint32_t ReadSector(DriveRecord* drive, SectorClass* sector, void* buffer) {
    TraceLine(drive, kDebugEntry, "readsector\n");
    ClearClassFlags(sector);
    sector->sectorValid = 0;
    if (!Classify(drive, sector)) return 0;
    int32_t s = sector->sector;
    uint32_t rc = SectorIO(drive, &s, buffer, 1, kSectorRead);
    sector->bufferChanged = 0;
    return rc;
}

uint32_t WriteSector(DriveRecord* drive, SectorClass* sector, const void* buffer) {
    TraceLine(drive, kDebugEntry, "writesector\n");
    sector->sectorValid = 0;
    sector->badSector = 0;
    sector->hotFixed = 0;
    sector->remapSector = 0;
    if (!Classify(drive, sector)) return 0;
    int32_t s = sector->sector;
    return SectorIO(drive, &s, const_cast<void*>(buffer), 1, kSectorWrite);
}

uint32_t ReadMulti(DriveRecord* drive, uint32_t first, uint32_t count, void* buffer) {
    TraceLine(drive, kDebugEntry, "readmulti\n");
    if (uint32_t rc = CheckRun(drive, first, count)) return rc;
    int32_t s = int32_t(first);
    return SectorIO(drive, &s, buffer, count, kSectorRead);
}

uint32_t WriteMulti(DriveRecord* drive, uint32_t first, uint32_t count, const void* buffer) {
    TraceLine(drive, kDebugEntry, "writemulti\n");
    if (uint32_t rc = CheckRun(drive, first, count)) return rc;
    int32_t s = int32_t(first);
    return SectorIO(drive, &s, const_cast<void*>(buffer), count, kSectorWrite);
}

}  // extern "C"
