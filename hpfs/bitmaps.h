// Free-space bitmaps: allocation search, marking, and sector queries.
//
// One four-sector bitmap per band of 16384 sectors, 1 = free, bit s%32 of
// word s/32 (least significant first). Bitmaps are read and written on the
// disk at once through the in-memory bitmap list; the only cache is the
// one band IsItUsed keeps in the drive record (bitmapCache, cachedBand,
// bitmapCacheValid), and every bitmap write invalidates it.
//
// Nothing read from disk is trusted: a bitmap list entry of 0, one past the
// list, or one naming sectors outside the volume is never read through
// (FindFree -1, MarkFSBitmap 27, IsItUsed 0x80000000); the bad sector list
// is bounded by its 2047 held entries and the hot-fix list by its 512.
#pragma once

#include <cstdint>

#include "drive/drive.h"

constexpr uint32_t kFindFreeMaxLength = 32760;
constexpr int kFindFreeBitmapError = -1;  // a bitmap could not be read
constexpr int kFindFreeNoRun = -5;        // no run of the length in the window

// IsItUsed bits.
constexpr uint32_t kUsedSector = 0x1;
constexpr uint32_t kUsedDirBlock = 0x2;    // block marked used in the directory band bitmap
constexpr uint32_t kUsedInDirBand = 0x4;
constexpr uint32_t kUsedReadFailed = 0x80000000;

// IsItGood bits.
constexpr uint32_t kGoodBadSector = 0x8;
constexpr uint32_t kGoodHotFixed = 0x10;

// MarkBitmap / CheckBitmap bits.
constexpr uint32_t kClaimAlready = 0x1;
constexpr uint32_t kClaimPastEnd = 0x800;
constexpr uint32_t kClaimNegative = 0x2000;
constexpr uint32_t kClaimGap = 0x4000;

extern "C" {

// First fit: the first run of at least *length free sectors starting at or
// after *sector, searched within the start's band and the next one (a band
// the volume does not have counts as in use). On success *length is the
// run's whole length up to its end or the window's end and *sector its
// first sector. Both are 0 on any failure.
// 0 found; 87 length above 32760; 27 start invalid or negative;
// -1 a bitmap could not be read; -5 no run found.
int FindFree(DriveRecord* drive, uint32_t* length, uint32_t* sector);

// Mark `count` sectors from `first` used / free, band by band.
// 0 done; 1 first or last sector invalid (MarkUsed checks the last only
// for counts above 1); else the first failing bitmap transfer's status.
uint32_t MarkUsed(DriveRecord* drive, uint32_t count, int32_t first);
uint32_t MarkFree(DriveRecord* drive, uint32_t count, int32_t first);

// Mark a range within one band: mode 0 used, any other mode free. Reads,
// changes and writes back the band's bitmap and invalidates the cache
// (whatever the write's result). 0 done; the transfer error; 27 the band
// has no readable bitmap in the list; 87 the range is negative or leaves
// its band (callers split at band boundaries).
uint32_t MarkFSBitmap(DriveRecord* drive, uint32_t count, int32_t first, uint32_t mode);

// 0 free (or isHPFS is 0); 1 for a negative sector; else kUsed* bits:
// 0x1 in use, 0x4 and inside the directory band, 0x2 and its block is used
// in the directory band bitmap; 0x80000000 the band's bitmap unreadable.
uint32_t IsItUsed(DriveRecord* drive, int32_t sector);

// 0x8 listed bad; 0x10 hot-fixed, *replacement receives the replacement
// sector. 0 for neither or when isHPFS is 0. Sector 0 is never hot-fixed,
// nor any sector while checkResult has kCheckHotFixReadFailed (0x8000).
uint32_t IsItGood(DriveRecord* drive, int32_t sector, uint32_t* replacement);

// A caller's whole-volume bitmap of 32-bit words, bit s for sector s,
// 1 = not claimed. EmptyBitmap sets every bit below the superblock's
// TotalSectors and clears the rest of the buffer, returning how many it
// cleared.
uint32_t EmptyBitmap(DriveRecord* drive, uint32_t* bitmap, uint32_t lengthBytes);

// Claim a range. 0 done; 1 first negative; 0x800 the range's last sector
// is not below TotalSectors. The caller's bitmap holds TotalSectors bits.
uint32_t MarkBitmap(DriveRecord* drive, uint32_t* bitmap, int32_t first, uint32_t count);

// Test a range without changing it: 0x1 some sector already claimed,
// 0x4000 an unclaimed sector follows a claimed one; or exactly 0x2000 first
// negative, exactly 0x800 the range's last sector not below TotalSectors.
uint32_t CheckBitmap(DriveRecord* drive, const uint32_t* bitmap, int32_t first, uint32_t count);

}  // extern "C"
