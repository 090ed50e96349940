// The drive record: the one record that describes an open volume.
//
// Every program owns exactly one per run, clears it, sets `letter`,
// `openMode` and `debugFlags`, and passes its address first to every
// function of Ruddock and of the suite's libraries. Fields are in their
// documented order; the disk-access layer keeps its own state behind
// `ruddock`, which no other component touches.
#pragma once

#include <cstdint>

#include "drive/check_findings.h"  // the bits of checkResult
#include "ondisk/layout.h"

// Bits of debugFlags.
constexpr uint32_t kDebugEntry = 0x1;           // entry-point trace
constexpr uint32_t kDebugFailures = 0x2;        // internal failures
constexpr uint32_t kDebugStructures = 0x4;      // structure writes, directory work
constexpr uint32_t kDebugNames = 0x8;           // every name directory reading copies
constexpr uint32_t kDebugKeepBootCode = 0x80;   // boot record repair keeps boot code
constexpr uint32_t kDebugRestoreWrite = 0x800000;  // bootblock restore's one write
constexpr uint32_t kDebugAltOpen = 0x1000000;   // OpenDrive's alternative way

// Open modes the programs use.
constexpr uint32_t kOpenModeExclusive = 0xF092;  // formatter, repair, restore
constexpr uint32_t kOpenModeShared = 0xF0C2;     // bootblock save
constexpr uint32_t kOpenModeReadOnly = 0xE0C0;   // optimizer

struct RuddockState;  // private to the disk-access layer

struct DriveRecord {
    char letter;
    uint32_t openMode;
    uint32_t rootDnode;
    uint32_t rootFnode;
    int32_t partTableSector;
    uint32_t debugFlags;
    uint32_t checkResult;
    uint32_t handle;
    uint32_t isHPFS;
    uint32_t isFAT;
    uint32_t keepLocked;
    uint32_t remount;
    uint32_t partitioned;
    void* surfaceBuffer;
    uint32_t removable;
    uint32_t cachedBand;
    uint32_t codePageCount;
    uint32_t codePageIndex;
    uint32_t bitmapCacheValid;
    uint8_t bitmapCache[2048];
    uint8_t dirBitmapCache[2048];
    uint32_t badList[2048];
    uint32_t* bitmapList;
    uint32_t bitmapListSectors;
    uint32_t hotFixCache[512];
    hpfs::PartitionSector mbr;
    hpfs::BootRecord obr;
    hpfs::DeviceParams deviceBPB;
    hpfs::Superblock superblock;
    hpfs::Spareblock spareblock;

    // Private to Ruddock: the bound medium, its geometry, faults and lock.
    // Allocated by OpenDrive, released by CloseDrive.
    RuddockState* ruddock;
};

// Programs clear the record with this before every OpenDrive. It does not
// release anything: CloseDrive first when the record was open.
inline void ClearDriveRecord(DriveRecord* drive) {
    *drive = DriveRecord{};
}
