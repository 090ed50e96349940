// Surface test and low-level diskette format, run by the formatter before it
// builds a volume.
//
// FindBad collects the volume's bad sectors into the drive record's
// `badList` (slot 0 is the list's link word and is never touched; bad
// sectors go to slots 1 onward):
//   - flags 0 (quick): CheckHPFS loads the old list, which is only counted;
//   - bit 0 verify, bit 1 wipe: the surface from sector 1 to the end of the
//     volume is written with 0xF6 (wipe) and/or read back (verify), and the
//     16-sector group around every failing sector is recorded.
// Geometry comes from `deviceBPB`. Chunks are tracks (the first one ends on
// the first track boundary); where nothing fails, several tracks may move
// in one transfer, but the recorded sectors, the messages and the
// percentages shown are those of the track-by-track test.
//
// The test covers the volume up to its sector count rounded down to a
// multiple of 4 (the part an HPFS volume can use), the partial cylinder at
// the end of a partition included; sectors of a group that lie beyond that
// end are not recorded.
//
// With a wipe, `surfaceBuffer` holds the fill pattern (whole tracks, from
// DosAllocMem) while the test runs; it is freed and set to null at the end
// and when the list is full, and left for the program's exit handler after
// the results -10 and -11.
#pragma once

#include <cstdint>

#include "drive/drive.h"

constexpr uint32_t kFindBadVerify = 0x1;
constexpr uint32_t kFindBadWipe = 0x2;
constexpr uint8_t kSurfaceFill = 0xF6;
constexpr uint32_t kBadGroup = 16;          // sectors recorded per failure

// FindBad's negative results.
constexpr int kFindBadNoBuffer = -1;        // no track buffer, invalid flags or geometry
constexpr int kFindBadListFull = -2;
constexpr int kFindBadDamaged = -4;         // quick: the old structures fail the check
constexpr int kFindBadWriteRefused = -10;   // a write returned 87
constexpr int kFindBadVerifyRefused = -11;  // a verify returned 87

extern "C" {

// Ordinal 6. The number of list slots used from slot 1 on (0 or more), or
// one of the negative results above. `slots` counts slot 0 and is bounded
// by the 2048 slots of badList.
int FindBad(DriveRecord* drive, uint32_t slots, uint32_t flags);

// Ordinal 7. Low-level formats every cylinder of a diskette per
// `deviceBPB` and sets FormatMark of `obr` (the caller writes the boot
// record). 0; 87 for a partitioned medium or unusable geometry; else the
// first failing SetDeviceParams or FormatCylinder status.
uint32_t FormatFloppy(DriveRecord* drive);

}  // extern "C"
