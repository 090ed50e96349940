// SectorClass: what is known about one sector of a volume.
//
// The record is shared by sector classification (WhatIsIt), the sector
// I/O functions, which use it as their transfer descriptor, and the sector
// editor, which keeps its file-view fields in it. The caller sets `sector`;
// everything from `inUse` on is a block of kClassFlagBytes flag bytes that
// WhatIsIt and ReadSector clear as a whole (ClearClassFlags) before they
// set any of them. Each flag is 0 or 1, except `fatCopy` (0, 1 or 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct RunList;  // run record of a file, filled by the allocation tests

struct SectorClass {
    int32_t sector;        // volume-relative; negative: before the volume
    uint32_t remapSector;  // hot-fix replacement of `sector`, or 0

    // Editor fields: WhatIsIt never touches them.
    RunList* fileRuns;      // runs of the file being viewed
    uint8_t sectorValid;    // 1: `sector` lies within the volume (sector I/O)
    uint8_t fileView;       // 0 disk, 1 file, 2 file with a second name
    uint8_t bufferChanged;  // the caller's change flag, cleared by ReadSector

    // Classification flags, in their fixed order.
    uint8_t inUse;
    uint8_t badSector;
    uint8_t hotFixed;
    uint8_t hiddenSector;
    uint8_t partTable;
    uint8_t bootRecord;
    uint8_t bootblock;
    uint8_t superblockSector;
    uint8_t spareblockSector;
    uint8_t hotFixMap;
    uint8_t hotFixArea;
    uint8_t dnodeSector;
    uint8_t dnodeFirstIsDotDot;
    uint8_t dnodeTop;
    uint8_t inDirBand;
    uint8_t dirBandBlockUsed;
    uint8_t dirBandBitmap;
    uint8_t badSectorMap;
    uint8_t bitmapListSector;
    uint8_t freeSpaceBitmap;
    uint8_t fileFnode;
    uint8_t directoryFnode;
    uint8_t codePageInfo;
    uint8_t codePageData;
    uint8_t allocSector;
    uint8_t spareDnode;
    uint8_t userIdTable;
    uint8_t reservedArea;
    uint8_t fatCopy;
    uint8_t fatRootDir;
    uint8_t iconEA;
    uint8_t classInfoEA;
    uint8_t flagsReserved[8];  // rest of the flag block, always cleared with it
};

constexpr size_t kClassFlagBytes = 40;
constexpr size_t kClassNamedFlags = 32;

static_assert(offsetof(SectorClass, sector) == 0);
static_assert(offsetof(SectorClass, remapSector) == 4);
static_assert(offsetof(SectorClass, fileRuns) == 8);
static_assert(offsetof(SectorClass, sectorValid) == 8 + sizeof(RunList*));
static_assert(offsetof(SectorClass, fileView) == offsetof(SectorClass, sectorValid) + 1);
static_assert(offsetof(SectorClass, bufferChanged) == offsetof(SectorClass, sectorValid) + 2);
static_assert(offsetof(SectorClass, inUse) == offsetof(SectorClass, bufferChanged) + 1);
static_assert(offsetof(SectorClass, classInfoEA) == offsetof(SectorClass, inUse) + kClassNamedFlags - 1);
static_assert(offsetof(SectorClass, flagsReserved) == offsetof(SectorClass, inUse) + kClassNamedFlags);
static_assert(offsetof(SectorClass, flagsReserved) + sizeof(SectorClass::flagsReserved) ==
              offsetof(SectorClass, inUse) + kClassFlagBytes);
static_assert(sizeof(SectorClass) >= offsetof(SectorClass, inUse) + kClassFlagBytes);

// The 40 flag bytes as one block.
inline uint8_t* ClassFlags(SectorClass* c) {
    return reinterpret_cast<uint8_t*>(c) + offsetof(SectorClass, inUse);
}
inline const uint8_t* ClassFlags(const SectorClass* c) {
    return reinterpret_cast<const uint8_t*>(c) + offsetof(SectorClass, inUse);
}
inline void ClearClassFlags(SectorClass* c) {
    std::memset(ClassFlags(c), 0, kClassFlagBytes);
}
