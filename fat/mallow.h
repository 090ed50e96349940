// Mallow: the FAT library. The first FAT of a 12-bit or 16-bit FAT volume
// in memory, cluster arithmetic, 8.3 names, FAT directory entries and the
// freeing of cluster chains.
//
// Only ReadFAT touches the disk (it reads); every change is made in the
// in-memory copy and writing it back is the caller's business. Functions
// report by result only and leave the table unchanged when they fail.
//
// Nothing the volume says is trusted: every cluster number, whether a
// caller's or one read from a chain, is checked against `fatEntries`, and
// every byte of the copy an entry is read from or written to is checked
// against `tableBytes`, so a damaged boot record or FAT yields an error
// value, never an access outside the copy.
#pragma once

#include <cstdint>

#include "drive/drive.h"
#include "ondisk/fat_layout.h"
#include "ondisk/layout.h"

// debugFlags bit that traces the FAT library's entry points.
constexpr uint32_t kDebugFat = 0x10;

// The error value of the entry, search and conversion functions.
constexpr int32_t kFatError = INT32_MIN;  // 0x80000000

// Entry values (12-bit / 16-bit).
constexpr uint16_t kFatFree = 0;
constexpr uint16_t kFatBad12 = 0xFF7;
constexpr uint16_t kFatBad16 = 0xFFF7;
constexpr uint16_t kFatEnd12 = 0xFFF;   // the end mark the library writes and expects
constexpr uint16_t kFatEnd16 = 0xFFFF;

// ReadFAT statuses.
constexpr uint32_t kFatInvalid = 87;    // not open, not a FAT volume we read, read failed
constexpr uint32_t kFatNoMemory = 62;

// FATDelete results.
constexpr int32_t kDeleteFreed = 0;
constexpr int32_t kDeleteOutOfRange = -1;  // starting cluster not a cluster of the volume
constexpr int32_t kDeleteLoops = -2;       // no end mark within fatEntries steps
constexpr int32_t kDeleteBadLink = -3;     // a bad-cluster mark, or a value naming no cluster
constexpr int32_t kDeleteFreeLink = -4;    // the chain runs into a free entry

// DirToDir2 results.
constexpr int32_t kDirEntryConverted = 0;
constexpr int32_t kDirEndOfDirectory = 2;

// The FAT table record. Clear it before the first ReadFAT; the copy comes
// from the C heap (malloc) and is released by ReleaseFAT, by free(), or by
// the next ReadFAT.
struct FatTable {
    uint8_t* table;           // the first FAT, or null
    int32_t fatBits;          // 12 or 16
    uint32_t tableBytes;      // bytes per sector * sectors per FAT
    uint32_t rootStart;       // first sector of the root directory
    uint32_t dataStart;       // first sector of cluster 2
    uint32_t volumeSectors;   // the boot record's 32-bit total, or its 16-bit one when that is 0
    uint16_t fatEntries;      // clusters 2 .. fatEntries - 1 are valid
    uint16_t fatSectors;
    uint16_t clusterSectors;
    uint16_t rootSectors;
};

// A FAT directory entry in compact form.
struct Dir2 {
    char name[13];            // NAME.EXT, zero-terminated, no dot for a blank extension
    uint8_t attributes;
    uint16_t time;
    uint16_t date;
    uint16_t cluster;
    uint32_t size;
};

extern "C" {

// Reads the first FAT of the open volume into `fat->table` (releasing an
// earlier copy first) and fills the geometry from the boot record copy.
// 87: the drive is not open; CheckFAT finds no 12-bit or 16-bit FAT; the
// boot record's sectors are not 512 bytes (the unit every transfer moves);
// or the read failed, in which case `table` holds a zeroed copy that the
// caller releases as after a success. 62: out of memory.
//
// fatEntries = whole clusters behind dataStart + 2, the root directory
// taking every sector its entries reach into. When the FAT is too short to
// hold an entry for every cluster (a damaged boot record), fatEntries is cut
// to the entries the copy holds: clusters without an entry do not exist.
uint32_t ReadFAT(DriveRecord* drive, FatTable* fat);

// Releases the copy and clears the whole record. Harmless when cleared.
void ReleaseFAT(FatTable* fat);

// The entry of `cluster` (0 .. 0xFFFF), or kFatError when there is no copy,
// the type is neither 12 nor 16, or the cluster is at or beyond fatEntries.
// Entries 0 and 1 (media byte, reserved) can be read like any other.
int32_t GetFATEntry(const FatTable* fat, uint16_t cluster);

// Sets the entry of `cluster`: 0, or kFatError as for GetFATEntry. A 12-bit
// entry takes value modulo 4096 and keeps the neighbour's half byte.
int32_t SetFATEntry(FatTable* fat, uint16_t cluster, uint16_t value);

// The lowest / highest free cluster (2 .. fatEntries - 1); kFatError when
// none or when GetFATEntry fails.
int32_t FindFirstFreeClus(const FatTable* fat);
int32_t FindLastFreeClus(const FatTable* fat);

// First cluster of the lowest run of `count` consecutive free clusters;
// kFatError when there is none, or for a count of 0.
int32_t FindFreeSpace(const FatTable* fat, uint32_t count);

// First sector of `cluster`; 0 when it is not a cluster of the volume
// (below 2, or at or beyond fatEntries).
uint32_t SectorFromClus(const FatTable* fat, uint16_t cluster);

// The cluster holding `sector`; kFatError when the sector lies before
// dataStart, at or beyond volumeSectors, or in the sectors after the last
// whole cluster, which belong to no cluster.
int32_t ClusterFromSec(const FatTable* fat, uint32_t sector);

// "README.TXT" -> "README  TXT" in the 11 bytes at `fatName` (not
// terminated). Characters are taken as they are; a "." moves on to the
// extension; a base name longer than 8 runs on into the extension; input
// beyond the 11 bytes is dropped.
void PSZtoFATName(const char* name, char* fatName);

// "README  TXT" -> "README.TXT" in `name` (at least 13 bytes, zero
// filled first). Returns `name`.
char* FATNametoPSZ(const char* fatName, char* name);

// Fills `out` from a directory entry: kDirEntryConverted, or
// kDirEndOfDirectory (first byte 0) with `out` untouched. Deleted entries
// are converted like any other.
int32_t DirToDir2(const hpfs::FatDirEntry* entry, Dir2* out);

// Frees the last cluster of the chain that starts at `cluster`, and makes
// the entry that pointed to it the end mark, so the chain stays a chain.
// Repeated calls free the chain from its end; once its first cluster is
// free the next call gives kDeleteFreeLink. Results: kDeleteFreed,
// kDeleteOutOfRange, kDeleteLoops, kDeleteBadLink, kDeleteFreeLink; the
// table is unchanged unless the result is kDeleteFreed.
int32_t FATDelete(FatTable* fat, uint16_t cluster);

}  // extern "C"
