// Where each band's free-space bitmap goes.
//
// Band 0's bitmap lies right behind the bitmap list; a later even band's in
// its first four sectors, an odd band's in its last four (the volume's last
// four when it is the last band), so that the bitmaps of bands 2k-1 and 2k
// meet at their common boundary. A bitmap that would cover a recorded bad
// sector moves by four sectors toward the inside of its band: up in an even
// band, down in an odd one.
//
// MakeSuper and MakeFSBitmaps both ask here, so the bad sector list that
// MakeSuper places right behind band 0's bitmap is where that bitmap ends.
#pragma once

#include <cstdint>

#include "assemble/internal.h"

namespace corvane {

struct BandLayout {
    uint32_t totalSectors;      // superblock TotalSectors
    uint32_t bitmapListEnd;     // BitmapList + bitmapListSectors
    uint32_t bands;             // ceil(totalSectors / 16384)
};

// The bitmap's place before bad sectors are considered.
uint32_t HomeBitmapSector(const BandLayout& layout, uint32_t band);

// The bitmap's place after the moves, in *sector. Moves go one way only,
// so every bad block is passed at most once and the loop ends after at most
// as many moves as there are recorded bad sectors; what bounds it beyond
// that is the band itself: a bitmap never leaves its band or the volume
// (band 0's never reaches down into the bitmap list). When it would, the
// result is kCorvaneNoBitmapPlace; kCorvaneBadVolume when the volume cannot
// hold the bitmap at all.
int PlaceBitmap(const BandLayout& layout, const BadBlocks& bad, uint32_t band, uint32_t* sector);

}  // namespace corvane
