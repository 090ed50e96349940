// Trace lines on standard error, each governed by bits of the drive
// record's debugFlags (drive.h): every library and program writes its
// trace through these two, so a line appears exactly when its bit is set
// and is the same bytes wherever it comes from.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "drive/drive.h"

// Whether any of `bits` is set; never for a missing record.
inline bool Tracing(const DriveRecord* drive, uint32_t bits) {
    return drive && (drive->debugFlags & bits);
}

// Prints `format` as printf does when Tracing(drive, bits).
__attribute__((format(printf, 3, 4)))
inline void TraceLine(const DriveRecord* drive, uint32_t bits, const char* format, ...) {
    if (!Tracing(drive, bits)) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}
