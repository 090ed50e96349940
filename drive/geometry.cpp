// The standard diskette formats and the fixed-disk parameter block.
#include "drive/geometry.h"

#include <cstring>

namespace ruddock {
namespace {

constexpr DisketteFormat kFormats[] = {
    {360, 720, 2, 112, 0xFD, 2, 9, 2, 40, kDevType360},
    {720, 1440, 2, 112, 0xF9, 3, 9, 2, 80, kDevType720},
    {1200, 2400, 1, 224, 0xF9, 7, 15, 2, 80, kDevType1200},
    {1440, 2880, 1, 224, 0xF0, 9, 18, 2, 80, kDevType1440},
    {2880, 5760, 2, 240, 0xF0, 9, 36, 2, 80, kDevType2880},
};

}  // namespace

const DisketteFormat* DisketteFormatFor(uint32_t kilobytes) {
    for (const auto& f : kFormats)
        if (f.kilobytes == kilobytes) return &f;
    return nullptr;
}

const DisketteFormat* DisketteDriveFor(uint64_t bytes) {
    if (bytes == 0) return DisketteFormatFor(1440);
    for (const auto& f : kFormats)
        if (bytes == uint64_t(f.kilobytes) * 1024) return &f;
    // A medium of an odd size sits in the smallest usual drive that holds it.
    if (bytes <= 1440 * 1024) return DisketteFormatFor(1440);
    if (bytes <= 2880 * 1024) return DisketteFormatFor(2880);
    return nullptr;
}

void FillDisketteParams(const DisketteFormat& f, hpfs::DeviceParams* p) {
    std::memset(p, 0, sizeof *p);
    p->Bpb.BytesPerSector = uint16_t(hpfs::kSectorSize);
    p->Bpb.SectorsPerCluster = f.sectorsPerCluster;
    p->Bpb.ReservedSectors = uint16_t(1);
    p->Bpb.NumberOfFATs = 2;
    p->Bpb.RootEntries = f.rootEntries;
    p->Bpb.TotalSectors16 = f.totalSectors;
    p->Bpb.MediaDescriptor = f.media;
    p->Bpb.SectorsPerFAT = f.sectorsPerFAT;
    p->Bpb.SectorsPerTrack = f.sectorsPerTrack;
    p->Bpb.Heads = f.heads;
    p->Bpb.HiddenSectors = 0u;
    p->Bpb.TotalSectors32 = 0u;
    p->Cylinders = f.cylinders;
    p->DeviceType = f.deviceType;
    p->DeviceAttributes = kDevAttrChangeLine;
}

void FillFixedParams(uint64_t sectors, uint32_t hidden, bool removable, hpfs::DeviceParams* p) {
    std::memset(p, 0, sizeof *p);
    uint32_t total = sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sectors);
    // Smallest cluster that keeps a FAT16 within its cluster limit.
    uint32_t spc = 1;
    while (spc < 128 && total / spc > 65524) spc <<= 1;
    uint64_t clusters = total / spc;
    uint64_t spf = ((clusters + 2) * 2 + hpfs::kSectorSize - 1) / hpfs::kSectorSize;
    if (spf > 0xFFFF) spf = 0xFFFF;
    p->Bpb.BytesPerSector = uint16_t(hpfs::kSectorSize);
    p->Bpb.SectorsPerCluster = uint8_t(spc);
    p->Bpb.ReservedSectors = uint16_t(1);
    p->Bpb.NumberOfFATs = 2;
    p->Bpb.RootEntries = uint16_t(512);
    p->Bpb.TotalSectors16 = uint16_t(0);
    p->Bpb.MediaDescriptor = 0xF8;
    p->Bpb.SectorsPerFAT = uint16_t(spf);
    p->Bpb.SectorsPerTrack = kFixedSectorsPerTrack;
    p->Bpb.Heads = kFixedHeads;
    p->Bpb.HiddenSectors = hidden;
    p->Bpb.TotalSectors32 = total;
    // Whole cylinders only, so a walk by cylinders never leaves the volume.
    uint64_t cyl = (uint64_t(hidden) + total) / (uint64_t(kFixedHeads) * kFixedSectorsPerTrack);
    p->Cylinders = uint16_t(cyl > 0xFFFF ? 0xFFFF : cyl);
    p->DeviceType = removable ? kDevType1440 : kDevTypeFixed;
    p->DeviceAttributes = removable ? kDevAttrChangeLine : kDevAttrNonRemovable;
}

}  // namespace ruddock
