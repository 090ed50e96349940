// The two code pages every new volume carries, and the two sectors that
// record them.
#pragma once

#include <cstdint>

#include "ondisk/layout.h"

namespace corvane {

struct BuiltInCodePage {
    uint16_t country;
    uint16_t codePage;
    uint32_t checksum;
    uint8_t caseMap[128];   // upper case of the characters 0x80 to 0xFF

    // Country and code page as the one 32-bit word both sectors hold.
    uint32_t Word() const { return uint32_t(country) | (uint32_t(codePage) << 16); }
};

// Index 0: code page 437, index 1: code page 850.
const BuiltInCodePage& BuiltIn(uint32_t index);
constexpr uint32_t kBuiltInCount = 2;

// Offsets of the three entries in a data sector as we write it.
constexpr uint16_t kDataEntryOffsets[3] = {26, 162, 0};

// A fresh directory sector listing both built-ins, both in `dataSector`.
void BuildCodePageDir(hpfs::CodePageDir* dir, uint32_t dataSector);
// A fresh data sector with both built-ins and their case maps.
void BuildCodePageData(hpfs::CodePageData* data);

// The data sector's entry `slot` (0 to 2), or null when its offset read
// from disk would put the 136-byte entry outside the sector or over the
// header.
hpfs::CodePageDataEntry* DataEntry(hpfs::CodePageData* data, uint32_t slot);

// Gives the directory entry and data entry (slot `slot`) the built-in's
// country, code page, checksum and case map.
void GiveBuiltIn(hpfs::CodePageDirEntry* dirEntry, hpfs::CodePageData* data, uint32_t slot,
                 const BuiltInCodePage& cp);

}  // namespace corvane
