// MakeHotFix: the hot-fix list's place and its replacement sectors.
#include <cstring>
#include <memory>
#include <new>

#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "drive/ruddock.h"
#include "hpfs/bitmaps.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

using namespace hpfs;

extern "C" int MakeHotFix(DriveRecord* drive, uint32_t* hotFixList) {
    TraceLine(drive, kDebugEntry, "   MakeHotFix\n");
    if (!hotFixList) return ERROR_INVALID_PARAMETER;
    Superblock& sb = drive->superblock;
    Spareblock& sp = drive->spareblock;

    // The sector after the bad sector list.
    uint64_t afterBadList = uint64_t(sb.BadList) + BadListSectorsFor(sb.BadSectors);
    if (afterBadList > INT32_MAX) return ERROR_SECTOR_NOT_FOUND;  // not a sector of any volume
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

    // The replacements are where a failing sector's data is moved later:
    // a run that cannot be written is no place for it, and a sector that
    // fails a write must not be left unrecorded among the free sectors
    // either. The write's failure ends the step with its status.
    uint32_t want = n;
    uint32_t run = at + kBlockSectors;
    if (int rc = FindFree(drive, &want, &run)) return rc;
    int32_t failed = int32_t(run);
    if (uint32_t rc = SectorIO(drive, &failed, fill.get(), n, kSectorWrite)) {
        TraceLine(drive, kDebugFailures, "   MakeHotFix: replacement sector %d failed with %u\n", int(failed), rc);
        return int(rc);
    }

    std::memset(hotFixList, 0, kBlockBytes);
    for (uint32_t k = 0; k < n; ++k) hotFixList[n + k] = run + k;
    sp.HotFixesUsed = 0;
    return 0;
}
