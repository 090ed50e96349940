// How directory names are ordered.
//
// Both sides are upper-cased, then compared byte by byte as unsigned
// characters, so the end entry's 0xFF sorts after every name. Letters a to
// z are upper-cased always; the bytes 0x80 to 0xFF through the case map of
// the volume's first code page, as the B-trees on the volume are ordered
// by it (with ASCII alone, a name beginning with an accented letter would
// stop a search for the names sorted after it). A volume whose code page
// sectors cannot be read compares those bytes unchanged.
#pragma once

#include <cstdint>

#include "drive/drive.h"

namespace tavrel {

struct CaseMap {
    uint8_t upper[256];
};

// The case map of the volume open in `drive` (cached for the one volume
// last asked about), or the ASCII map when drive is null or the volume has
// none that can be read.
const CaseMap& VolumeCaseMap(DriveRecord* drive);

// <0, 0, >0 as a sorts before, equal to, after b.
inline int CompareNames(const CaseMap& map, const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
    uint32_t n = aLength < bLength ? aLength : bLength;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t x = map.upper[a[i]], y = map.upper[b[i]];
        if (x != y) return x < y ? -1 : 1;
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

}  // namespace tavrel
