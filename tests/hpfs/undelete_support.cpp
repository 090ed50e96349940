// Helpers of the undelete tests.
#include "tests/hpfs/undelete_support.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "drive/transfers.h"
#include "ondisk/layout.h"

namespace undeletetest {
namespace {

// Entry names carry a length and are compared without regard to case. The uint8_t casts matter
// because toupper is undefined for negative char values.
bool SameName(const hpfs::DirEntry& e, const std::string& name) {
    if (e.NameLength != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::toupper(uint8_t(e.Name[i])) != std::toupper(uint8_t(name[i]))) return false;
    return true;
}

// Accepts both slashes and drops empty parts, so "/docs//a.txt" gives "docs" and "a.txt", and "/"
// gives an empty list.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

bool ReadOne(DriveRecord* drive, uint32_t sector, void* buffer) {
    return ruddock::ReadSectors(drive, int32_t(sector), buffer, 1) == 0;
}
bool WriteOne(DriveRecord* drive, uint32_t sector, const void* buffer) {
    return ruddock::WriteSectors(drive, int32_t(sector), buffer, 1) == 0;
}

}  // namespace

// Joins the bitmaps in band order, so sector s is bit s % 8 of byte s / 8: sector 16390 is bit 6
// of byte 2048. The drive's bitmap list has to be loaded already.
std::vector<uint8_t> BitmapCopy(DriveRecord* drive) {
    const uint32_t total = drive->superblock.TotalSectors;
    const uint32_t bands = hpfs::BandCount(total);
    std::vector<uint8_t> map(size_t(bands) * 2048, 0);
    for (uint32_t b = 0; b < bands; ++b)
        ruddock::ReadSectors(drive, int32_t(drive->bitmapList[b]), map.data() + size_t(b) * 2048, 4);
    return map;
}

// Goes down one directory per path part, starting at the root fnode. ok is set only after the last
// part is found; an empty path leaves it false though fnode is the root. After a failure the entry
// may still describe an earlier part.
Found Lookup(DriveRecord* drive, const std::string& path) {
    Found out;
    uint32_t dir = drive->rootFnode;
    const std::vector<std::string> parts = Split(path);
    for (size_t i = 0; i < parts.size(); ++i) {
        hpfs::Fnode f;
        if (!ReadOne(drive, dir, &f)) return out;
        DirList* list = nullptr;
        uint8_t entry[kEntryBufferSize];
        bool found = false;
        // The low 16 bits are the status; the directory damage flags are masked off so that a
        // damaged directory is still searched.
        if ((FindFirst(drive, &list, dir, &f, entry) & 0xFFFF) == 0) {
            do {
                const auto& e = *reinterpret_cast<const hpfs::DirEntry*>(entry);
                if (SameName(e, parts[i])) {
                    found = true;
                    std::memcpy(&out.entry, entry, sizeof out.entry);
                    // Keeps the spelling on disk, which DeleteLikeTheSystem later hands to
                    // RemoveFile.
                    out.name.assign(e.Name, e.NameLength);
                }
            } while (!found && FindNext(drive, list, entry) == 0);
        }
        CloseFind(&list);
        if (!found) return out;
        out.parentFnode = dir;
        dir = out.entry.Fnode;
    }
    out.fnode = dir;
    out.ok = !parts.empty();
    return out;
}

// ok may be null. Status 2 counts as success with no names, while a damage flag makes ok false
// even though the names found so far are returned.
std::vector<std::string> Names(DriveRecord* drive, uint32_t dirFnode, bool* ok) {
    std::vector<std::string> names;
    hpfs::Fnode f;
    if (ok) *ok = false;
    if (!ReadOne(drive, dirFnode, &f)) return names;
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    uint32_t r = FindFirst(drive, &list, dirFnode, &f, entry);
    if ((r & 0xFFFF) == 0) {
        do {
            const auto& e = *reinterpret_cast<const hpfs::DirEntry*>(entry);
            names.emplace_back(e.Name, e.NameLength);
        } while (FindNext(drive, list, entry) == 0);
    }
    if (ok) *ok = (r & 0xFFFF) == 0 || (r & 0xFFFF) == 2;
    if (ok && (r & (kDirPartLost | kDirLoop | kDirTooDeep))) *ok = false;
    CloseFind(&list);
    return names;
}

// Appends the runs in list order. Both ends of a run are included, so 100 to 103 is four sectors.
// After a failed read, out holds an incomplete file.
bool FileBytes(DriveRecord* drive, uint32_t fnodeSector, std::vector<uint8_t>* out) {
    hpfs::Fnode f;
    if (!ReadOne(drive, fnodeSector, &f)) return false;
    std::vector<uint8_t> buffer(RunListBytes(4096));
    auto* list = reinterpret_cast<RunList*>(buffer.data());
    list->capacity = 4096;
    if (ListRuns(drive, fnodeSector, &f, list) != 0) return false;
    out->clear();
    for (uint32_t i = 0; i < list->runCount; ++i) {
        const RunPair& p = *RunAt(list, i);
        const uint32_t count = uint32_t(p.last - p.first) + 1;
        size_t at = out->size();
        out->resize(at + size_t(count) * 512);
        if (ruddock::ReadSectors(drive, p.first, out->data() + at, count)) return false;
    }
    // Cuts the unused tail of the last sector: 1000 bytes stored in two sectors shrink from 1024
    // to 1000.
    out->resize(f.FileSize);
    return true;
}

// Runs the md5sum command on a temporary file and keeps the 32 hex digits before the file name.
// Returns an empty string when a step fails.
std::string Md5(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/undelete-md5.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "";
    bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    std::string sum;
    if (ok) {
        std::string command = "md5sum < ";
        command += name;
        if (FILE* p = popen(command.c_str(), "r")) {
            char line[128] = {};
            if (std::fgets(line, sizeof line, p)) sum.assign(line, strnlen(line, 32));
            pclose(p);
        }
    }
    unlink(name);
    return sum;
}

// A result of 0xFF is also set here when the fnode cannot be read, before Unerase is called. The
// zeroed buffers give empty strings if Unerase stores no path or name.
UneraseOutcome UneraseAt(DriveRecord* drive, uint32_t sector, std::vector<uint8_t>* bitmap) {
    UneraseOutcome out;
    uint8_t fnode[512];
    if (!ReadOne(drive, sector, fnode)) {
        out.result = 0xFF;
        return out;
    }
    std::vector<uint8_t> buffer(RunListBytes(512));
    auto* list = reinterpret_cast<RunList*>(buffer.data());
    list->capacity = 512;
    char path[260] = {}, name[260] = {};
    out.result = Unerase(drive, fnode, list, sector, bitmap->data(), path, name);
    out.path = path;
    out.name = name;
    return out;
}

// Removes the entry, then frees the sectors and stamps the fnode and allocation sectors with the
// given signature. Data sectors are not overwritten. A failure partway returns false and leaves
// the earlier changes in place.
bool DeleteLikeTheSystem(DriveRecord* drive, const std::string& path, uint32_t signature) {
    Found found = Lookup(drive, path);
    if (!found.ok) return false;
    hpfs::Fnode f;
    if (!ReadOne(drive, found.fnode, &f)) return false;

    // The directory entry goes first, as the file system removes it.
    hpfs::Fnode parent;
    if (!ReadOne(drive, found.parentFnode, &parent)) return false;
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    FindFirst(drive, &list, found.parentFnode, &parent, entry);
    if (!list) return false;
    bool ok = RemoveFile(drive, list, found.name.c_str()) == 0 && RewriteDirectory(drive, list) == 0;
    CloseFind(&list);
    if (!ok) return false;

    // The sectors: the fnode, the allocation tree (each allocation sector
    // losing its signature and used count) and the data.
    std::function<bool(uint32_t, uint32_t)> freeTree = [&](uint32_t sector, uint32_t depth) -> bool {
        // Calls start at depth 1, so a tree that loops back on itself ends after eight levels.
        if (depth > 8) return false;
        hpfs::AllocSector a;
        if (!ReadOne(drive, sector, &a)) return false;
        const bool internal = a.Alloc.Flags & hpfs::kAllocInternal;
        for (uint32_t i = 0; i < a.Alloc.UsedEntries; ++i) {
            if (internal) {
                if (!freeTree(a.Runs.Internals[i].ChildSector, depth + 1)) return false;
            } else {
                MarkFree(drive, a.Runs.Leaves[i].RunLength, int32_t(a.Runs.Leaves[i].PhysicalSector.get()));
            }
        }
        a.Signature = signature;
        // Has to come before UsedEntries is zeroed: 35 free and 5 used become 40 free. The run
        // entries themselves stay in the sector.
        a.Alloc.FreeEntries = uint8_t(a.Alloc.FreeEntries + a.Alloc.UsedEntries);
        a.Alloc.UsedEntries = 0;
        MarkFree(drive, 1, int32_t(sector));
        return WriteOne(drive, sector, &a);
    };
    // A directory's first leaf holds the sector of its directory block, which goes to MarkDirFree
    // instead of MarkFree.
    if (f.DirFlag & 1) {
        MarkDirFree(drive, f.Runs.Leaves[0].PhysicalSector);
    } else if (f.Alloc.Flags & hpfs::kAllocInternal) {
        for (uint32_t i = 0; i < f.Alloc.UsedEntries; ++i)
            if (!freeTree(f.Runs.Internals[i].ChildSector, 1)) return false;
    } else {
        for (uint32_t i = 0; i < f.Alloc.UsedEntries; ++i)
            MarkFree(drive, f.Runs.Leaves[i].RunLength, int32_t(f.Runs.Leaves[i].PhysicalSector.get()));
    }
    // Outside values of extended attributes.
    const auto* raw = reinterpret_cast<const uint8_t*>(&f);
    // An attribute is a flag byte, a name length, a two-byte value length, the name, a zero byte
    // and the value. Flag bit 0 with an 8-byte value means the value lies outside, given as length
    // and first sector. With a 4-byte name these are at offsets 9 and 13, and the next attribute
    // is 17 bytes on. A length of 700 frees two sectors.
    for (uint32_t at = f.EaOffset; at + 4 <= uint32_t(f.EaOffset) + f.EaInline && at + 4 <= 512;) {
        const uint32_t nl = raw[at + 1], vl = GetLe16(raw + at + 2);
        if ((raw[at] & 1) && vl == 8 && at + 4 + nl + 1 + 8 <= 512) {
            const uint32_t length = GetLe32(raw + at + 5 + nl), first = GetLe32(raw + at + 9 + nl);
            MarkFree(drive, (length + 511) / 512, int32_t(first));
        }
        at += nl + vl + 5;
    }
    MarkFree(drive, 1, int32_t(found.fnode));
    // The fnode is changed last because the steps above still read its used count and attribute
    // size.
    f.Signature = signature;
    f.Alloc.FreeEntries = uint8_t(f.Alloc.FreeEntries + f.Alloc.UsedEntries);
    f.Alloc.UsedEntries = 0;
    f.EaInline = 0;
    return WriteOne(drive, found.fnode, &f);
}

}  // namespace undeletetest
