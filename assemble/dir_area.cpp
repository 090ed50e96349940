// MakeDirArea and MakeDEFBList: the directory band and the spare dnodes.
#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "hpfs/bitmaps.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

using namespace hpfs;

namespace {

constexpr uint32_t kBandSearchLength = 7;
constexpr uint32_t kMaxDirBandSectors = 16000;
constexpr uint32_t kMinDirBandPartitioned = 200;
constexpr uint32_t kMinDirBandOther = 100;

// The band may cover recorded bad sectors and band bitmaps: the directory
// band bitmap marks those dnodes used. Anything else already claimed (the
// hot-fix list and its replacements, the code page directory) would be
// handed out as dnodes later. Sets *conflict to the first such sector.
uint32_t FindForeignClaim(DriveRecord* drive, uint32_t first, uint32_t count, bool* found, uint32_t* conflict) {
    *found = false;
    const uint32_t total = drive->superblock.TotalSectors;
    corvane::BitmapReader reader(drive);
    uint32_t badCount = corvane::RecordedBadSectors(drive);
    uint32_t bands = BandCount(total);
    uint32_t entries = drive->bitmapList ? drive->bitmapListSectors * (kSectorSize / 4) : 0;
    uint64_t end = uint64_t(first) + count;
    if (end > total) end = total;  // past the volume: the caller's marking reports it
    for (uint64_t s = first; s < end; ++s) {
        bool used = false;
        if (uint32_t rc = reader.IsClaimed(uint32_t(s), &used)) return rc;
        if (!used) continue;
        bool explained = false;
        for (uint32_t i = 1; i <= badCount && !explained; ++i) explained = drive->badList[i] == s;
        for (uint32_t b = 0; b < bands && b < entries && !explained; ++b)
            explained = drive->bitmapList[b] == BlockStart(uint32_t(s));
        if (!explained) {
            *found = true;
            *conflict = uint32_t(s);
            return 0;
        }
    }
    return 0;
}

}  // namespace

extern "C" int MakeDirArea(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "   MakeDirArea\n");
    Superblock& sb = drive->superblock;
    const uint32_t total = sb.TotalSectors;

    uint32_t sectors = 20 * (total / 2048);
    uint32_t minimum = drive->partitioned ? kMinDirBandPartitioned : kMinDirBandOther;
    if (sectors < minimum) sectors = minimum;
    if (sectors > kMaxDirBandSectors) sectors = kMaxDirBandSectors;
    sb.DirBandSectors = sectors;

    // The first band boundary at or below the middle of the volume. Should
    // the band found there run over something already claimed other than a
    // bad sector or a bitmap, the search goes on past it; each retry starts
    // further up, and the search itself ends at the volume's end.
    uint32_t from = (total / 32768) * kBandSectors;
    for (;;) {
        uint32_t length = kBandSearchLength;
        uint32_t at = from;
        if (int rc = FindFree(drive, &length, &at)) {
            TraceLine(drive, kDebugFailures, "findfree failed looking for directory area\n");
            return rc;
        }
        uint32_t start = (at + 3) & ~3u;
        bool clash = false;
        uint32_t conflict = 0;
        if (uint32_t rc = FindForeignClaim(drive, start, sectors, &clash, &conflict)) return int(rc);
        if (!clash) {
            sb.DirBandStart = start;
            sb.DirBandEnd = start + sectors - 1;
            return 0;
        }
        from = conflict + 1;
    }
}

extern "C" int MakeDEFBList(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "makedefblist\n");
    Spareblock& sp = drive->spareblock;
    uint32_t count = sp.MaxSpareDnodes;
    if (count > kMaxSpareDnodeSlots) return ERROR_INVALID_PARAMETER;

    uint32_t candidate = drive->superblock.DirBandEnd + 1;
    for (uint32_t i = 0; i < count; ++i) {
        for (;;) {
            uint32_t length = kBlockSectors;
            uint32_t at = candidate;
            if (int rc = FindFree(drive, &length, &at)) return rc;
            if (at == candidate) break;
            // No four free sectors begin anywhere between the candidate and
            // the run found (a first fit would have returned them), so the
            // candidate can go straight to the run's first four-sector step.
            candidate += ((at - candidate) + 3) & ~3u;
        }
        sp.SpareDnodes[i] = candidate;
        candidate += kBlockSectors;
    }
    return 0;
}
