// How directory names are ordered: both sides upper-cased (letters a to z
// only), then compared byte by byte as unsigned characters, so the end
// entry's 0xFF sorts after every name. Private to the volume library.
#pragma once

#include <cstdint>

namespace tavrel {

inline uint8_t UpperName(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c; }

// <0, 0, >0 as a sorts before, equal to, after b.
inline int CompareNames(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
    uint32_t n = aLength < bLength ? aLength : bLength;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t x = UpperName(a[i]), y = UpperName(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

}  // namespace tavrel
