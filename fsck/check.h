// The whole-volume check of fsck.hpfs.
//
// CheckVolume walks the volume open in a drive record: the system area
// (CheckHPFS and the structures it names), every directory B-tree from
// the root, every fnode, allocation tree and extended attribute list, the
// code page sectors, and claims every sector it meets exactly once in a
// bitmap of one bit per sector. The claims are then compared with the
// free-space bitmaps and the dnode blocks met with the directory band
// bitmap; last, the dirty flag is cleared when nothing was left unfixed.
//
// Every finding goes through the Reporter (fsck/problems.h); a fix is made
// only when it answers yes, through the volume library's functions
// (MarkUsed, MarkFree, MarkDirBitmap) or Ruddock's sector transfers.
// Every number read from disk is bounded before it is followed: sectors
// outside the volume are reported and never read, a sector claimed twice
// is not walked twice, and trees deeper than a sound volume can be are
// cut, so damage never makes the walk loop or overrun.
#pragma once

#include <cstdint>
#include <functional>

#include "drive/drive.h"
#include "fsck/problems.h"

namespace fsck {

struct Figures {
    uint32_t totalSectors = 0;
    uint32_t usedSectors = 0;    // claimed by the walk
    uint32_t directories = 0;
    uint32_t files = 0;
};

// Pass number, done and total units, for a progress display.
using ProgressHook = std::function<void(int pass, uint64_t done, uint64_t total)>;

enum class CheckResult {
    Checked,         // the walk ran; the reporter holds what was found and fixed
    NotHPFS,         // the volume is no HPFS volume: nothing checked
    Unusable,        // the system area is too damaged to walk the volume
    NoMemory,        // the claim bitmap could not be had
    WriteFailed,     // a fix could not be written (reported)
};

// `drive` is open (read-only for a reporter that never fixes). Sets isHPFS.
CheckResult CheckVolume(DriveRecord* drive, Reporter& reporter, const ProgressHook& progress, Figures* figures);

}  // namespace fsck
