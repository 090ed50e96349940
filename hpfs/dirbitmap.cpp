// Directory band bitmap: marking dnode blocks and finding one for a new dnode.
#include "hpfs/dirbitmap.h"

#include <cstdio>
#include <cstring>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "drive/transfers.h"
#include "hpfs/bitmaps.h"
#include "hpfs/readblock.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

namespace {

using hpfs::kBlockBytes;
using hpfs::kBlockSectors;

constexpr uint32_t kBitmapBits = 8 * kBlockBytes;   // blocks the band bitmap can describe
constexpr uint32_t kFreedWord = 0xF6F6F6F6;
// The formatter puts the spare dnodes right behind the band; a dnode taken
// from free space starts searching past them.
constexpr uint32_t kPastSpareDnodes = 81;
constexpr uint32_t kOutsideRun = 7;                // holds a 4-aligned block wherever it starts

uint32_t BandStart(const DriveRecord* drive) { return drive->superblock.DirBandStart; }
uint32_t BandEnd(const DriveRecord* drive) { return drive->superblock.DirBandEnd; }

bool InBand(const DriveRecord* drive, uint32_t sector) {
    return sector >= BandStart(drive) && sector <= BandEnd(drive);
}

// Blocks of the band that its bitmap has bits for.
uint32_t BandBlocks(const DriveRecord* drive) {
    if (BandEnd(drive) < BandStart(drive)) return 0;
    uint64_t blocks = (uint64_t(BandEnd(drive)) - BandStart(drive) + 1) / kBlockSectors;
    return blocks > kBitmapBits ? kBitmapBits : uint32_t(blocks);
}

uint32_t ReadBlock(DriveRecord* drive, uint32_t first, void* block) {
    return tavrel::ReadSectors(drive, first, kBlockSectors, block);
}

// The boot record, bootstrap, superblock and spareblock (sectors 0 to 17)
// hold nothing of the directory band: a band or a band bitmap placed there
// by a damaged superblock is never written.
constexpr uint32_t kFirstBandSector = 18;

bool BitmapPlaced(const DriveRecord* drive) { return drive->superblock.DirBitMap >= kFirstBandSector; }

uint32_t WriteBlock(DriveRecord* drive, uint32_t first, void* block) {
    if (first < kFirstBandSector || !tavrel::RangeInVolume(drive, first, kBlockSectors)) return ERROR_SECTOR_NOT_FOUND;
    return ruddock::WriteSectors(drive, int32_t(first), block, kBlockSectors);
}

uint32_t FirstWord(const uint8_t* block) { return GetLe32(block); }

bool BitFree(const uint8_t* bitmap, uint32_t k) { return (bitmap[k >> 3] >> (k & 7)) & 1; }

// One pass over the free blocks of the band; with `byContent` only blocks
// whose content shows them free. The claimed block's first sector, or 0.
uint32_t BandPass(DriveRecord* drive, const uint8_t* bitmap, bool byContent) {
    const uint32_t blocks = BandBlocks(drive);
    uint8_t block[kBlockBytes];
    for (uint32_t k = 0; k < blocks; ++k) {
        if (!BitFree(bitmap, k)) continue;
        const uint32_t first = BandStart(drive) + kBlockSectors * k;
        if (ReadBlock(drive, first, block) != 0) continue;
        if (byContent && FirstWord(block) != 0 && FirstWord(block) != kFreedWord) continue;
        if (WriteBlock(drive, first, block) != 0) continue;
        // The block is ours only once the bitmap says so.
        if (MarkDirUsed(drive, first) != 0) continue;
        return first;
    }
    return 0;
}

}  // namespace

extern "C" {

uint32_t MarkDirBitmap(DriveRecord* drive, uint32_t sector, int32_t mode) {
    TraceLine(drive, kDebugEntry, "markdirbitmap\n");
    // Outside the band the index would name another block's bit, or one
    // past the bitmap.
    if (!InBand(drive, sector)) return kDirBitmapNotInBand;
    const uint32_t k = (sector - BandStart(drive)) / kBlockSectors;
    if (k >= kBitmapBits) return kDirBitmapNotInBand;

    const uint32_t where = drive->superblock.DirBitMap;
    if (!BitmapPlaced(drive)) return ERROR_SECTOR_NOT_FOUND;
    uint8_t bitmap[kBlockBytes];
    if (uint32_t rc = ReadBlock(drive, where, bitmap)) return rc;
    bitmap[k >> 3] &= uint8_t(~(1u << (k & 7)));
    if (uint32_t(mode) == kDirBitmapModeFree) bitmap[k >> 3] |= uint8_t(1u << (k & 7));
    TraceLine(drive, kDebugEntry, "   writing directory bitmap  sector %d\n", int(where));
    return WriteBlock(drive, where, bitmap);
}

uint32_t MarkDirUsed(DriveRecord* drive, uint32_t sector) {
    if (InBand(drive, sector)) return MarkDirBitmap(drive, sector, 0);
    if (sector > 0x7FFFFFFFu) return 1;
    return MarkUsed(drive, kBlockSectors, int32_t(sector));
}

uint32_t MarkDirFree(DriveRecord* drive, uint32_t sector) {
    uint32_t rc;
    if (InBand(drive, sector))
        rc = MarkDirBitmap(drive, sector, kDirBitmapModeFree);
    else if (sector > 0x7FFFFFFFu)
        return 1;
    else
        rc = MarkFree(drive, kBlockSectors, int32_t(sector));

    // A dnode left behind would be taken for a live one by whatever scans
    // the volume for dnodes; anything else in the block is not ours to wipe.
    uint8_t block[kBlockBytes];
    if (ReadBlock(drive, sector, block) == 0 && FirstWord(block) == hpfs::kDnodeSig) {
        std::memset(block, hpfs::kFreedDnodeFill, sizeof block);
        (void)WriteBlock(drive, sector, block);
    }
    return rc;
}

uint32_t FindDirFree(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "finddirfree\n");
    uint8_t bitmap[kBlockBytes];
    if (!BitmapPlaced(drive) || ReadBlock(drive, drive->superblock.DirBitMap, bitmap) != 0) return 0;

    if (uint32_t first = BandPass(drive, bitmap, true)) return first;
    TraceLine(drive, kDebugEntry, "finddirfree failed to find guaranteed free block\n");
    if (uint32_t first = BandPass(drive, bitmap, false)) return first;

    uint64_t from = uint64_t(BandEnd(drive)) + kPastSpareDnodes;
    if (from > 0x7FFFFFFFu) return 0;
    uint32_t length = kOutsideRun;
    uint32_t start = uint32_t(from);
    if (FindFree(drive, &length, &start) != 0) return 0;
    const uint32_t block = (start + kBlockSectors - 1) & ~(kBlockSectors - 1);
    if (MarkUsed(drive, kBlockSectors, int32_t(block)) != 0) return 0;
    return block;
}

}  // extern "C"
