// Corvane: builds the system structures of a new HPFS volume.
//
// One function per structure, called in a fixed order by BuildSystemAreas
// (below), which also places the few structures that have no function of
// their own between the calls:
//
//   clear superblock and spareblock copies
//   MakeSuper                      obr rebuilt for HPFS; badList filled
//   BadSectors = count; write the bad sector list at BadList
//   MakeFSBitmaps                  bitmap list and every band's bitmap
//   MarkUsed 0 .. end of the bad sector list
//   MakeSpare, MakeHotFix          then the list is marked and written
//   CodePageDir = FindFree(1 from 0), MarkUsed
//   MakeDirArea                    then the band is marked
//   MakeDEFBList                   then the spare dnodes are marked
//   MakeAccess
//   place rootDnode, DirBitMap, UserIdTable, RootFnode
//   MakeDirBitmap, MakeZeros, MakeRootFnode (then written), MakeRootDir
//   WriteSystemSectors: obr, superblock and spareblock last
//
// Every function takes the drive record first. Statuses: 0 success; a
// failing SectorIO status, or a FindFree / MarkUsed / MarkFSBitmap status
// (FindFree's are negative) passed through unchanged; 63 when memory is
// short. The functions keep no state between calls: everything lives in the
// drive record and on the disk. Nothing is undone on failure.
//
// Bad sectors come from the drive record's badList: elements 1 onward, up
// to the first 0 or the end of the held list (2047 entries).
#pragma once

#include <cstdint>

#include "drive/drive.h"

// Statuses of our own.
constexpr int kCorvaneNoMemory = 63;      // a buffer or the bitmap list
constexpr int kCorvaneNoDataSector = 21;  // MakeAccess found no free sector
// MakeFSBitmaps: a band's bitmap cannot be kept off the bad sectors without
// leaving its band or the volume, or band 0's bitmap would not end where
// MakeSuper put the bad sector list.
constexpr int kCorvaneNoBitmapPlace = 27;
// MakeFSBitmaps and the band placement: the superblock copy's TotalSectors
// is too small to hold the bitmap list and band 0's bitmap.
constexpr int kCorvaneBadVolume = 87;

// Built-in code pages (index 0 and 1 of a new volume).
constexpr uint16_t kCodePage437 = 437;
constexpr uint16_t kCountry437 = 1;
constexpr uint32_t kChecksum437 = 0xD09DFFE3;
constexpr uint16_t kCodePage850 = 850;
constexpr uint16_t kCountry850 = 0;
constexpr uint32_t kChecksum850 = 0xEF58E182;

extern "C" {

// 10  Fills the superblock copy (cleared by the caller): signatures,
// versions, TotalSectors (the boot record's count rounded down to a
// multiple of 4), BitmapList = 20, and the drive record's
// bitmapListSectors. BadList is the sector right behind band 0's bitmap as
// MakeFSBitmaps will place it: 20 + bitmapListSectors + 4 unless bad
// sectors in badList move that bitmap, in which case the list follows the
// bitmap. Always 0.
int MakeSuper(DriveRecord* drive);

// 9  Fills the spareblock copy (cleared by the caller): signatures,
// Status 0x20, 20 free of 20 spare dnodes. Always 0.
int MakeSpare(DriveRecord* drive);

// 5  Allocates the bitmap list (AllocBitmapList), places every band's
// bitmap off the bad sectors, writes the list at BitmapList and an all-free
// bitmap for each band, marks the bitmaps and the bad sectors used, and the
// tail of the last band past TotalSectors. The last band's last sector is
// never left free: a last band that ends exactly at the volume's end has
// its bitmap in the volume's last four sectors whatever its number, and
// when that bitmap is elsewhere (a volume of exactly one band, 16384
// sectors, or a bitmap moved off bad sectors) those four sectors are
// marked used as a reserved tail. 63: no memory for the list.
// kCorvaneNoBitmapPlace, kCorvaneBadVolume: see above. Else the first
// failing transfer or marking.
int MakeFSBitmaps(DriveRecord* drive);

// 6  Places the hot-fix list (HotFixList) and n = TotalSectors / 400
// (1 to 100) replacement sectors, writes the replacements filled with 0xF6
// and fills the caller's 2048-byte list: elements n to 2n-1 name the
// replacements, everything else 0. Marks nothing and writes no list.
// 63: no fill buffer; 87: no list buffer. A failing search's status, or
// the status of the replacements' write when it fails (the list buffer is
// then left as it was).
int MakeHotFix(DriveRecord* drive, uint32_t* hotFixList);

// 3  Sizes (DirBandSectors) and places (DirBandStart, DirBandEnd) the
// directory band at the first band boundary at or below the middle of the
// volume. Marks nothing. A failing search's status.
int MakeDirArea(DriveRecord* drive);

// 2  Places the MaxSpareDnodes spare dnodes in four-sector blocks right
// behind the directory band (SpareDnodes). Marks nothing. A failing
// search's status.
int MakeDEFBList(DriveRecord* drive);

// 13  Builds the directory band bitmap in the caller's 2048-byte buffer:
// one bit per dnode of the band, 1 = free, with the dnodes that hold a bad
// sector or a band's bitmap marked used.
void EmptyDirBitmap(DriveRecord* drive, void* buffer);

// 4  EmptyDirBitmap into dirBitmapCache, written at DirBitMap. SectorIO's
// status.
int MakeDirBitmap(DriveRecord* drive);

// 11  Eight zero sectors at UserIdTable. SectorIO's status.
int MakeZeros(DriveRecord* drive);

// 8  Builds the root fnode in the caller's 512-byte buffer (not written).
// 0 (87 for a null buffer).
int MakeRootFnode(DriveRecord* drive, void* fnode);

// 7  Builds the root directory's top dnode stamped with `timeStamp`
// (seconds since 1970) and writes it at rootDnode. SectorIO's status.
int MakeRootDir(DriveRecord* drive, uint32_t timeStamp);

// 1  Writes the code page directory at the spareblock's CodePageDir and a
// data sector, found free from sector 0 and marked used, holding code pages
// 437 and 850. 0; 21 no free sector; 87 CodePageDir lies below sector 20;
// else the failing transfer or marking.
int MakeAccess(DriveRecord* drive);

// 12  Checks the code page sectors of an existing volume, repairs what is
// wrong (duplicate 437 / 850 entries, damaged built-ins) and rebuilds both
// sectors when they are unusable. 0 sound or rewritten; the status of a
// failed read of the directory sector or of a failed final write; 21 when
// a rebuild finds no safe place for the data sector; 87 when a rebuild
// would write the directory below sector 20 (nothing is written).
int FixAccess(DriveRecord* drive);

// 14  Finds the built-in code page 437 on the volume and sets
// codePageIndex to its index. 0 found; 1 not found or the sectors are not
// sound; a failed read of the directory sector.
int GetAccess0(DriveRecord* drive);

// ------------------------------------------------- the whole build sequence

// Where BuildSystemAreas stopped, in build order; each point names one
// call or check of the sequence.
enum CorvaneBuildPoint : uint32_t {
    kBuildComplete = 0,
    kBuildBadList,           // writing the bad sector list (again, after it moved)
    kBuildBitmaps,           // MakeFSBitmaps
    kBuildMarkStart,         // claiming sector 0 to the end of the bad sector list
    kBuildHotFix,            // MakeHotFix, an empty list, claiming or writing it
    kBuildCodePageDir,       // finding or claiming the code page directory
    kBuildDirBand,           // MakeDirArea or claiming the band
    kBuildSpareDnodes,       // MakeDEFBList or claiming the spare dnodes
    kBuildAccess,            // MakeAccess
    kBuildSmallSearch,       // small volumes: the first search for the root area
    kBuildSmallSearchAgain,  // a later one
    kBuildSmallMark,         // claiming the root area
    kBuildLargeMark,         // large volumes: directory bitmap and root dnode
    kBuildUserIdTable,       // the user ID table
    kBuildRootFnodePlace,    // the root fnode's sector
    kBuildDirBitmap,         // MakeDirBitmap
    kBuildZeros,             // MakeZeros
    kBuildRootFnode,         // writing the root fnode
    kBuildRootDir,           // MakeRootDir
};

struct CorvaneBuild {
    // In.
    uint32_t badSectors;     // entries 1 onward of badList that are recorded
    uint32_t timeStamp;      // of the root directory; 0: the clock, read right before it is made
    void (*systemAreas)(void* context);  // called once before the hot-fix area; may be null
    void* context;
    uint32_t* hotFixList;    // receives the 512-word hot-fix list when not null
    // Out.
    uint32_t failed;         // CorvaneBuildPoint
    int step;                // the build step of that point (16 to 29); 0 when complete
    int status;              // the failing call's status; 0 when a check failed
    const char* what;        // the failing call or check, for messages
    uint32_t usedTimeStamp;  // the root directory's time stamp
};

// Steps 16 to 29: clears the superblock and spareblock copies and builds
// every system structure in order (the sequence at the top), claiming each
// in the bitmaps: the bad sector list from badList with BadSectors =
// badSectors, rewritten where the superblock says once MakeFSBitmaps has
// moved it; the hot-fix area, code page directory, directory band and spare
// dnodes; the code pages; the root area, in one place at the middle of a
// small volume or below the directory band of a large one; the directory
// band bitmap, user ID table, root fnode and root dnode. The boot record
// copy must be the new volume's (MakeSuper reads its size); isHPFS is left
// as it is. Stops at the first failure: `failed` and `status` say where and
// why; nothing is undone. Returns `failed`.
uint32_t BuildSystemAreas(DriveRecord* drive, CorvaneBuild* build);

// Steps 30 and 31: writes the boot record, superblock and spareblock copies
// to sectors 0, 16 and 17, in that order, last of all. The first failing
// write's status, with its sector in *failedSector (when not null).
uint32_t WriteSystemSectors(DriveRecord* drive, int32_t* failedSector);

// The exported function of an ordinal (1 to 14), or null.
void* CorvaneOrdinal(uint32_t ordinal);

}  // extern "C"
