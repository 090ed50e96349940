// Device parameter blocks the disk-access layer reports: the standard
// diskette formats and the recommended block of a fixed disk or partition.
#pragma once

#include <cstdint>

#include "ondisk/layout.h"

namespace ruddock {

// DeviceAttributes bits.
constexpr uint16_t kDevAttrNonRemovable = 0x0001;
constexpr uint16_t kDevAttrChangeLine = 0x0002;

// Device types.
constexpr uint8_t kDevType360 = 0;
constexpr uint8_t kDevType1200 = 1;
constexpr uint8_t kDevType720 = 2;
constexpr uint8_t kDevTypeFixed = 5;
constexpr uint8_t kDevType1440 = 7;   // also "other" for large removable media
constexpr uint8_t kDevType2880 = 9;

// Geometry of the fixed-disk block: the usual translated BIOS geometry.
constexpr uint16_t kFixedHeads = 255;
constexpr uint16_t kFixedSectorsPerTrack = 63;

struct DisketteFormat {
    uint32_t kilobytes;
    uint16_t totalSectors;
    uint8_t sectorsPerCluster;
    uint16_t rootEntries;
    uint8_t media;
    uint16_t sectorsPerFAT;
    uint16_t sectorsPerTrack;
    uint16_t heads;
    uint16_t cylinders;
    uint8_t deviceType;
};

// The format of a capacity in KB (360, 720, 1200, 1440, 2880), or null.
const DisketteFormat* DisketteFormatFor(uint32_t kilobytes);
// The smallest standard format that holds `bytes` (a diskette drive's
// capacity for a medium of that size); 1440 KB for an empty medium, null
// above 2880 KB.
const DisketteFormat* DisketteDriveFor(uint64_t bytes);

// The block of a diskette of that format.
void FillDisketteParams(const DisketteFormat& f, hpfs::DeviceParams* p);

// The recommended block of a fixed disk volume (or a large removable one)
// of `sectors` sectors starting `hidden` sectors after its partition
// sector: 255 heads, 63 sectors per track, the sector count in the 32-bit
// field, FAT fields of a plausible FAT16 layout.
void FillFixedParams(uint64_t sectors, uint32_t hidden, bool removable, hpfs::DeviceParams* p);

}  // namespace ruddock
