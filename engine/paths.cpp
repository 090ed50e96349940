// Paths: from the root down to a name, and what an entry tells.
#include <cstring>
#include <ctime>

#include "engine/internal.h"
#include "hpfs/sectorio.h"
#include "platform/doscalls.h"

namespace engine {

using namespace hpfs;

namespace {

// Both slashes separate, and empty parts are dropped: "/a//b\\" gives "a" and "b". "" and "/" give
// no parts at all, which Resolve takes as the root.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

}  // namespace

// Seconds since 1970 cut to 32 bits, the width in which entries keep their times.
uint32_t Now() { return uint32_t(std::time(nullptr)); }

// Says whether a name may be stored. The length is counted in bytes, and every refusal gives the
// same status, whether for length, character or ending.
uint32_t CheckName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength) return ERROR_FILENAME_EXCED_RANGE;
    if (name == "." || name == "..") return ERROR_FILENAME_EXCED_RANGE;
    // The one byte FF is the name of the entry that ends every dnode: a
    // file so named ends the listing of its directory there.
    if (name == "\xFF") return ERROR_FILENAME_EXCED_RANGE;
    // Unsigned, so that bytes from 80 up do not turn negative and fall under the 0x20 test. That
    // test also catches a zero byte before strchr, which would find it as the string's own end.
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr("\"*/:<>?\\|", c)) return ERROR_FILENAME_EXCED_RANGE;
    // The system drops trailing dots and blanks from names; a stored name
    // that ends in one could not be opened there.
    if (name.back() == '.' || name.back() == ' ') return ERROR_FILENAME_EXCED_RANGE;
    return 0;
}

// A directory's fnode leads to its tree through its first run, whose first sector is where the top
// dnode lies.
uint32_t DirTopOf(Volume::State& s, uint32_t dirFnode, uint32_t* top) {
    Fnode f;
    if (uint32_t rc = ReadFnode(s, dirFnode, &f, 1)) return rc;
    // With kAllocInternal set the entries are not leaves, and with none used the first leaf means
    // nothing; either way Leaves[0] must not be read.
    if (f.Alloc.Flags & kAllocInternal || f.Alloc.UsedEntries < 1) return kEngineDamaged;
    *top = f.Runs.Leaves[0].PhysicalSector;
    // The whole block must lie on the volume, since callers go on to read a dnode there.
    if (!SectorsOnVolume(s, *top, kBlockSectors)) return kEngineDamaged;
    return 0;
}

// Walks down one directory per part. A return of 0 does not mean the name exists: if only the last
// part is missing, found stays false while dirFnode, dirTop and name tell where it would go. For
// "/a/b", a missing "a" is ERROR_PATH_NOT_FOUND, but a missing "b" is 0 with "a" as the directory.
uint32_t Resolve(Volume::State& s, const std::string& path, Where* where) {
    *where = Where{};
    std::vector<std::string> parts = Split(path);
    uint32_t dir = s.drive.superblock.RootFnode;
    uint32_t top;
    if (uint32_t rc = DirTopOf(s, dir, &top)) return rc;
    if (parts.empty()) {
        where->isRoot = true;
        where->dirFnode = dir;
        where->dirTop = top;
        return 0;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].size() > kMaxNameLength) return ERROR_FILENAME_EXCED_RANGE;
        // Dot names are refused, not followed, so a caller must resolve them beforehand.
        if (parts[i] == "." || parts[i] == "..") return ERROR_PATH_NOT_FOUND;
        DirTree tree(s, dir, top);
        Ent e;
        uint32_t rc = tree.Find(parts[i], &e);
        const bool last = i + 1 == parts.size();
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (!last) return ERROR_PATH_NOT_FOUND;
            where->dirFnode = dir;
            where->dirTop = top;
            where->name = parts[i];
            return 0;
        }
        if (rc) return rc;
        if (last) {
            where->dirFnode = dir;
            where->dirTop = top;
            where->name = parts[i];
            where->found = true;
            where->entry = std::move(e);
            return 0;
        }
        if (!(e.entry().Attributes & kAttrDirectory)) return ERROR_PATH_NOT_FOUND;
        dir = e.entry().Fnode;
        if (uint32_t rc2 = DirTopOf(s, dir, &top)) return rc2;
    }
    // Not reached in practice: parts is not empty here, and the loop returns at its last part.
    return ERROR_PATH_NOT_FOUND;
}

Stat StatOf(const Ent& e, uint32_t dirFnode) {
    const DirEntry& d = e.entry();
    Stat st;
    st.fnode = d.Fnode;
    st.parentFnode = dirFnode;
    st.directory = d.Attributes & kAttrDirectory;
    st.size = st.directory ? 0 : uint32_t(d.FileSize);
    // Rounded up from the size, not counted from the file's runs: 0 stays 0, 1 gives 512, 513
    // gives 1024. The 64-bit sum keeps sizes near 4 GB from wrapping.
    st.allocated = (uint64_t(st.size) + 511) / 512 * 512;
    st.attributes = d.Attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
    st.creation = d.CreateTime;
    st.access = d.AccessTime;
    st.write = d.WriteTime;
    st.eaSize = d.EaSize;
    st.name = e.Name();
    st.codePage = d.CodePage;
    return st;
}

// The top is read anew from the fnode. If Update fails, the tree is dropped without a Commit.
uint32_t UpdateEntry(Volume::State& s, uint32_t dirFnode, const std::string& name,
                     const std::function<void(DirEntry&)>& change) {
    uint32_t top;
    if (uint32_t rc = DirTopOf(s, dirFnode, &top)) return rc;
    DirTree tree(s, dirFnode, top);
    if (uint32_t rc = tree.Update(name, change)) return rc;
    return tree.Commit();
}

uint32_t Volume::Lookup(const std::string& path, Stat* out) {
    State& s = *s_;
    if (!s.open || !out) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = Resolve(s, path, &w)) return rc;
    if (w.isRoot) {
        // The root has no entry of its own: its times are those of its
        // special entry.
        *out = Stat{};
        out->fnode = w.dirFnode;
        out->parentFnode = w.dirFnode;
        out->directory = true;
        out->attributes = kAttrDirectory;
        DirEntry e;
        // A failure here is not passed on: the root is still reported, with its times left at
        // zero.
        if (ChangeSpecialEntry(s, w.dirFnode, nullptr, &e) == 0) {
            out->creation = e.CreateTime;
            out->access = e.AccessTime;
            out->write = e.WriteTime;
        }
        return 0;
    }
    if (!w.found) return ERROR_FILE_NOT_FOUND;
    *out = StatOf(w.entry, w.dirFnode);
    // While a file is open its new size and write time may still wait in its OpenFile, so the
    // entry alone can be behind.
    Overlay(s, out);
    return 0;
}

uint32_t Volume::ReadDir(const std::string& path, const std::function<bool(const DirEntryInfo&)>& each) {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = Resolve(s, path, &w)) return rc;
    // Resolve returns 0 for a missing last name, so it has to be caught here.
    if (!w.isRoot && !w.found) return ERROR_PATH_NOT_FOUND;
    if (!w.IsDirectory()) return kEngineNotDirectory;
    uint32_t dir = w.isRoot ? w.dirFnode : w.Fnode();
    uint32_t top = w.dirTop;
    // Resolve gave the top of the directory that holds the entry. That is right for the root, but
    // any other directory needs its own top, or its parent would be listed.
    if (!w.isRoot)
        if (uint32_t rc = DirTopOf(s, dir, &top)) return rc;
    DirTree tree(s, dir, top);
    return tree.Walk([&](const Ent& e) {
        DirEntryInfo info;
        info.name = e.Name();
        info.stat = StatOf(e, dir);
        if (!info.stat.directory) Overlay(s, &info.stat);
        info.codePage = e.entry().CodePage;
        return each(info);
    });
}

}  // namespace engine
