// Unerase: a deleted file or directory entered into its directory again.
#include "hpfs/undelete.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drive/ruddock.h"
#include "drive/structure_checks.h"
#include "drive/trace.h"
#include "hpfs/bitmaps.h"
#include "hpfs/dirbitmap.h"
#include "hpfs/directory.h"
#include "hpfs/dirmodify.h"
#include "hpfs/earecovery.h"
#include "hpfs/lookup.h"
#include "hpfs/readblock.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

namespace {

using hpfs::DirEntry;
using hpfs::Fnode;

constexpr uint32_t kDirectoryMaybeDeleted = 0x1F6;  // CheckFnode: a directory fnode, with or without signature
constexpr uint32_t kDamagedList = kDirPartLost | kDirTooDeep;  // entries of the directory were not read
constexpr uint32_t kSectorTaken = kUsedSector | kUsedReadFailed;
constexpr uint32_t kParentRunListCapacity = 16;  // a directory has no data runs
constexpr char kFileSystemName[] = "HPFS    ";
// Enter: the list's entries do not hold together (AddFile's 87), so no
// entry can go into it.
constexpr uint32_t kEnterDamagedList = 0x100;

struct Span {
    uint32_t first;
    uint32_t count;
};

bool CopyFree(const uint8_t* bitmap, uint32_t sector) { return bitmap[sector / 8] & (1u << (sector % 8)); }
void CopyTake(uint8_t* bitmap, uint32_t sector) { bitmap[sector / 8] = uint8_t(bitmap[sector / 8] & ~(1u << (sector % 8))); }

bool SpansOverlap(const Span& a, const Span& b) {
    return uint64_t(a.first) < uint64_t(b.first) + b.count && uint64_t(b.first) < uint64_t(a.first) + a.count;
}

// One call of Unerase, with the drive already locked.
class Undelete {
public:
    Undelete(DriveRecord* drive, uint8_t* bitmap, uint32_t depth) : d_(drive), bitmap_(bitmap), depth_(depth) {}
    uint32_t Run(Fnode& f, RunList* list, uint32_t sector, char* path, char* name);

private:
    bool Free(uint32_t first, uint32_t count) const;
    uint32_t CheckAllocation(Fnode& f, RunList* list, uint32_t sector);
    uint32_t SettleEas(Fnode& f, RunList* list, uint32_t sector, uint16_t* total);
    void DropEas(Fnode& f) const;
    uint32_t RebuildParents(uint32_t start);
    uint32_t OpenDirectory(const Fnode& f, DirList** dir, char* path);
    bool OpenRoot(DirList** dir, char* path);
    uint32_t Enter(DirList** dir, Fnode& f, uint32_t sector, uint16_t eaTotal, uint32_t* result, char* used);
    void MarkSectors(const Fnode& f, uint32_t sector);
    void UnmarkSectors(const RunList* list, uint32_t sector);
    void Give(uint32_t first, uint32_t count);
    uint32_t GiveDirectoryDnode(uint32_t sector, uint32_t parent, uint32_t now);
    void Take(uint32_t first, uint32_t count);

    DriveRecord* d_;
    uint8_t* bitmap_;
    uint32_t depth_;
    uint32_t now_ = 0;
    std::vector<Span> runs_;   // data runs and allocation sectors of the file
    Span externalEa_{0, 0};    // an EA list kept outside the fnode
};

// Whether sectors are free in the caller's copy and on the disk.
bool Undelete::Free(uint32_t first, uint32_t count) const {
    if (count == 0) return true;
    if (!tavrel::RangeInVolume(d_, first, count) || first == 0) return false;
    for (uint32_t s = first; s < first + count; ++s) {
        if (!CopyFree(bitmap_, s)) return false;
        if (IsItUsed(d_, int32_t(s)) & kSectorTaken) return false;
    }
    return true;
}

void Undelete::Take(uint32_t first, uint32_t count) {
    if (!tavrel::RangeInVolume(d_, first, count)) return;
    for (uint32_t s = first; s < first + count; ++s) CopyTake(bitmap_, s);
}

// The runs sound and free. A directory's only run names
// its top dnode, which it does not get back (see GiveDirectoryDnode).
uint32_t Undelete::CheckAllocation(Fnode& f, RunList* list, uint32_t sector) {
    list->runCount = 0;
    if (f.DirFlag & 1) return 0;
    if (uint32_t r = TestGood(d_, &f, list)) {
        TraceLine(d_, kDebugFailures, "testgood rc %u\n", unsigned(r));
        return kUneraseAllocation;
    }
    const Span self{sector, 1};
    for (uint32_t i = 0; i < list->runCount; ++i) {
        const RunPair& p = *RunAt(list, i);
        Span s{uint32_t(p.first), uint32_t(p.last - p.first) + 1};
        if (SpansOverlap(s, self)) return kUneraseAllocation;
        runs_.push_back(s);
    }
    if (uint32_t r = TestUse(d_, &f, bitmap_)) {
        TraceLine(d_, kDebugFailures, "testuse rc %u\n", unsigned(r));
        return kUneraseReused;
    }
    // TestUse looks at the data sectors in the copy only; the allocation
    // sectors and the bitmaps on disk count as much.
    for (const Span& s : runs_)
        if (!Free(s.first, s.count)) return kUneraseReused;
    return 0;
}

void Undelete::DropEas(Fnode& f) const {
    auto* raw = reinterpret_cast<uint8_t*>(&f);
    uint32_t from = std::max<uint32_t>(f.EaOffset, hpfs::kFnodeEaOffset);
    if (from < hpfs::kSectorSize) std::memset(raw + from, 0, hpfs::kSectorSize - from);
    f.EaInline = 0;
}

// The extended attributes kept, or dropped (the result's bit).
uint32_t Undelete::SettleEas(Fnode& f, RunList* list, uint32_t sector, uint16_t* total) {
    uint16_t listLength = 0;
    uint32_t problems = FindEAs(d_, &f, total, &listLength, list);
    if (*total == 0) {
        uint16_t proposed = 0, proposedLength = 0;
        UneraseEAs(d_, &f, &proposed, &proposedLength, list);
        if (proposed != 0) {
            f.EaInline = proposedLength;
            problems = FindEAs(d_, &f, total, &listLength, list);
        }
    }
    // The outside values must not share a sector with the file itself, and
    // must be free in the caller's copy too.
    const Span self{sector, 1};
    for (uint32_t i = 0; i < list->eaRunCount && !problems; ++i) {
        const uint32_t first = list->eaRuns[i][0], last = list->eaRuns[i][1];
        if (last < first) continue;
        Span s{first, last - first + 1};
        if (SpansOverlap(s, self) || !Free(s.first, s.count)) problems |= kUsedSector;
        for (const Span& r : runs_)
            if (SpansOverlap(s, r)) problems |= kEaOverlap;
    }
    uint32_t bits = 0;
    if (problems) {
        TraceLine(d_, kDebugFailures, "findeas rc %X\n", unsigned(problems));
        DropEas(f);
        *total = 0;
        list->eaRunCount = 0;
        bits = kUneraseEasDropped;
    }
    // A list kept in sectors of its own comes back only as one plain run
    // that is free and shared with nothing; otherwise it is dropped.
    if (f.EaSize != 0u) {
        const uint32_t size = f.EaSize, first = f.EaSector;
        Span s{first, uint32_t((uint64_t(size) + 511) / 512)};
        bool keep = f.Reserved54 == 0 && size <= 0xFFFF && Free(s.first, s.count) && !SpansOverlap(s, self);
        for (const Span& r : runs_) keep = keep && !SpansOverlap(s, r);
        for (uint32_t i = 0; keep && i < list->eaRunCount; ++i) {
            const uint32_t a = list->eaRuns[i][0], b = list->eaRuns[i][1];
            if (b >= a) keep = !SpansOverlap(s, Span{a, b - a + 1});
        }
        if (keep && uint32_t(*total) + size <= 0xFFFF) {
            externalEa_ = s;
            *total = uint16_t(*total + size);
        } else {
            f.EaSize = 0;
            f.EaSector = 0;
            f.Reserved54 = 0;
            bits = kUneraseEasDropped;
        }
    }
    return bits;
}

// Deleted directories between the file and the root brought back, from the
// root down. 0 when the chain reaches the root and every link is in place
// afterwards; 3 when the chain loops, breaks or a link cannot come back.
uint32_t Undelete::RebuildParents(uint32_t start) {
    std::vector<uint32_t> chain;
    for (uint32_t s = start; s != d_->rootFnode;) {
        if (std::find(chain.begin(), chain.end(), s) != chain.end()) return 3;
        if (chain.size() >= kUneraseChainMax) return 3;
        Fnode f;
        if (tavrel::ReadSectors(d_, s, 1, &f) != 0) return 3;
        if ((CheckFnode(d_, &f) & kDirectoryMaybeDeleted) != kDirectoryMaybeDeleted) return 3;
        chain.push_back(s);
        s = f.Parent;
    }
    uint32_t parent = d_->rootFnode;
    for (size_t i = chain.size(); i-- > 0;) {
        const uint32_t child = chain[i];
        Fnode p;
        if (tavrel::ReadSectors(d_, parent, 1, &p) != 0) return 3;
        DirList* dir = nullptr;
        uint8_t entry[kEntryBufferSize];
        bool found = false;
        if ((FindFirst(d_, &dir, parent, &p, entry) & 0xFFFF) == 0) {
            do found = reinterpret_cast<const DirEntry*>(entry)->Fnode == child;
            while (!found && FindNext(d_, dir, entry) == 0);
        }
        CloseFind(&dir);
        if (!found) {
            Fnode c;
            if (tavrel::ReadSectors(d_, child, 1, &c) != 0) return 3;
            std::vector<uint8_t> buffer(RunListBytes(kParentRunListCapacity));
            auto* runs = reinterpret_cast<RunList*>(buffer.data());
            runs->capacity = kParentRunListCapacity;
            char path[kGetDirectoryPath] = "", name[kPathBytes] = "";
            Undelete inner(d_, bitmap_, depth_ + 1);
            const uint32_t r = inner.Run(c, runs, child, path, name);
            TraceLine(d_, kDebugStructures, "parent %u back as %s%s: %X\n", unsigned(child), path, name, unsigned(r));
            if ((r & kUneraseCodeMask) != kUneraseDone) return 3;
        }
        parent = child;
    }
    return 0;
}

// The file's directory, its deleted parents brought back first.
// A directory whose list was read with entries missing is never rewritten
// (it would lose them): the root is taken instead, and when the root is
// damaged too nothing is entered.
uint32_t Undelete::OpenDirectory(const Fnode& f, DirList** dir, char* path) {
    uint32_t r = GetDirectory(d_, dir, &f, path);
    if ((r & kDirRootTaken) && depth_ == 0) {
        // Whatever the rebuild got to, the lists are read again after it:
        // a parent it brought back may already stand in the root.
        CloseFind(dir);
        RebuildParents(f.Parent);
        r = GetDirectory(d_, dir, &f, path);
    }
    const bool usable = *dir && ((r & 0xFFFF) == 0 || (r & 0xFFFF) == 2) && !(r & kDamagedList);
    if (usable) return 0;
    CloseFind(dir);
    if (!(r & kDirRootTaken) && OpenRoot(dir, path)) return 0;
    return kUneraseRewrite;
}

// The root directory's list, when it can be read whole.
bool Undelete::OpenRoot(DirList** dir, char* path) {
    CloseFind(dir);
    Fnode root;
    if (tavrel::ReadSectors(d_, d_->rootFnode, 1, &root) != 0) return false;
    uint8_t entry[kEntryBufferSize];
    const uint32_t r = FindFirst(d_, dir, d_->rootFnode, &root, entry);
    if (*dir && ((r & 0xFFFF) == 0 || (r & 0xFFFF) == 2) && !(r & kDamagedList)) {
        std::strcpy(path, "\\");
        return true;
    }
    CloseFind(dir);
    return false;
}

// The entry, under the name or a numbered variant.
uint32_t Undelete::Enter(DirList** dir, Fnode& f, uint32_t sector, uint16_t eaTotal, uint32_t* result, char* used) {
    char base[16];
    GetFnodeName(&f, base);
    std::string stem = base[0] ? std::string(base) : std::string(kUnknownDirName);
    const Fnode before = f;
    const bool isDir = f.DirFlag & 1;

    uint8_t entry[kEntryBufferSize];
    auto build = [&](const std::string& name) {
        std::memset(entry, 0, sizeof entry);
        auto& e = *reinterpret_cast<DirEntry*>(entry);
        e.Length = uint16_t(hpfs::DirEntryLength(uint32_t(name.size()), false));
        e.Fnode = sector;
        e.WriteTime = now_;
        e.AccessTime = now_;
        e.CreateTime = now_;
        e.FileSize = f.FileSize.get();
        e.EaSize = eaTotal;
        e.NameLength = uint8_t(name.size());
        std::memcpy(e.Name, name.data(), name.size());
        FixEntry(d_, entry, &f);
        // The kind was settled by the fnode itself; FixEntry's guess from
        // the first run's sector does not overrule it.
        e.Attributes = uint8_t(isDir ? e.Attributes | hpfs::kAttrDirectory : e.Attributes & ~hpfs::kAttrDirectory);
        f.DirFlag = isDir ? 1 : 0;
        if (!isDir) {
            f.Alloc = before.Alloc;
            f.FileSize = before.FileSize;
            e.FileSize = before.FileSize.get();
        } else {
            e.FileSize = 0;
            f.FileSize = 0;
        }
    };
    build(stem);
    uint32_t r = AddFile(d_, dir, entry);
    for (uint32_t n = 1; r == kAddExists && n <= kUneraseMaxVariant; ++n) {
        std::string variant = stem;
        variant += '!';
        variant += std::to_string(n);
        *result |= kUneraseRenamed;
        build(variant);
        r = AddFile(d_, dir, entry);
    }
    if (r == kAddNowFull || r == kAddListFull) return kUneraseListFull;
    if (r == kDirModInvalid) return kEnterDamagedList;
    if (r != 0) return kUneraseNoEntry;
    const auto& e = *reinterpret_cast<const DirEntry*>(entry);
    std::memcpy(used, e.Name, e.NameLength);
    used[e.NameLength] = 0;
    return 0;
}

// The fnode, the runs and the allocation sectors marked used, on
// disk and in the caller's copy. Failures do not change the result.
void Undelete::MarkSectors(const Fnode& f, uint32_t sector) {
    MarkUsed(d_, 1, int32_t(sector));
    Take(sector, 1);
    const hpfs::AllocHeader& h = f.Alloc;
    if (!(f.DirFlag & 1)) {
        if (uint32_t(h.FreeEntries) + h.UsedEntries == hpfs::kFnodeLeaves) {
            for (uint32_t i = 0; i < h.UsedEntries && i < hpfs::kFnodeLeaves; ++i) {
                const hpfs::AllocLeaf& run = f.Runs.Leaves[i];
                if (MarkUsed(d_, run.RunLength, int32_t(run.PhysicalSector.get()))) break;
            }
        } else {
            for (uint32_t i = 0; i < h.UsedEntries && i < hpfs::kFnodeInternals; ++i) {
                const uint32_t child = f.Runs.Internals[i].ChildSector;
                if (MarkUsed(d_, 1, int32_t(child))) break;
                if (MarkAllocUsed(d_, child)) break;
            }
        }
    }
    for (const Span& s : runs_) Take(s.first, s.count);
    if (externalEa_.count) {
        MarkUsed(d_, externalEa_.count, int32_t(externalEa_.first));
        Take(externalEa_.first, externalEa_.count);
    }
}

void Undelete::Give(uint32_t first, uint32_t count) {
    if (count == 0 || !tavrel::RangeInVolume(d_, first, count)) return;
    MarkFree(d_, count, int32_t(first));
    for (uint32_t s = first; s < first + count; ++s) bitmap_[s / 8] = uint8_t(bitmap_[s / 8] | (1u << (s % 8)));
}

// Back to free what MarkSectors and RecoverEAs marked, when the file could
// not be entered after all: the file stays deleted, as it was, and can be
// asked for again.
void Undelete::UnmarkSectors(const RunList* list, uint32_t sector) {
    Give(sector, 1);
    for (const Span& s : runs_) Give(s.first, s.count);
    Give(externalEa_.first, externalEa_.count);
    for (uint32_t i = 0; i < list->eaRunCount && i < 22; ++i) {
        const uint32_t first = list->eaRuns[i][0], last = list->eaRuns[i][1];
        if (last >= first) Give(first, last - first + 1);
    }
}

// A brought-back directory's own list: empty, in a new top dnode that the
// rewrite claims, with the fnode pointed at it.
uint32_t Undelete::GiveDirectoryDnode(uint32_t sector, uint32_t parent, uint32_t now) {
    auto* list = static_cast<DirList*>(std::calloc(1, kDirListInitial));
    if (!list) return kDirModNoMemory;
    list->dnodes = static_cast<int32_t*>(std::calloc(kDirListGrowth / 4, sizeof(int32_t)));
    if (!list->dnodes) {
        std::free(list);
        return kDirModNoMemory;
    }
    list->allocSize = kDirListInitial;
    list->current = kDirListFirst;
    list->end = kDirListFirst;
    list->dotDotTime = now;
    list->parentFnode = int32_t(parent);
    list->dirFnode = sector;
    uint32_t r = RewriteDirectory(d_, list);
    CloseFind(&list);
    return r;
}

uint32_t Undelete::Run(Fnode& f, RunList* list, uint32_t sector, char* path, char* name) {
    list->ownerFnode = sector;
    list->runCount = 0;
    list->eaRunCount = 0;
    if (!tavrel::RangeInVolume(d_, sector, 1) || sector == 0 || sector == d_->rootFnode) return kUneraseInvalid;
    // What makes an fnode deleted is its sector being free.
    if (!Free(sector, 1)) return kUneraseReused;
    if (uint32_t code = CheckAllocation(f, list, sector)) return code;

    uint16_t eaTotal = 0;
    uint32_t result = SettleEas(f, list, sector, &eaTotal);
    const bool isDir = f.DirFlag & 1;
    if (isDir) {
        // The form of a directory fnode the formatter writes; the top dnode
        // is set by the rewrite of its list.
        const uint32_t oldTop = f.Runs.Leaves[0].PhysicalSector;
        std::memset(&f.Runs, 0, sizeof f.Runs);
        std::memset(&f.Alloc, 0, sizeof f.Alloc);
        f.Alloc.FreeEntries = hpfs::kFnodeLeaves - 1;
        f.Alloc.UsedEntries = 1;
        f.Alloc.FirstFree = uint16_t(sizeof(hpfs::AllocHeader) + sizeof(hpfs::AllocLeaf));
        f.Runs.Leaves[0].PhysicalSector = oldTop;
        f.Runs.Leaves[1].LogicalSector = 0xFFFFFFFF;
        f.FileSize = 0;
        f.DirFlag = 1;
    }

    uint32_t seconds = 0;
    DosQuerySysInfo(QSV_TIME_LOW, QSV_TIME_LOW, &seconds, sizeof seconds);
    now_ = seconds;

    DirList* dir = nullptr;
    char dirPath[kGetDirectoryPath] = "\\";
    if (uint32_t code = OpenDirectory(f, &dir, dirPath)) return result | code;
    f.Signature = hpfs::kFnodeSig;
    f.Parent = dir->dirFnode;

    char used[kPathBytes];
    uint32_t code = Enter(&dir, f, sector, eaTotal, &result, used);
    if (code == kEnterDamagedList && dir->dirFnode != d_->rootFnode && OpenRoot(&dir, dirPath)) {
        // A directory whose list cannot take an entry: the root instead.
        f.Parent = d_->rootFnode;
        result &= ~kUneraseRenamed;
        code = Enter(&dir, f, sector, eaTotal, &result, used);
    }
    if (code == kEnterDamagedList) code = kUneraseNoEntry;
    if (code) {
        CloseFind(&dir);
        return result | code;
    }

    MarkSectors(f, sector);
    uint16_t recovered = 0;
    RecoverEAs(d_, &f, &recovered);
    // From here a failure that comes before the file is entered gives its
    // sectors back; one inside the directory's rewrite may have entered it
    // already, and keeps them.
    auto failed = [&](const char* what, uint32_t rc, bool giveBack) {
        TraceLine(d_, kDebugFailures, "%s rc %u\n", what, unsigned(rc));
        CloseFind(&dir);
        if (giveBack) UnmarkSectors(list, sector);
        return result | kUneraseRewrite;
    };
    int32_t at = int32_t(sector);
    if (uint32_t rc = SectorIO(d_, &at, &f, 1, kSectorWrite)) return failed("fnode write", rc, true);
    if (isDir) {
        if (uint32_t rc = GiveDirectoryDnode(sector, dir->dirFnode, now_)) return failed("new directory", rc, true);
    }
    if (uint32_t rc = RewriteDirectory(d_, dir)) {
        const bool nothingWritten = rc == kDirModInvalid || rc == kRewriteTooLarge || rc == kRewriteNoBlock;
        if (nothingWritten && isDir) {
            Fnode written;
            if (tavrel::ReadSectors(d_, sector, 1, &written) == 0) MarkDirFree(d_, written.Runs.Leaves[0].PhysicalSector);
        }
        return failed("rewritedirectory", rc, nothingWritten);
    }
    CloseFind(&dir);
    std::strcpy(path, dirPath);
    std::strcpy(name, used);
    return result;
}

}  // namespace

extern "C" uint32_t Unerase(DriveRecord* drive, void* fnode, RunList* list, uint32_t fnodeSector, void* bitmap,
                            char* path, char* name) {
    if (!drive || !fnode || !list || !bitmap || !path || !name) return kUneraseInvalid;
    TraceLine(drive, kDebugEntry, "unerase %u\n", unsigned(fnodeSector));
    if (uint32_t rc = LockDrive(drive)) {
        TraceLine(drive, kDebugFailures, "lockdrive rc %u\n", unsigned(rc));
        return rc & kUneraseCodeMask ? rc & kUneraseCodeMask : kUneraseInvalid;
    }
    BeginFormat(drive, kFileSystemName);
    Undelete u(drive, static_cast<uint8_t*>(bitmap), 0);
    uint32_t result = u.Run(*static_cast<Fnode*>(fnode), list, fnodeSector, path, name);
    if (!drive->keepLocked) {
        uint32_t rc = UnlockDrive(drive);
        if (rc && (result & kUneraseCodeMask) == kUneraseDone) result |= kUneraseRewrite;
    }
    if (drive->remount) RedetermineMedia(drive);
    return result;
}
