// Other file systems' and partition tables' signatures on a volume that is
// about to become HPFS.
//
// A format rewrites only the sectors HPFS uses, so the magic of what was
// there before (an ext4 superblock at byte 1024, a FAT boot sector, an MD
// superblock near the end ...) can survive and make probing tools report
// two file systems. The probe sees the volume as the drive record binds it,
// through SectorIO only: the places those tools look at (the first and last
// 2 MiB and the mirror superblock places at 64 MiB and 256 GiB) are copied
// into a sparse in-memory image, probed there, and every signature other
// than HPFS's own is erased on the volume. No byte outside the bound
// volume is read or written.
#pragma once

#include <cstdint>

#include "drive/drive.h"

namespace format {

// The number of signatures erased; 0 as well when probing is not available.
uint32_t EraseForeignSignatures(DriveRecord* drive);

}  // namespace format
