// Directories and names: mkdir, rmdir, rename, attributes and times.
#include <cstring>

#include "engine/internal.h"
#include "hpfs/dirbitmap.h"
#include "hpfs/directory.h"
#include "hpfs/sectorio.h"
#include "platform/doscalls.h"

namespace engine {

using namespace hpfs;

namespace {

// The most parents IsBelow follows. A chain that has not ended by then is reported as damage,
// which also stops a loop of parents.
constexpr uint32_t kMaxClimb = 128;

// Whether directory `dir` is `ancestor` or lies below it.
uint32_t IsBelow(Volume::State& s, uint32_t dir, uint32_t ancestor, bool* below) {
    *below = false;
    const uint32_t root = s.drive.superblock.RootFnode;
    for (uint32_t i = 0; i < kMaxClimb; ++i) {
        // Tested before the root, so a directory counts as below itself and the root can be the
        // ancestor asked for.
        if (dir == ancestor) {
            *below = true;
            return 0;
        }
        if (dir == root) return 0;
        Fnode f;
        if (uint32_t rc = ReadFnode(s, dir, &f, 1)) return rc;
        dir = f.Parent;
    }
    return kEngineDamaged;
}

}  // namespace

// Takes a sector for the fnode and a block for the top dnode, fills both, and only then enters the
// name in the parent. A failure before that entry is committed leaves nothing pointing at the new
// sectors, and they are given back.
uint32_t Volume::Mkdir(const std::string& path) {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = Resolve(s, path, &w)) return rc;
    if (w.isRoot || w.found) return kEngineExists;
    if (uint32_t rc = CheckName(w.name)) return rc;
    if (uint32_t rc = BeginChange(s)) return rc;
    const uint32_t now = Now();
    std::vector<Run> place;
    if (uint32_t rc = Allocate(s, w.dirFnode + 1, 0, 1, &place)) return rc;
    const uint32_t fnode = place[0].physical;
    const uint32_t top = FindDirFree(&s.drive);
    // Reverses what was taken so far: the directory block if there is one, then the fnode's
    // sector. The free map follows only for a block outside the band, as it did when the block was
    // taken.
    auto undo = [&](bool withTop) {
        if (withTop && MarkDirFree(&s.drive, top) == 0 && !InDirBand(s, top)) NoteFree(s, top, kBlockSectors);
        Release(s, fnode, 1);
    };
    if (top == 0 || !SectorsOnVolume(s, top, kBlockSectors)) {
        undo(top != 0);
        return ERROR_DISK_FULL;
    }
    // Directory blocks inside the band are not entered in the free map, so only one found
    // elsewhere has to be noted.
    if (!InDirBand(s, top)) NoteUsed(s, top, kBlockSectors);
    Fnode f = NewFnode(w.name, w.dirFnode);
    f.DirFlag = 1;
    f.Alloc.FreeEntries = kFnodeLeaves - 1;
    f.Alloc.UsedEntries = 1;
    f.Alloc.FirstFree = sizeof(AllocHeader) + sizeof(AllocLeaf);
    // A directory's fnode uses a single leaf, and its physical sector is the top dnode.
    f.Runs.Leaves[0].PhysicalSector = top;
    f.Runs.Leaves[1].LogicalSector = 0xFFFFFFFF;
    // The new directory whole before its parent names it.
    uint32_t rc = DirTree::WriteEmptyTop(s, top, fnode, w.dirFnode, now);
    if (!rc) rc = WriteFnode(s, fnode, f);
    if (!rc) {
        DirTree tree(s, w.dirFnode, w.dirTop);
        rc = tree.Insert(MakeEntry(w.name, kAttrDirectory, fnode, 0, now));
        if (!rc) rc = tree.Commit();
        else tree.Abandon();
    }
    if (rc) undo(true);
    else DirectoryChanged(s, w.dirFnode, path);
    return rc;
}

// Everything that can refuse the request is checked before BeginChange. The name is then removed,
// and only after that are the fnode, the directory block and the extended attributes' sectors
// given back.
uint32_t Volume::Rmdir(const std::string& path) {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = Resolve(s, path, &w)) return rc;
    if (w.isRoot) return ERROR_ACCESS_DENIED;
    if (!w.found) return ERROR_FILE_NOT_FOUND;
    if (!w.IsDirectory()) return kEngineNotDirectory;
    const uint32_t fnode = w.Fnode();
    uint32_t top;
    if (uint32_t rc = DirTopOf(s, fnode, &top)) return rc;
    {
        DirTree inner(s, fnode, top);
        bool empty;
        if (uint32_t rc = inner.Empty(&empty)) return rc;
        if (!empty) return kEngineDirNotEmpty;
        // An empty directory is its top dnode alone; anything else is
        // left to a check rather than guessed at.
        Dnode d;
        if (uint32_t rc = ReadMulti(&s.drive, top, kBlockSectors, &d)) return rc;
        // The used part must end exactly after the header and two entries, with names of 2 and 1
        // bytes. A directory that counts as empty but has another size is left alone.
        if (GetLe32(&d.FirstFree) != kDnodeHeader + DirEntryLength(2, false) + DirEntryLength(1, false))
            return kEngineDamaged;
    }
    std::vector<Run> eaRuns;
    {
        Fnode f;
        if (uint32_t rc = ReadFnode(s, fnode, &f, 1)) return rc;
        // Collected while the fnode is still in use, because its sector is released before these
        // runs are.
        if (uint32_t rc = EaRunsOf(s, fnode, f, &eaRuns)) return rc;
    }
    if (uint32_t rc = BeginChange(s)) return rc;
    DirTree tree(s, w.dirFnode, w.dirTop);
    uint32_t rc = tree.Remove(w.name);
    if (!rc) rc = tree.Commit();
    else tree.Abandon();
    // The name may still be there, so no sector has been given back at this point.
    if (rc) return rc;
    // The fnode first, as for a file: a crash after it leaves sectors lost.
    Release(s, fnode, 1);
    if (MarkDirFree(&s.drive, top) == 0) {
        if (!InDirBand(s, top)) NoteFree(s, top, kBlockSectors);
    } else {
        // The block could not be freed; the failure is recorded and the remaining sectors are
        // still released.
        Failed(s, ERROR_WRITE_FAULT);
    }
    for (const Run& r : eaRuns) Release(s, r.physical, r.length);
    s.dirStamps.erase(fnode);
    DirectoryChanged(s, w.dirFnode, path);
    return s.failure;
}

// Moves or renames an entry, optionally over an existing file. The directory entries change first,
// then the fnode's own name and parent, then a moved directory's special entry. The sectors of a
// replaced file are released after all of these.
uint32_t Volume::Rename(const std::string& from, const std::string& to, bool replace) {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_PARAMETER;
    Where a, b;
    if (uint32_t rc = Resolve(s, from, &a)) return rc;
    if (a.isRoot) return ERROR_ACCESS_DENIED;
    if (!a.found) return ERROR_FILE_NOT_FOUND;
    if (uint32_t rc = Resolve(s, to, &b)) return rc;
    if (b.isRoot) return ERROR_ACCESS_DENIED;
    if (uint32_t rc = CheckName(b.name)) return rc;
    const uint32_t fnode = a.Fnode();
    const bool isDir = a.IsDirectory();
    // The target can resolve to the very entry being renamed, under a different spelling. That is
    // no collision: it goes through as a rename, and only an identical name returns early as
    // nothing to do.
    const bool sameEntry = b.found && b.dirFnode == a.dirFnode && b.Fnode() == fnode;
    if (b.found && !sameEntry) {
        // Only a file can be replaced, and only by a file; a directory on either side refuses.
        if (!replace || isDir || b.IsDirectory()) return kEngineExists;
        // The sectors of a replaced file are released below, so one that is still open must not be
        // replaced.
        for (const auto& [h, of] : s.files)
            if (of.fnode == b.Fnode()) return ERROR_SHARING_VIOLATION;
    }
    if (sameEntry && a.entry.Name() == b.name) return 0;
    // Moving a directory below itself would cut the whole branch off from the root. Within the
    // same parent this cannot happen, so the climb is skipped.
    if (isDir && b.dirFnode != a.dirFnode) {
        bool below;
        if (uint32_t rc = IsBelow(s, b.dirFnode, fnode, &below)) return rc;
        if (below) return ERROR_ACCESS_DENIED;
    }
    if (uint32_t rc = BeginChange(s)) return rc;
    if (uint32_t rc = FlushPending(s, fnode)) return rc;
    // Flushing can change the entry, and its size and times are copied below, so it is looked up
    // again.
    if (uint32_t rc = Resolve(s, from, &a)) return rc;
    // A file replaced loses its name in the same change of its directory
    // that gives the name to the file moved (one tree, old or new at any
    // crash), and its sectors only once no name points at it: a crash
    // never leaves the target gone while the move has not happened.
    const bool replacing = b.found && !sameEntry;
    std::vector<Run> replaced;
    std::string replacedName;
    if (replacing) {
        if (uint32_t rc = Resolve(s, to, &b)) return rc;
        if (!b.found || b.IsDirectory()) return kEngineDamaged;
        replacedName = b.entry.Name();
        if (uint32_t rc = SectorsOfFile(s, b.Fnode(), &replaced)) return rc;
    }
    // The new name first, then the old one goes: a crash between leaves a
    // file with two names, never one with none.
    const DirEntry& old = a.entry.entry();
    // The long-name bit is dropped from the old attributes since it belonged to the old name. The
    // time of 0 is a placeholder: the old times are copied in just below, so a rename keeps them.
    std::vector<uint8_t> raw = MakeEntry(b.name, uint8_t(old.Attributes & ~kAttrLongName), fnode, old.FileSize, 0);
    auto& e = *reinterpret_cast<DirEntry*>(raw.data());
    e.WriteTime = old.WriteTime;
    e.AccessTime = old.AccessTime;
    e.CreateTime = old.CreateTime;
    e.EaSize = old.EaSize;
    e.Reserved28 = old.Reserved28;
    e.CodePage = old.CodePage;
    const std::string oldName = a.entry.Name();
    // In one directory all removals and the insertion share a single commit. The old name goes
    // first, so that a new spelling of the same name does not meet it.
    if (b.dirFnode == a.dirFnode) {
        DirTree tree(s, a.dirFnode, a.dirTop);
        uint32_t rc = tree.Remove(oldName);
        if (!rc && replacing) rc = tree.Remove(replacedName);
        if (!rc) rc = tree.Insert(raw);
        if (!rc) rc = tree.Commit();
        else tree.Abandon();
        if (rc) return rc;
    } else {
        DirTree target(s, b.dirFnode, b.dirTop);
        uint32_t rc = replacing ? target.Remove(replacedName) : 0;
        if (!rc) rc = target.Insert(raw);
        if (!rc) rc = target.Commit();
        else target.Abandon();
        if (rc) return rc;
        uint32_t sourceTop;
        // Looked up afresh after the other directory's commit, instead of using the top found
        // before it.
        if (uint32_t rc2 = DirTopOf(s, a.dirFnode, &sourceTop)) return rc2;
        DirTree source(s, a.dirFnode, sourceTop);
        rc = source.Remove(oldName);
        if (!rc) rc = source.Commit();
        else source.Abandon();
        if (rc) return rc;
    }
    // The fnode carries its own copy of the name and its parent. IsBelow climbs by that parent, so
    // a moved directory with the old one would be judged by its former place.
    Fnode f;
    if (uint32_t rc = ReadFnode(s, fnode, &f)) return rc;
    NameFnode(&f, b.name);
    f.Parent = b.dirFnode;
    if (uint32_t rc = WriteFnode(s, fnode, f)) return rc;
    if (isDir && b.dirFnode != a.dirFnode) {
        // The moved directory's special entry names its new parent.
        uint32_t top;
        if (uint32_t rc = DirTopOf(s, fnode, &top)) return rc;
        Dnode d;
        if (uint32_t rc = ReadMulti(&s.drive, top, kBlockSectors, &d)) return rc;
        if (d.Signature != kDnodeSig || d.Self != top) return kEngineDamaged;
        // The special entry is the first of the leftmost leaf.
        uint32_t at = top;
        // Goes down the first entry of each dnode until the special entry is met. An entry on the
        // way that has no dnode below it means damage.
        for (uint32_t depth = 0; depth <= kDirMaxDepth; ++depth) {
            if (!DirEntryValidAt(d, kDnodeHeader)) return kEngineDamaged;
            auto& first = *reinterpret_cast<DirEntry*>(d.Entries);
            if (first.Flags & kEntryFirst) {
                first.Fnode = b.dirFnode;
                if (uint32_t rc = WriteMulti(&s.drive, at, kBlockSectors, &d)) return Failed(s, rc);
                break;
            }
            if (!(first.Flags & kEntryDown)) return kEngineDamaged;
            at = DirEntryDown(first);
            if (!SectorsOnVolume(s, at, kBlockSectors)) return kEngineDamaged;
            if (uint32_t rc = ReadMulti(&s.drive, at, kBlockSectors, &d)) return rc;
            if (d.Signature != kDnodeSig || d.Self != at) return kEngineDamaged;
        }
    }
    ReleaseAll(s, replaced);
    // Open handles remember their directory and name, so they are pointed at the new place.
    for (auto& [h, of] : s.files)
        if (of.fnode == fnode) {
            of.dirFnode = b.dirFnode;
            of.name = b.name;
        }
    DirectoryChanged(s, b.dirFnode, to);
    if (a.dirFnode != b.dirFnode) DirectoryChanged(s, a.dirFnode, from);
    return s.failure;
}

uint32_t Volume::SetAttributes(const std::string& path, uint8_t attributes) {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = Resolve(s, path, &w)) return rc;
    if (w.isRoot) return ERROR_ACCESS_DENIED;
    if (!w.found) return ERROR_FILE_NOT_FOUND;
    if (uint32_t rc = BeginChange(s)) return rc;
    // An open file's waiting size and write time go in the same write.
    const auto pending = TakePending(s, w.Fnode());
    // Other bits keep their stored value: a directory given only read-only loses hidden, system
    // and archive but stays a directory.
    const uint8_t settable = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    return UpdateEntry(s, w.dirFnode, w.entry.Name(), [&](DirEntry& e) {
        if (pending) pending(e);
        e.Attributes = uint8_t((e.Attributes & ~settable) | (attributes & settable));
    });
}

uint32_t Volume::SetTimes(const std::string& path, int64_t creation, int64_t access, int64_t write) {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_PARAMETER;
    // Checked before anything is changed. Times are stored in 32 unsigned bits, so 4294967295 is
    // accepted and 4294967296 refused.
    for (int64_t t : {creation, access, write})
        if (t != kKeepTime && (t < 0 || t > int64_t(0xFFFFFFFF))) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = Resolve(s, path, &w)) return rc;
    if (w.isRoot) return ERROR_ACCESS_DENIED;
    if (!w.found) return ERROR_FILE_NOT_FOUND;
    if (uint32_t rc = BeginChange(s)) return rc;
    // An open file's waiting size and write time go in the same write.
    const auto pending = TakePending(s, w.Fnode());
    // Kept apart from the pending update because the special entry below is to get the chosen
    // times alone.
    auto set = [&](DirEntry& e) {
        if (creation != kKeepTime) e.CreateTime = uint32_t(creation);
        if (access != kKeepTime) e.AccessTime = uint32_t(access);
        if (write != kKeepTime) e.WriteTime = uint32_t(write);
    };
    auto setWithPending = [&](DirEntry& e) {
        // The waiting values go in first, so a write time given by the caller wins over the
        // waiting one.
        if (pending) pending(e);
        set(e);
    };
    if (uint32_t rc = UpdateEntry(s, w.dirFnode, w.entry.Name(), setWithPending)) return rc;
    if (!w.IsDirectory()) return 0;
    // A directory tells its times in its special entry too; the time set
    // here is not the stamp of a change.
    s.dirStamps.erase(w.Fnode());
    return ChangeSpecialEntry(s, w.Fnode(), set);
}

}  // namespace engine
