#include "assemble/bitmap_place.h"

#include <algorithm>

#include "assemble/corvane.h"
#include "hpfs/layout.h"

namespace corvane {

using hpfs::kBandSectors;
using hpfs::kBlockSectors;

uint32_t HomeBitmapSector(const BandLayout& layout, uint32_t band) {
    if (band == 0) return layout.bitmapListEnd;
    if (band % 2 == 0) return band * kBandSectors;
    if (band + 1 == layout.bands) return layout.totalSectors - kBlockSectors;
    return band * kBandSectors + (kBandSectors - kBlockSectors);
}

int PlaceBitmap(const BandLayout& layout, const BadBlocks& bad, uint32_t band, uint32_t* sector) {
    uint64_t bandFirst = uint64_t(band) * kBandSectors;
    uint64_t bandLast = std::min<uint64_t>(bandFirst + kBandSectors, layout.totalSectors);
    uint64_t lowest = band == 0 ? layout.bitmapListEnd : bandFirst;
    if (bandLast < lowest + kBlockSectors) return kCorvaneBadVolume;
    uint64_t highest = bandLast - kBlockSectors;

    uint64_t at = HomeBitmapSector(layout, band);
    const bool down = band % 2 == 1;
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

}  // namespace corvane
