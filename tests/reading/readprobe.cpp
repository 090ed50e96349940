// readprobe: the reading functions of the volume library driven from the
// scenarios, on real images.
//
//   readprobe images DIR                 hand-built sound and damaged images
//   readprobe findfile IMAGE PATH...     FindFile (pauses skipped) for each path
//   readprobe startdir IMAGE PATH        GetStartDir's code
//   readprobe runs IMAGE PATH            fnode sector and the runs ListRuns gives
//   readprobe listdir IMAGE PATH         entries and dnodes of a directory's list
//   readprobe testgood IMAGE PATH...     TestGood and TestUse against ListRuns, live files
//   readprobe deleted IMAGE FNODE        TestGood on a deleted file's fnode
//   readprobe erase IMAGE FNODE          clear signatures and used counts as OS/2 deletes
//   readprobe classify IMAGE             WhatIsIt over every sector against the walk
//
// IMAGE is bound as drive R: (its first type-7 partition when it has a
// partition table). Output is one line per finding; exit 0 when everything
// agreed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "drive/structure_checks.h"
#include "hpfs/tavrel.h"
#include "platform/drivetable.h"
#include "platform/pause.h"
#include "tree_volume.h"

using namespace readtest;

namespace {

// Passed to SetPauseFunction by the commands that look up files by path, so that a pause asked for
// by the library returns at once.
void NoPause(uint32_t) {}

// The one drive that the functions below share. Open fills it, so every command except `images`
// depends on Open having succeeded, and main closes it at the end.
DriveRecord g_drive;

// Binds the image as R:, opens it in the given mode and runs CheckHPFS on it. The other functions
// use superblock, bitmap list and root fnode from g_drive, so nothing may read before this returns
// true; main exits with 3 when it returns false.
bool Open(const std::string& path, uint32_t mode = kOpenModeReadOnly) {
    platform::DriveBinding b;
    b.letter = 'R';
    b.path = path;
    platform::BindDrive(b);
    g_drive.letter = 'R';
    g_drive.openMode = mode;
    if (OpenDrive(&g_drive)) {
        std::fprintf(stderr, "readprobe: cannot open %s\n", path.c_str());
        return false;
    }
    // Only the bits in 0x115 (bits 0, 2, 4 and 8) refuse the image. A result of 0x2 is let
    // through, one of 0x10 is not, so images with lesser findings can still be probed.
    uint32_t check = CheckHPFS(&g_drive);
    if (check & 0x115) {
        std::fprintf(stderr, "readprobe: %s: check result %X\n", path.c_str(), check);
        return false;
    }
    return true;
}

// Gives a path the library's form: "docs/a.txt" becomes "\docs\a.txt" and an empty path becomes
// "\". The result always starts with a backslash, which the callers need because they cut at the
// last one without testing for a miss.
std::string Backslashed(const std::string& path) {
    std::string p;
    for (char c : path) p += c == '/' ? '\\' : c;
    if (p.empty() || p[0] != '\\') p = "\\" + p;
    return p;
}

// " FIRST-LAST" appended piece by piece: " " + a temporary string makes
// GCC 12 at -O3 warn of an overlapping copy that cannot happen
// (-Wrestrict, GCC bug 105651).
void AppendRun(std::string* out, int64_t first, int64_t last) {
    *out += ' ';
    *out += std::to_string(first);
    *out += '-';
    *out += std::to_string(last);
}

// A RunList together with the memory it lives in. The list has variable length, so it is laid over
// a byte buffer sized by RunListBytes; `list` points into `storage` and must not be used after the
// Runs object is gone.
struct Runs {
    std::unique_ptr<uint8_t[]> storage;
    RunList* list;
    // The trailing () zeroes the buffer, so the run count starts at 0. Capacity and owner are then
    // set before the list is handed to ListRuns or TestGood.
    explicit Runs(uint32_t capacity, uint32_t owner) : storage(new uint8_t[RunListBytes(capacity)]()) {
        list = reinterpret_cast<RunList*>(storage.get());
        list->capacity = capacity;
        list->ownerFnode = owner;
    }
    // Writes the runs in list order, without joining or sorting them. With skipAlloc, runs of one
    // sector that `allocs` names are left out; longer runs are kept even if they cover such a
    // sector.
    std::string Text(bool skipAlloc, const std::set<uint32_t>& allocs = {}) const {
        std::string out;
        for (uint32_t i = 0; i < list->runCount; ++i) {
            const RunPair* p = RunAt(list, i);
            if (skipAlloc && p->first == p->last && allocs.count(uint32_t(p->first))) continue;
            AppendRun(&out, p->first, p->last);
        }
        return out;
    }
};

// Runs collected the way ListRuns does, joined where they touch.
std::string Joined(const RunList* list, const std::set<uint32_t>& allocs) {
    std::vector<std::pair<int32_t, int32_t>> v;
    for (uint32_t i = 0; i < list->runCount; ++i) {
        const RunPair* p = RunAt(list, i);
        // Dropped before the joining below, so an allocation sector never bridges two runs. With
        // 104 in allocs, 100-103, 104-104, 105-107 gives "100-103 105-107"; with 104 as data it
        // gives "100-107".
        if (p->first == p->last && allocs.count(uint32_t(p->first))) continue;
        // Looks only at the run collected last: runs are joined when they follow each other both
        // in the list and on the disk, and the file's order is kept.
        if (!v.empty() && v.back().second + 1 == p->first) v.back().second = p->last;
        else v.emplace_back(p->first, p->last);
    }
    std::string out;
    for (auto& [a, b] : v) AppendRun(&out, a, b);
    return out;
}

// Reads `count` sectors into `buffer`, which must hold count * 512 bytes, and returns true on
// success. SectorIO takes the address of a signed sector number, hence the local copy.
bool ReadOne(uint32_t sector, void* buffer, uint32_t count = 1) {
    int32_t s = int32_t(sector);
    return SectorIO(&g_drive, &s, buffer, count, kSectorRead) == 0;
}

// Allocation sectors below an fnode (a sound tree).
void AllocSectors(const hpfs::Fnode& f, std::set<uint32_t>* out) {
    // Goes down the tree depth first. It is a std::function because the lambda has to call itself.
    std::function<void(uint32_t, int)> walk = [&](uint32_t s, int depth) {
        // `out` is both the result and the record of visited sectors, so a sector pointing back to
        // itself or to one above it ends the descent instead of repeating it. The depth limit
        // bounds long chains as well.
        if (depth > 8 || out->count(s)) return;
        hpfs::AllocSector a;
        // Tested before the insert: a sector that cannot be read or has lost its signature is
        // neither reported nor followed. After Erase, a file's allocation sectors are therefore no
        // longer found here.
        if (!ReadOne(s, &a) || a.Signature != hpfs::kAllocSig) return;
        out->insert(s);
        // Only internal nodes hold child sectors; in a leaf the same bytes are runs. The limit of
        // 60 entries here, and of 12 in the fnode below, keeps a damaged count from reading past
        // the array.
        if (a.Alloc.Flags & hpfs::kAllocInternal)
            for (uint32_t i = 0; i < a.Alloc.UsedEntries && i < 60; ++i) walk(a.Runs.Internals[i].ChildSector, depth + 1);
    };
    if (f.Alloc.Flags & hpfs::kAllocInternal)
        for (uint32_t i = 0; i < f.Alloc.UsedEntries && i < 12; ++i) walk(f.Runs.Internals[i].ChildSector, 1);
}

// Looks a file up through its directory (GetStartDir and the list).
bool FindEntry(const std::string& path, hpfs::DirEntry* out, uint32_t* fnodeSector) {
    std::string p = Backslashed(path);
    size_t cut = p.rfind('\\');
    // "\docs\a.txt" splits into "\docs" and "a.txt"; for a file in the root, dir is empty and the
    // drive path becomes "R:\".
    std::string dir = p.substr(0, cut), name = p.substr(cut + 1);
    FileRecord rec;
    std::string drivePath = "R:" + dir + "\\";
    // FindFile returns 0 when it found the file. On a miss the two outputs stay untouched, so
    // callers must test the result before using them.
    if (FindFile(&g_drive, &rec, drivePath.c_str(), name.c_str(), 0)) return false;
    *out = rec.entry.entry;
    *fnodeSector = rec.fnodeSector;
    return true;
}

// Writes one sound image and eight damaged ones into `dir`. Each starts from a fresh volume built
// by `sound` and gets a single kind of damage, so a test can tie a failure to one cause. No drive
// is opened for this.
int Images(const std::string& dir) {
    auto save = [&](TreeVolume& v, const char* name) { v.Save(dir + "/" + name); };
    // Builds the common tree and returns the sectors the damage cases need. Take hands out sectors
    // in a fixed order, so each structure lands in the same place in every image: the Docs fnode
    // at 10100, its dnode, aligned to 4, at 10104.
    auto sound = [](TreeVolume& v) {
        uint32_t rootF = HandVolume::kRootFnode, docsTop = 0;
        // MakeDir leaves the dnode without names. The files need the directory's fnode as parent
        // and the entries need the files' fnodes, so the dnode is written again once the files
        // exist.
        uint32_t docs = v.MakeDir(rootF, "Docs", &docsTop);
        // 1000 bytes need two sectors, given here as two runs of one sector. MakeFile leaves a gap
        // behind every run, so the two do not touch and must be listed separately.
        uint32_t a = v.MakeFile(docs, "alpha.txt", 1000, {1, 1});
        // An empty file has no runs at all, the case for which TestGoods does not ask TestUse to
        // report sectors in use.
        uint32_t z = v.MakeFile(docs, "Zeta", 0);
        uint32_t cafe = v.MakeFile(docs, "caf\x82.txt", 3);     // code page 437: "café.txt"
        uint32_t ctl = v.MakeFile(docs, "bad\x01name", 2);      // a control character
        uint32_t alloc = 0;
        // Twelve runs are more than the eight an fnode holds itself, so they go into an allocation
        // sector, whose number comes back in `alloc`.
        uint32_t t = v.MakeTreeFile(rootF, "tree.bin", 12, 3, &alloc);
        // 50 * 512 + 17 bytes fill 51 sectors, which is 20 + 31; the last sector holds only 17
        // bytes of the file.
        uint32_t big = v.MakeFile(rootF, "Big File.dat", 50 * 512 + 17, {20, 31});
        // The entries stand in name order regardless of case, which is why Zeta comes last. For a
        // top dnode the parent is the directory's fnode, which also goes into the special first
        // entry, hence `docs` twice.
        v.WriteDnode(docsTop, docs, true, docs,
                     {{"alpha.txt", a, 0x20, 1000, 0, 1700000000},
                      {"bad\x01name", ctl, 0x20, 2},
                      {"caf\x82.txt", cafe, 0x20, 3},
                      {"Zeta", z, 0x22}});
        v.WriteDnode(HandVolume::kRootDnode, rootF, true, rootF,
                     {{"Big File.dat", big, 0x20, 50 * 512 + 17, 0, 1600000000},
                      {"Docs", docs, hpfs::kAttrDirectory},
                      {"tree.bin", t, 0x20, 12 * 3 * 512}});
        return std::make_tuple(docs, docsTop, a, t, alloc, big);
    };
    {
        TreeVolume v;
        sound(v);
        save(v, "sound.img");
    }
    {
        TreeVolume v;
        auto [docs, docsTop, a, t, alloc, big] = sound(v);
        (void)docs, (void)a, (void)t, (void)alloc, (void)big;
        // Docs' top dnode points down into itself.
        uint8_t* e = v.Sector(docsTop) + hpfs::kDnodeHeader + 36;
        // The 36 bytes skipped above are the special first entry, so `e` is alpha.txt's entry and
        // e + 4 its fnode. It has to be read now, because WriteDnode clears the dnode before
        // filling it.
        EntrySpec s{"alpha.txt", GetLe32(e + 4), 0x20, 1000};
        s.down = docsTop;
        v.WriteDnode(docsTop, docs, true, docs, {s});
        save(v, "dnode-loop.img");
    }
    {
        TreeVolume v;
        sound(v);
        // Offset 0 of an entry is its length. With 0 in the root's first named entry, a scan that
        // steps on by this length would stay at the same entry for good.
        PutLe16(v.Sector(HandVolume::kRootDnode) + hpfs::kDnodeHeader + 36, 0);
        save(v, "entry-length-zero.img");
    }
    {
        TreeVolume v;
        sound(v);
        // Offset 30 is the name length. The entry was laid out for the 12 characters of "Big
        // File.dat", so a reader trusting 200 runs on into the entries behind it.
        v.Sector(HandVolume::kRootDnode)[hpfs::kDnodeHeader + 36 + 30] = 200;  // name longer than its entry
        save(v, "name-past-entry.img");
    }
    {
        TreeVolume v;
        auto [docs, docsTop, a, t, alloc, big] = sound(v);
        (void)docs, (void)docsTop, (void)a, (void)big;
        auto& s = *reinterpret_cast<hpfs::AllocSector*>(v.Sector(alloc));
        // Turns the leaf into an internal node whose only child is the sector itself. The counts
        // stay consistent (1 + 59 = 60 entries, first free byte 8 + 8 = 16), so the loop is the
        // only thing wrong with it.
        s.Alloc.Flags = hpfs::kAllocInternal;
        s.Alloc.UsedEntries = 1;
        s.Alloc.FreeEntries = 59;
        s.Alloc.FirstFree = 16;
        s.Runs.Internals[0].LogicalSector = 0xFFFFFFFF;
        s.Runs.Internals[0].ChildSector = alloc;
        (void)t;
        save(v, "alloc-loop.img");
    }
    {
        TreeVolume v;
        auto [docs, docsTop, a, t, alloc, big] = sound(v);
        (void)docs, (void)docsTop, (void)a, (void)t, (void)alloc;
        // The run was 31 sectors long. The file size still calls for 51 sectors, while the runs
        // now add up to 5020.
        v.FnodeAt(big).Runs.Leaves[1].RunLength = 5000;  // more sectors than the file
        save(v, "runs-past-size.img");
    }
    {
        TreeVolume v;
        auto [docs, docsTop, a, t, alloc, big] = sound(v);
        (void)docs, (void)docsTop, (void)a, (void)t, (void)alloc;
        // Still positive as a signed 32-bit number, so only a comparison with the volume's size
        // can catch it.
        v.FnodeAt(big).Runs.Leaves[1].PhysicalSector = 0x7FFFFF00;  // outside the volume
        save(v, "run-outside.img");
    }
    {
        TreeVolume v;
        auto [docs, docsTop, a, t, alloc, big] = sound(v);
        (void)docsTop, (void)a, (void)t, (void)alloc, (void)big;
        // The root's down pointer leads outside the volume.
        EntrySpec d{"Docs", docs, hpfs::kAttrDirectory};
        // Seen as the signed sector number SectorIO takes, this is -256, so it tries the other end
        // of the range than run-outside.img does.
        d.down = 0xFFFFFF00;
        v.WriteDnode(HandVolume::kRootDnode, HandVolume::kRootFnode, true, HandVolume::kRootFnode, {d});
        save(v, "down-outside.img");
    }
    {
        TreeVolume v;
        sound(v);
        // Everything else in the root dnode stays sound, so only a check of the signature can
        // notice the damage.
        v.DnodeAt(HandVolume::kRootDnode).Signature = 0;
        save(v, "root-unsigned.img");
    }
    return 0;
}

// Looks up each path on its own and goes on after a miss, so the output has a line for every path;
// the exit code is 1 if at least one was missed.
int FindFiles(int argc, char** argv) {
    platform::SetPauseFunction(NoPause);
    int bad = 0;
    for (int i = 0; i < argc; ++i) {
        std::string p = Backslashed(argv[i]);
        size_t cut = p.rfind('\\');
        std::string dir = "R:" + p.substr(0, cut) + "\\", name = p.substr(cut + 1);
        FileRecord rec;
        uint32_t r = FindFile(&g_drive, &rec, dir.c_str(), name.c_str(), 0);
        if (r) {
            std::printf("miss %s (%u)\n", argv[i], r);
            ++bad;
        } else {
            std::printf("found %s %u %u\n", argv[i], rec.fnodeSector, rec.size);
        }
    }
    return bad ? 1 : 0;
}

// Prints the list just as ListRuns left it, neither joined nor filtered, with the number of
// allocation sectors beside it. A nonzero status from ListRuns becomes exit code 1, but the line
// is printed first.
int RunsOf(const char* path) {
    platform::SetPauseFunction(NoPause);
    hpfs::DirEntry e;
    uint32_t fnode = 0;
    if (!FindEntry(path, &e, &fnode)) {
        std::printf("miss %s\n", path);
        return 1;
    }
    hpfs::Fnode f;
    ReadOne(fnode, &f);
    Runs r(1 << 16, fnode);
    uint32_t rc = ListRuns(&g_drive, fnode, &f, r.list);
    std::set<uint32_t> allocs;
    AllocSectors(f, &allocs);
    std::printf("%s fnode %u listruns %u runs%s allocs %zu\n", path, fnode, rc, r.Text(false).c_str(), allocs.size());
    return rc ? 1 : 0;
}

// The whole volume's free-space bitmap, one bit per sector, set = free.
std::vector<uint8_t> VolumeBitmap() {
    uint32_t total = g_drive.superblock.TotalSectors;
    // The 2048 spare bytes let the last band be copied whole although the volume may end inside
    // it. With 20000 sectors the bits need 2500 bytes, while the copy of the second band reaches
    // byte 4096.
    std::vector<uint8_t> bits((total + 7) / 8 + 2048, 0);
    // One bitmap covers 16384 sectors: 2048 bytes, or four sectors on disk.
    for (uint32_t band = 0; band * 16384u < total; ++band) {
        uint8_t buf[2048];
        // A band that cannot be read keeps its zero bits, so its sectors count as in use.
        if (!ReadOne(g_drive.bitmapList[band], buf, 4)) continue;
        std::memcpy(bits.data() + band * 2048u, buf, 2048);
    }
    return bits;
}

// Checks TestGood and TestUse against ListRuns for live files. Every path gets a "same" or
// "DIFFER" line, or "miss" if it is not found, and the exit code is 1 unless all are "same".
int TestGoods(int argc, char** argv) {
    platform::SetPauseFunction(NoPause);
    int bad = 0;
    std::vector<uint8_t> bitmap = VolumeBitmap();
    for (int i = 0; i < argc; ++i) {
        hpfs::DirEntry e;
        uint32_t fnode = 0;
        if (!FindEntry(argv[i], &e, &fnode)) {
            std::printf("miss %s\n", argv[i]);
            ++bad;
            continue;
        }
        hpfs::Fnode f, g;
        ReadOne(fnode, &f);
        // TestGood works on this copy, so TestUse below and the walk for allocation sectors get
        // the fnode as it was read from the disk.
        g = f;
        std::set<uint32_t> allocs;
        AllocSectors(f, &allocs);
        Runs listed(1 << 16, fnode), tested(1 << 16, fnode);
        uint32_t lr = ListRuns(&g_drive, fnode, &f, listed.list);
        uint32_t tg = TestGood(&g_drive, &g, tested.list);
        // The two lists are compared as text. TestGood's list is first stripped of allocation
        // sectors and joined; the one from ListRuns is taken as it is, so it has to come out
        // joined and free of them already.
        std::string a = listed.Text(false), b = Joined(tested.list, allocs);
        // TestUse: in use in the volume's bitmap; free once its sectors are.
        uint32_t inUse = TestUse(&g_drive, &f, bitmap.data());
        // A new copy for each file, so that bits freed for one do not change the result for the
        // next.
        std::vector<uint8_t> freed = bitmap;
        // Marks the listed runs as free by setting their bits. Sector 10171 is bit 3 of byte 1271,
        // since 1271 * 8 = 10168.
        for (uint32_t k = 0; k < listed.list->runCount; ++k)
            for (int32_t s = RunAt(listed.list, k)->first; s <= RunAt(listed.list, k)->last; ++s)
                freed[uint32_t(s) / 8] |= uint8_t(1u << (uint32_t(s) % 8));
        uint32_t whenFree = TestUse(&g_drive, &f, freed.data());
        // An empty file has no data sectors that could be in use, so the first TestUse result
        // counts only when the size is not 0. The second must be 0 for every file.
        bool ok = lr == 0 && tg == 0 && a == b && (e.FileSize == 0u || inUse == 1) && whenFree == 0;
        std::printf("%s %s listruns %u testgood %u testuse %u/%u allocs %zu runs%s\n", ok ? "same" : "DIFFER", argv[i], lr,
                    tg, inUse, whenFree, allocs.size(), a.c_str());
        if (!ok) {
            std::printf("  testgood runs%s\n", b.c_str());
            ++bad;
        }
    }
    return bad ? 1 : 0;
}

// Takes the fnode by number, since a deleted file has no directory entry to look it up by. The
// exit code follows TestGood's status.
int Deleted(uint32_t fnode) {
    hpfs::Fnode f;
    if (!ReadOne(fnode, &f)) return 1;
    Runs r(1 << 16, fnode);
    // Kept before TestGood gets `f`, as the line printed below sets the count on disk against what
    // `f` holds afterwards.
    uint32_t used = f.Alloc.UsedEntries;
    uint32_t rc = TestGood(&g_drive, &f, r.list);
    std::set<uint32_t> allocs;
    // Finds only allocation sectors that still carry their signature on disk. One whose signature
    // is cleared is not in the set, so if TestGood listed it, it stays among the printed runs.
    AllocSectors(f, &allocs);
    std::printf("fnode %u signature %s used-before %u testgood %u used %u free %u firstfree %u runs%s\n", fnode,
                GetLe32(&f) == hpfs::kFnodeSig ? "kept" : "gone", used, rc, uint32_t(f.Alloc.UsedEntries),
                uint32_t(f.Alloc.FreeEntries), uint32_t(f.Alloc.FirstFree), Joined(r.list, allocs).c_str());
    return rc ? 1 : 0;
}

// Deletes the way OS/2 does, which the Linux driver does not: signatures
// and used counts of the fnode and its allocation sectors cleared, the
// runs left in place.
int Erase(uint32_t fnode) {
    hpfs::Fnode f;
    if (!ReadOne(fnode, &f)) return 1;
    std::set<uint32_t> allocs;
    // Must come before anything is cleared: the walk needs the fnode's internal flag and entry
    // count and the signatures of the sectors below it.
    AllocSectors(f, &allocs);
    for (uint32_t s : allocs) {
        hpfs::AllocSector a;
        ReadOne(s, &a);
        a.Signature = 0;
        // Added before the used count is cleared, so the total stays the same: tree.bin's
        // allocation sector goes from 28 free and 12 used to 40 free and 0 used.
        a.Alloc.FreeEntries = uint8_t(a.Alloc.FreeEntries + a.Alloc.UsedEntries);
        a.Alloc.UsedEntries = 0;
        int32_t w = int32_t(s);
        // The allocation sectors are written first and the fnode last. A failed write ends the
        // work at once, and sectors written before it stay cleared.
        if (SectorIO(&g_drive, &w, &a, 1, kSectorWrite)) return 1;
    }
    f.Signature = 0;
    f.Alloc.FreeEntries = uint8_t(f.Alloc.FreeEntries + f.Alloc.UsedEntries);
    f.Alloc.UsedEntries = 0;
    // Only the fnode loses its flags; allocation sectors keep theirs. The directory entry and the
    // free-space bitmap are not changed by this command.
    f.Alloc.Flags = 0;
    int32_t w = int32_t(fnode);
    if (SectorIO(&g_drive, &w, &f, 1, kSectorWrite)) return 1;
    std::printf("erased fnode %u and %zu allocation sectors\n", fnode, allocs.size());
    return 0;
}

// What the walk knows about every sector.
struct Known {
    // Keyed by the first of a dnode's four sectors; Classify rounds a sector down to its block to
    // ask about the other three.
    std::map<uint32_t, bool> dnodes;          // first sector -> top dnode
    std::map<uint32_t, bool> fnodes;          // sector -> directory
    std::set<uint32_t> allocs;
    std::vector<std::pair<uint32_t, uint32_t>> data;  // runs (first, last)
};

// Records a directory and everything below it in `k`. The depth limit ends the recursion if a
// damaged directory leads back to one above it.
void Walk(uint32_t dirFnode, Known* k, int depth) {
    if (depth > 64) return;
    hpfs::Fnode f;
    if (!ReadOne(dirFnode, &f)) return;
    k->fnodes[dirFnode] = true;
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    uint32_t r = FindFirst(&g_drive, &list, dirFnode, &f, entry);
    // The list is used whatever status FindFirst gave, so the dnodes it did collect are recorded
    // even if no entry came back. The top dnode is the one the fnode's first run points to.
    for (int32_t i = 0; list && i < list->dnodeCount; ++i)
        k->dnodes[uint32_t(list->dnodes[i])] = uint32_t(list->dnodes[i]) == f.Runs.Leaves[0].PhysicalSector;
    // The children are gathered first and the list is closed before going down, so only one
    // directory list is open at a time however deep the tree is.
    std::vector<std::pair<uint32_t, bool>> children;
    // Only the low 16 bits decide whether `entry` holds a first entry; a status with nothing but
    // higher bits set still goes on.
    if ((r & 0xFFFF) == 0) {
        do {
            const auto& e = *reinterpret_cast<const hpfs::DirEntry*>(entry);
            children.emplace_back(e.Fnode, (e.Attributes & hpfs::kAttrDirectory) != 0);
        } while (FindNext(&g_drive, list, entry) == 0);
    }
    CloseFind(&list);
    for (auto [c, isDir] : children) {
        if (isDir) {
            Walk(c, k, depth + 1);
            continue;
        }
        // Recorded before the fnode is read, so an unreadable one still counts as known to the
        // walk.
        k->fnodes[c] = false;
        hpfs::Fnode ff;
        if (!ReadOne(c, &ff)) continue;
        AllocSectors(ff, &k->allocs);
        Runs runs(1 << 16, c);
        if (ListRuns(&g_drive, c, &ff, runs.list) == 0)
            for (uint32_t i = 0; i < runs.list->runCount; ++i)
                k->data.emplace_back(uint32_t(RunAt(runs.list, i)->first), uint32_t(RunAt(runs.list, i)->last));
    }
}

// Compares, sector by sector, what WhatIsIt says with what follows from the walk, the superblock
// and the spareblock, and then the bitmap's state with ownership. The exit code is 0 only without
// a single mismatch.
int Classify() {
    Known k;
    Walk(g_drive.rootFnode, &k, 0);
    const hpfs::Superblock& sb = g_drive.superblock;
    const hpfs::Spareblock& sp = g_drive.spareblock;
    const uint32_t total = sb.TotalSectors;
    std::vector<uint8_t> dataMark(total, 0);
    // Stops at the end of the volume too, since a damaged run may reach past it and dataMark has
    // one byte per sector.
    for (auto [a, b] : k.data)
        for (uint32_t s = a; s <= b && s < total; ++s) dataMark[s] = 1;
    std::set<uint32_t> bandBitmaps;
    for (uint32_t b = 0; b * 16384u < total; ++b) bandBitmaps.insert(g_drive.bitmapList[b]);
    std::set<uint32_t> spareDnodes;
    for (uint32_t i = 0; i < 20 && i < sp.MaxSpareDnodes; ++i) spareDnodes.insert(sp.SpareDnodes[i]);
    std::set<uint32_t> spares;
    // The spare sectors start at index MaxHotFixes of the cache: with 100 hot fixes they are
    // entries 100 to 199.
    for (uint32_t i = 0; i < sp.MaxHotFixes && i < 256; ++i) spares.insert(g_drive.hotFixCache[sp.MaxHotFixes + i]);
    uint32_t codePageDir = sp.CodePageDir;
    hpfs::CodePageDir cpd;
    std::set<uint32_t> codePageData;
    if (ReadOne(codePageDir, &cpd))
        for (uint32_t i = 0; i < cpd.CodePages && i < 31; ++i) codePageData.insert(cpd.Entries[i].DataSector);

    uint64_t mismatches = 0;
    std::map<std::string, uint64_t> counts;
    auto complain = [&](uint32_t s, const std::string& what) {
        // Prints the first 20 mismatches but goes on counting, so the total in the summary is
        // complete.
        if (mismatches++ < 20) std::printf("sector %u: %s\n", s, what.c_str());
    };
    uint8_t buf[512];
    for (uint32_t s = 0; s < total; ++s) {
        if (!ReadOne(s, buf)) {
            complain(s, "unreadable");
            continue;
        }
        // Cleared anew for each sector, so no flag from the one before is carried over.
        SectorClass c{};
        c.sector = int32_t(s);
        WhatIsIt(&g_drive, &c, buf);
        // The first sector of the aligned group of four, for structures that are four sectors
        // long: 10106 gives 10104.
        const uint32_t block = s & ~3u;
        bool system = false;
        // Complains in both directions, about a missing flag and about an unexpected one. The
        // counts follow what WhatIsIt reported, not what was expected.
        auto expect = [&](bool cond, uint8_t flag, const char* name) {
            if (cond != bool(flag)) complain(s, std::string(name) + (cond ? " missing" : " unexpected"));
            if (flag) counts[name]++;
        };
        expect(s == 0, c.bootRecord, "bootRecord");
        expect(s >= 1 && s <= 15, c.bootblock, "bootblock");
        expect(s == 16, c.superblockSector, "superblock");
        expect(s == 17, c.spareblockSector, "spareblock");
        expect(s == 18 || s == 19, c.reservedArea, "reservedArea");
        bool inList = block >= sb.BitmapList && block < sb.BitmapList + g_drive.bitmapListSectors;
        expect(inList, c.bitmapListSector, "bitmapList");
        expect(bandBitmaps.count(block) > 0, c.freeSpaceBitmap, "freeSpaceBitmap");
        expect(block == sb.DirBitMap, c.dirBandBitmap, "dirBandBitmap");
        // A block that also belongs to the bitmap list or is the directory band's bitmap is
        // expected to go by that role alone.
        expect(block == sp.HotFixList && !inList && block != sb.DirBitMap, c.hotFixMap, "hotFixMap");
        expect(spares.count(s) > 0, c.hotFixArea, "hotFixArea");
        expect(spareDnodes.count(block) > 0, c.spareDnode, "spareDnode");
        expect(s >= sb.UserIdTable && s < sb.UserIdTable + 8, c.userIdTable, "userIdTable");
        // The list takes four sectors for every 512 bad sectors, plus four: 0 to 511 bad sectors
        // give 4 sectors, 512 give 8.
        uint32_t badEnd = sb.BadList + (sb.BadSectors / 512) * 4 + 4;
        expect(s >= sb.BadList && s < badEnd, c.badSectorMap, "badSectorMap");
        // A free sector of the band is not expected to carry the flag, so this test leans on the
        // inUse value WhatIsIt itself returned.
        expect(s >= sb.DirBandStart && s <= sb.DirBandEnd && c.inUse, c.inDirBand, "inDirBand");
        expect(s == codePageDir, c.codePageInfo, "codePageInfo");
        expect(codePageData.count(s) > 0, c.codePageData, "codePageData");
        // Looked up by `s`, not by block: only the first sector of a dnode is expected to be
        // flagged as one. The ownership test below uses the block, so there all four sectors
        // count.
        auto d = k.dnodes.find(s);
        expect(d != k.dnodes.end(), c.dnodeSector, "dnode");
        if (d != k.dnodes.end()) expect(d->second, c.dnodeTop, "dnodeTop");
        auto f = k.fnodes.find(s);
        expect(f != k.fnodes.end() && !f->second, c.fileFnode, "fileFnode");
        expect(f != k.fnodes.end() && f->second, c.directoryFnode, "directoryFnode");
        expect(k.allocs.count(s) > 0, c.allocSector, "allocSector");
        system = s < 20 || inList || bandBitmaps.count(block) || block == sb.DirBitMap || block == sp.HotFixList ||
                 spares.count(s) || spareDnodes.count(block) || (s >= sb.UserIdTable && s < sb.UserIdTable + 8) ||
                 (s >= sb.BadList && s < badEnd) || (s >= sb.DirBandStart && s <= sb.DirBandEnd) ||
                 s == codePageDir || codePageData.count(s);
        bool structure = k.dnodes.count(block) || f != k.fnodes.end() || k.allocs.count(s);
        bool owned = system || structure || dataMark[s];
        // The bitmap and the walk agree: what is in use is owned, what is
        // owned (outside the free part of the directory band) is in use.
        if (c.inUse && !owned) complain(s, "in use, yet nothing the walk found");
        // Free sectors in the directory band are normal as long as no dnode, fnode, allocation
        // sector or data lies there; any other system sector must be marked in use.
        if (!c.inUse && (structure || dataMark[s] || (system && !(s >= sb.DirBandStart && s <= sb.DirBandEnd))))
            complain(s, "owned, yet free in the bitmap");
        counts[c.inUse ? "inUse" : "free"]++;
        if (dataMark[s]) counts["data"]++;
    }
    std::printf("classify: %u sectors, %llu mismatches\n", total, (unsigned long long)mismatches);
    for (auto& [name, n] : counts) std::printf("  %s %llu\n", name.c_str(), (unsigned long long)n);
    return mismatches ? 1 : 0;
}

}  // namespace

// Exit codes: 2 for wrong usage, 3 when the image cannot be opened, otherwise the command's own
// result.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: readprobe images DIR | findfile|startdir|runs|testgood|deleted|classify IMAGE ...\n");
        return 2;
    }
    std::string cmd = argv[1];
    // Handled before Open, because its argument is a directory to write to and not an image.
    if (cmd == "images") return Images(argv[2]);
    const bool writes = cmd == "testgood" || cmd == "deleted" || cmd == "erase";
    if (!Open(argv[2], writes ? kOpenModeExclusive : kOpenModeReadOnly)) return 3;
    // Stays 2 when the command is unknown or lacks its argument, as then no branch below sets it.
    int rc = 2;
    if (cmd == "findfile") rc = FindFiles(argc - 3, argv + 3);
    else if (cmd == "startdir" && argc > 3) {
        uint32_t top = 0, band = 0;
        rc = GetStartDir(&g_drive, Backslashed(argv[3]).c_str(), &top, &band);
        std::printf("startdir %s %d\n", argv[3], rc);
        // The code from GetStartDir is a finding to print, not a failure of the probe, so the exit
        // code is 0 whatever it was.
        rc = 0;
    } else if (cmd == "runs" && argc > 3) {
        rc = RunsOf(argv[3]);
    } else if (cmd == "listdir" && argc > 3) {
        uint32_t top = 0, band = 0;
        hpfs::Dnode d;
        hpfs::Fnode f;
        // Goes from the path to the top dnode and from there, through its Parent, back to the
        // directory's fnode, which FindFirst needs. A dnode is four sectors, hence the count.
        if (GetStartDir(&g_drive, Backslashed(argv[3]).c_str(), &top, &band) || !ReadOne(top, &d, 4) ||
            !ReadOne(d.Parent, &f))
            return 1;
        DirList* list = nullptr;
        uint8_t entry[kEntryBufferSize];
        uint32_t r = FindFirst(&g_drive, &list, d.Parent, &f, entry);
        // Prints -1 for both counts if FindFirst gave no list. This has to come before CloseFind,
        // as the counts are read from the list.
        std::printf("entries %d dnodes %d status %X\n", list ? list->entryCount : -1, list ? list->dnodeCount : -1, r);
        CloseFind(&list);
        rc = 0;
    } else if (cmd == "testgood") rc = TestGoods(argc - 3, argv + 3);
    else if (cmd == "deleted" && argc > 3) rc = Deleted(uint32_t(std::strtoul(argv[3], nullptr, 0)));
    else if (cmd == "erase" && argc > 3) rc = Erase(uint32_t(std::strtoul(argv[3], nullptr, 0)));
    else if (cmd == "classify") rc = Classify();
    CloseDrive(&g_drive);
    return rc;
}
