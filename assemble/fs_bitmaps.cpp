// MakeFSBitmaps: the bitmap list and one bitmap per band, free but for the
// bitmap's own sectors.
#include <cstring>

#include "assemble/bitmap_place.h"
#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "drive/ruddock.h"
#include "hpfs/bitmaps.h"
#include "ondisk/layout.h"

using namespace hpfs;

namespace {

// A band's bitmap with every sector free except the four that hold it
// (`sector` lies in the band, so its bits are in this bitmap).
void FreeBitmapClaimingItself(uint8_t* block, uint32_t sector) {
    std::memset(block, 0xFF, kBlockBytes);
    const uint32_t first = sector % kBandSectors;
    for (uint32_t i = first; i < first + kBlockSectors; ++i) block[i / 8] &= uint8_t(~(1u << (i % 8)));
}

}  // namespace

extern "C" int MakeFSBitmaps(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "MakeFSBitmaps\n");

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
    uint64_t badListEnd = uint64_t(sb.BadList) + BadListSectorsFor(sb.BadSectors);
    if (uint64_t(list[0]) + kBlockSectors > sb.BadList && list[0] < badListEnd) return kCorvaneNoBitmapPlace;

    TraceLine(drive, kDebugEntry, "   writing bitmap list  sector %d\n", int(sb.BitmapList.get()));
    if (uint32_t rc = ruddock::WriteSectors(drive, sb.BitmapList, list, listSectors)) return int(rc);

    // Each bitmap is written once, all free but for its own four sectors:
    // the bytes that writing it free and then marking them used would
    // leave, without reading every bitmap back. Bitmaps that meet at a
    // band boundary go out in one transfer, except under the entry trace,
    // whose line for each bitmap comes right before that bitmap's write.
    const bool tracing = Tracing(drive, kDebugEntry);
    uint8_t blocks[2 * kBlockBytes];
    for (uint32_t b = 0; b < layout.bands;) {
        const uint32_t n = !tracing && b + 1 < layout.bands && list[b + 1] == list[b] + kBlockSectors ? 2 : 1;
        for (uint32_t k = 0; k < n; ++k) {
            TraceLine(drive, kDebugEntry, "   writing bitmap  sector %d\n", int(list[b + k]));
            FreeBitmapClaimingItself(blocks + k * kBlockBytes, list[b + k]);
        }
        if (uint32_t rc = ruddock::WriteSectors(drive, list[b], blocks, n * kBlockSectors)) return int(rc);
        b += n;
    }
    drive->bitmapCacheValid = 0;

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
