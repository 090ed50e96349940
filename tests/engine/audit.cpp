// The whole-volume audit of the engine's tests, done with the volume
// library's reading functions, not with the engine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hpfs/names.h"
#include "hpfs/tavrel.h"
#include "tests/engine/engine_volume.h"
#include "tests/support/volume_fixture.h"

namespace engine_test {
namespace {

using namespace hpfs;

// Walks the directory tree depth first: Directory reads one directory and recurses into
// subdirectories, while File handles the rest. Sectors they find go through Claim into `used`,
// except dnodes inside the directory band, which are only noted in `dnodes`. Audit later holds
// both against the bitmaps. A failed check returns false through every caller, and the state
// accumulates, so one Walker serves one walk.
struct Walker {
    DriveRecord* d = nullptr;
    std::vector<uint8_t> used;  // 1: some structure claims the sector
    std::set<uint32_t> dnodes;
    std::string error;
    uint32_t files = 0, dirs = 0, treeFiles = 0, mostDnodes = 0;
    bool crashed = false;
    // Consulted only when `crashed` is set, to tell a second name for the same fnode from a clash
    // with some other structure.
    std::set<uint32_t> seenFiles, seenDirs;
    std::vector<uint8_t> runs;  // one run list for every file (allocated once: it is large)

    // Keeps the first message, so the innermost cause survives when a caller such as EaTree adds a
    // broader one on the way out.
    bool Fail(const std::string& what) {
        if (error.empty()) error = what;
        return false;
    }
    bool Claim(uint32_t first, uint32_t count, const char* what) {
        // Counted in 64 bits because a damaged run may pass the 32-bit end: first 0xFFFFFFFF with
        // count 2 would wrap to an end of 1, and the loop would accept the run without looking at
        // it.
        for (uint64_t s = first; s < uint64_t(first) + count; ++s) {
            if (s >= used.size()) return Fail(std::string(what) + " outside the volume");
            if (used[s]) return Fail(std::string(what) + " on a sector claimed twice: " + std::to_string(s));
            used[s] = 1;
        }
        return true;
    }
    // Claims only the allocation sectors themselves; the data runs in their leaves are claimed by
    // File from ListRuns.
    bool Tree(uint32_t sector, int depth) {
        // File starts at depth 1, so eight levels pass and a ninth fails.
        if (depth > 8) return Fail("allocation tree too deep");
        AllocSector a;
        if (ReadMulti(d, sector, 1, &a) || a.Signature != kAllocSig) return Fail("allocation sector unreadable");
        if (!Claim(sector, 1, "allocation sector")) return false;
        if (a.Alloc.Flags & kAllocInternal)
            for (uint32_t i = 0; i < a.Alloc.UsedEntries; ++i)
                if (!Tree(a.Runs.Internals[i].ChildSector, depth + 1)) return false;
        return true;
    }
    // Runs behind allocation sector `sector`, claimed with it, appended to
    // *runs (first, count) in the order of the bytes they hold.
    bool EaTree(uint32_t sector, uint32_t parent, int depth, std::vector<std::pair<uint32_t, uint32_t>>* runs) {
        if (depth > 8) return Fail("extended attribute tree too deep");
        AllocSector a;
        // A parent of 0 skips the parent check: EaList passes it for a single value's tree, while
        // Eas passes the fnode's sector and the recursion passes this one.
        if (ReadMulti(d, sector, 1, &a) || a.Signature != kAllocSig || a.Self != sector ||
            (parent && a.Parent != parent))
            return Fail("extended attribute allocation sector unreadable");
        if (!Claim(sector, 1, "extended attribute allocation sector")) return false;
        // The logical sector where the next leaf run must start, summed from what earlier siblings
        // appended. After runs of 3 and 5 sectors, this sector's first leaf must say 8.
        uint32_t at = 0;
        for (const auto& r : *runs) at += r.second;
        for (uint32_t i = 0; i < a.Alloc.UsedEntries; ++i) {
            if (a.Alloc.Flags & kAllocInternal) {
                // The entry count comes from the disk, so the index is held against the array's
                // capacity before it is used.
                if (i >= kAllocSectorInternals || !EaTree(a.Runs.Internals[i].ChildSector, sector, depth + 1, runs))
                    return Fail("extended attribute tree unsound");
                continue;
            }
            const AllocLeaf& l = a.Runs.Leaves[i];
            if (i >= kAllocSectorLeaves || l.LogicalSector != at) return Fail("extended attribute runs out of order");
            if (!Claim(l.PhysicalSector, l.RunLength, "extended attributes")) return false;
            runs->emplace_back(uint32_t(l.PhysicalSector), uint32_t(l.RunLength));
            at += l.RunLength;
        }
        return true;
    }
    // Bytes kept outside the fnode: from `sector` on, or behind it when it
    // is an allocation sector; claimed, and read into *out.
    bool EaPlace(uint32_t sector, uint32_t bytes, bool tree, uint32_t parent, std::vector<uint8_t>* out) {
        // Rounded up to whole sectors: 512 bytes take one, 513 take two.
        const uint32_t count = (bytes + 511) / 512;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        if (tree) {
            if (!EaTree(sector, parent, 1, &runs)) return false;
        } else {
            if (!Claim(sector, count, "extended attributes")) return false;
            runs.emplace_back(sector, count);
        }
        out->assign(size_t(count) * 512, 0);
        size_t at = 0;
        for (const auto& [first, n] : runs) {
            // Runs may hold more sectors than the bytes need; the surplus stays claimed but is not
            // read. For 1000 bytes in runs of 1 and 4 sectors, one sector is taken from each.
            const uint32_t take = uint32_t(std::min<size_t>(n, (out->size() - at) / 512));
            if (take && ReadMulti(d, first, take, out->data() + at)) return Fail("extended attributes unreadable");
            at += size_t(take) * 512;
        }
        if (at < out->size()) return Fail("extended attribute runs shorter than their size");
        // Drops the padding of the last sector, so the caller sees exactly the stated size.
        out->resize(bytes);
        return true;
    }
    // A list's entries: the sectors of the values kept outside it claimed.
    bool EaList(const uint8_t* p, uint32_t size) {
        for (uint32_t at = 0; at < size;) {
            // Five bytes are the fixed part of an entry, so the lengths read below lie inside the
            // list. `at` never passes `size`, which keeps the subtraction from wrapping.
            if (size - at < 5) return Fail("extended attribute list cut short");
            const uint8_t flags = p[at];
            // The value starts 5 bytes plus the name's length into the entry. A 4-byte name with
            // an 8-byte value gives a length of 17 and a value at offset 9.
            const uint32_t nl = p[at + 1], vl = GetLe16(p + at + 2), len = nl + vl + 5;
            if (len > size - at) return Fail("extended attribute entry past its list");
            // With bit 0 set, the value is only a descriptor: the size in bytes, then the sector.
            // Bit 1 says that sector is an allocation sector rather than the data itself.
            if (flags & 0x01) {
                if (vl != 8) return Fail("extended attribute in sectors without its 8 bytes");
                const uint8_t* v = p + at + 5 + nl;
                std::vector<uint8_t> value;
                // A size of zero owns no sectors, so its sector field is ignored. The bytes read
                // are thrown away; reading them proves that the runs are complete and readable.
                if (GetLe32(v) && !EaPlace(GetLe32(v + 4), GetLe32(v), flags & 0x02, 0, &value)) return false;
            }
            at += len;
        }
        return true;
    }
    // An fnode may have an inline list, an outside list, both or neither; each one present is
    // parsed by EaList.
    bool Eas(uint32_t fnodeSector, const Fnode& f) {
        if (f.EaInline) {
            if (f.EaOffset < kFnodeEaOffset || f.EaOffset + f.EaInline > sizeof f) return Fail("inline list past the fnode");
            if (!EaList(reinterpret_cast<const uint8_t*>(&f) + f.EaOffset, f.EaInline)) return false;
        }
        if (!f.EaSize) return true;
        std::vector<uint8_t> list;
        // The outside list's own sectors are claimed here, before EaList claims those of the
        // values it points to.
        if (!EaPlace(f.EaSector, f.EaSize, f.Reserved54 & 0x02, fnodeSector, &list)) return false;
        return EaList(list.data(), f.EaSize);
    }
    bool File(uint32_t fnodeSector, const DirEntry& e) {
        Fnode f;
        if (ReadMulti(d, fnodeSector, 1, &f) || f.Signature != kFnodeSig) return Fail("file fnode unreadable");
        // A crash in a rename between its two directories' writes leaves
        // the file under both names.
        if (crashed && used[fnodeSector] && seenFiles.count(fnodeSector)) return true;
        seenFiles.insert(fnodeSector);
        if (!Claim(fnodeSector, 1, "fnode")) return false;
        // A crash between the fnode's write and its entry's leaves the
        // entry one size behind; the fnode's runs must still be sound.
        if (!crashed && f.FileSize != e.FileSize) return Fail("entry and fnode sizes differ: " + std::string(e.Name, e.NameLength));
        if (f.Parent == 0) return Fail("fnode without parent");
        if (runs.empty()) runs.resize(RunListBytes(100000));
        auto* list = reinterpret_cast<RunList*>(runs.data());
        // The buffer is shared by all files, so the fields ahead of dataRuns are reset each time;
        // the large array behind them is not cleared.
        std::memset(list, 0, offsetof(RunList, dataRuns));
        list->capacity = 100000;
        if (ListRuns(d, fnodeSector, &f, list) != kAllocSound) return Fail("runs unsound: " + std::string(e.Name, e.NameLength));
        for (uint32_t i = 0; i < list->runCount; ++i) {
            const RunPair* p = RunAt(list, i);
            // `last` is inclusive: a run from 100 to 107 is 8 sectors.
            if (!Claim(uint32_t(p->first), uint32_t(p->last - p->first + 1), "data run")) return false;
        }
        // ListRuns gave the data runs only. When the fnode's own entries are internal, the
        // allocation sectors below them must be claimed too, or Audit would report them as used by
        // nothing.
        if (f.Alloc.Flags & kAllocInternal) {
            ++treeFiles;
            for (uint32_t i = 0; i < f.Alloc.UsedEntries; ++i)
                if (!Tree(f.Runs.Internals[i].ChildSector, 1)) return false;
        }
        if (!Eas(fnodeSector, f)) return false;
        ++files;
        return true;
    }
    bool Directory(uint32_t fnodeSector, uint32_t parent, int depth) {
        if (depth > 64) return Fail("directories too deep");
        Fnode f;
        if (ReadMulti(d, fnodeSector, 1, &f) || f.Signature != kFnodeSig || !(f.DirFlag & 1))
            return Fail("directory fnode unreadable");
        // After a crash a directory may be reached twice; the second visit succeeds without
        // walking or counting it again.
        if (crashed && used[fnodeSector] && seenDirs.count(fnodeSector)) return true;
        seenDirs.insert(fnodeSector);
        if (!Claim(fnodeSector, 1, "directory fnode")) return false;
        if (!crashed && f.Parent != parent) return Fail("directory fnode's parent wrong");
        if (!Eas(fnodeSector, f)) return false;
        DirList* list = nullptr;
        uint8_t buffer[kEntryBufferSize];
        uint32_t r = FindFirst(d, &list, fnodeSector, &f, buffer);
        if (!list) return Fail("no memory");
        // A low half of 0 means the buffer holds an entry, and 2 is accepted as a directory with
        // none. Anything in the high half fails, even if the low half is 0.
        if ((r & 0xFFFF0000u) != 0 || ((r & 0xFFFF) != 0 && (r & 0xFFFF) != 2)) {
            CloseFind(&list);
            char b[80];
            std::snprintf(b, sizeof b, "directory %u read with status %X", fnodeSector, r);
            return Fail(b);
        }
        mostDnodes = std::max(mostDnodes, uint32_t(list->dnodeCount));
        for (int32_t i = 0; i < list->dnodeCount; ++i) {
            uint32_t dn = uint32_t(list->dnodes[i]);
            dnodes.insert(dn);
            uint32_t band0 = d->superblock.DirBandStart, band1 = d->superblock.DirBandEnd;
            // Dnodes in the band are accounted for by the band's own bitmap. One outside it
            // occupies four ordinary sectors, which must be claimed for the main bitmap
            // comparison.
            if (dn < band0 || dn > band1) {
                if (!Claim(dn, 4, "dnode")) {
                    CloseFind(&list);
                    return false;
                }
            }
        }
        // Entries are copied because FindNext reuses `buffer`, and so that the find is closed
        // before any subdirectory is entered.
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
        std::string previous;
        bool first = true;
        const tavrel::CaseMap& map = tavrel::VolumeCaseMap(d);
        if ((r & 0xFFFF) == 0) {
            do {
                const auto& e = *reinterpret_cast<const DirEntry*>(buffer);
                std::string name(e.Name, e.NameLength);
                // The order is strict: an equal result fails as well, which catches two entries
                // whose names differ only in ways the case map ignores.
                if (!first && tavrel::CompareNames(map, reinterpret_cast<const uint8_t*>(previous.data()),
                                                   uint32_t(previous.size()),
                                                   reinterpret_cast<const uint8_t*>(name.data()),
                                                   uint32_t(name.size())) >= 0) {
                    CloseFind(&list);
                    return Fail("names out of order: " + previous + " before " + name);
                }
                previous = name;
                first = false;
                entries.push_back({e.Fnode, std::vector<uint8_t>(buffer, buffer + e.Length)});
            } while (FindNext(d, list, buffer) == 0);
        }
        CloseFind(&list);
        ++dirs;
        for (auto& [fn, raw] : entries) {
            const auto& e = *reinterpret_cast<const DirEntry*>(raw.data());
            bool ok = (e.Attributes & kAttrDirectory) ? Directory(fn, fnodeSector, depth + 1) : File(fn, e);
            if (!ok) return false;
        }
        return true;
    }
};

// A set bit means free. Sector 37 is bit 5 of word 1.
bool BitFree(const std::vector<uint32_t>& map, uint32_t s) { return (map[s / 32] >> (s % 32)) & 1; }

}  // namespace

// Returns an empty string on success. After a failed check or read, the vectors are already sized
// but hold zeros for whatever was not read, so they must not be used.
std::string ReadBitmaps(const std::string& path, std::vector<uint32_t>* main, std::vector<uint32_t>* band) {
    DriveRecord d;
    if (uint32_t rc = volume_fixture::OpenImage(kLetter, path, &d)) return "open failed " + std::to_string(rc);
    uint32_t check = CheckHPFS(&d);
    std::string error;
    if (check) error = "CheckHPFS " + std::to_string(check);
    const uint32_t total = d.superblock.TotalSectors;
    const uint32_t bands = BandCount(total);
    main->assign(size_t(bands) * kBandSectors / 32, 0);
    for (uint32_t b = 0; b < bands && error.empty(); ++b)
        if (ReadMulti(&d, d.bitmapList[b], 4, &(*main)[size_t(b) * kBandSectors / 32])) error = "bitmap unreadable";
    // 512 words are the 2048 bytes of the four sectors read next.
    band->assign(512, 0);
    if (error.empty() && ReadMulti(&d, d.superblock.DirBitMap, 4, band->data())) error = "band bitmap unreadable";
    CloseDrive(&d);
    return error;
}

// Takes the snapshot that Audit compares against: whatever is marked used in it counts as the
// system's, so it must be read before files are added.
std::string ReadBaseline(const std::string& path, Baseline* base) {
    if (std::string e = ReadBitmaps(path, &base->main, &base->band); !e.empty()) return e;
    DriveRecord d;
    if (uint32_t rc = volume_fixture::OpenImage(kLetter, path, &d)) return "open failed " + std::to_string(rc);
    CheckHPFS(&d);
    base->bandStart = d.superblock.DirBandStart;
    base->bandEnd = d.superblock.DirBandEnd;
    CloseDrive(&d);
    return "";
}

// Walks the tree first, then compares the claims with the bitmaps if a baseline is given. An empty
// string means no fault was found. With `crashed`, the dirty mark, stale sizes and space marked
// used without an owner are tolerated.
std::string Audit(const std::string& path, const Baseline* base, AuditFigures* figures, bool crashed) {
    DriveRecord d;
    if (uint32_t rc = volume_fixture::OpenImage(kLetter, path, &d)) return "open failed " + std::to_string(rc);
    uint32_t check = CheckHPFS(&d);
    if (check) {
        CloseDrive(&d);
        char b[64];
        std::snprintf(b, sizeof b, "CheckHPFS %X", check);
        return b;
    }
    if (!crashed && (d.spareblock.Status & 1)) {
        CloseDrive(&d);
        return "the volume is marked dirty";
    }
    d.isHPFS = 1;
    Walker w;
    w.d = &d;
    w.used.assign(d.superblock.TotalSectors, 0);
    w.crashed = crashed;
    uint32_t root = d.superblock.RootFnode;
    uint32_t rootDnode = d.rootDnode;
    // The root is passed as its own parent, which its fnode must confirm unless `crashed` is set.
    bool ok = w.Directory(root, root, 0);
    CloseDrive(&d);
    if (!ok) return w.error;
    if (figures) {
        figures->files = w.files;
        figures->directories = w.dirs;
        figures->treeFiles = w.treeFiles;
        figures->mostDnodes = w.mostDnodes;
    }
    // Without a baseline there is no telling system sectors from leaked ones, so the audit ends
    // here and freeSectors is left untouched.
    if (!base) return "";
    std::vector<uint32_t> main, band;
    if (std::string e = ReadBitmaps(path, &main, &band); !e.empty()) return e;
    const uint32_t total = uint32_t(w.used.size());
    uint32_t freeSectors = 0;
    for (uint32_t s = 0; s < total; ++s) {
        freeSectors += BitFree(main, s) ? 1 : 0;
        bool systemUsed = !BitFree(base->main, s);
        bool expectFree = !systemUsed && !w.used[s];
        // The root directory's fnode and top dnode are made with the volume.
        bool rootOwn = s == root || (s >= rootDnode && s < rootDnode + 4);
        if (systemUsed && w.used[s] && !rootOwn) return "a structure on a system sector " + std::to_string(s);
        // After a crash only one direction is an error: a claimed sector marked free could be
        // handed out again. A sector marked used that nothing claims is merely lost space, but
        // fails an audit without a crash.
        if (crashed ? (w.used[s] && BitFree(main, s)) : BitFree(main, s) != expectFree) {
            std::string e = expectFree ? "sector marked used that nothing uses: " : "sector in use marked free: ";
            return e + std::to_string(s);
        }
    }
    if (figures) figures->freeSectors = freeSectors;
    // The directory band: a block is used exactly when a dnode lies there.
    for (uint32_t k = 0; k < 512 * 32; ++k) {
        // Each bit stands for a block of four sectors: with a band starting at 1000, bit 3 is the
        // block at 1012.
        uint32_t sector = base->bandStart + 4 * k;
        if (sector > base->bandEnd) break;
        bool used = !BitFree(band, k);
        // Blocks already used in the baseline are expected to stay used, whether or not the walk
        // met a dnode there.
        bool expect = w.dnodes.count(sector) || !BitFree(base->band, k);
        if (crashed ? (expect && !used) : used != expect) {
            std::string e = used ? "band block used by no dnode: " : "band block of a dnode marked free: ";
            return e + std::to_string(sector);
        }
    }
    return "";
}

}  // namespace engine_test
