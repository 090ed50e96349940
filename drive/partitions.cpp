// Partition sector recognition and the walk of extended partition chains.
#include "drive/partitions.h"

#include <set>

#include "ondisk/layout.h"

namespace ruddock {
namespace {

const hpfs::PartitionSector& AsTable(const uint8_t* s) {
    return *reinterpret_cast<const hpfs::PartitionSector*>(s);
}

bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

constexpr int kMaxChain = 128;

}  // namespace

bool IsDisketteSize(uint64_t bytes) {
    for (uint64_t kb : {360u, 720u, 1200u, 1440u, 2880u})
        if (bytes == kb * 1024) return true;
    return false;
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool LooksLikeBootRecord(const uint8_t* s) {
    const auto& b = *reinterpret_cast<const hpfs::BootRecord*>(s);
    bool jump = (b.Jump[0] == 0xEB && b.Jump[2] == 0x90) || b.Jump[0] == 0xE9;
    uint32_t bps = b.BytesPerSector;
    return jump && PowerOfTwo(bps) && bps >= 512 && bps <= 4096 && PowerOfTwo(b.SectorsPerCluster) &&
           hpfs::VolumeSectors(b) != 0 && b.MediaDescriptor >= 0xF0;
}

bool LooksLikePartitionSector(const uint8_t* s, uint64_t mediumSectors, uint64_t mediumBytes) {
    if (IsDisketteSize(mediumBytes)) return false;
    const auto& t = AsTable(s);
    if (t.Signature != hpfs::kBootSignature) return false;
    bool used = false;
    for (const auto& e : t.Entries) {
        if (e.BootIndicator != 0x00 && e.BootIndicator != 0x80) return false;
        if (e.SectorCount == 0u) continue;
        if (e.FirstSector == 0u || e.FirstSector >= mediumSectors) return false;
        used = true;
    }
    return used && !LooksLikeBootRecord(s);
}

PartitionTable ReadPartitionTable(const uint8_t* mbr, uint64_t mediumSectors, const SectorReader& read) {
    PartitionTable out;
    const auto& t = AsTable(mbr);
    for (int i = 0; i < 4; ++i) {
        const auto& e = t.Entries[i];
        if (e.SectorCount == 0u) continue;
        PartitionInfo p;
        p.number = i + 1;
        p.type = e.SystemType;
        p.tableSector = 0;
        p.slot = i;
        p.relativeStart = e.FirstSector;
        p.start = e.FirstSector;
        p.sectors = e.SectorCount;
        out.partitions.push_back(p);
    }

    int next = 5;
    for (int i = 0; i < 4; ++i) {
        const auto& ext = t.Entries[i];
        if (!IsExtendedType(ext.SystemType) || ext.SectorCount == 0u) continue;
        const uint64_t extStart = ext.FirstSector;
        const uint64_t extEnd = extStart + uint64_t(ext.SectorCount);  // exclusive
        std::set<uint64_t> seen;
        uint64_t ebr = extStart;
        for (int depth = 0;; ++depth) {
            if (depth >= kMaxChain) {
                out.problems.push_back("extended partition chain longer than 128 records; rest ignored");
                break;
            }
            if (ebr < extStart || ebr >= extEnd || ebr >= mediumSectors) {
                out.problems.push_back("extended boot record at sector " + std::to_string(ebr) +
                                       " lies outside its extended partition or the medium");
                break;
            }
            if (!seen.insert(ebr).second) {
                out.problems.push_back("extended partition chain loops back to sector " + std::to_string(ebr));
                break;
            }
            uint8_t buf[hpfs::kSectorSize];
            if (!read(ebr, buf)) {
                out.problems.push_back("extended boot record at sector " + std::to_string(ebr) + " cannot be read");
                break;
            }
            const auto& r = AsTable(buf);
            if (r.Signature != hpfs::kBootSignature) {
                out.problems.push_back("extended boot record at sector " + std::to_string(ebr) + " has no 55 AA signature");
                break;
            }
            int link = -1;
            for (int k = 0; k < 4; ++k) {
                const auto& e = r.Entries[k];
                if (e.SectorCount == 0u) continue;
                if (IsExtendedType(e.SystemType)) {
                    if (link < 0) link = k;
                    continue;
                }
                PartitionInfo p;
                p.number = next++;
                p.type = e.SystemType;
                p.tableSector = ebr;
                p.slot = k;
                p.relativeStart = e.FirstSector;
                p.start = ebr + uint64_t(e.FirstSector);
                p.sectors = e.SectorCount;
                out.partitions.push_back(p);
            }
            if (link < 0) break;
            ebr = extStart + uint64_t(r.Entries[link].FirstSector);
        }
    }
    return out;
}

}  // namespace ruddock
