// A layer of a caller's over the medium of an open drive, such as a cache
// of the sectors a file system keeps reading.
//
// The layer takes the medium and stands in for it until CloseDrive: every
// transfer, flush, lock and size question of the drive goes through it,
// so whatever it keeps sees every write made through the drive, whichever
// library made it. Sectors of the disk before a partition's volume (its
// partition sector) are not part of the medium and pass beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "drive/drive.h"
#include "drive/medium.h"

namespace ruddock {

using MediumLayer = std::function<std::unique_ptr<Medium>(std::unique_ptr<Medium> below)>;

// 0, or ERROR_INVALID_HANDLE for a drive that is not open and
// ERROR_NOT_READY for one without a medium (nothing changed). A layer that
// returns null leaves the drive without a medium: it must not.
uint32_t LayerMedium(DriveRecord* drive, const MediumLayer& layer);

}  // namespace ruddock
