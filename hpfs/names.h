// How directory names are ordered (ondisk/case_map.h), with the case map
// of the volume the volume library has open.
#pragma once

#include <cstdint>

#include "drive/drive.h"
#include "ondisk/case_map.h"

namespace tavrel {

using CaseMap = hpfs::CaseMap;
using hpfs::CompareNames;

// The case map of the volume open in `drive` (cached for the one volume
// last asked about), or the ASCII map when drive is null or the volume has
// none that can be read.
const CaseMap& VolumeCaseMap(DriveRecord* drive);
// The next VolumeCaseMap reads the map again: for a caller that rewrote the
// code page sectors in place.
void ForgetVolumeCaseMap();

}  // namespace tavrel
