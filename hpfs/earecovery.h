// Extended attribute recovery: whether the attributes kept in a deleted
// file's fnode can come back with it.
//
// The entries lie in the fnode from EaOffset, EaInline bytes of them. An
// entry whose value lives in sectors of its own (flag bit 0x01, a value of
// exactly 8 bytes: the value's length and its first sector) names a run of
// (length + 511) / 512 sectors; those sectors must lie on the volume, be
// free and not be shared. A deletion loses EaInline, so UneraseEAs finds
// the entries again by their shape.
//
// FindEAs walks the list as EaInline gives it and judges the outside runs;
// UneraseEAs proposes a list length; RecoverEAs marks the outside runs
// used once the file is back and settles EaInline.
//
// Every walk stays inside the fnode's 512 bytes: an entry that would run
// past the sector, or past the end EaInline gives, ends the walk as
// unusable, and no value is read past the sector.
#pragma once

#include <cstdint>

#include "drive/drive.h"
#include "hpfs/runlist.h"

// FindEAs problem bits. 0x01, 0x02 and 0x04 are IsItUsed's for a sector
// of an outside value (in use; its directory band block used; inside the
// directory band).
constexpr uint32_t kEaOffVolume = 0x0800;       // an outside value's sector is not on the volume
constexpr uint32_t kEaOverlap = 0x1000;         // two outside value runs share a sector
constexpr uint32_t kEaTotalTooLarge = 0x8000;   // the attribute total passes 16 bits (reported 0)
constexpr uint32_t kEaUnusable = 0x80000000;    // more than 21 outside entries, a bitmap read
                                                // failed, a value kept in an allocation tree, or
                                                // the list runs past its end or the fnode

// At most this many outside entries are accepted (eaRuns holds one more).
constexpr uint32_t kEaMaxOutside = 21;

// EA entry flags.
constexpr uint8_t kEaFlagOutside = 0x01;   // value in a run of sectors
constexpr uint8_t kEaFlagTree = 0x02;      // value in an allocation tree
constexpr uint8_t kEaFlagNeeded = 0x80;    // the file needs this attribute

extern "C" {

// Walks the fnode's entries (EaOffset, EaInline), collects the outside
// value runs into list->eaRuns (eaRunCount) and judges them. *total: the
// list length plus every outside value's length minus 8 (0 with 0x8000);
// *listLength: the bytes walked. The problem bits above, 0 when the
// attributes can be kept. `list` is required.
uint32_t FindEAs(DriveRecord* drive, const void* fnode, uint16_t* total, uint16_t* listLength, RunList* list);

// Scans the entry area from offset 196 for entries of a plausible shape
// and proposes their length (*listLength) and attribute total (*total);
// both 0 when EaOffset is not 196 or the total would pass 16 bits. The
// fnode is not changed; `list` is not used. Always 0.
uint32_t UneraseEAs(DriveRecord* drive, const void* fnode, uint16_t* total, uint16_t* listLength, RunList* list);

// Marks the outside value runs used (MarkUsed), sets EaInline to the bytes
// walked and reports the attribute total. The OR of the MarkUsed results,
// 0 when all succeeded.
uint32_t RecoverEAs(DriveRecord* drive, void* fnode, uint16_t* total);

}  // extern "C"
