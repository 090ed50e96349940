// Whole-run transfers through SectorIO for callers that only want its
// status: the first sector is passed by value and the failing sector
// SectorIO reports is dropped. Callers that need that sector call SectorIO
// themselves.
#pragma once

#include <cstdint>

#include "drive/ruddock.h"

namespace ruddock {

inline uint32_t ReadSectors(DriveRecord* drive, int32_t sector, void* buffer, uint32_t count) {
    return SectorIO(drive, &sector, buffer, count, kSectorRead);
}

// SectorIO takes one buffer for both directions; a write never changes it.
inline uint32_t WriteSectors(DriveRecord* drive, int32_t sector, const void* buffer, uint32_t count) {
    return SectorIO(drive, &sector, const_cast<void*>(buffer), count, kSectorWrite);
}

}  // namespace ruddock
