#include "assemble/bitmap_place.h"

#include <algorithm>

#include "assemble/corvane.h"
#include "ondisk/layout.h"

namespace corvane {

using hpfs::kBandSectors;
using hpfs::kBlockSectors;

namespace {

// The last band ends exactly at the volume's end.
bool LastBandIsFull(const BandLayout& layout) {
    return uint64_t(layout.bands) * kBandSectors == layout.totalSectors;
}

}  // namespace

bool BitmapAtBandEnd(const BandLayout& layout, uint32_t band) {
    if (band == 0) return false;
    if (band % 2 == 1) return true;
    // An even last band reaching the volume's end keeps its bitmap there:
    // the sector the kernel's driver cannot allocate is then never free.
    return band + 1 == layout.bands && LastBandIsFull(layout);
}

uint32_t HomeBitmapSector(const BandLayout& layout, uint32_t band) {
    if (band == 0) return layout.bitmapListEnd;
    if (band + 1 == layout.bands && BitmapAtBandEnd(layout, band)) return layout.totalSectors - kBlockSectors;
    if (band % 2 == 0) return band * kBandSectors;
    return band * kBandSectors + (kBandSectors - kBlockSectors);
}

int PlaceBitmap(const BandLayout& layout, const BadBlocks& bad, uint32_t band, uint32_t* sector) {
    uint64_t bandFirst = uint64_t(band) * kBandSectors;
    uint64_t bandLast = std::min<uint64_t>(bandFirst + kBandSectors, layout.totalSectors);
    uint64_t lowest = band == 0 ? layout.bitmapListEnd : bandFirst;
    if (bandLast < lowest + kBlockSectors) return kCorvaneBadVolume;
    uint64_t highest = bandLast - kBlockSectors;

    uint64_t at = HomeBitmapSector(layout, band);
    const bool down = BitmapAtBandEnd(layout, band);
    // A bitmap starts on a multiple of 4 wherever we put it, so comparing its
    // own sector with a bad sector's block finds every overlap.
    while (bad.Contains(uint32_t(at))) {
        if (down) {
            if (at < lowest + kBlockSectors) return kCorvaneNoBitmapPlace;
            at -= kBlockSectors;
        } else {
            if (at + kBlockSectors > highest) return kCorvaneNoBitmapPlace;
            at += kBlockSectors;
        }
    }
    *sector = uint32_t(at);
    return 0;
}

uint32_t ReservedTailSectors(const BandLayout& layout, uint32_t lastBitmap) {
    if (layout.bands == 0 || !LastBandIsFull(layout)) return 0;
    return lastBitmap == layout.totalSectors - kBlockSectors ? 0 : kBlockSectors;
}

}  // namespace corvane
