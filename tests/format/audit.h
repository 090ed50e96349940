// An audit of a freshly formatted volume, for the formatter's tests: the
// volume check, where every system structure lies, that no two of them
// share a sector, that each is claimed in the free-space bitmaps, and that
// no listed bad sector lies inside a structure that could have avoided it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/drive.h"

namespace audit {

struct Structure {
    std::string name;
    uint32_t first = 0;
    uint32_t count = 0;
};

struct Report {
    uint32_t checkResult = 0;
    uint32_t bootCheck = 0;
    std::vector<Structure> structures;   // sorted by first sector
    std::vector<uint32_t> badSectors;    // the list as read from the volume
    std::vector<std::string> problems;   // empty: the layout is sound
    uint32_t totalSectors = 0;
    uint32_t serial = 0;
    std::string label;                   // without its blank or zero padding
    bool Sound() const { return checkResult == 0 && bootCheck == 0 && problems.empty(); }
};

// Audits the open drive (CheckHPFS is run here).
Report Audit(DriveRecord* drive);

// key=value lines, one per fact, for scripts.
std::string Describe(const Report& r);

}  // namespace audit
