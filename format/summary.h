// What a format made, in a few lines for a person: mkfs.hpfs prints it
// for -v after the volume is written, and for -n instead of writing.
#pragma once

#include <string>

#include "drive/drive.h"

namespace format {

// From the drive record a complete run leaves (Hooks::made). `dryRun`
// words it as what would be made.
std::string DescribeVolume(const DriveRecord& drive, bool dryRun);

}  // namespace format
