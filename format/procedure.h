// The format procedure: from parsed options to a volume that carries a
// complete HPFS file system. pelmark and mkfs.hpfs both run it; they differ
// only in how questions are answered and how the outcome is reported.
//
// Information messages and the surface test's progress go to standard
// output; traces (governed by `debugWord`) to standard error. The caller
// owns the drive record and closes it in its exit handler; the procedure
// leaves it closed after a complete run.
#pragma once

#include <cstdint>
#include <functional>

#include "drive/drive.h"
#include "format/options.h"

namespace format {

struct Outcome {
    int status = 0;        // 0 done; else a formatter status (status.h)
    uint32_t code = 0;     // the status's detail
    bool declined = false; // the user answered no: end quietly with 0
};

struct Hooks {
    // A yes/no question (its text is given); true for yes.
    std::function<bool(const char* question)> ask;
    // Copied into the drive record's debugFlags.
    uint32_t debugWord = 0;
    // Called once the volume is complete, before the drive is closed, with
    // the drive record as the run left it (boot record, superblock,
    // spareblock, bad sector list): what was made, for a summary.
    std::function<void(const DriveRecord& drive)> made;
};

// Slots of the bad sector list the surface test may fill.
constexpr uint32_t kBadListSlots = 2048;

Outcome RunFormat(DriveRecord* drive, const Options& options, const Hooks& hooks);

// Device capacity in KB of a diskette drive by its device type byte.
uint32_t CapacityByDeviceType(uint8_t deviceType);

// JAZ adjustment: the sector count of the partition entry whose first
// sector equals the block's hidden sectors, when mbr is a partition sector.
void JazAdjust(const DriveRecord* drive, hpfs::DeviceParams* params);

}  // namespace format
