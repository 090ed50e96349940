// How the names of a directory are ordered, and where a volume keeps the
// case map they are ordered by.
//
// Both sides are upper-cased, then compared byte by byte as unsigned
// characters, so the end entry's 0xFF sorts after every name. Letters a to
// z are upper-cased always; the bytes 0x80 to 0xFF through the case map of
// the volume's first code page, as the B-trees on the volume are ordered
// by it (with ASCII alone, a name beginning with an accented letter would
// stop a search for the names sorted after it). A volume whose code page
// sectors cannot be read compares those bytes unchanged.
//
// Pure functions on sectors already read: each reader (the volume library,
// the optimizer, which reads through the disk-access library alone) reads
// the two sectors its own way and takes the map from them here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ondisk/layout.h"

namespace hpfs {

struct CaseMap {
    uint8_t upper[256];
};

// a to z upper-cased, every other byte itself.
inline CaseMap AsciiCaseMap() {
    CaseMap m;
    for (uint32_t c = 0; c < 256; ++c) m.upper[c] = (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : uint8_t(c);
    return m;
}

// The data sector that holds the case table of the code page listed first
// in the code page directory `dir`, or 0 when `dir` is none or lists none.
inline uint32_t CaseTableSector(const CodePageDir& dir) {
    if (dir.Signature != kCodePageDirSig || dir.CodePages == 0u) return 0;
    return dir.Entries[0].DataSector;
}

// Sets map->upper[0x80..0xFF] from `data`, the sector CaseTableSector(dir)
// names; false, and the map unchanged, when that sector does not hold the
// table of the code page's index.
inline bool TakeCaseTable(const CodePageDir& dir, const CodePageData& data, CaseMap* map) {
    if (data.Signature != kCodePageDataSig) return false;
    uint32_t count = data.CodePages;
    if (count > kCodePageDataPerSector) count = kCodePageDataPerSector;
    const uint32_t first = data.FirstIndex;
    const uint32_t index = dir.Entries[0].Index;
    if (index < first || index - first >= count) return false;
    const uint32_t offset = data.Offsets[index - first];
    if (offset < offsetof(CodePageData, Body) || offset + sizeof(CodePageDataEntry) > kSectorSize) return false;
    const auto* table = reinterpret_cast<const uint8_t*>(&data) + offset + offsetof(CodePageDataEntry, CaseMap);
    for (uint32_t c = 0; c < 128; ++c) map->upper[0x80 + c] = table[c];
    return true;
}

// <0, 0, >0 as a sorts before, equal to, after b.
inline int CompareNames(const CaseMap& map, const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
    uint32_t n = aLength < bLength ? aLength : bLength;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t x = map.upper[a[i]], y = map.upper[b[i]];
        if (x != y) return x < y ? -1 : 1;
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

}  // namespace hpfs
