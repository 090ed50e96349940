/*
 * Converts between seconds since the epoch and packed local date and time, using the process's
 * time zone; both functions share one bit layout, so they must change together.
 */
#include "platform/packed_time.h"

#include <cstdint>

namespace platform {

void PackLocalTime(time_t when, FDATE* date, FTIME* time) {
    tm t{};
    localtime_r(&when, &t);
    if (t.tm_year < 80) t = tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
    if (t.tm_year > 80 + 127) t = tm{58, 59, 23, 31, 11, 80 + 127, 0, 0, 0, 0, nullptr};
    // 15 March 2024 packs as 15 | 3 << 5 | 44 << 9 = 22639.
    date->value = uint16_t((t.tm_mday & 31) | ((t.tm_mon + 1) << 5) | ((t.tm_year - 80) << 9));
    time->value = uint16_t((t.tm_sec / 2) | (t.tm_min << 5) | (t.tm_hour << 11));
}

time_t UnpackLocalTime(FDATE date, FTIME time) {
    tm t{};
    t.tm_mday = date.value & 31;
    t.tm_mon = ((date.value >> 5) & 15) - 1;
    t.tm_year = (date.value >> 9) + 80;
    t.tm_sec = (time.value & 31) * 2;
    t.tm_min = (time.value >> 5) & 63;
    t.tm_hour = time.value >> 11;
    t.tm_isdst = -1;
    return mktime(&t);
}

}  // namespace platform
