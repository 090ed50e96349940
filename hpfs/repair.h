// Boot record and partition table repair.
//
// FixOBR and FixPartTable bring the drive record's copies of the volume
// boot record (`obr`) and of the partition sector (`mbr`) into a sound
// state; they change nothing on disk. WriteOBR, WritePartTable and
// CleanSpare write a copy back through Ruddock's SectorIO and pass its
// status through unchanged (19 write protected, 27 sector not found ...),
// leaving the copies as they were so the caller may retry. None of them
// prints, prompts or exits. A null drive record gives 87 from each.
//
// The file system aimed at is the one named by `isHPFS` / `isFAT`; with
// both set the FAT form wins, with neither only the parameter block,
// serial number, signature and bootstrap are touched.
//
// The bootstraps FixOBR installs are real-mode x86 code; a replaced
// bootstrap always occupies the boot record like this:
//   0x000..0x002  jump EB 4E 90 (to 0x50)
//   0x050..0x0FF  code (boot-through on a diskette, else the SYSINSTX stub)
//   0x100..0x13F  first message    0x140..0x17F  second message or zeros
//   0x180..0x1FB  zeros            0x1FC..0x1FD  left as they were
// except that the formatter's identification block at 0x1C0..0x1FB
// (ondisk/id_block.h) is kept where it is found.
#pragma once

#include <cstdint>

#include "drive/drive.h"

// FixOBR result bits.
constexpr int32_t kFixOBRReplaced = 0x1;     // the bootstrap was replaced
constexpr int32_t kFixOBRKeptCorrupt = 0x2;  // corrupt, kept (kDebugKeepBootCode)

// FixPartTable results.
constexpr int32_t kFixPartOk = 0;          // corrected, or nothing to do
constexpr int32_t kFixPartNoTable = 1;     // no valid partition sector
constexpr int32_t kFixPartSizeDiffers = 2; // entry found, size disagrees
constexpr int32_t kFixPartNoEntry = 3;     // no entry describes the volume

// WriteOBR: the system refused the file-system announcement (force 0).
constexpr int32_t kWriteOBRRefused = 1;
// WritePartTable: no partition sector known.
constexpr int32_t kWritePartNoTable = 1;
// CleanSpare: not HPFS, or the spareblock is already clean.
constexpr int32_t kCleanSpareNothing = 1;

extern "C" {

// Rewrites the parameter block (bytes 11..35, from `deviceBPB`), serial
// number, BIOS signature and file-system fields of `obr`, and replaces its
// bootstrap when the jump is not a short forward jump past the parameter
// block or the medium is a diskette. The drive number, reserved byte and
// extended signature (36..38) are kept when the record has an extended
// block (signature 0x28 or 0x29), else taken from the device block; a
// printable label (zero bytes as padding) is kept under 0x28 in the HPFS
// form and under 0x29 in the FAT form, with a FAT type name. Returns a set
// of the bits above; the keep bit of debugFlags (kDebugKeepBootCode) never
// lets it replace the code.
int32_t FixOBR(DriveRecord* drive);

// Sets the system indicator (7 HPFS, 6 FAT) of the `mbr` entry whose
// first sector equals the device's hidden sectors, when its size equals
// the device's. 0 on a removable medium. Leaves `mbr` unchanged unless 0.
int32_t FixPartTable(DriveRecord* drive);

// Announces the file system (BeginFormat), then writes `obr` to sector 0.
// With force 0 a refused announcement returns 1 and writes nothing.
int32_t WriteOBR(DriveRecord* drive, int force);

// Writes `mbr` to `partTableSector`. 0 and no write on a removable medium,
// 1 when partTableSector is 0.
int32_t WritePartTable(DriveRecord* drive);

// Clears the spareblock's Status word and writes the spareblock to sector
// 17; 1 and no write when not HPFS or the word is already 0.
int32_t CleanSpare(DriveRecord* drive);

}  // extern "C"
