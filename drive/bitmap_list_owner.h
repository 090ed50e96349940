// Ownership of the bitmap lists AllocBitmapList hands out: CloseDrive and
// a later AllocBitmapList release only a list that came from here, never
// one a caller set up itself.
#pragma once

#include "drive/drive.h"

namespace ruddock {

// Frees drive->bitmapList when AllocBitmapList made it, and clears it.
void ReleaseBitmapList(DriveRecord* drive);

}  // namespace ruddock
