// The walk over a directory tree: each directory's files first, in name
// order, then its subdirectories, depth first.
//
// Replacing a file changes the directory under the walk (the file's entry
// goes and comes back with a new fnode, the temporary file comes and goes,
// dnodes may split), so after a change the walk rescans the directory from
// its first entry and passes over everything up to the name it was at.
#include "drive/ruddock.h"
#include "optimize/steps.h"
#include "platform/doscalls.h"

namespace sorbek {
namespace {

constexpr int kMaxDepth = 64;
constexpr int kMaxRetries = 20;

bool IsFirst(const EntryRecord& e) {
    return (e.entry.Flags & hpfs::kEntryFirst) ||
           (e.entry.NameLength == 2 && e.raw[hpfs::kDirEntryFixed] == 1 && e.raw[hpfs::kDirEntryFixed + 1] == 1);
}
bool IsEnd(const EntryRecord& e) {
    return (e.entry.Flags & hpfs::kEntryEnd) ||
           (e.entry.NameLength == 1 && e.raw[hpfs::kDirEntryFixed] == 0xFF);
}

// A top-level walk deletes the temporary file it leaves: -1 when that fails.
int DropTemp(OptimizerContext* c) {
    if (!c->temp.Exists()) return 0;
    const std::string dir = c->temp.directoryPath, name = c->temp.name;
    if (DeleteTempFile(c, &c->temp) != 0) {
        c->Call(kDefragTempDeleteFailed, dir, name);
        return -1;
    }
    c->tempName.clear();
    return 0;
}

// The second pass: the directory's subdirectories, each as a top-level walk.
int Subdirectories(OptimizerContext* c, uint32_t dnode, const std::string& directoryPath, int depth) {
    if (depth > kMaxDepth) return 0;
    hpfs::Dnode d;
    if (!ReadDnode(c, dnode, &d)) return 0;
    for (uint32_t off = hpfs::kDnodeHeader; hpfs::DirEntryValidAt(d, off);) {
        EntryRecord e;
        if (DecodeDirEntry(&c->drive, &e, d.Entries + (off - hpfs::kDnodeHeader))) break;
        off += e.entry.Length;
        if (c->abortRequested) return -1;
        if (IsFirst(e)) continue;
        if (e.down && Subdirectories(c, e.down, directoryPath, depth + 1) == -1) return -1;
        if (IsEnd(e)) break;
        if (!(e.entry.Attributes & hpfs::kAttrDirectory) || (e.entry.Attributes & hpfs::kAttrHidden)) continue;
        hpfs::Fnode f;
        if (ReadFnode(c, e.entry.Fnode, &f) || !(f.DirFlag & 1)) continue;
        uint32_t top = f.Runs.Leaves[0].PhysicalSector;
        if (top == f.Parent) continue;
        if (WalkDirectory(c, top, directoryPath + EntryName(e) + "\\", 0, true, depth + 1) == -1) return -1;
    }
    return 0;
}

}  // namespace

int WalkDirectory(OptimizerContext* c, uint32_t dnode, const std::string& directoryPath, int retry,
                  bool topLevel, int depth) {
    if (depth > kMaxDepth) return 0;
    if (topLevel) {
        c->dirChanged = false;
        c->replacePending = false;
        c->sizeLimit = kSizeLimit;
    }
rescan:
    DosSleep(0);  // a yield: at idle priority anything else runs first
    hpfs::Dnode d;
    if (!ReadDnode(c, dnode, &d)) {
        if (topLevel && DropTemp(c) == -1) return -1;
        return 0;
    }
    for (uint32_t off = hpfs::kDnodeHeader; hpfs::DirEntryValidAt(d, off);) {
        EntryRecord e;
        if (DecodeDirEntry(&c->drive, &e, d.Entries + (off - hpfs::kDnodeHeader))) break;
        off += e.entry.Length;
        if (c->abortRequested) return -1;
        if (IsFirst(e)) continue;
        const bool end = IsEnd(e);
        const int cmp = end ? 1 : CompareNames(c, EntryName(e), c->current.name);
        // The replaced file's entry not yet updated on disk: wait for it.
        if (c->replacePending && c->lastReplaced && cmp == 0 && e.entry.Fnode == c->current.fnodeSector &&
            retry < kMaxRetries) {
            DosSleep(500);
            if (!topLevel) return 1;
            ++retry;
            goto rescan;
        }
        if (c->replacePending || c->dirChanged) {
            if (cmp < 0) continue;
            if (cmp == 0) {
                c->replacePending = c->dirChanged = false;
                continue;
            }
        }
        if (e.down) {
            int r = WalkDirectory(c, e.down, directoryPath, retry, false, depth + 1);
            if (r == -1) return -1;
            if (r != 0) {
                if (!topLevel) return r;
                retry = r == 2 ? 0 : retry + 1;
                goto rescan;
            }
            if (c->dirChanged) {
                if (!topLevel) return 0;
                retry = 0;
                goto rescan;
            }
        }
        c->replacePending = c->dirChanged = false;
        if (end) break;
        const uint8_t attr = e.entry.Attributes;
        if ((attr & hpfs::kAttrDirectory) || (attr & hpfs::kAttrHidden)) continue;
        if (!c->tempName.empty() && CompareNames(c, EntryName(e), c->tempName) == 0) continue;
        if (LoadFileRecord(c, &c->current, directoryPath, e) != 0 || c->current.size > c->sizeLimit) continue;
        int r = OptimizeFile(c);
        if (r == -1) return -1;
        if (r == 0) {
            if (!topLevel) return 2;
            retry = 0;
            goto rescan;
        }
        if (c->dirChanged) {
            if (!topLevel) return r;
            retry = 0;
            goto rescan;
        }
    }
    if (!topLevel) return 0;
    if (DropTemp(c) == -1) return -1;
    c->dirChanged = false;
    c->replacePending = false;
    return Subdirectories(c, dnode, directoryPath, depth);
}

}  // namespace sorbek
