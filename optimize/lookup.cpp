// Reading the directory trees and fnodes of the volume.
#include <cstring>

#include "drive/ruddock.h"
#include "optimize/steps.h"
#include "platform/doscalls.h"

namespace sorbek {
namespace {

constexpr int kMaxDepth = 64;      // of a directory's B-tree, and of nested directories
// The first attempt runs without a pause, so 21 attempts sleep 20 times 500 ms: a wait gives up
// after about 10 seconds, plus the time of the reads.
constexpr int kWaitAttempts = 21;
constexpr uint32_t kWaitMs = 500;

// Looks `name` up in the B-tree of one directory: 0 found, 1 absent, 2 a
// structure on the way is unusable.
int FindInDir(OptimizerContext* c, uint32_t dnode, const std::string& name, EntryRecord* out, int depth) {
    // Stops a damaged tree whose down pointers form a loop from recursing without end.
    if (depth > kMaxDepth) return 2;
    hpfs::Dnode d;
    if (!ReadDnode(c, dnode, &d)) return 2;
    for (uint32_t off = hpfs::kDnodeHeader; hpfs::DirEntryValidAt(d, off);) {
        EntryRecord e;
        if (DecodeDirEntry(&c->drive, &e, d.Entries + (off - hpfs::kDnodeHeader))) return 2;
        const uint8_t flags = e.entry.Flags;
        // Advanced before the skip below, so the loop moves on whichever branch is taken.
        off += e.entry.Length;
        if (flags & hpfs::kEntryFirst) continue;
        const bool end = flags & hpfs::kEntryEnd;
        // The end entry counts as greater than any name, so names sorting after the last real
        // entry are looked for in the subtree below it.
        const int cmp = end ? 1 : CompareNames(c, EntryName(e), name);
        if (cmp == 0) {
            *out = e;
            return 0;
        }
        // Entries are in ascending order: once one is greater, the name can only be in the subtree
        // hanging from it, and without a subtree it is absent.
        if (cmp > 0) return e.down ? FindInDir(c, e.down, name, out, depth + 1) : 1;
    }
    return 1;
}

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    // The added separator flushes the last part; empty parts are dropped, so "\DIR\NAME" gives
    // "DIR" and "NAME".
    for (char ch : path + "\\") {
        if (ch == '\\' || ch == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += ch;
        }
    }
    return parts;
}

// The top dnode of a directory fnode, or 0.
uint32_t TopDnode(OptimizerContext* c, uint32_t fnodeSector) {
    hpfs::Fnode f;
    if (ReadFnode(c, fnodeSector, &f) || !(f.DirFlag & 1)) return 0;
    uint32_t top = f.Runs.Leaves[0].PhysicalSector;
    hpfs::Dnode d;
    // The dnode is read only to prove that the sector holds one; its contents are discarded.
    return ReadDnode(c, top, &d) ? top : 0;
}

// Finds the entry of drive-relative `path`: 0, 1 absent, 2 unusable.
int FindPath(OptimizerContext* c, const std::string& path, EntryRecord* out) {
    std::vector<std::string> parts = Components(path);
    // A path of separators alone names the root, which has no entry to return.
    if (parts.empty()) return 2;
    uint32_t dnode = c->drive.rootDnode;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (int rc = FindInDir(c, dnode, parts[i], out, 0)) return rc;
        // Only parts before the last must be directories; the last one's entry stays in `out`,
        // whatever its kind.
        if (i + 1 < parts.size() && !(dnode = TopDnode(c, out->entry.Fnode))) return 2;
    }
    return 0;
}

}  // namespace

bool ReadDnode(OptimizerContext* c, uint32_t sector, hpfs::Dnode* d) {
    // Dnodes start on a multiple of kBlockSectors, so any other number is a bad pointer and is
    // refused before the read.
    if (sector == 0 || sector % hpfs::kBlockSectors != 0) return false;
    int32_t s = int32_t(sector);
    if (SectorIO(&c->drive, &s, d, hpfs::kBlockSectors, kSectorRead) != 0) return false;
    return d->Signature == hpfs::kDnodeSig;
}

uint32_t ReadFnode(OptimizerContext* c, uint32_t sector, hpfs::Fnode* f) {
    if (sector == 0) return ERROR_SECTOR_NOT_FOUND;
    int32_t s = int32_t(sector);
    if (uint32_t rc = SectorIO(&c->drive, &s, f, 1, kSectorRead)) return rc;
    return f->Signature == hpfs::kFnodeSig ? 0u : uint32_t(ERROR_SECTOR_NOT_FOUND);
}

std::string EntryName(const EntryRecord& e) {
    return std::string(reinterpret_cast<const char*>(e.raw + hpfs::kDirEntryFixed), e.entry.NameLength);
}

void LoadCaseMap(OptimizerContext* c) {
    // Set first, so that each early return below leaves a usable map.
    c->cases = hpfs::AsciiCaseMap();
    hpfs::CodePageDir dir;
    int32_t s = int32_t(c->drive.spareblock.CodePageDir);
    if (s <= 0 || SectorIO(&c->drive, &s, &dir, 1, kSectorRead) != 0) return;
    hpfs::CodePageData data;
    int32_t t = int32_t(hpfs::CaseTableSector(dir));
    if (t <= 0 || SectorIO(&c->drive, &t, &data, 1, kSectorRead) != 0) return;
    hpfs::TakeCaseTable(dir, data, &c->cases);
}

// Must give the order in which the volume sorted its directories: FindInDir stops at the first
// greater entry, so with another order it would miss names that exist.
int CompareNames(const OptimizerContext* c, const std::string& a, const std::string& b) {
    return hpfs::CompareNames(c->cases, reinterpret_cast<const uint8_t*>(a.data()), uint32_t(a.size()),
                              reinterpret_cast<const uint8_t*>(b.data()), uint32_t(b.size()));
}

bool FindStartDir(OptimizerContext* c, const std::string& path, uint32_t* topDnode) {
    EntryRecord e;
    if (FindPath(c, path, &e) != 0) return false;
    uint32_t top = TopDnode(c, e.entry.Fnode);
    if (!top) return false;
    *topDnode = top;
    return true;
}

// `directoryPath` and `entry` must not refer into `*r`, which is cleared before they are used. On
// failure the record stays empty.
uint32_t LoadFileRecord(OptimizerContext* c, FileRecord* r, const std::string& directoryPath,
                        const EntryRecord& entry) {
    *r = FileRecord{};
    DosSleep(0);
    hpfs::Fnode f;
    if (uint32_t rc = ReadFnode(c, entry.entry.Fnode, &f)) return rc;
    r->fnode = f;
    r->name = EntryName(entry);
    r->directoryPath = directoryPath;
    // Cuts the drive: "C:\DIR\" and "NAME" give "\DIR\NAME".
    r->relativePath = directoryPath.substr(2) + r->name;
    r->size = entry.entry.FileSize;
    r->fnodeSector = entry.entry.Fnode;
    r->entry = entry;
    // OptimizeFile leaves a skipped file alone.
    r->skip = entry.entry.FileSize != f.FileSize;
    const bool tree = f.Alloc.Flags & hpfs::kAllocInternal;
    const uint32_t used = f.Alloc.UsedEntries;
    r->runs = tree ? 9 : used;
    uint32_t firstData = 0;
    if (!tree && used > hpfs::kFnodeLeaves) {
        r->skip = true;  // a count no fnode can hold: damaged, left alone
    } else if (!tree && used > 0) {
        firstData = f.Runs.Leaves[0].PhysicalSector;
    } else if (tree && used > 0) {
        // The first run lies in the first allocation sector.
        hpfs::AllocSector a;
        int32_t s = int32_t(uint32_t(f.Runs.Internals[0].ChildSector));
        if (s > 0 && SectorIO(&c->drive, &s, &a, 1, kSectorRead) == 0 && a.Signature == hpfs::kAllocSig &&
            !(a.Alloc.Flags & hpfs::kAllocInternal) && a.Alloc.UsedEntries > 0)
            firstData = a.Runs.Leaves[0].PhysicalSector;
    }
    // When the first data sector is unknown or there is no data, the fnode's own band stands in.
    r->dataBand = (firstData ? firstData : r->fnodeSector) / hpfs::kBandSectors;
    // With the fnode at 1000, data at 1001 gives 0 and data at 1005 gives 4. Data before the
    // fnode, or not found, gives 1, which just means "not behind it"; a file without runs gives 0.
    r->gap = used == 0 ? 0 : firstData > r->fnodeSector ? firstData - (r->fnodeSector + 1) : 1;
    return 0;
}

uint32_t WaitForFile(OptimizerContext* c, FileRecord* r) {
    // Copies, because LoadFileRecord clears `*r` while still reading the directory path.
    const std::string dir = r->directoryPath, name = r->name, path = dir.substr(2) + name;
    bool loadFailed = false;
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
        // Through the system's cache of the device the entry is there at
        // once; the pause is for a system that writes it later.
        if (attempt > 0) DosSleep(kWaitMs);
        EntryRecord e;
        if (FindPath(c, path, &e) != 0) continue;
        if (LoadFileRecord(c, r, dir, e) == 0) return 0;
        *r = FileRecord{};
        // The names are put back after a failed load, so that Exists() still holds and the caller
        // can delete the file.
        r->directoryPath = dir;
        r->name = name;
        r->relativePath = path;
        // Failed lookups may use up all attempts, but a second failed load ends the wait.
        if (loadFailed) break;
        loadFailed = true;
    }
    return 80;
}

int WaitFileGone(OptimizerContext* c, const std::string& relativePath) {
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
        if (attempt > 0) DosSleep(kWaitMs);
        EntryRecord e;
        // Only a definite "absent" counts; an unusable structure proves nothing and is tried
        // again.
        if (FindPath(c, relativePath, &e) == 1) return 0;
    }
    return -1;
}

}  // namespace sorbek
