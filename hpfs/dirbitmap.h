// The directory band bitmap: where dnodes come from.
//
// Dnodes are four-sector blocks taken preferably from the directory band,
// whose blocks the band bitmap tracks (bit k for the block at
// DirBandStart + 4k, 1 = free); when the band is full they come from
// ordinary free space through the free-space bitmaps. The band bitmap is
// read and written whole on the disk at every operation; the drive
// record's dirBitmapCache is the copy CheckHPFS made and is left alone.
//
// Nothing read from disk is trusted: the band bitmap must lie on the
// volume, a block's bit is changed only when the block lies inside the
// band and inside what the bitmap can describe, and FindDirFree hands out
// only blocks that lie on the volume and that it has just read and written
// back.
#pragma once

#include <cstdint>

#include "drive/drive.h"

constexpr uint32_t kDirBitmapModeFree = 1;  // MarkDirBitmap: any other mode marks used
// MarkDirBitmap: the block is not one the band bitmap describes.
constexpr uint32_t kDirBitmapNotInBand = 87;

extern "C" {

// Sets (mode 1: free) or clears (any other mode: used) the bit of the block
// at `sector` in the band bitmap on disk. 0, the transfer error of the
// bitmap's read or write, 27 the bitmap is not on the volume or lies in
// its sectors 0 to 17, 87 the block is not inside the band (nothing read or
// written).
uint32_t MarkDirBitmap(DriveRecord* drive, uint32_t sector, int32_t mode);

// A dnode block marked used / free wherever it lies: through the band
// bitmap inside the band (DirBandStart <= sector <= DirBandEnd), through
// the free-space bitmaps (four sectors) outside it. MarkDirFree then fills
// a block that begins with the dnode signature with 0xF6 (that write's
// result is not looked at). The result of the marking.
uint32_t MarkDirUsed(DriveRecord* drive, uint32_t sector);
uint32_t MarkDirFree(DriveRecord* drive, uint32_t sector);

// Finds, proves (read and written back) and claims a block for a new
// dnode: first a free band block whose content shows it free (first word
// 0 or 0xF6F6F6F6), then any free band block, then four sectors of free
// space from DirBandEnd + 81 on. Its first sector; 0 when none was found.
uint32_t FindDirFree(DriveRecord* drive);

}  // extern "C"
