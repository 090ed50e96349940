// Allocation tests: TestGood, TestAllocGood, TestUse, TestAllocUsed,
// MarkAllocUsed, TestFrags, and the read-only ListRuns.
#include "hpfs/runlist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drive/ruddock.h"
#include "drive/structure_checks.h"
#include "drive/trace.h"
#include "drive/transfers.h"
#include "hpfs/bitmaps.h"
#include "hpfs/lookup.h"
#include "hpfs/readblock.h"
#include "ondisk/layout.h"

namespace {

using hpfs::AllocHeader;
using hpfs::AllocSector;
using hpfs::Fnode;

// Walks a file's allocation tree, from its fnode or a single allocation sector down to the leaf
// runs, and judges it, compares it with a free-space bitmap, marks it in use or lists its runs. A
// node's kind usually comes from the sum of its free and used counts, which must match the leaf or
// the internal capacity. The judging path collects inclusive sector pairs in the caller's RunList,
// counts down the sectors still needed and writes allocation sectors back to disk as it goes.
// TestGood then demands exact coverage without overlap, whereas ListRuns repairs nothing and
// refuses whatever does not already fit.
constexpr uint32_t kAllocChecksWithoutSignature = 0xFE;
constexpr uint32_t kAllocChecksAll = 0xFF;

// One walk of a tree: the allocation sectors met so far, so a tree that
// points back into itself ends instead of going round.
struct Walk {
    DriveRecord* drive;
    RunList* list;
    std::vector<uint32_t> seen;

    // Called before a sector is read. Sectors stay in seen after their subtree is done, so a child
    // shared by two parents is refused as well as a true loop. The owner check needs a list and is
    // skipped by the walks that pass none.
    bool Enter(uint32_t sector, uint32_t depth) {
        if (depth > kAllocMaxDepth) return false;
        if (list && sector == list->ownerFnode) return false;
        if (std::find(seen.begin(), seen.end(), sector) != seen.end()) return false;
        seen.push_back(sector);
        return true;
    }
};

// Rounds up to whole sectors: 513 bytes need 2. The sum is 64-bit because a size near 4 GB would
// wrap when 511 is added.
uint32_t NeedSectors(const Fnode& f) { return uint32_t((uint64_t(f.FileSize) + 511) / 512); }

// Refusing length 0 also keeps the inclusive end, first + length - 1, from falling below first in
// the callers.
bool RunOnVolume(DriveRecord* drive, uint32_t first, uint32_t length) {
    return length != 0 && tavrel::RangeInVolume(drive, first, length) && first != 0;
}

// Appends a pair; false when the list has no room for it.
bool Append(RunList* list, uint32_t first, uint32_t last) {
    // Checked before runCount grows, so a full list is left unchanged.
    if (list->runCount >= list->capacity) return false;
    RunPair* p = RunAt(list, list->runCount++);
    p->first = int32_t(first);
    p->last = int32_t(last);
    return true;
}

// Whether two collected pairs share a sector (inclusive bounds, signed).
bool AnyOverlap(const RunList* list) {
    std::vector<RunPair> pairs(list->runCount);
    for (uint32_t i = 0; i < list->runCount; ++i) pairs[i] = *RunAt(list, i);
    // Once sorted by first sector, each pair need only be compared with the furthest end before
    // it. Pairs 10..19 and 20..25 merely touch; 10..19 and 19..25 overlap.
    std::sort(pairs.begin(), pairs.end(), [](const RunPair& a, const RunPair& b) { return a.first < b.first; });
    for (size_t i = 1; i < pairs.size(); ++i) {
        int32_t reach = pairs[i - 1].last;
        if (pairs[i].first <= reach) return true;
        // Matters only for a pair whose last lies below its first; any other pair that gets here
        // already ends beyond reach.
        if (pairs[i].last < reach) pairs[i].last = reach;
    }
    return false;
}

uint32_t AllocGood(Walk& w, uint32_t sector, uint32_t* remaining, uint32_t depth);

// The leaf part of TestAllocGood (step 4).
uint32_t AllocGoodLeaf(Walk& w, uint32_t sector, AllocSector& a, uint32_t* remaining) {
    AllocHeader& h = a.Alloc;
    if (uint32_t(h.FreeEntries) + h.UsedEntries != hpfs::kAllocSectorLeaves) return kAllocUnsound;
    // A used count of 0 means the count is rebuilt from the run lengths. With 100 sectors
    // remaining and lengths 60, 40, 7, the total reaches 100 after two entries, so used becomes 2
    // and the third is ignored.
    if (h.UsedEntries == 0) {
        uint64_t total = 0;
        uint32_t used = 0;
        while (used < hpfs::kAllocSectorLeaves && total < *remaining) {
            uint32_t length = a.Runs.Leaves[used].RunLength;
            if (length == 0) break;
            total += length;
            ++used;
        }
        h.UsedEntries = uint8_t(used);
        h.FreeEntries = uint8_t(hpfs::kAllocSectorLeaves - used);
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < h.UsedEntries; ++i) {
        const hpfs::AllocLeaf& run = a.Runs.Leaves[i];
        uint32_t first = run.PhysicalSector, length = run.RunLength;
        if (!RunOnVolume(w.drive, first, length)) return kAllocUnsound;
        // Pairs appended before a later failure stay in the list; a caller that wants to try again
        // must reset runCount itself.
        if (!Append(w.list, first, first + length - 1)) return kAllocListFull;
        total += length;
    }
    // A leaf may cover less than what remains, since later siblings can supply the rest, but never
    // more.
    if (total > *remaining) return kAllocUnsound;
    a.Signature = hpfs::kAllocSig;
    // Offset just past the used entries, counting the 8-byte header and 12 bytes per leaf: 2 used
    // entries give 32.
    h.FirstFree = uint16_t(h.UsedEntries * 12u + 8u);
    // The sector goes to disk only after all its runs have passed, and the caller's remaining
    // count drops only once the write has succeeded.
    if (ruddock::WriteSectors(w.drive, int32_t(sector), &a, 1)) return kAllocUnsound;
    *remaining -= uint32_t(total);
    return kAllocSound;
}

// Judges one node and recurses through its children. The caller's remaining count changes only on
// success.
uint32_t AllocGood(Walk& w, uint32_t sector, uint32_t* remaining, uint32_t depth) {
    if (!w.Enter(sector, depth)) return kAllocUnsound;
    AllocSector a;
    if (tavrel::ReadSectors(w.drive, sector, 1, &a)) return kAllocUnsound;
    uint32_t check = CheckAlloc(w.drive, &a, sector, w.list->ownerFnode);
    // The signature bit alone may be missing here, because a node that passes gets its signature
    // rewritten.
    if ((check & kAllocChecksWithoutSignature) != kAllocChecksWithoutSignature) return kAllocUnsound;

    AllocHeader& h = a.Alloc;
    bool endMark = false;
    // With no used count to go by, an end mark among the entries suggests an internal node even
    // when the sum does not say so.
    if (h.UsedEntries == 0)
        for (uint32_t i = 0; i < hpfs::kAllocSectorInternals && !endMark; ++i)
            endMark = a.Runs.Internals[i].LogicalSector == kAllocEndMark;
    const uint32_t sum = uint32_t(h.FreeEntries) + h.UsedEntries;
    if (sum != hpfs::kAllocSectorInternals && !endMark) return AllocGoodLeaf(w, sector, a, remaining);

    // Kept for the fallback below, which must reread the entries as leaves with the header still
    // unrepaired.
    AllocSector before = a;
    // Rebuilds the count up to and including the end mark, or takes the full capacity when there
    // is none. A mark in the third entry gives 3.
    if (h.UsedEntries == 0) {
        uint32_t used = 0;
        while (used < hpfs::kAllocSectorInternals) {
            ++used;
            if (a.Runs.Internals[used - 1].LogicalSector == kAllocEndMark) break;
        }
        h.UsedEntries = uint8_t(used);
        h.FreeEntries = uint8_t(hpfs::kAllocSectorInternals - used);
    }
    const uint32_t runsBefore = w.list->runCount;
    // The children draw on a copy, so a failed attempt as an internal node leaves the caller's
    // count intact for the leaf attempt.
    uint32_t local = *remaining;
    bool failed = false;
    for (uint32_t i = 0; i < h.UsedEntries; ++i) {
        const hpfs::AllocInternal& e = a.Runs.Internals[i];
        uint32_t child = e.ChildSector;
        if (child == 0) break;
        // The child sector itself is listed as a one-sector pair, so TestGood's overlap test also
        // catches file data lying on an allocation sector.
        if (!Append(w.list, child, child)) return kAllocListFull;
        uint32_t r = AllocGood(w, child, &local, depth + 1);
        if (r == kAllocListFull) return r;
        if (r) {
            failed = true;
            break;
        }
        // Entries after the end mark, or after the file is fully covered, are not visited.
        if (e.LogicalSector == kAllocEndMark || local == 0) break;
    }
    if (!failed) {
        a.Signature = hpfs::kAllocSig;
        h.FirstFree = uint16_t(h.UsedEntries * 8u + 8u);
        if (ruddock::WriteSectors(w.drive, int32_t(sector), &a, 1)) return kAllocUnsound;
        *remaining = local;
        return kAllocSound;
    }
    // The counts themselves said internal, so there is no second reading to try.
    if (sum == hpfs::kAllocSectorInternals) return kAllocUnsound;
    // Recognised only by an end mark: it may be a leaf after all.
    a = before;
    // Drops the pairs gathered under the wrong reading; otherwise they would be counted as
    // overlaps or fill the list.
    w.list->runCount = runsBefore;
    // Full free count and zero used count make AllocGoodLeaf pass its sum check and rebuild the
    // count from the run lengths.
    a.Alloc.FreeEntries = uint8_t(hpfs::kAllocSectorLeaves);
    a.Alloc.UsedEntries = 0;
    return AllocGoodLeaf(w, sector, a, remaining);
}

// A set bit means free. Sector 10 is bit 2 of byte 1.
bool BitFree(const uint8_t* bitmap, uint32_t sector) { return bitmap[sector / 8] & (1u << (sector % 8)); }

// Every sector of a run free in the copy; runs must lie on the volume so
// the copy is never read past the volume's bits.
uint32_t RunFree(DriveRecord* drive, const uint8_t* bitmap, uint32_t first, uint32_t length) {
    uint32_t total = drive->superblock.TotalSectors;
    // The 64-bit sum rules out wraparound, so first + length in the loop below is exact. Result 2
    // means a bad run, 1 a sector in use.
    if (!RunOnVolume(drive, first, length) || uint64_t(first) + length > total) return 2;
    for (uint32_t s = first; s < first + length; ++s)
        if (!BitFree(bitmap, s)) return 1;
    return 0;
}

// Returns 0 when the leaf runs below are all free in the bitmap, otherwise the first nonzero
// result met. Bad structure or a failed read gives 2, the same code RunFree uses for a bad run.
uint32_t AllocUsed(Walk& w, uint32_t sector, const uint8_t* bitmap, uint32_t depth) {
    if (!w.Enter(sector, depth)) return 2;
    AllocSector a;
    if (tavrel::ReadSectors(w.drive, sector, 1, &a)) return 2;
    if (a.Signature != hpfs::kAllocSig) return 2;
    const AllocHeader& h = a.Alloc;
    const uint32_t sum = uint32_t(h.FreeEntries) + h.UsedEntries;
    if (sum == hpfs::kAllocSectorLeaves) {
        for (uint32_t i = 0; i < h.UsedEntries; ++i)
            if (uint32_t r = RunFree(w.drive, bitmap, a.Runs.Leaves[i].PhysicalSector, a.Runs.Leaves[i].RunLength))
                return r;
        return 0;
    }
    if (sum == hpfs::kAllocSectorInternals) {
        for (uint32_t i = 0; i < h.UsedEntries; ++i)
            if (uint32_t r = AllocUsed(w, a.Runs.Internals[i].ChildSector, bitmap, depth + 1)) return r;
        return 0;
    }
    return 2;
}

// Marks what lies below the given sector but not that sector itself; its parent or the outside
// caller has to do that. Marks made before a failure are not undone.
uint32_t MarkTree(Walk& w, uint32_t sector, uint32_t depth) {
    if (!w.Enter(sector, depth)) return 3;
    AllocSector a;
    if (tavrel::ReadSectors(w.drive, sector, 1, &a)) return 1;
    if (a.Signature != hpfs::kAllocSig) return 2;
    const AllocHeader& h = a.Alloc;
    const uint32_t sum = uint32_t(h.FreeEntries) + h.UsedEntries;
    if (sum == hpfs::kAllocSectorLeaves) {
        for (uint32_t i = 0; i < h.UsedEntries; ++i) {
            const hpfs::AllocLeaf& run = a.Runs.Leaves[i];
            // A run off the volume is skipped, and the walk goes on with the next one.
            if (RunOnVolume(w.drive, run.PhysicalSector, run.RunLength))
                MarkUsed(w.drive, run.RunLength, int32_t(run.PhysicalSector.get()));
        }
        return 0;
    }
    if (sum == hpfs::kAllocSectorInternals) {
        for (uint32_t i = 0; i < h.UsedEntries; ++i) {
            uint32_t child = a.Runs.Internals[i].ChildSector;
            // The child is marked before the descent, so it is already in use on disk even if its
            // own contents then prove unreadable.
            if (uint32_t r = MarkUsed(w.drive, 1, int32_t(child))) return r;
            if (uint32_t r = MarkTree(w, child, depth + 1)) return r;
        }
        return 0;
    }
    return 3;
}

// ListRuns: the leaves below one node, in file order.
struct Lister {
    DriveRecord* drive;
    RunList* list;
    uint32_t owner;
    uint64_t need;
    uint64_t next = 0;  // logical sector the next leaf must start at
    std::vector<uint32_t> seen;

    // Takes the leaves strictly in file order. A run at 100 of length 8 followed by one at 108 of
    // length 4 becomes the single pair 100..111.
    uint32_t Leaf(const hpfs::AllocLeaf& run) {
        uint32_t first = run.PhysicalSector, length = run.RunLength;
        // Any gap, repeat or disorder in the logical sectors shows up as a mismatch with next.
        if (run.LogicalSector != next || !RunOnVolume(drive, first, length)) return kAllocUnsound;
        next += length;
        if (next > need) return kAllocUnsound;
        if (list->runCount > 0) {
            RunPair* prev = RunAt(list, list->runCount - 1);
            if (uint32_t(prev->last) + 1 == first) {
                prev->last = int32_t(first + length - 1);
                return kAllocSound;
            }
        }
        return Append(list, first, first + length - 1) ? kAllocSound : kAllocListFull;
    }

    // Unlike AllocGood, this lists only data runs, not the allocation sectors, and goes by the
    // internal flag instead of the sum.
    uint32_t Node(uint32_t sector, uint32_t depth) {
        if (depth > kAllocMaxDepth || sector == owner) return kAllocUnsound;
        // A sound tree has fewer allocation sectors than the file has
        // sectors, and never more runs than that either.
        if (seen.size() > need + 64 || next > need) return kAllocUnsound;
        if (std::find(seen.begin(), seen.end(), sector) != seen.end()) return kAllocUnsound;
        seen.push_back(sector);
        AllocSector a;
        if (tavrel::ReadSectors(drive, sector, 1, &a)) return kAllocUnsound;
        // The signature bit is required too, since nothing is repaired on this path.
        if ((CheckAlloc(drive, &a, sector, owner) & kAllocChecksAll) != kAllocChecksAll) return kAllocUnsound;
        const AllocHeader& h = a.Alloc;
        if (h.Flags & hpfs::kAllocInternal) {
            for (uint32_t i = 0; i < h.UsedEntries; ++i)
                if (uint32_t r = Node(a.Runs.Internals[i].ChildSector, depth + 1)) return r;
        } else {
            for (uint32_t i = 0; i < h.UsedEntries; ++i)
                if (uint32_t r = Leaf(a.Runs.Leaves[i])) return r;
        }
        return kAllocSound;
    }
};

}  // namespace

// May rebuild counts in the caller's fnode buffer, which is not written to disk here, while the
// allocation sectors below it are.
extern "C" uint32_t TestGood(DriveRecord* drive, void* fnodeBuffer, RunList* list) {
    if (!drive || !fnodeBuffer || !list) return kAllocUnsound;
    TraceLine(drive, kDebugEntry, "testgood\n");
    Fnode& f = *static_cast<Fnode*>(fnodeBuffer);
    AllocHeader& h = f.Alloc;
    const uint32_t need = NeedSectors(f);

    // An empty file without entries is sound with an empty list.
    if (h.UsedEntries == 0 && f.FileSize == 0u) {
        list->runCount = 0;
        return kAllocSound;
    }
    if (h.UsedEntries == 0 && GetLe32(f.Runs.Raw) != 0) {
        bool endMark = false;
        for (uint32_t i = 0; i < hpfs::kFnodeInternals; ++i)
            endMark = endMark || f.Runs.Internals[i].LogicalSector == kAllocEndMark;
        if (endMark) {
            // Sets the counts to an empty internal node, so the sum below selects the internal
            // branch, which then rebuilds the used count.
            h.FreeEntries = uint8_t(hpfs::kFnodeInternals);
            PutLe32(&h, hpfs::kAllocInternal);
        }
    }

    const uint32_t sum = uint32_t(h.FreeEntries) + h.UsedEntries;
    if (sum == hpfs::kFnodeLeaves) {
        if (h.UsedEntries == 0) {
            uint64_t total = 0;
            uint32_t used = 0;
            while (used < hpfs::kFnodeLeaves && total < need) total += f.Runs.Leaves[used++].RunLength;
            // A zero-length entry met before the need is covered is counted here, and RunOnVolume
            // then rejects it below.
            h.UsedEntries = uint8_t(used);
            h.FreeEntries = uint8_t(hpfs::kFnodeLeaves - used);
            h.FirstFree = uint16_t(used * 12u + 8u);
        }
        list->runCount = 0;
        uint64_t total = 0;
        for (uint32_t i = 0; i < h.UsedEntries; ++i) {
            uint32_t first = f.Runs.Leaves[i].PhysicalSector, length = f.Runs.Leaves[i].RunLength;
            total += length;
            if (!RunOnVolume(drive, first, length)) return kAllocUnsound;
            if (!Append(list, first, first + length - 1)) return kAllocListFull;
        }
        // Coverage must be exact here, as the fnode's leaves are the whole file.
        if (total != need) return kAllocUnsound;
        return AnyOverlap(list) ? kAllocUnsound : kAllocSound;
    }
    if (sum == hpfs::kFnodeInternals) {
        if (h.UsedEntries == 0) {
            uint32_t used = 0;
            while (used < hpfs::kFnodeInternals) {
                ++used;
                if (f.Runs.Internals[used - 1].LogicalSector == kAllocEndMark) break;
            }
            h.UsedEntries = uint8_t(used);
            h.FreeEntries = uint8_t(hpfs::kFnodeInternals - used);
            h.FirstFree = uint16_t(used * 8u + 8u);
        }
        list->runCount = 0;
        uint32_t remaining = need;
        // One walk and one remaining count serve all the subtrees, so a sector reached from two of
        // them is refused.
        Walk w{drive, list, {}};
        for (uint32_t i = 0; i < h.UsedEntries; ++i) {
            uint32_t child = f.Runs.Internals[i].ChildSector;
            if (!Append(list, child, child)) return kAllocListFull;
            uint32_t r = AllocGood(w, child, &remaining, 1);
            if (r == kAllocListFull) return r;
            if (r) return kAllocUnsound;
        }
        if (remaining != 0) return kAllocUnsound;
        return AnyOverlap(list) ? kAllocUnsound : kAllocSound;
    }
    return kAllocUnsound;
}

// Appends to the list without resetting it, so runCount must be valid on entry. On success
// remaining is lowered by the sectors found; overlap is not tested.
extern "C" uint32_t TestAllocGood(DriveRecord* drive, uint32_t sector, uint32_t* remaining, RunList* list) {
    if (!drive || !remaining || !list) return kAllocUnsound;
    Walk w{drive, list, {}};
    return AllocGood(w, sector, remaining, 1);
}

// Returns 0 if the file's data runs are free in the bitmap, 1 if one has a sector in use, 2 if the
// structure cannot be followed.
extern "C" uint32_t TestUse(DriveRecord* drive, const void* fnodeBuffer, const void* bitmapIn) {
    if (!drive || !fnodeBuffer || !bitmapIn) return 2;
    const Fnode& f = *static_cast<const Fnode*>(fnodeBuffer);
    const auto* bitmap = static_cast<const uint8_t*>(bitmapIn);
    const AllocHeader& h = f.Alloc;
    const uint32_t sum = uint32_t(h.FreeEntries) + h.UsedEntries;
    if (sum == hpfs::kFnodeLeaves) {
        for (uint32_t i = 0; i < h.UsedEntries; ++i)
            if (uint32_t r = RunFree(drive, bitmap, f.Runs.Leaves[i].PhysicalSector, f.Runs.Leaves[i].RunLength))
                return r;
        return 0;
    }
    if (sum == hpfs::kFnodeInternals) {
        Walk w{drive, nullptr, {}};
        for (uint32_t i = 0; i < h.UsedEntries; ++i)
            if (uint32_t r = AllocUsed(w, f.Runs.Internals[i].ChildSector, bitmap, 1)) return r;
        return 0;
    }
    return 2;
}

extern "C" uint32_t TestAllocUsed(DriveRecord* drive, uint32_t sector, const void* bitmap) {
    if (!drive || !bitmap) return 2;
    Walk w{drive, nullptr, {}};
    return AllocUsed(w, sector, static_cast<const uint8_t*>(bitmap), 1);
}

extern "C" uint32_t MarkAllocUsed(DriveRecord* drive, uint32_t sector) {
    if (!drive) return 1;
    Walk w{drive, nullptr, {}};
    return MarkTree(w, sector, 1);
}

// Gives the 1-based number of the fnode leaf holding a byte offset, or 0 if the leaves end before
// it. Offset 1024 needs 3 sectors; with runs of 2 and 5 the totals are 2 and 7, so the answer is
// 2.
extern "C" uint32_t TestFrags(const FileRecord* record, uint32_t offset) {
    if (!record) return 0;
    // This value is passed straight back before the fnode is looked at.
    if (record->runs == 9) return 9;
    const Fnode& f = *reinterpret_cast<const Fnode*>(record->fnode);
    uint64_t need = uint64_t(offset) / 512 + 1, total = 0;
    for (uint32_t i = 0; i < hpfs::kFnodeLeaves; ++i) {
        total += f.Runs.Leaves[i].RunLength;
        if (total >= need) return i + 1;
    }
    return 0;
}

extern "C" uint32_t ListRuns(DriveRecord* drive, uint32_t fnodeSector, const void* fnodeBuffer, RunList* list) {
    if (!drive || !fnodeBuffer || !list) return kAllocUnsound;
    const Fnode& f = *static_cast<const Fnode*>(fnodeBuffer);
    // Reset ahead of the checks, so a refused fnode leaves an empty list; a failure later on can
    // leave a partial one.
    list->runCount = 0;
    if (f.Signature != hpfs::kFnodeSig || (f.DirFlag & 1)) return kAllocUnsound;
    const AllocHeader& h = f.Alloc;
    const uint32_t sum = uint32_t(h.FreeEntries) + h.UsedEntries;
    Lister l{drive, list, fnodeSector, NeedSectors(f), 0, {}};
    // The flag picks the reading, and the sum of the counts must then agree with it.
    if (!(h.Flags & hpfs::kAllocInternal)) {
        if (sum != hpfs::kFnodeLeaves || h.UsedEntries > hpfs::kFnodeLeaves) return kAllocUnsound;
        for (uint32_t i = 0; i < h.UsedEntries; ++i)
            if (uint32_t r = l.Leaf(f.Runs.Leaves[i])) return r;
    } else {
        if (sum != hpfs::kFnodeInternals || h.UsedEntries > hpfs::kFnodeInternals) return kAllocUnsound;
        for (uint32_t i = 0; i < h.UsedEntries; ++i)
            if (uint32_t r = l.Node(f.Runs.Internals[i].ChildSector, 1)) return r;
    }
    // Leaf already refuses too many sectors, so this catches a tree that ends short of the file
    // size.
    return l.next == NeedSectors(f) ? kAllocSound : kAllocUnsound;
}
