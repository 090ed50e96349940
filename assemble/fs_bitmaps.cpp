// MakeFSBitmaps: the bitmap list and one all-free bitmap per band.
#include <cstring>

#include "assemble/bitmap_place.h"
#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "drive/ruddock.h"
#include "hpfs/bitmaps.h"
#include "hpfs/layout.h"

using namespace hpfs;

extern "C" int MakeFSBitmaps(DriveRecord* drive) {
    CORVANE_TRACE(drive, kDebugEntry, "MakeFSBitmaps\n");
    uint8_t allFree[kBlockBytes];
    std::memset(allFree, 0xFF, sizeof allFree);

    if (AllocBitmapList(drive) == 0 || drive->bitmapList == nullptr) return kCorvaneNoMemory;

    const Superblock& sb = drive->superblock;
    const uint32_t total = sb.TotalSectors;
    const uint32_t listSectors = drive->bitmapListSectors;
    corvane::BandLayout layout{total, uint32_t(sb.BitmapList) + listSectors, BandCount(total)};
    // The list has 128 entries per sector; a band it has no entry for would
    // have no bitmap.
    if (layout.bands == 0 || layout.bands > listSectors * (kSectorSize / 4)) return kCorvaneBadVolume;

    corvane::BadBlocks bad(drive);
    uint32_t* list = drive->bitmapList;
    std::memset(list, 0, size_t(listSectors) * kSectorSize);  // entries past the last band are 0
    for (uint32_t b = 0; b < layout.bands; ++b) {
        int rc = corvane::PlaceBitmap(layout, bad, b, &list[b]);
        if (rc) return rc;
    }

    // MakeSuper put the bad sector list behind band 0's bitmap as placed
    // here; a list that disagrees would be overwritten by the bitmap.
    uint64_t badListEnd = uint64_t(sb.BadList) + kBlockSectors * (uint64_t(sb.BadSectors) / 512 + 1);
    if (uint64_t(list[0]) + kBlockSectors > sb.BadList && list[0] < badListEnd) return kCorvaneNoBitmapPlace;

    CORVANE_TRACE(drive, kDebugEntry, "   writing bitmap list  sector %d\n", int(sb.BitmapList.get()));
    if (uint32_t rc = corvane::WriteSectors(drive, sb.BitmapList, list, listSectors)) return int(rc);

    for (uint32_t b = 0; b < layout.bands; ++b) {
        CORVANE_TRACE(drive, kDebugEntry, "   writing bitmap  sector %d\n", int(list[b]));
        if (uint32_t rc = corvane::WriteSectors(drive, list[b], allFree, kBlockSectors)) return int(rc);
    }
    drive->bitmapCacheValid = 0;

    for (uint32_t b = 0; b < layout.bands; ++b) {
        if (uint32_t rc = MarkUsed(drive, kBlockSectors, int32_t(list[b]))) return int(rc);
    }
    uint32_t badCount = corvane::RecordedBadSectors(drive);
    for (uint32_t i = 1; i <= badCount; ++i) {
        if (uint32_t rc = MarkUsed(drive, 1, int32_t(drive->badList[i]))) return int(rc);
    }
    // The volume's last sector must not become file data when it ends a
    // band (the kernel's driver would look for a bitmap behind the volume).
    if (uint32_t tail = corvane::ReservedTailSectors(layout, list[layout.bands - 1])) {
        if (uint32_t rc = MarkUsed(drive, tail, int32_t(total - tail))) return int(rc);
    }

    uint64_t bandsEnd = uint64_t(layout.bands) * kBandSectors;
    if (bandsEnd > total) {
        uint32_t rc = MarkFSBitmap(drive, uint32_t(bandsEnd - total), int32_t(total), 0);
        if (rc) return int(rc);
    }
    return 0;
}
