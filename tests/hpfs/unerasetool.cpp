// unerasetool: undelete and directory rewrites driven from the scenarios,
// on real images (bound as drive U:).
//
//   unerasetool undelete IMAGE FNODE...  Unerase each fnode in turn with one
//                                        bitmap copy; a line "FNODE RESULT PATH NAME"
//   unerasetool sysdelete IMAGE PATH...  deletes each the way the system's own file
//                                        system does; a line "FNODE PATH"
//   unerasetool outside-ea IMAGE PATH    gives a live file an inline attribute and one
//                                        of 1000 bytes in two sectors of its own
//   unerasetool trees IMAGE              directories written by RewriteDirectory:
//                                        /one (1 file), /two (300 files, two levels),
//                                        /max (the largest list under 65000 bytes),
//                                        /shrunk (600 files, rewritten with 20 left);
//                                        every list read back entry for entry and
//                                        every dnode the rewrites gave up free again
//
// Exit 0 when every step did what it should; the lines say what was done.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "drive/transfers.h"
#include "hpfs/tavrel.h"
#include "platform/drivetable.h"
#include "tests/hpfs/undelete_support.h"

namespace {

DriveRecord g_drive;
int g_failures = 0;

void Fail(const std::string& what) {
    std::printf("FAIL %s\n", what.c_str());
    ++g_failures;
}

bool Open(const std::string& path) {
    platform::DriveBinding b;
    b.letter = 'U';
    b.path = path;
    platform::BindDrive(b);
    g_drive.letter = 'U';
    g_drive.openMode = kOpenModeExclusive;
    if (OpenDrive(&g_drive)) {
        std::fprintf(stderr, "unerasetool: cannot open %s\n", path.c_str());
        return false;
    }
    uint32_t check = CheckHPFS(&g_drive);
    if (check) {
        std::fprintf(stderr, "unerasetool: %s: check result %X\n", path.c_str(), check);
        return false;
    }
    return true;
}

int Close() {
    uint32_t rc = FlushDrive(&g_drive);
    rc |= CloseDrive(&g_drive);
    if (rc) Fail("flush and close");
    return g_failures ? 1 : 0;
}

int Undelete(int argc, char** argv) {
    if (!Open(argv[0])) return 2;
    g_drive.keepLocked = 1;
    std::vector<uint8_t> bitmap = undeletetest::BitmapCopy(&g_drive);
    for (int i = 1; i < argc; ++i) {
        const uint32_t sector = uint32_t(std::strtoul(argv[i], nullptr, 0));
        undeletetest::UneraseOutcome r = undeletetest::UneraseAt(&g_drive, sector, &bitmap);
        std::printf("%u %08X %s %s\n", unsigned(sector), unsigned(r.result), r.path.empty() ? "-" : r.path.c_str(),
                    r.name.empty() ? "-" : r.name.c_str());
    }
    UnlockDrive(&g_drive);
    return Close();
}

int SysDelete(int argc, char** argv) {
    if (!Open(argv[0])) return 2;
    for (int i = 1; i < argc; ++i) {
        undeletetest::Found f = undeletetest::Lookup(&g_drive, argv[i]);
        if (!f.ok || !undeletetest::DeleteLikeTheSystem(&g_drive, argv[i], 0)) {
            Fail(std::string("sysdelete ") + argv[i]);
            continue;
        }
        std::printf("%u %s\n", unsigned(f.fnode), argv[i]);
    }
    return Close();
}

int OutsideEa(const char* image, const char* path) {
    if (!Open(image)) return 2;
    undeletetest::Found found = undeletetest::Lookup(&g_drive, path);
    // Near the end of the volume, where none of the deleted files lay: the
    // value must not take sectors another deleted file is to get back.
    uint32_t length = 2, first = g_drive.superblock.TotalSectors - 200;
    if (!found.ok || FindFree(&g_drive, &length, &first) != 0 || MarkUsed(&g_drive, 2, int32_t(first)) != 0) {
        Fail("outside-ea: no file or no room");
        return Close();
    }
    std::vector<uint8_t> value(1024, 0);
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i * 7);
    hpfs::Fnode f;
    if (ruddock::WriteSectors(&g_drive, int32_t(first), value.data(), 2) ||
        ruddock::ReadSectors(&g_drive, int32_t(found.fnode), &f, 1)) {
        Fail("outside-ea: transfers");
        return Close();
    }
    auto* raw = reinterpret_cast<uint8_t*>(&f);
    uint32_t at = uint32_t(f.EaOffset) + f.EaInline;
    // "A" = "abc" inline, then "BIG": 1000 bytes from `first`.
    const uint8_t inlineEntry[] = {0, 1, 3, 0, 'A', 0, 'a', 'b', 'c'};
    std::memcpy(raw + at, inlineEntry, sizeof inlineEntry);
    at += sizeof inlineEntry;
    const uint8_t outside[] = {kEaFlagOutside, 3, 8, 0, 'B', 'I', 'G', 0};
    std::memcpy(raw + at, outside, sizeof outside);
    PutLe32(raw + at + sizeof outside, 1000);
    PutLe32(raw + at + sizeof outside + 4, first);
    at += sizeof outside + 8;
    f.EaInline = uint16_t(at - f.EaOffset);
    if (ruddock::WriteSectors(&g_drive, int32_t(found.fnode), &f, 1)) Fail("outside-ea: fnode");
    // The directory entry's EaSize: the list plus the outside value's share.
    hpfs::Fnode parent;
    ruddock::ReadSectors(&g_drive, int32_t(found.parentFnode), &parent, 1);
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    FindFirst(&g_drive, &list, found.parentFnode, &parent, entry);
    bool set = false;
    for (uint32_t o = kDirListFirst; list && o < list->end;) {
        auto* e = reinterpret_cast<hpfs::DirEntry*>(DirListAt(list, o));
        if (e->Fnode == found.fnode) {
            e->EaSize = uint32_t(f.EaInline) + 992;
            set = true;
        }
        o += e->Length;
    }
    if (!set || RewriteDirectory(&g_drive, list) != 0) Fail("outside-ea: entry");
    CloseFind(&list);
    std::printf("%s: attributes %u bytes, value at %u\n", path, unsigned(f.EaInline), unsigned(first));
    return Close();
}

// ------------------------------------------------------------------ trees

// One free sector, searched band by band from where the last was found.
uint32_t TakeSector() {
    static uint32_t band = 0;
    const uint32_t bands = hpfs::BandCount(g_drive.superblock.TotalSectors);
    for (; band < bands; ++band) {
        uint32_t length = 1, sector = band * hpfs::kBandSectors;
        if (FindFree(&g_drive, &length, &sector) != 0) continue;
        if (MarkUsed(&g_drive, 1, int32_t(sector)) != 0) return 0;
        return sector;
    }
    return 0;
}

hpfs::Fnode NewFnode(const std::string& name, uint32_t parent, bool dir) {
    hpfs::Fnode f;
    std::memset(&f, 0, sizeof f);
    f.Signature = hpfs::kFnodeSig;
    f.NameLength = uint8_t(name.size());
    std::memcpy(f.Name, name.data(), name.size() < 15 ? name.size() : 15);
    f.Parent = parent;
    f.DirFlag = dir ? 1 : 0;
    f.Alloc.FreeEntries = dir ? 7 : 8;
    f.Alloc.UsedEntries = dir ? 1 : 0;
    f.Alloc.FirstFree = dir ? 20 : 8;
    if (dir) f.Runs.Leaves[1].LogicalSector = 0xFFFFFFFF;
    f.EaOffset = hpfs::kFnodeEaOffset;
    return f;
}

// The entry of a new file or directory, made to agree with its fnode by
// FixEntry (the long-name flag among others); the fnode is written.
std::vector<uint8_t> Entry(const std::string& name, uint32_t fnode, uint32_t parent, bool dir) {
    std::vector<uint8_t> e(kEntryBufferSize, 0);
    auto& d = *reinterpret_cast<hpfs::DirEntry*>(e.data());
    d.Length = uint16_t(hpfs::DirEntryLength(uint32_t(name.size()), false));
    d.Attributes = dir ? hpfs::kAttrDirectory : 0;
    d.Fnode = fnode;
    d.WriteTime = d.AccessTime = d.CreateTime = 0x60000000;
    d.NameLength = uint8_t(name.size());
    std::memcpy(d.Name, name.data(), name.size());
    hpfs::Fnode f = NewFnode(name, parent, dir);
    FixEntry(&g_drive, e.data(), &f);
    if (dir) {
        d.Attributes |= hpfs::kAttrDirectory;
        f.DirFlag = 1;
    }
    if (ruddock::WriteSectors(&g_drive, int32_t(fnode), &f, 1) != 0) e.clear();
    return e;
}

std::string Name(const char* stem, int i, size_t width) {
    std::string digits = std::to_string(i);
    std::string name = stem;
    name += std::string(width > digits.size() ? width - digits.size() : 0, '0');
    name += digits;
    return name;
}

// Reads the directory and compares it with `names` (in order).
void ExpectList(uint32_t dirFnode, const std::vector<std::string>& names, const std::string& what) {
    bool ok = false;
    std::vector<std::string> got = undeletetest::Names(&g_drive, dirFnode, &ok);
    if (!ok) Fail(what + ": the list could not be read whole");
    if (got != names) Fail(what + ": read back " + std::to_string(got.size()) + " names, not the " +
                          std::to_string(names.size()) + " written");
}

// Band blocks the directory band bitmap marks used.
std::set<uint32_t> UsedBandBlocks() {
    std::set<uint32_t> used;
    uint8_t map[2048];
    if (ruddock::ReadSectors(&g_drive, int32_t(g_drive.superblock.DirBitMap.get()), map, 4)) return used;
    const uint32_t start = g_drive.superblock.DirBandStart, end = g_drive.superblock.DirBandEnd;
    for (uint32_t b = 0; start + 4 * b <= end && b < 16384; ++b)
        if (!(map[b / 8] & (1u << (b % 8)))) used.insert(start + 4 * b);
    return used;
}

// A directory named `name` in the root with `count` empty files; its list
// is left open in *list. Returns its fnode.
uint32_t MakeDirectory(DirList** root, const std::string& name, int count, size_t width, DirList** list,
                       std::vector<std::string>* names) {
    const uint32_t fnode = TakeSector();
    if (!fnode) return 0;
    std::vector<uint8_t> e = Entry(name, fnode, g_drive.rootFnode, true);
    if (e.empty() || AddDirectory(&g_drive, root, list, 0, e.data()) != 0) return 0;
    (*list)->dirFnode = fnode;
    (*list)->dotDotTime = 0x60000000;
    for (int i = 1; i <= count; ++i) {
        std::string n = Name("file_", i, width);
        uint32_t s = TakeSector();
        if (!s) return 0;
        std::vector<uint8_t> fe = Entry(n, s, fnode, false);
        if (fe.empty()) return 0;
        uint32_t r = AddFile(&g_drive, list, fe.data());
        if (r != 0) {
            std::printf("%s: AddFile of entry %d gave %u\n", name.c_str(), i, unsigned(r));
            return 0;
        }
        names->push_back(n);
    }
    return fnode;
}

int Trees(const char* image) {
    if (!Open(image)) return 2;
    hpfs::Fnode rootFnode;
    ruddock::ReadSectors(&g_drive, int32_t(g_drive.rootFnode), &rootFnode, 1);
    DirList* root = nullptr;
    uint8_t entry[kEntryBufferSize];
    FindFirst(&g_drive, &root, g_drive.rootFnode, &rootFnode, entry);
    if (!root) return 2;

    struct Plan {
        const char* name;
        int count;
        size_t width;
    };
    // /max: names of 10 characters make entries of 44 bytes; 1475 of them
    // end the list at 64964, 4 more would pass 65000.
    const Plan plans[] = {{"one", 1, 1}, {"two", 300, 4}, {"max", 1475, 5}, {"shrunk", 600, 4}};
    for (const Plan& p : plans) {
        DirList* list = nullptr;
        std::vector<std::string> names;
        uint32_t fnode = MakeDirectory(&root, p.name, p.count, p.width, &list, &names);
        if (!fnode) {
            Fail(std::string(p.name) + ": could not be built");
            CloseFind(&list);
            continue;
        }
        uint32_t r = RewriteDirectory(&g_drive, list);
        std::printf("%s: %d entries, list end %u, rewrite %u\n", p.name, p.count, unsigned(list->end), unsigned(r));
        if (r) Fail(std::string(p.name) + ": rewrite");
        if (std::string(p.name) == "max") {
            // One entry more passes the limit: refused, and nothing written.
            std::vector<uint8_t> e(kEntryBufferSize, 0);
            auto& z = *reinterpret_cast<hpfs::DirEntry*>(e.data());
            z.Length = uint16_t(hpfs::DirEntryLength(10, false));
            z.Fnode = 12345;
            z.NameLength = 10;
            std::memcpy(z.Name, "zzzzzzzzzz", 10);
            uint32_t add = AddFile(&g_drive, &list, e.data());
            std::printf("max: one more entry gives %u, end %u\n", unsigned(add), unsigned(list->end));
            if (add != kAddNowFull) Fail("max: AddFile past the limit");
            if (RewriteDirectory(&g_drive, list) != kRewriteTooLarge) Fail("max: rewrite past the limit");
        }
        CloseFind(&list);
        ExpectList(fnode, names, p.name);
        if (std::string(p.name) == "shrunk") {
            // Read back, keep 20, rewrite: the dnodes not reused are free.
            hpfs::Fnode f;
            ruddock::ReadSectors(&g_drive, int32_t(fnode), &f, 1);
            FindFirst(&g_drive, &list, fnode, &f, entry);
            std::set<uint32_t> before;
            for (int32_t i = 0; i < list->dnodeCount; ++i) before.insert(uint32_t(list->dnodes[i]));
            for (int i = 21; i <= p.count; ++i) {
                std::string n = Name("file_", i, p.width);
                if (RemoveFile(&g_drive, list, n.c_str()) != 0) Fail("shrunk: remove " + n);
            }
            if (RewriteDirectory(&g_drive, list) != 0) Fail("shrunk: second rewrite");
            CloseFind(&list);
            names.resize(20);
            ExpectList(fnode, names, "shrunk after the second rewrite");
            ruddock::ReadSectors(&g_drive, int32_t(fnode), &f, 1);
            FindFirst(&g_drive, &list, fnode, &f, entry);
            std::set<uint32_t> after;
            for (int32_t i = 0; i < list->dnodeCount; ++i) after.insert(uint32_t(list->dnodes[i]));
            CloseFind(&list);
            std::set<uint32_t> used = UsedBandBlocks();
            int freed = 0;
            for (uint32_t b : before) {
                if (after.count(b)) continue;
                ++freed;
                if (used.count(b)) Fail("shrunk: dnode " + std::to_string(b) + " given up but still marked used");
            }
            std::printf("shrunk: %zu dnodes before, %zu after, %d given up and free\n", before.size(), after.size(),
                        freed);
            if (after.size() != 1 || freed == 0) Fail("shrunk: the tree did not shrink to one dnode");
        }
    }
    if (RewriteDirectory(&g_drive, root) != 0) Fail("root rewrite");
    CloseFind(&root);
    return Close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "undelete") == 0) return Undelete(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "trees") == 0) return Trees(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "sysdelete") == 0) return SysDelete(argc - 2, argv + 2);
    if (argc == 4 && std::strcmp(argv[1], "outside-ea") == 0) return OutsideEa(argv[2], argv[3]);
    std::fprintf(stderr, "usage: unerasetool undelete IMAGE FNODE... | sysdelete IMAGE PATH... | outside-ea IMAGE PATH | trees IMAGE\n");
    return 2;
}
