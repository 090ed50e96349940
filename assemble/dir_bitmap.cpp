// EmptyDirBitmap and MakeDirBitmap: the directory band bitmap.
#include <cstring>

#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "ondisk/layout.h"

using namespace hpfs;

namespace {

// One bit per four-sector dnode of the band, over a bitmap that is itself one four-sector block.
constexpr uint32_t kDirBitmapBits = kBlockBytes * 8;

void ClearBit(uint8_t* bits, uint32_t k) {
    if (k < kDirBitmapBits) bits[k / 8] &= uint8_t(~(1u << (k % 8)));
}

}  // namespace

// Bit k stands for the dnode at DirBandStart + 4k; 1 means free, 0 used. The band fields must
// already be set, as MakeDirArea does. Bits past the band's end stay 0, so they never look free.
extern "C" void EmptyDirBitmap(DriveRecord* drive, void* buffer) {
    TraceLine(drive, kDebugEntry, "emptydirbitmap\n");
    if (!buffer) return;
    uint8_t* bits = static_cast<uint8_t*>(buffer);
    std::memset(bits, 0, kBlockBytes);
    const Superblock& sb = drive->superblock;
    const uint32_t first = sb.DirBandStart;
    const uint32_t last = sb.DirBandEnd;

    uint32_t dnodes = sb.DirBandSectors / kBlockSectors;
    if (dnodes > kDirBitmapBits) dnodes = kDirBitmapBits;
    std::memset(bits, 0xFF, dnodes / 8);
    // Bits left over after the whole bytes: a 200-sector band has 50 dnodes, so memset fills 6
    // bytes and this loop sets bits 48 and 49.
    for (uint32_t k = dnodes & ~7u; k < dnodes; ++k) bits[k / 8] |= uint8_t(1u << (k % 8));

    // Element 0 is the list's forward link; it is compared like the rest
    // and never lies in a band that starts past the system area.
    uint32_t listed = sb.BadSectors;
    // The highest index, not the element count, because the loop below runs up to and including
    // it.
    constexpr uint32_t kHeld = sizeof(drive->badList) / sizeof(drive->badList[0]) - 1;
    if (listed > kHeld) listed = kHeld;
    for (uint32_t i = 0; i <= listed; ++i) {
        uint32_t s = drive->badList[i];
        if (s >= first && s <= last) ClearBit(bits, (s - first) / kBlockSectors);
    }

    if (drive->bitmapList) {
        uint32_t bands = BandCount(sb.TotalSectors);
        uint32_t entries = drive->bitmapListSectors * (kSectorSize / 4);
        for (uint32_t b = 0; b < bands && b < entries; ++b) {
            uint32_t s = drive->bitmapList[b];
            // One bit covers a whole bitmap, provided it starts on a four-sector boundary as the
            // band does.
            if (s >= first && s <= last) ClearBit(bits, (s - first) / kBlockSectors);
        }
    }
}

extern "C" int MakeDirBitmap(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "makedirbitmap\n");
    EmptyDirBitmap(drive, drive->dirBitmapCache);
    uint32_t at = drive->superblock.DirBitMap;
    TraceLine(drive, kDebugEntry, "   writing directory bitmap  sector %d\n", int(at));
    return int(ruddock::WriteSectors(drive, at, drive->dirBitmapCache, kBlockSectors));
}
