// The volume checks: what CheckHPFS, CheckBootRecord and CheckPartTable
// report, and the few rules they share.
//
// The C entry points are declared in drive/ruddock.h; this header names
// CheckBootRecord's results so callers test them by name, and exposes the
// rules so the checks (and anyone else who must agree with them) decide the
// same way. The bits of the HPFS and FAT check results are the rows of
// drive/check_findings.h.
#pragma once

#include <cstdint>

#include "drive/drive.h"
#include "ondisk/layout.h"

// ----------------------------------------------- CheckBootRecord's result
// 0 when the boot record copy is sound, else the first rule it breaks, in
// this order.
enum BootRecordFault : uint32_t {
    kBootSound = 0,
    kBootNoSignature = 1,      // bytes 510-511 are not 55 AA
    kBootBadJump = 2,          // no EB xx with xx in 3C..7F: carries no boot code
    kBootBadSectorSize = 3,    // bytes per sector not 512
    kBootNoSize = 4,           // neither sector count is set
    kBootBadGeometry = 5,      // sectors per track not 1..63 or heads not 1..256
    kBootBadFatFields = 6,     // names FAT, yet its FAT fields cannot describe one
    kBootBadLabel = 7,         // HPFS form with a label byte outside 0x20..0x7E (and not 0)
    kBootWrongHidden = 8,      // hidden sectors differ from the device's
    kBootWrongSize = 9,        // sector count differs from the device's
};

namespace volcheck {

// The sector size the suite works in; a boot record giving any other
// cannot describe a volume it can handle.
constexpr uint32_t kUsableSectorSize = hpfs::kSectorSize;

// Sectors 0 to 17 (boot record, bootblock, superblock, spareblock) are
// fixed; no structure found through the superblock or spareblock may start
// below this.
constexpr uint32_t kFirstPlacedSector = 18;

// The boot record's type field reads "HPFS" followed by blanks (or zeros).
bool NamesHPFS(const hpfs::BootRecord& obr);

// The boot record carries an extended parameter block (signature 0x28 or
// 0x29) whose type field is a printable name other than HPFS: the volume
// says it holds another file system.
bool NamesOtherFileSystem(const hpfs::BootRecord& obr);

// The type field begins with "FAT" under an extended parameter block.
bool NamesFAT(const hpfs::BootRecord& obr);

// Sectors of the volume as the device parameter block gives them, by the
// boot record's rule (hpfs::VolumeSectors: the 16-bit count, or the 32-bit
// one when that is 0). The block has the boot record's layout and, after
// SetDeviceParams, may hold a boot record's two counts.
uint32_t DeviceSize(const DriveRecord& drive);

// DeviceSize, or the boot record's count (the same rule) when the device
// reports none; 0 when neither knows.
uint32_t VolumeSize(const DriveRecord& drive);

// The partition entry of the volume: the first of the four entries in the
// mbr copy whose first-sector field equals the device's hidden sectors.
// Null when the medium is removable, no partition sector is known
// (partTableSector 0), the copy lacks the 55 AA signature, or no entry
// matches.
const hpfs::PartitionEntry* VolumeEntry(const DriveRecord& drive);

// System type FixPartTable gives the volume's entry: 6 with isFAT set, else
// 7 with isHPFS set, else 0 (it would change nothing).
uint8_t WantedPartitionType(const DriveRecord& drive);

// Which of the two file systems the open volume holds, as the programs
// that show either take it: drive->checkResult is set to CheckHPFS's word
// (and returned), isHPFS unless that says "not HPFS"; a volume that is not
// HPFS is FAT when CheckFAT finds no failure and names a FAT type.
uint32_t ClassifyVolume(DriveRecord* drive);

}  // namespace volcheck
