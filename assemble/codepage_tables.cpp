/*
 * Builds the 437 and 850 upper-case tables once and copies them into code page sectors held in
 * memory. BuildCodePageDir and BuildCodePageData fill a new pair of sectors, while GiveBuiltIn
 * overwrites one entry of an existing pair. Nothing here touches the disk: the caller reads and
 * writes the sectors, and has to write both for their checksums and country words to agree.
 */
#include "assemble/codepage_tables.h"

#include <cstring>

#include "assemble/corvane.h"

using namespace hpfs;

namespace corvane {

namespace {

// Rows 0x80 to 0xAF differ; 0xB0 to 0xFF map to themselves.
constexpr uint8_t kMap437[48] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
};

// Rows 0x80 to 0xFF; 0xB0 and 0xF0 map to themselves (filled in below).
constexpr uint8_t kMap850[6][16] = {
    {0x80, 0x9A, 0x90, 0xB6, 0x8E, 0xB7, 0x8F, 0x80, 0xD2, 0xD3, 0xD4, 0xD8, 0xD7, 0xDE, 0x8E, 0x8F},
    {0x90, 0x92, 0x92, 0xE2, 0x99, 0xE3, 0xEA, 0xEB, 0x59, 0x99, 0x9A, 0x9D, 0x9C, 0x9D, 0x9E, 0x9F},
    {0xB5, 0xD6, 0xE0, 0xE9, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF},
    {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC7, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF},
    {0xD1, 0xD1, 0xD2, 0xD3, 0xD4, 0x49, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF},
    {0xE0, 0xE1, 0xE2, 0xE3, 0xE5, 0xE5, 0xE6, 0xE8, 0xE8, 0xE9, 0xEA, 0xEB, 0xED, 0xED, 0xEE, 0xEF},
};
// First character of each kMap850 row, in the same order as the rows. Row 3 starts at 0xC0, so it
// lands at caseMap[0x40].
constexpr uint8_t kRows850[6] = {0x80, 0x90, 0xA0, 0xC0, 0xD0, 0xE0};

BuiltInCodePage Make437() {
    BuiltInCodePage cp{kCountry437, kCodePage437, kChecksum437, {}};
    // Identity first, table second: the copy covers only 0x80 to 0xAF, and the rest must already
    // map to itself.
    for (uint32_t c = 0; c < 128; ++c) cp.caseMap[c] = uint8_t(0x80 + c);
    std::memcpy(cp.caseMap, kMap437, sizeof kMap437);
    return cp;
}

BuiltInCodePage Make850() {
    BuiltInCodePage cp{kCountry850, kCodePage850, kChecksum850, {}};
    for (uint32_t c = 0; c < 128; ++c) cp.caseMap[c] = uint8_t(0x80 + c);
    for (uint32_t r = 0; r < 6; ++r) std::memcpy(cp.caseMap + (kRows850[r] - 0x80), kMap850[r], 16);
    return cp;
}

// The checksums are constants, not computed from the maps, so editing a table leaves its checksum
// as it was.
const BuiltInCodePage kBuiltIns[kBuiltInCount] = {Make437(), Make850()};

}  // namespace

// The index wraps, so 2 gives code page 437 again rather than reading past the array.
const BuiltInCodePage& BuiltIn(uint32_t index) { return kBuiltIns[index % kBuiltInCount]; }

void BuildCodePageDir(CodePageDir* dir, uint32_t dataSector) {
    std::memset(dir, 0, sizeof *dir);
    dir->Signature = kCodePageDirSig;
    dir->CodePages = kBuiltInCount;
    dir->FirstIndex = 0;
    dir->NextDir = 0;
    for (uint32_t i = 0; i < kBuiltInCount; ++i) {
        CodePageDirEntry& e = dir->Entries[i];
        e.Country = BuiltIn(i).country;
        e.CodePage = BuiltIn(i).codePage;
        e.Checksum = BuiltIn(i).checksum;
        e.DataSector = dataSector;
        // FixAccess and GetAccess0 stop at an entry whose Index differs from its position.
        e.Index = uint16_t(i);
        e.DbcsRanges = 0;
    }
}

void BuildCodePageData(CodePageData* data) {
    std::memset(data, 0, sizeof *data);
    data->Signature = kCodePageDataSig;
    data->CodePages = uint16_t(kBuiltInCount);
    data->FirstIndex = 0;
    // Must precede the DataEntry calls below, which read these offsets back from the sector. Slot
    // 2 gets offset 0, so DataEntry returns null for it.
    for (uint32_t slot = 0; slot < 3; ++slot) data->Offsets[slot] = kDataEntryOffsets[slot];
    for (uint32_t i = 0; i < kBuiltInCount; ++i) {
        CodePageDataEntry* e = DataEntry(data, i);
        data->Checksums[i] = BuiltIn(i).checksum;
        e->Country = BuiltIn(i).country;
        e->CodePage = BuiltIn(i).codePage;
        e->DbcsRanges = 0;
        std::memcpy(e->CaseMap, BuiltIn(i).caseMap, sizeof e->CaseMap);
    }
}

CodePageDataEntry* DataEntry(CodePageData* data, uint32_t slot) {
    if (slot >= 3) return nullptr;
    uint32_t offset = data->Offsets[slot];
    // With 136-byte entries, slot 0 at 26 ends at 162, where slot 1 starts.
    if (offset < offsetof(CodePageData, Body) || offset + sizeof(CodePageDataEntry) > sizeof(CodePageData))
        return nullptr;
    return reinterpret_cast<CodePageDataEntry*>(reinterpret_cast<uint8_t*>(data) + offset);
}

void GiveBuiltIn(CodePageDirEntry* dirEntry, CodePageData* data, uint32_t slot, const BuiltInCodePage& cp) {
    CodePageDataEntry* e = DataEntry(data, slot);
    dirEntry->Country = cp.country;
    dirEntry->CodePage = cp.codePage;
    dirEntry->Checksum = cp.checksum;
    data->Checksums[slot] = cp.checksum;
    // Without a usable offset only the directory entry and the checksum change.
    if (e) {
        e->Country = cp.country;
        e->CodePage = cp.codePage;
        std::memcpy(e->CaseMap, cp.caseMap, sizeof e->CaseMap);
    }
}

}  // namespace corvane
