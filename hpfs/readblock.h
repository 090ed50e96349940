// Bounded reads for the walks of the volume library: a structure read from
// disk names sectors that are checked against the volume before any
// transfer. Private to the volume library.
#pragma once

#include <cstdint>

#include "drive/drive.h"
#include "drive/ruddock.h"
#include "drive/transfers.h"
#include "platform/doscalls.h"

namespace tavrel {

// Whether sectors first .. first + count - 1 are sectors of the volume
// (sector 0 included, nothing before it).
inline bool RangeInVolume(DriveRecord* drive, uint32_t first, uint32_t count) {
    if (count == 0 || first > 0x7FFFFFFFu || uint64_t(first) + count - 1 > 0x7FFFFFFFu) return false;
    return CheckSectorRange(drive, int32_t(first)) == 0 && CheckSectorRange(drive, int32_t(first + count - 1)) == 0;
}

// Reads `count` sectors from `first`; 27 when the run is not on the volume,
// else SectorIO's status.
inline uint32_t ReadSectors(DriveRecord* drive, uint32_t first, uint32_t count, void* buffer) {
    if (!RangeInVolume(drive, first, count)) return ERROR_SECTOR_NOT_FOUND;
    return ruddock::ReadSectors(drive, int32_t(first), buffer, count);
}

}  // namespace tavrel
