// A directory's modification time follows its contents: adding, removing
// or renaming an entry stamps the directory with the time of the change,
// in its entry in its parent (what a listing of the parent shows) and in
// its own special entry (what the directory tells of itself, and all the
// root has). The access and creation times stay as they are.
//
// The stamp is written after the change it follows, so a crash between
// leaves an older time, never a change without its entries. A directory is
// stamped once a second at most: many files made in one go cost no more
// than one.
#include <cstring>

#include "engine/internal.h"
#include "hpfs/directory.h"
#include "hpfs/sectorio.h"

namespace engine {

using namespace hpfs;

uint32_t ChangeSpecialEntry(Volume::State& s, uint32_t dirFnode, const std::function<void(DirEntry&)>& change,
                            DirEntry* out) {
    uint32_t at;
    if (uint32_t rc = DirTopOf(s, dirFnode, &at)) return rc;
    // The special entry is the first of the leftmost leaf.
    for (uint32_t depth = 0; depth <= kDirMaxDepth; ++depth) {
        Dnode d;
        if (uint32_t rc = ReadMulti(&s.drive, at, kBlockSectors, &d)) return rc;
        if (d.Signature != kDnodeSig || d.Self != at || !DirEntryValidAt(d, kDnodeHeader)) return kEngineDamaged;
        auto& first = *reinterpret_cast<DirEntry*>(d.Entries);
        if (first.Flags & kEntryFirst) {
            if (out) std::memcpy(out, &first, sizeof *out);
            if (!change) return 0;
            change(first);
            if (uint32_t rc = WriteMulti(&s.drive, at, kBlockSectors, &d)) return Failed(s, rc);
            return 0;
        }
        if (!(first.Flags & kEntryDown)) return kEngineDamaged;
        at = DirEntryDown(first);
        if (!SectorsOnVolume(s, at, kBlockSectors)) return kEngineDamaged;
    }
    return kEngineDamaged;
}

void DirectoryChanged(Volume::State& s, uint32_t dirFnode, const std::string& entryPath) {
    const uint32_t now = Now();
    auto it = s.dirStamps.find(dirFnode);
    if (it != s.dirStamps.end() && it->second == now) return;
    // The directory's own path: everything before the last name.
    size_t end = entryPath.find_last_not_of("/\\");
    size_t cut = end == std::string::npos ? std::string::npos : entryPath.find_last_of("/\\", end);
    const std::string dirPath = cut == std::string::npos ? std::string("\\") : entryPath.substr(0, cut + 1);
    Where w;
    // A directory whose path or entry cannot be read again keeps its old
    // time; the change it follows stands (a failed write is kept in
    // s.failure and reported).
    if (Resolve(s, dirPath, &w) != 0) return;
    if (!w.isRoot) {
        if (!w.IsDirectory() || w.Fnode() != dirFnode) return;
        if (UpdateEntry(s, w.dirFnode, w.entry.Name(), [&](DirEntry& e) { e.WriteTime = now; }) != 0) return;
    }
    if (ChangeSpecialEntry(s, dirFnode, [&](DirEntry& e) { e.WriteTime = now; }) != 0) return;
    s.dirStamps[dirFnode] = now;
}

}  // namespace engine
