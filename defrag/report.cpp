// The fragmentation report.
#include "defrag/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "defrag/names.h"
#include "drive/entry_record.h"
#include "drive/ruddock.h"
#include "hpfs/names.h"
#include "hpfs/runlist.h"
#include "platform/drivetable.h"

namespace defrag {
namespace {

// Bounds the recursion of WalkDir, where dnode levels and directory levels share one count, and
// the descent of FindDir for each name, so that dnodes pointing back at each other on a damaged
// volume cannot hold either forever.
constexpr int kMaxDepth = 64;

struct FileRuns {
    std::string path;
    uint32_t runs;
    uint32_t size;
};

// State shared by the whole recursion. Report allocates and frees the list; WalkDir refills it for
// each file.
struct Walk {
    DriveRecord* drive;
    std::vector<FileRuns> files;
    uint32_t unreadable = 0;
    RunList* list;
    uint32_t capacity;
};

bool ReadDnode(DriveRecord* d, uint32_t sector, hpfs::Dnode* dn) {
    // Dnodes are four sectors long and start on a multiple of four, so any other number is a
    // damaged pointer and is refused before the read.
    if (!sector || sector % 4) return false;
    int32_t s = int32_t(sector);
    return SectorIO(d, &s, dn, 4, kSectorRead) == 0 && dn->Signature == hpfs::kDnodeSig;
}

bool ReadFnode(DriveRecord* d, uint32_t sector, hpfs::Fnode* f) {
    int32_t s = int32_t(sector);
    return sector && SectorIO(d, &s, f, 1, kSectorRead) == 0 && f->Signature == hpfs::kFnodeSig;
}

std::string Name(const EntryRecord& e) {
    return std::string(reinterpret_cast<const char*>(e.raw + hpfs::kDirEntryFixed), e.entry.NameLength);
}

// Runs of a file: separate pieces on disk (runs that touch count as one).
uint32_t Pieces(const RunList* l) {
    // Runs 100-107, 108-115 and 200-203 give 2, because the second starts right after the first
    // ends. A file without runs gives 0.
    uint32_t n = 0;
    for (uint32_t i = 0; i < l->runCount; ++i)
        if (i == 0 || RunAt(l, i)->first != RunAt(l, i - 1)->last + 1) ++n;
    return n;
}

void WalkDir(Walk& w, uint32_t dnode, const std::string& dir, int depth) {
    if (depth > kMaxDepth) return;
    hpfs::Dnode d;
    if (!ReadDnode(w.drive, dnode, &d)) {
        // A dnode that cannot be read counts as one, however many entries it held.
        ++w.unreadable;
        return;
    }
    for (uint32_t off = hpfs::kDnodeHeader; hpfs::DirEntryValidAt(d, off);) {
        EntryRecord e;
        if (DecodeDirEntry(w.drive, &e, d.Entries + (off - hpfs::kDnodeHeader))) break;
        // Advancing here, before any continue, keeps a skipped entry from being decoded again. The
        // offset counts from the start of the dnode, hence the header is subtracted when indexing
        // Entries.
        off += e.entry.Length;
        // The child dnode belongs to the same directory, so the path stays the same. This comes
        // before the end test because the end entry has no file of its own but can still lead to a
        // child.
        if (e.down) WalkDir(w, e.down, dir, depth + 1);
        if (e.entry.Flags & hpfs::kEntryEnd) break;
        if (e.entry.Flags & hpfs::kEntryFirst) continue;
        hpfs::Fnode f;
        if (!ReadFnode(w.drive, e.entry.Fnode, &f)) {
            ++w.unreadable;
            continue;
        }
        const std::string path = dir + Name(e);
        if (e.entry.Attributes & hpfs::kAttrDirectory) {
            // The first leaf of a directory's fnode holds its top dnode, not file data.
            if ((f.DirFlag & 1) && f.Runs.Leaves[0].PhysicalSector != f.Parent)
                WalkDir(w, f.Runs.Leaves[0].PhysicalSector, path + "\\", depth + 1);
            continue;
        }
        // The one list serves every file, so its capacity is set again before each call, and
        // Pieces must count the runs before the next file overwrites them.
        w.list->capacity = w.capacity;
        if (ListRuns(w.drive, e.entry.Fnode, &f, w.list) != kAllocSound) {
            ++w.unreadable;
            continue;
        }
        w.files.push_back({path, Pieces(w.list), e.entry.FileSize});
    }
}

// The top dnode of directory `dir` ("\A\B"), or 0.
uint32_t FindDir(DriveRecord* d, const std::string& dir) {
    const tavrel::CaseMap& cases = tavrel::VolumeCaseMap(d);
    uint32_t dnode = d->rootDnode;
    std::string part;
    // The added backslash ends the last name like the others. The leading one finds an empty part
    // and is skipped.
    for (char ch : dir + "\\") {
        if (ch != '\\') {
            part += ch;
            continue;
        }
        if (part.empty()) continue;
        const auto* want = reinterpret_cast<const uint8_t*>(part.data());
        bool found = false;
        for (int depth = 0; depth < kMaxDepth && !found;) {
            hpfs::Dnode dn;
            if (!ReadDnode(d, dnode, &dn)) return 0;
            uint32_t next = 0;
            for (uint32_t off = hpfs::kDnodeHeader; hpfs::DirEntryValidAt(dn, off);) {
                EntryRecord e;
                if (DecodeDirEntry(d, &e, dn.Entries + (off - hpfs::kDnodeHeader))) return 0;
                off += e.entry.Length;
                if (e.entry.Flags & hpfs::kEntryFirst) continue;
                bool end = e.entry.Flags & hpfs::kEntryEnd;
                // The end entry sorts after every name, so a name greater than all the others
                // continues in the end entry's child.
                const int cmp = end ? 1
                                    : tavrel::CompareNames(cases, e.raw + hpfs::kDirEntryFixed, e.entry.NameLength,
                                                           want, uint32_t(part.size()));
                if (cmp == 0) {
                    hpfs::Fnode f;
                    // A name that belongs to a file ends the search too, so Report says there is
                    // no such directory.
                    if (!ReadFnode(d, e.entry.Fnode, &f) || !(f.DirFlag & 1)) return 0;
                    dnode = f.Runs.Leaves[0].PhysicalSector;
                    found = true;
                    break;
                }
                if (cmp > 0) {
                    // Entries are in ascending order, so the name can only be in the child of the
                    // first greater entry. Looking for DOC among BIN and LIB goes down from LIB;
                    // without a child there the name does not exist.
                    next = e.down;
                    break;
                }
            }
            if (found) break;
            if (!next) return 0;
            dnode = next;
            ++depth;
        }
        if (!found) return 0;
        part.clear();
    }
    return dnode;
}

}  // namespace

int Report(const char* program, const std::string& device, int partition, const std::string& typedDir) {
    platform::DriveBinding b;
    b.letter = 'C';
    b.path = device;
    b.partition = partition;
    platform::BindDrive(b);
    // Being static, the record is shared by all calls: it is cleared each time, and two calls must
    // not overlap.
    static DriveRecord drive;
    ClearDriveRecord(&drive);
    drive.letter = 'C';
    drive.openMode = kOpenModeReadOnly;
    if (OpenDrive(&drive) != 0) {
        std::fprintf(stderr, "%s: cannot open %s\n", program, device.c_str());
        return 3;
    }
    const uint32_t check = CheckHPFS(&drive);
    if (!(check & kCheckNotHPFS)) drive.isHPFS = 1;
    // A failed check only warns; the report goes on with what can be read.
    if (check != 0) {
        std::fprintf(stderr, "%s: the volume check of %s reports errors; the report may be incomplete\n", program,
                     device.c_str());
    }
    Names names;
    names.Load(&drive);
    std::string dir, bad;
    if (!names.StoredDir(typedDir, &dir, &bad)) {
        std::fprintf(stderr, "%s: the name '%s' cannot be written in the volume's code page\n", program, bad.c_str());
        CloseDrive(&drive);
        return 3;
    }
    uint32_t top = dir == "\\" ? drive.rootDnode : FindDir(&drive, dir);
    if (!top) {
        std::fprintf(stderr, "%s: no directory %s on the volume\n", program, typedDir.c_str());
        CloseDrive(&drive);
        return 3;
    }
    Walk w{&drive, {}, 0, nullptr, 1 << 16};
    w.list = static_cast<RunList*>(std::calloc(1, RunListBytes(w.capacity)));
    WalkDir(w, top, dir == "\\" ? dir : dir + "\\", 0);
    std::free(w.list);
    std::string shown = names.Shown(dir);
    if (shown.back() != '/') shown += '/';
    // Done before the sort, so files with equal counts are ordered by the path as shown.
    for (FileRuns& f : w.files) f.path = names.Shown(f.path);

    // Free space in runs, from the bitmaps.
    std::map<uint32_t, uint32_t> freeRuns;  // power-of-two class -> runs
    uint64_t freeSectors = 0, largest = 0, runCount = 0;
    const uint32_t total = drive.superblock.TotalSectors;
    // Kept across bands, so free space that crosses a band boundary counts as one run.
    uint64_t run = 0;
    std::vector<uint8_t> bm(2048);
    const uint32_t bands = hpfs::BandCount(total);
    for (uint32_t band = 0; band < bands; ++band) {
        int32_t s = drive.bitmapList ? int32_t(drive.bitmapList[band]) : 0;
        // A band whose bitmap is absent or unreadable counts as used throughout and ends an open
        // run.
        bool ok = s && SectorIO(&drive, &s, bm.data(), 4, kSectorRead) == 0;
        for (uint32_t k = 0; k < hpfs::kBandSectors; ++k) {
            uint64_t sector = uint64_t(band) * hpfs::kBandSectors + k;
            // A set bit means free, lowest bit first: sector 13 of a band is bit 5 of byte 1. Bits
            // past the end of the volume are ignored.
            bool isFree = ok && sector < total && (bm[k / 8] >> (k % 8) & 1);
            if (isFree) {
                ++run;
                ++freeSectors;
            } else if (run) {
                // The class is the power of two at or below the length: a run of 5 gets class 2,
                // printed as 4-7.
                uint32_t cls = 0;
                while ((uint64_t(1) << (cls + 1)) <= run) ++cls;
                ++freeRuns[cls];
                largest = std::max(largest, run);
                ++runCount;
                run = 0;
            }
        }
    }
    // A run that reaches the end of the last band has met no used sector to close it, so it is
    // counted here.
    if (run) {
        uint32_t cls = 0;
        while ((uint64_t(1) << (cls + 1)) <= run) ++cls;
        ++freeRuns[cls];
        largest = std::max(largest, run);
        ++runCount;
    }
    CloseDrive(&drive);

    std::map<uint32_t, uint32_t> byRuns;
    uint32_t fragmented = 0;
    for (const FileRuns& f : w.files) {
        // Class 10 gathers every file with ten pieces or more, which is why it is printed with
        // ">=".
        ++byRuns[std::min<uint32_t>(f.runs, 10)];
        if (f.runs > 1) ++fragmented;
    }
    std::printf("   %zu files below %s, %u of them in more than one piece\n", w.files.size(), shown.c_str(), fragmented);
    std::printf("   Files by number of pieces:\n");
    for (auto [runs, count] : byRuns)
        std::printf("     %s%u: %u\n", runs == 10 ? ">=" : "  ", runs, count);
    std::sort(w.files.begin(), w.files.end(), [](const FileRuns& a, const FileRuns& b) {
        return a.runs != b.runs ? a.runs > b.runs : a.path < b.path;
    });
    std::printf("   Most fragmented files:\n");
    // The order is by falling count, so the loop can stop at the first file in one piece.
    for (size_t i = 0; i < w.files.size() && i < 10 && w.files[i].runs > 1; ++i)
        std::printf("     %6u pieces  %10u bytes  %s\n", w.files[i].runs, w.files[i].size, w.files[i].path.c_str());
    std::printf("   Free space: %llu sectors in %llu runs, the largest %llu sectors\n",
                (unsigned long long)freeSectors, (unsigned long long)runCount, (unsigned long long)largest);
    std::printf("   Free runs by length (sectors):\n");
    for (auto [cls, count] : freeRuns)
        std::printf("     %8llu-%-8llu %u\n", (unsigned long long)(1ull << cls), (unsigned long long)((2ull << cls) - 1), count);
    if (w.unreadable) std::printf("   %u entries could not be read\n", w.unreadable);
    return 0;
}

}  // namespace defrag
