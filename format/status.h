// The formatter's failure statuses (also its exit codes) and their messages.
#pragma once

#include <cstdint>
#include <string>

#include "ondisk/layout.h"

namespace format {

enum Status : int {
    kStatusOk = 0,
    kStatusWriteFailed = 1,        // boot record, superblock or spareblock; code = sector
    kStatusTwoDrives = 3,
    kStatusDriveNotFound = 6,
    kStatusCannotAccess = 7,       // code = OpenDrive's status (hex)
    kStatusInvalidFormat = 8,
    kStatusInUse = 9,
    kStatusCannotFormat = 11,
    kStatusIncomplete = 12,        // code = the step that failed
    kStatusTwoFormats = 13,
    kStatusInvalidLabel = 14,      // a label byte outside 0x20..0x7E; code = its position (from 1)
    kStatusUnusableBad = 15,       // a given bad sector outside the volume or in a fixed place; code = it
    kStatusDiskBad = 16,
    kStatusTooManyBad = 17,        // more given bad sectors than the list holds; code = their number
    kStatusNoDrive = 22,
    kStatusDeviceParams = 24,      // code = SetDeviceParams' status
    kStatusSignal = 100,           // exit code of a run stopped by a signal
};

// Codes of status 12: which step of building the volume failed.
enum IncompleteCode : int {
    kStepSurfaceTest = 1,
    kStepBadList = 2,
    kStepBitmaps = 3,
    kStepMarkStart = 4,
    kStepCodePageDir = 5,
    kStepDirBand = 6,
    kStepSpareDnodes = 7,
    kStepSmallSearch = 8,
    kStepSmallSearchAgain = 9,
    kStepSmallMark = 10,
    kStepHotFix = 11,              // the hot-fix area could not be built or written
    kStepStructures = 12,          // code pages, directory band bitmap, user ID table or root dnode
    kStepLargeMark = 13,
    kStepUserIdTable = 14,
    kStepRootFnode = 15,           // the root fnode could not be written
    kStepLargeRootFnode = 16,      // large layout: no sector for the root fnode, or not claimed
};

// Bad sectors a caller names (mkfs.hpfs -l) may not lie in the sectors
// with a fixed place, from 0 to the end of the bitmap list (boot record,
// boot loader, superblock, spareblock, bitmap list at 20), where nothing
// can be moved away from them; and, joined with those found, there may be
// no more than the volume check accepts.
constexpr uint32_t FixedSectors(uint32_t totalSectors) {
    return hpfs::kBitmapListSector + hpfs::BitmapListSectorsFor(totalSectors);
}
constexpr uint32_t kMaxGivenBad = hpfs::kMaxBadSectors;

// The message of a failure status, as printed before the "cannot continue"
// line. `letter` is the drive, `code` the status's detail.
std::string FailureMessage(int status, char letter, uint32_t code);

constexpr const char kCannotContinue[] = "   Pelmark cannot continue\n\n";

}  // namespace format
