// Partition sector recognition, the walk of extended partition chains, and
// the merge of that walk with the system reader's list.
#include "drive/partitions.h"

#include <algorithm>
#include <set>

#include "ondisk/layout.h"

namespace ruddock {
namespace {

// Views the bytes in place without copying, so the reference lasts only as long as the caller's
// buffer, which must hold a whole sector.
const hpfs::PartitionSector& AsTable(const uint8_t* s) {
    return *reinterpret_cast<const hpfs::PartitionSector*>(s);
}

// v & (v - 1) clears the lowest set bit, so nothing is left only for a single-bit value: 512 & 511
// is 0, while 768 & 767 is 512. Zero is ruled out first because it would pass the same test.
bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

constexpr int kMaxChain = 128;
constexpr uint8_t kProtectiveType = 0xEE;

// The end is inclusive: start 63 with 100 sectors gives "sectors 63 to 162". A count of zero
// prints the start twice instead of stepping one below it.
std::string Range(uint64_t start, uint64_t sectors) {
    return "sectors " + std::to_string(start) + " to " + std::to_string(start + (sectors ? sectors - 1 : 0));
}

// One extended partition's chain, appended to `out` from number `*next`.
void WalkChain(uint64_t extStart, uint64_t extSize, uint64_t mediumSectors, const SectorReader& read, int* next,
               PartitionTable* out) {
    // The sums are done in 64 bits, so a start and size taken from 32-bit fields cannot wrap
    // around.
    const uint64_t extEnd = extStart + extSize;  // exclusive
    std::set<uint64_t> seen;
    uint64_t ebr = extStart;
    uint64_t linkSize = extSize;  // the size given by the entry that led here
    for (int depth = 0;; ++depth) {
        // Checked before the read, so 128 records are followed and the 129th is only reported.
        // Logical drives found up to then stay in the list, as they do for each other early stop
        // below.
        if (depth >= kMaxChain) {
            out->problems.push_back("extended partition chain longer than 128 records; rest ignored");
            return;
        }
        // The link comes from the disk, so it is checked against both the container and the medium
        // before anything is read there.
        if (ebr < extStart || ebr >= extEnd || ebr >= mediumSectors) {
            out->problems.push_back("extended boot record at sector " + std::to_string(ebr) +
                                    " lies outside its extended partition or the medium");
            return;
        }
        // insert reports false when the sector is already in the set, which ends a chain that
        // points back to a record it has visited.
        if (!seen.insert(ebr).second) {
            out->problems.push_back("extended partition chain loops back to sector " + std::to_string(ebr));
            return;
        }
        uint8_t buf[hpfs::kSectorSize];
        if (!read(ebr, buf)) {
            out->problems.push_back("extended boot record at sector " + std::to_string(ebr) + " cannot be read");
            return;
        }
        const auto& r = AsTable(buf);
        if (r.Signature != hpfs::kBootSignature) {
            out->problems.push_back("extended boot record at sector " + std::to_string(ebr) +
                                    " has no 55 AA signature");
            return;
        }
        // Recorded only once the signature has matched, so FindFaults tests partitions against
        // records that were accepted, not against every sector a link named.
        out->tableSectors.push_back(ebr);
        for (int k = 0; k < 4; ++k) {
            const auto& e = r.Entries[k];
            const uint64_t size = e.SectorCount;
            // Skipped entries use up no number; the next drive in use takes it.
            if (size == 0 || IsExtendedType(e.SystemType)) continue;
            const uint64_t offset = e.FirstSector;
            // A drive's start counts from the record that holds it, unlike the link further down.
            // With the record at 5000 and an entry at 63, the drive starts at 5063.
            const uint64_t start = ebr + offset;
            // Entries 3 and 4 often hold boot code or junk: the kernel
            // takes them only when they lie inside the link and the container.
            if (k >= 2 && (offset + size > linkSize || start < extStart || start + size > extEnd)) continue;
            PartitionInfo p;
            // The counter belongs to the caller, so a second container's drives go on from where
            // the first one's ended.
            p.number = (*next)++;
            p.type = e.SystemType;
            p.logical = true;
            p.hasEntry = true;
            p.tableSector = ebr;
            p.slot = k;
            p.relativeStart = e.FirstSector;
            p.start = start;
            p.sectors = size;
            out->partitions.push_back(p);
        }
        int link = -1;
        for (int k = 0; k < 4 && link < 0; ++k)
            if (r.Entries[k].SectorCount != 0u && IsExtendedType(r.Entries[k].SystemType)) link = k;
        // No further link is the normal end of a chain, so no problem is noted.
        if (link < 0) return;
        // Links count from the start of the container, not from the current record: with a
        // container at 1000 and an entry at 4000, the next record is at 5000 wherever this one
        // lies.
        ebr = extStart + uint64_t(r.Entries[link].FirstSector);
        linkSize = r.Entries[link].SectorCount;
    }
}

// The system reader's list, with each partition's entry from the walk.
void Merge(const SystemTable& sys, uint64_t mediumSectors, PartitionTable* walk) {
    // The result is built apart because w points into the walk's list while it is being compared;
    // the walk is replaced only at the end.
    PartitionTable out;
    out.scheme = walk->scheme;
    out.tableSectors = walk->tableSectors;
    out.problems = walk->problems;
    std::set<int> matched;
    for (const auto& s : sys.partitions) {
        PartitionInfo p;
        p.number = s.number;
        p.type = uint8_t(s.type);
        p.typeName = s.typeName;
        p.container = s.extended;
        p.logical = s.logical;
        p.start = s.start;
        p.sectors = s.sectors;
        // Only an MBR disk has walked entries to compare with; on a GPT disk the system's values
        // stand alone and hasEntry stays false.
        if (out.scheme == TableScheme::Mbr) {
            const PartitionInfo* w = nullptr;
            for (const auto& c : walk->partitions)
                if (c.number == s.number) w = &c;
            if (s.nested) {
                p.unlisted = true;
                p.nested = true;
                p.faults.push_back("lies in a table inside another partition");
            } else if (!w || w->start != s.start || w->sectors != s.sectors || w->type != p.type) {
                p.unlisted = true;
                std::string seen = w ? "the partition sectors give " + Range(w->start, w->sectors)
                                     : "no entry along the partition sectors describes it";
                out.problems.push_back("partition " + std::to_string(s.number) + ": the system reads " +
                                       Range(s.start, s.sectors) + ", " + seen);
            } else {
                matched.insert(w->number);
                p.hasEntry = true;
                p.tableSector = w->tableSector;
                p.slot = w->slot;
                p.relativeStart = w->relativeStart;
            }
        }
        out.partitions.push_back(p);
    }
    if (out.scheme == TableScheme::Mbr) {
        for (const auto& w : walk->partitions) {
            if (matched.count(w.number)) continue;
            bool listed = false;
            // A number the system also gave but with other values was reported in the loop above;
            // adding the walk's version would list that number twice.
            for (const auto& p : out.partitions) listed = listed || p.number == w.number;
            if (listed) continue;
            // The system's reader leaves out a logical drive that starts
            // past the end of the disk; the binding keeps it, so naming it
            // says why it cannot be opened.
            PartitionInfo p = w;
            // Only a drive that starts on the medium counts as a disagreement. One past the end
            // stays without the unlisted mark, and FindFaults later gives it its fault.
            if (w.start < mediumSectors) {
                p.unlisted = true;
                out.problems.push_back("partition " + std::to_string(w.number) + " (" + Range(w.start, w.sectors) +
                                       ") is not seen by the system");
            }
            out.partitions.push_back(p);
        }
    }
    // Partitions known only from the walk were appended last, so the ascending order has to be
    // restored.
    std::stable_sort(out.partitions.begin(), out.partitions.end(),
                     [](const PartitionInfo& a, const PartitionInfo& b) { return a.number < b.number; });
    *walk = std::move(out);
}

// Both ranges exclude their end, so neighbours do not intersect: 63 with 100 sectors ends at 163,
// and a partition starting at 163 is clear of it.
bool Intersect(uint64_t a, uint64_t an, uint64_t b, uint64_t bn) { return a < b + bn && b < a + an; }

// Which partitions share sectors with one another or with a partition
// sector, and which do not fit on the medium.
void FindFaults(uint64_t mediumSectors, PartitionTable* t) {
    auto& ps = t->partitions;
    // Puts the fault on the partition and the same text, led by its number, in the table's
    // problems. The overlap flag is only ever raised, so a later fault of another kind does not
    // clear it.
    auto note = [t](PartitionInfo& p, const std::string& what, bool overlap) {
        p.faults.push_back(what);
        p.overlaps = p.overlaps || overlap;
        t->problems.push_back("partition " + std::to_string(p.number) + " " + what);
    };
    // Only the start decides which container a logical drive belongs to. The result points into
    // ps, which is not resized here, so callers can compare it by address.
    auto containerOf = [&ps](const PartitionInfo& p) -> const PartitionInfo* {
        if (!p.logical) return nullptr;
        const PartitionInfo* best = nullptr;
        for (const auto& c : ps)
            if (c.container && p.start >= c.start && p.start < c.start + c.sectors) best = &c;
        return best;
    };
    for (auto& p : ps) {
        if (p.sectors == 0 || p.nested) continue;
        if (p.start >= mediumSectors) {
            note(p, "starts at sector " + std::to_string(p.start) + ", past the end of the medium of " +
                        std::to_string(mediumSectors) + " sectors", false);
            // A partition wholly off the medium gets this one fault; the end and partition sector
            // tests would add nothing useful.
            continue;
        }
        if (p.start + p.sectors > mediumSectors)
            note(p, "runs past the end of the medium: " + Range(p.start, p.sectors) + ", the medium has " +
                        std::to_string(mediumSectors) + " sectors", false);
        for (uint64_t table : t->tableSectors) {
            // A container is exempt because the extended boot records of its own chain lie inside
            // it. A length of 1 makes this a test of whether the partition includes that sector.
            if (p.container || !Intersect(p.start, p.sectors, table, 1)) continue;
            note(p, "covers the partition sector at sector " + std::to_string(table), true);
        }
    }
    for (size_t i = 0; i < ps.size(); ++i) {
        // Starting at i + 1 visits each pair once and never compares a partition with itself.
        for (size_t j = i + 1; j < ps.size(); ++j) {
            PartitionInfo& a = ps[i];
            PartitionInfo& b = ps[j];
            if (!a.sectors || !b.sectors || !Intersect(a.start, a.sectors, b.start, b.sectors)) continue;
            // A table inside a partition describes that partition's content.
            if (a.nested || b.nested) continue;
            if (a.container && b.container) continue;
            // A container holds its logical drives: that is no overlap.
            if (a.container && containerOf(b) == &a) continue;
            if (b.container && containerOf(a) == &b) continue;
            // The shared part runs from the later start to the earlier end. For 100 to 199 and 150
            // to 249 that is 150 up to 200, printed as "sectors 150 to 199".
            uint64_t from = std::max(a.start, b.start);
            uint64_t to = std::min(a.start + a.sectors, b.start + b.sectors);
            std::string shared = Range(from, to - from);
            // Written directly rather than through note, so each partition names the other while
            // the table's problems get a single line for the pair.
            a.faults.push_back("overlaps partition " + std::to_string(b.number) + " (" + shared + ")");
            b.faults.push_back("overlaps partition " + std::to_string(a.number) + " (" + shared + ")");
            a.overlaps = b.overlaps = true;
            t->problems.push_back("partitions " + std::to_string(a.number) + " and " + std::to_string(b.number) +
                                  " overlap (" + shared + ")");
        }
    }
}

}  // namespace

bool IsDisketteSize(uint64_t bytes) {
    // Only exact sizes match: 1440 KB is 1474560 bytes, and an image one sector longer is not
    // taken for a diskette.
    for (uint64_t kb : {360u, 720u, 1200u, 1440u, 2880u})
        if (bytes == kb * 1024) return true;
    return false;
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool LooksLikeBootRecord(const uint8_t* s) {
    const auto& b = *reinterpret_cast<const hpfs::BootRecord*>(s);
    bool jump = (b.Jump[0] == 0xEB && b.Jump[2] == 0x90) || b.Jump[0] == 0xE9;
    uint32_t bps = b.Bpb.BytesPerSector;
    return jump && PowerOfTwo(bps) && bps >= 512 && bps <= 4096 && PowerOfTwo(b.Bpb.SectorsPerCluster) &&
           hpfs::VolumeSectors(b) != 0 && b.Bpb.MediaDescriptor >= 0xF0;
}

bool HasPartitionEntries(const uint8_t* s, uint64_t mediumBytes) {
    if (IsDisketteSize(mediumBytes)) return false;
    const auto& t = AsTable(s);
    if (t.Signature != hpfs::kBootSignature) return false;
    bool used = false;
    for (const auto& e : t.Entries) {
        // One bad indicator rejects the whole sector, even when it stands in an entry with no
        // sectors.
        if (e.BootIndicator != 0x00 && e.BootIndicator != 0x80) return false;
        used = used || e.SectorCount != 0u;
    }
    return used;
}

bool LooksLikePartitionSector(const uint8_t* s, uint64_t /*mediumSectors*/, uint64_t mediumBytes) {
    return HasPartitionEntries(s, mediumBytes) && !LooksLikeBootRecord(s);
}

bool IsProtectiveRecord(const uint8_t* s) {
    for (const auto& e : AsTable(s).Entries)
        if (e.SystemType == kProtectiveType && e.SectorCount != 0u) return true;
    return false;
}

// Does not check the signature or the boot indicators; ListPartitions does that before calling.
// Sector 0 comes from the caller, and read is used only for extended boot records.
PartitionTable ReadPartitionTable(const uint8_t* mbr, uint64_t mediumSectors, const SectorReader& read) {
    PartitionTable out;
    out.scheme = TableScheme::Mbr;
    out.tableSectors.push_back(0);
    const auto& t = AsTable(mbr);
    for (int i = 0; i < 4; ++i) {
        const auto& e = t.Entries[i];
        if (e.SectorCount == 0u) continue;
        PartitionInfo p;
        // The number follows the slot, so empty slots leave gaps: with slots 0 and 2 in use, the
        // partitions are 1 and 3.
        p.number = i + 1;
        p.type = e.SystemType;
        p.container = IsExtendedType(e.SystemType);
        p.hasEntry = true;
        p.tableSector = 0;
        p.slot = i;
        p.relativeStart = e.FirstSector;
        p.start = e.FirstSector;
        p.sectors = e.SectorCount;
        out.partitions.push_back(p);
    }
    // Logical drives start at 5 however few of the four slots are in use.
    int next = 5;
    for (int i = 0; i < 4; ++i) {
        const auto& ext = t.Entries[i];
        if (!IsExtendedType(ext.SystemType) || ext.SectorCount == 0u) continue;
        WalkChain(ext.FirstSector, ext.SectorCount, mediumSectors, read, &next, &out);
    }
    std::stable_sort(out.partitions.begin(), out.partitions.end(),
                     [](const PartitionInfo& a, const PartitionInfo& b) { return a.number < b.number; });
    return out;
}

PartitionTable ListPartitions(const uint8_t* sector0, uint64_t mediumSectors, uint64_t mediumBytes, int fd,
                              const SectorReader& read) {
    // An unpartitioned medium gives scheme None with empty lists, and the system reader is not
    // asked.
    if (!LooksLikePartitionSector(sector0, mediumSectors, mediumBytes)) return PartitionTable{};
    SystemTable sys;
    // Without a descriptor sys keeps its defaults, probed false and an empty type, so neither
    // Merge below is reached.
    if (fd >= 0) sys = ProbeSystemPartitions(fd, mediumBytes);

    PartitionTable t;
    if (IsProtectiveRecord(sector0)) {
        t.scheme = TableScheme::Gpt;
        // The protective record, the primary header and the backup header.
        t.tableSectors = {0, 1};
        // On a medium of two sectors the last one is sector 1, which is already listed.
        if (mediumSectors > 2) t.tableSectors.push_back(mediumSectors - 1);
        if (sys.type == "gpt") {
            Merge(sys, mediumSectors, &t);
        } else {
            t.problems.push_back(sys.probed ? "the GUID partition table behind the protective MBR cannot be read"
                                            : "GUID partition tables are read only from image files and devices");
        }
    } else {
        t = ReadPartitionTable(sector0, mediumSectors, read);
        if (sys.type == "dos") {
            Merge(sys, mediumSectors, &t);
        } else if (sys.probed) {
            // The walk's partitions are kept here, unmerged, with the disagreement noted.
            t.problems.push_back("the system's partition reader finds no MBR partition table here");
        }
    }
    // Runs last because Merge rebuilds the list: faults have to be found on the final partitions
    // and their final numbers.
    FindFaults(mediumSectors, &t);
    return t;
}

}  // namespace ruddock
