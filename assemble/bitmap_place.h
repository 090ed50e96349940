// Where each band's free-space bitmap goes.
//
// Band 0's bitmap lies right behind the bitmap list; a later even band's in
// its first four sectors, an odd band's in its last four (the volume's last
// four when it is the last band), so that the bitmaps of bands 2k-1 and 2k
// meet at their common boundary. A bitmap that would cover a recorded bad
// sector moves by four sectors toward the inside of its band: up from a
// band's start, down from a band's end.
//
// The last sector of the last band is never left as free data. The
// kernel's HPFS driver, when it allocates a band's last sector, looks at the
// bitmap of the band that follows; behind the last band there is none, and
// it takes the volume for damaged and remounts it read-only. A partial last
// band keeps that sector used (it lies past TotalSectors), and an odd last
// band has its bitmap there. An even last band that fills its whole band
// therefore gets its bitmap at its end too, like an odd one. Where the last
// band's bitmap still does not cover the volume's end (a single full band,
// whose bitmap must stay behind the bitmap list, or a bitmap moved down off
// bad sectors), the volume's last four sectors are claimed as a reserved
// tail.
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

// Whether that place is at the band's end, so that bad sectors move the
// bitmap down rather than up.
bool BitmapAtBandEnd(const BandLayout& layout, uint32_t band);

// The bitmap's place after the moves, in *sector. Moves go one way only,
// so every bad block is passed at most once and the loop ends after at most
// as many moves as there are recorded bad sectors; what bounds it beyond
// that is the band itself: a bitmap never leaves its band or the volume
// (band 0's never reaches down into the bitmap list). When it would, the
// result is kCorvaneNoBitmapPlace; kCorvaneBadVolume when the volume cannot
// hold the bitmap at all.
int PlaceBitmap(const BandLayout& layout, const BadBlocks& bad, uint32_t band, uint32_t* sector);

// The reserved tail: how many of the volume's last sectors must be claimed
// in the bitmap so that no file ever reaches the last band's last sector
// (see above), given where the last band's bitmap was placed. 4 when the
// volume ends at a band's end and that bitmap is not in its last four
// sectors; 0 otherwise.
uint32_t ReservedTailSectors(const BandLayout& layout, uint32_t lastBitmap);

}  // namespace corvane
