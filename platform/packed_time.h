// A file's date and time in the packed form of the file services (FDATE,
// FTIME: local time, two-second steps, years 1980 to 2107) and host time.
#pragma once

#include <ctime>

#include "platform/doscalls.h"

namespace platform {

// `when` (seconds since the epoch) in local time, packed. A time before
// 1980 packs as the first the form holds, one after 2107 as the last.
void PackLocalTime(time_t when, FDATE* date, FTIME* time);

// The packed local date and time in seconds since the epoch (mktime, which
// finds out whether daylight saving time applied). A zero date and time
// is the callers' to treat: it means "none kept".
time_t UnpackLocalTime(FDATE date, FTIME time);

}  // namespace platform
