// Where a FAT volume keeps its FAT, root directory and clusters, and which
// FAT type its cluster count implies, as its boot record describes them.
//
// Header only: the disk-access layer's CheckFAT and the FAT library's
// ReadFAT must place the FAT and type the volume in exactly the same way,
// and neither may link the other for it.
//
// Nothing read from the boot record is trusted: a boot record whose fields
// cannot describe a FAT volume yields `usable` = false and no field beyond
// the raw ones is meaningful then. All arithmetic is done wide enough that
// no field combination overflows.
#pragma once

#include <cstdint>

#include "ondisk/layout.h"

namespace fatgeo {

// The standard rule: a volume with fewer than 4085 clusters has a 12-bit
// FAT, one with fewer than 65525 a 16-bit FAT; more need a 32-bit FAT,
// which the suite does not handle.
constexpr uint32_t kMaxClusters12 = 4084;
constexpr uint32_t kMaxClusters16 = 65524;

constexpr uint32_t kDirEntryBytes = 32;

struct Geometry {
    // Raw fields of the boot record.
    uint32_t bytesPerSector = 0;
    uint32_t clusterSectors = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t fatSectors = 0;
    uint32_t rootEntries = 0;
    uint32_t volumeSectors = 0;  // 32-bit total, or the 16-bit one when that is 0

    // Derived; valid only when `usable`.
    bool usable = false;
    uint32_t rootSectors = 0;    // sectors the root directory's entries fill
    uint32_t rootStart = 0;      // reserved + FATs * sectors per FAT
    uint32_t dataStart = 0;      // first sector of cluster 2
    uint32_t clusters = 0;       // whole clusters behind dataStart
    int fatBits = 0;             // 12, 16, or 0 for a count beyond 16-bit FATs
};

constexpr bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

inline Geometry Describe(const hpfs::BootRecord& obr) {
    Geometry g;
    g.bytesPerSector = obr.Bpb.BytesPerSector;
    g.clusterSectors = obr.Bpb.SectorsPerCluster;
    g.reservedSectors = obr.Bpb.ReservedSectors;
    g.fatCount = obr.Bpb.NumberOfFATs;
    g.fatSectors = obr.Bpb.SectorsPerFAT;
    g.rootEntries = obr.Bpb.RootEntries;
    // The system reads a FAT volume's size by this rule: a 16-bit count
    // that is set wins over the 32-bit one.
    g.volumeSectors = hpfs::VolumeSectors(obr);

    if (!PowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 128) return g;
    if (!PowerOfTwo(g.clusterSectors) || g.clusterSectors > 128) return g;
    if (g.reservedSectors == 0 || g.fatCount == 0 || g.fatSectors == 0 || g.rootEntries == 0)
        return g;

    // A root directory whose entries do not fill its last sector still owns
    // that sector: round up, or cluster 2 would start inside the root.
    uint64_t rootSectors = (uint64_t(g.rootEntries) * kDirEntryBytes + g.bytesPerSector - 1) / g.bytesPerSector;
    uint64_t rootStart = uint64_t(g.reservedSectors) + uint64_t(g.fatCount) * g.fatSectors;
    uint64_t dataStart = rootStart + rootSectors;
    if (dataStart >= g.volumeSectors) return g;
    uint64_t clusters = (g.volumeSectors - dataStart) / g.clusterSectors;
    if (clusters == 0) return g;

    g.usable = true;
    g.rootSectors = uint32_t(rootSectors);
    g.rootStart = uint32_t(rootStart);
    g.dataStart = uint32_t(dataStart);
    g.clusters = uint32_t(clusters);
    g.fatBits = clusters <= kMaxClusters12 ? 12 : clusters <= kMaxClusters16 ? 16 : 0;
    return g;
}

// Entries a FAT of `bytes` bytes holds at `fatBits` bits per entry.
constexpr uint32_t EntriesHeld(uint32_t bytes, int fatBits) {
    return fatBits == 12 ? uint32_t(uint64_t(bytes) * 2 / 3) : fatBits == 16 ? bytes / 2 : 0;
}

}  // namespace fatgeo
