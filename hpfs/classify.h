// Sector classification: what an arbitrary sector of a volume is.
//
// WhatIsIt fills the flags of a SectorClass, each flag the answer of one
// test; the caller decides which to show. It relies on the drive record's
// copies (superblock, spareblock, bad sector and hot-fix lists, bitmap
// list, directory band bitmap) as CheckHPFS leaves them and reads the disk
// itself at most once: the parent of a directory block, to tell a top
// dnode. Lists taken from disk are bounded by what the record holds (2047
// bad sectors, 512 hot-fix words, bitmapListSectors * 128 list entries).
#pragma once

#include <cstdint>

#include "drive/drive.h"
#include "hpfs/sectorclass.h"

extern "C" {

// `sectorClass->sector` must be set; `data` is that sector's 512 bytes as
// the caller read them. Always 0.
uint32_t WhatIsIt(DriveRecord* drive, SectorClass* sectorClass, const void* data);

}  // extern "C"
