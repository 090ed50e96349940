// Helpers shared by Corvane's sources; not exported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "drive/drive.h"
#include "drive/trace.h"
#include "drive/transfers.h"

namespace corvane {

// Entries of badList the caller recorded: elements 1 onward, up to the
// first 0 or the end of the held list. The count comes from the list
// itself, so it is known before the superblock's BadSectors is set.
uint32_t RecordedBadSectors(const DriveRecord* drive);

// The recorded bad sectors' four-sector blocks (low two bits cleared),
// sorted, for membership tests.
class BadBlocks {
public:
    explicit BadBlocks(const DriveRecord* drive);
    bool Contains(uint32_t blockStart) const;
    bool Empty() const { return blocks_.empty(); }

private:
    std::vector<uint32_t> blocks_;
};

// The superblock copy's TotalSectors.
uint32_t TotalSectors(const DriveRecord* drive);

// Reads the free-space bitmaps through the drive record's bitmap list,
// one band at a time, without going through isHPFS (which the formatter
// keeps at 0 while it assembles). Every list entry is checked against the
// list's length and the volume before it is read through.
class BitmapReader {
public:
    explicit BitmapReader(DriveRecord* drive) : drive_(drive) {}
    // 0 and *used set; else a transfer status, or 27 when the band has no
    // usable bitmap in the list.
    uint32_t IsClaimed(uint32_t sector, bool* used);

private:
    DriveRecord* drive_;
    uint32_t band_ = 0;
    bool valid_ = false;
    uint8_t bits_[2048] = {};
};

}  // namespace corvane
