// MakeHotFix: the hot-fix list's place and its replacement sectors.
#include <cstring>
#include <memory>
#include <new>

#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "drive/ruddock.h"
#include "hpfs/bitmaps.h"
#include "ondisk/layout.h"

using namespace hpfs;

extern "C" int MakeHotFix(DriveRecord* drive, uint32_t* hotFixList) {
    CORVANE_TRACE(drive, kDebugEntry, "   MakeHotFix\n");
    if (!hotFixList) return 87;
    Superblock& sb = drive->superblock;
    Spareblock& sp = drive->spareblock;

    // The sector after the bad sector list.
    uint64_t afterBadList = uint64_t(sb.BadList) + kBlockSectors * (uint64_t(sb.BadSectors) / 512 + 1);
    if (afterBadList > INT32_MAX) return 27;  // not a sector of any volume
    uint32_t length = kBlockSectors;
    uint32_t at = uint32_t(afterBadList);
    if (int rc = FindFree(drive, &length, &at)) return rc;
    sp.HotFixList = at;

    uint32_t n = sb.TotalSectors / 400;
    if (n > kMaxHotFixes) n = kMaxHotFixes;
    if (n < 1) n = 1;
    sp.MaxHotFixes = n;

    std::unique_ptr<uint8_t[]> fill(new (std::nothrow) uint8_t[size_t(n) * kSectorSize]);
    if (!fill) return kCorvaneNoMemory;
    std::memset(fill.get(), kFreedDnodeFill, size_t(n) * kSectorSize);

    // A write that fails is abandoned for the next run past the sector that
    // failed. The surface test has already taken the bad sectors out, so a
    // failure here is rare; a medium that refuses every write would
    // otherwise be walked run by run to its end.
    uint32_t start = at + kBlockSectors;
    uint32_t run = 0;
    int status = 0;
    for (uint32_t attempt = 0; attempt < kHotFixWriteAttempts; ++attempt) {
        uint32_t want = n;
        uint32_t found = start;
        if (int rc = FindFree(drive, &want, &found)) return rc;
        int32_t failed = int32_t(found);
        status = int(SectorIO(drive, &failed, fill.get(), n, kSectorWrite));
        if (status == 0) {
            run = found;
            break;
        }
        // SectorIO names the failing sector; one outside the run it was
        // given cannot be believed, so the search moves one sector on.
        uint32_t f = uint32_t(failed);
        start = (f >= found && f - found < n) ? f + 1 : found + 1;
    }
    if (status) return status;

    std::memset(hotFixList, 0, kBlockBytes);
    for (uint32_t k = 0; k < n; ++k) hotFixList[n + k] = run + k;
    sp.HotFixesUsed = 0;
    return 0;
}
