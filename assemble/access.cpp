// MakeAccess, FixAccess and GetAccess0: the code page sectors.
#include <cstring>

#include "assemble/codepage_tables.h"
#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "hpfs/bitmaps.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

using namespace hpfs;
using corvane::BuiltIn;
using corvane::DataEntry;

namespace {

constexpr uint32_t kUnset = 0xFFFFFFFF;

uint32_t Word(const CodePageDirEntry& e) { return GetLe32(&e.Country); }
uint32_t Word(const CodePageDataEntry& e) { return GetLe32(&e.Country); }

void SetUnset(CodePageDirEntry* dirEntry, CodePageData* data, uint32_t slot) {
    PutLe32(&dirEntry->Country, kUnset);
    dirEntry->Checksum = kUnset;
    data->Checksums[slot] = kUnset;
    if (CodePageDataEntry* e = DataEntry(data, slot)) PutLe32(&e->Country, kUnset);
}

bool IsBuiltIn(const CodePageDataEntry& e, uint32_t checksum, uint32_t index) {
    return Word(e) == BuiltIn(index).Word() || checksum == BuiltIn(index).checksum;
}

// The directory sector can be walked: its signature, and a count that is
// nonzero, below 32 and the one the spareblock records.
bool DirectoryUsable(const DriveRecord* drive, const CodePageDir& dir) {
    uint32_t count = drive->spareblock.CodePages;
    return dir.Signature == kCodePageDirSig && count != 0 && count < 32 && count == dir.CodePages;
}

// Reads a data sector; true when it reads and carries the signature.
bool ReadData(DriveRecord* drive, uint32_t sector, CodePageData* data) {
    if (sector == 0) return false;
    return ruddock::ReadSectors(drive, sector, data, 1) == 0 && data->Signature == kCodePageDataSig;
}

// Where a rebuild puts the data sector. The place a formatted volume has it
// is the sector after the directory sector, or, when the directory band
// begins there, the sector after the spare dnodes. That sector is taken
// only when it can be shown to be ours: it carries the data signature, the
// directory names it as its data sector, or it is free (then it is
// claimed). Before that, a data sector the directory still names and that
// still carries the signature is kept where it is. Failing all of these a
// free sector is found and claimed, so a rebuild never writes over a
// sector that holds something else.
int RebuildDataSector(DriveRecord* drive, const CodePageDir& dir, uint32_t* out) {
    const uint32_t total = drive->superblock.TotalSectors;
    const uint32_t dirSector = drive->spareblock.CodePageDir;
    CodePageData data;
    bool dirSigned = dir.Signature == kCodePageDirSig;
    uint32_t named = dirSigned ? dir.CodePages : 0;
    if (named > kMaxCodePages) named = kMaxCodePages;

    for (uint32_t k = 0; k < named; ++k) {
        uint32_t d = dir.Entries[k].DataSector;
        if (d != dirSector && d < total && ReadData(drive, d, &data)) {
            *out = d;
            return 0;
        }
    }

    uint32_t candidate = dirSector + 1;
    if (candidate == drive->superblock.DirBandStart)
        candidate = drive->spareblock.SpareDnodes[kSpareDnodeCount - 1] + kBlockSectors;
    if (candidate != dirSector && candidate > kSpareblockSector && candidate < total) {
        bool isNamed = false;
        for (uint32_t k = 0; k < named; ++k) isNamed = isNamed || dir.Entries[k].DataSector == candidate;
        if (isNamed || ReadData(drive, candidate, &data)) {
            *out = candidate;
            return 0;
        }
        bool used = true;
        corvane::BitmapReader reader(drive);
        bool listedBad = false;
        uint32_t bad = corvane::RecordedBadSectors(drive);
        for (uint32_t i = 1; i <= bad; ++i) listedBad = listedBad || drive->badList[i] == candidate;
        if (reader.IsClaimed(candidate, &used) == 0 && !used && !listedBad) {
            if (uint32_t rc = MarkUsed(drive, 1, int32_t(candidate))) return int(rc);
            *out = candidate;
            return 0;
        }
    }

    uint32_t length = 1;
    uint32_t at = 0;
    if (FindFree(drive, &length, &at) != 0) return kCorvaneNoDataSector;
    if (uint32_t rc = MarkUsed(drive, 1, int32_t(at))) return int(rc);
    *out = at;
    return 0;
}

int WriteFresh(DriveRecord* drive, uint32_t dataSector) {
    CodePageDir dir;
    CodePageData data;
    corvane::BuildCodePageDir(&dir, dataSector);
    corvane::BuildCodePageData(&data);
    uint32_t dirSector = drive->spareblock.CodePageDir;
    TraceLine(drive, kDebugStructures, "   writing accl  sector %d\n", int(dirSector));
    if (uint32_t rc = ruddock::WriteSectors(drive, dirSector, &dir, 1)) return int(rc);
    TraceLine(drive, kDebugStructures, "   writing accb  sector %d\n", int(dataSector));
    return int(ruddock::WriteSectors(drive, dataSector, &data, 1));
}

// The boot record, bootblock, superblock, spareblock and the two reserved
// sectors lie below 20: a spareblock naming one of them as its code page
// directory is damaged itself, and writing a directory there would wreck
// the volume.
bool InFixedArea(uint32_t sector) { return sector < kBitmapListSector; }

void SetBuiltInCounts(DriveRecord* drive) {
    drive->spareblock.CodePages = corvane::kBuiltInCount;
    drive->codePageCount = corvane::kBuiltInCount;
    drive->codePageIndex = 0;
}

}  // namespace

extern "C" int MakeAccess(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "   MakeAccess\n");
    if (InFixedArea(drive->spareblock.CodePageDir)) return ERROR_INVALID_PARAMETER;
    SetBuiltInCounts(drive);
    uint32_t length = 1;
    uint32_t at = 0;
    if (FindFree(drive, &length, &at) != 0) return kCorvaneNoDataSector;
    if (uint32_t rc = MarkUsed(drive, 1, int32_t(at))) return int(rc);
    return WriteFresh(drive, at);
}

extern "C" int FixAccess(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "   FixAccess\n");
    const uint32_t dirSector = drive->spareblock.CodePageDir;
    CodePageDir dir;
    if (uint32_t rc = ruddock::ReadSectors(drive, dirSector, &dir, 1)) return int(rc);

    bool seen437 = false;
    bool seen850 = false;
    bool complete = false;
    if (DirectoryUsable(drive, dir)) {
        const uint32_t count = dir.CodePages;
        drive->codePageCount = count;
        uint32_t i = 0;
        bool stopped = false;
        for (; i < count && !stopped; ++i) {
            CodePageDirEntry& e = dir.Entries[i];
            if (GetLe32(&e.Index) != i) break;
            CodePageData data;
            uint32_t dataSector = e.DataSector;
            if (!ReadData(drive, dataSector, &data)) break;
            uint32_t held = GetLe32(&data.CodePages);
            if (held == 0 || held > 3) break;
            const uint32_t slot = i % 3;
            CodePageDataEntry* de = DataEntry(&data, slot);
            if (!de || Word(*de) != Word(e) || data.Checksums[slot] != e.Checksum) break;

            auto commit = [&]() {
                if (ruddock::WriteSectors(drive, dataSector, &data, 1) ||
                    ruddock::WriteSectors(drive, dirSector, &dir, 1))
                    stopped = true;
                return !stopped;
            };
            auto give = [&](uint32_t index) {
                corvane::GiveBuiltIn(&e, &data, slot, BuiltIn(index));
                if (index == 0) {
                    drive->codePageIndex = i;
                    seen437 = true;
                } else {
                    seen850 = true;
                }
                commit();
            };

            if (IsBuiltIn(*de, data.Checksums[slot], 0)) {
                if (!seen437) {
                    give(0);
                    continue;
                }
                SetUnset(&e, &data, slot);
                if (!commit()) continue;
            }
            if (IsBuiltIn(*de, data.Checksums[slot], 1)) {
                if (!seen850) {
                    give(1);
                    continue;
                }
                SetUnset(&e, &data, slot);
                if (!commit()) continue;
            }
            if (Word(*de) == kUnset) {
                if (!seen437)
                    give(0);
                else if (!seen850)
                    give(1);
            }
        }
        complete = i == count && !stopped;
    }
    if (complete && seen437 && seen850) return 0;

    if (InFixedArea(dirSector)) return ERROR_INVALID_PARAMETER;
    SetBuiltInCounts(drive);
    uint32_t dataSector = 0;
    if (int rc = RebuildDataSector(drive, dir, &dataSector)) return rc;
    return WriteFresh(drive, dataSector);
}

extern "C" int GetAccess0(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "   GetAccess0\n");
    CodePageDir dir;
    if (uint32_t rc = ruddock::ReadSectors(drive, drive->spareblock.CodePageDir, &dir, 1)) return int(rc);
    if (!DirectoryUsable(drive, dir)) return 1;
    const uint32_t count = dir.CodePages;
    drive->codePageCount = count;
    const corvane::BuiltInCodePage& cp437 = BuiltIn(0);
    for (uint32_t i = 0; i < count; ++i) {
        const CodePageDirEntry& e = dir.Entries[i];
        if (GetLe32(&e.Index) != i) return 1;
        CodePageData data;
        if (!ReadData(drive, e.DataSector, &data)) return 1;
        uint32_t held = data.CodePages;
        if (held < 1 || held > 3) return 1;
        const uint32_t slot = i % 3;
        const CodePageDataEntry* de = DataEntry(&data, slot);
        if (!de || Word(*de) != Word(e) || data.Checksums[slot] != e.Checksum) continue;
        if (Word(*de) == cp437.Word() && data.Checksums[slot] == cp437.checksum &&
            std::memcmp(de->CaseMap, cp437.caseMap, sizeof de->CaseMap) == 0) {
            drive->codePageIndex = i;
            return 0;
        }
    }
    return 1;
}
