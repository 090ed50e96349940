// Free space and the runs of files: claims in the bitmaps, the search for
// free runs near a file's fnode, and the fnode's allocation tree.
#include <algorithm>
#include <cstring>

#include "engine/internal.h"
#include "hpfs/bitmaps.h"
#include "hpfs/runlist.h"
#include "hpfs/sectorio.h"
#include "platform/doscalls.h"

namespace engine {

using namespace hpfs;

// Both ends belong to the band. Mkdir and Rmdir ask this before touching the free map for a
// directory block: only blocks outside the band are entered there.
bool InDirBand(const Volume::State& s, uint32_t sector) {
    return sector >= s.drive.superblock.DirBandStart && sector <= s.drive.superblock.DirBandEnd;
}

// Changes only the copy in memory, where a set bit means free. The count moves only when a bit
// really flips, so noting the same sector twice does no harm; TakeReserved relies on this. Sector
// 70 is bit 6 of word 2.
void NoteUsed(Volume::State& s, uint32_t first, uint32_t count) {
    // The 64-bit counter keeps first + count from wrapping: 0xFFFFFFF0 plus 32 ends at
    // 0x100000010, and the volume's size then stops the loop.
    for (uint64_t x = first; x < uint64_t(first) + count && x < s.totalSectors; ++x) {
        uint32_t& w = s.freeMap[x / 32];
        const uint32_t bit = 1u << (x % 32);
        if (w & bit) --s.freeCount;
        w &= ~bit;
    }
}

// The mirror of NoteUsed: a sector already free is not counted a second time.
void NoteFree(Volume::State& s, uint32_t first, uint32_t count) {
    for (uint64_t x = first; x < uint64_t(first) + count && x < s.totalSectors; ++x) {
        uint32_t& w = s.freeMap[x / 32];
        const uint32_t bit = 1u << (x % 32);
        if (!(w & bit)) ++s.freeCount;
        w |= bit;
    }
}

// The volume's bitmap is marked first and the copy follows only on success, so a failed mark
// leaves freeMap and freeCount as they were.
uint32_t Claim(Volume::State& s, uint32_t first, uint32_t count) {
    if (!SectorsOnVolume(s, first, count)) return kEngineDamaged;
    if (uint32_t rc = MarkUsed(&s.drive, count, int32_t(first))) return Failed(s, rc);
    NoteUsed(s, first, count);
    return 0;
}

// Same order as Claim: the copy shows the sectors free only after MarkFree has succeeded, so a
// failed release cannot lead to their being handed out again.
uint32_t Release(Volume::State& s, uint32_t first, uint32_t count) {
    if (!SectorsOnVolume(s, first, count)) return kEngineDamaged;
    if (uint32_t rc = MarkFree(&s.drive, count, int32_t(first))) return Failed(s, rc);
    NoteFree(s, first, count);
    return 0;
}

namespace {

// The length of the free run starting at `at` (at most `cap`).
uint32_t FreeLength(const Volume::State& s, uint32_t at, uint32_t cap) {
    uint32_t n = 0;
    while (n < cap && IsFree(s, at + n)) ++n;
    // Equal to `cap` when the run is at least that long; the rest of a longer run is not measured.
    return n;
}

// The first free run of at least `want` sectors at or after `near`
// (wrapping round), else the longest one. false when nothing is free.
bool FindRun(const Volume::State& s, uint32_t near, uint32_t want, uint32_t* first, uint32_t* length) {
    const uint32_t total = s.totalSectors;
    if (near >= total) near = 0;
    uint32_t bestAt = 0, bestLen = 0;
    // The first pass covers near to the end, the second the start up to near. With near 600 of
    // 1000 sectors, that is 600..999 and then 0..599.
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t x = pass == 0 ? near : 0, stop = pass == 0 ? total : near;
        while (x < stop) {
            // Whole words in use are skipped at once.
            if (x % 32 == 0 && s.freeMap[x / 32] == 0) {
                // May step past `stop`, which simply ends the pass; no free sector is missed,
                // since the word has none.
                x += 32;
                continue;
            }
            if (!IsFree(s, x)) {
                ++x;
                continue;
            }
            // Measured only up to `want`, so a result never exceeds the request, and a long run is
            // not walked to its end.
            uint32_t len = FreeLength(s, x, want);
            if (len >= want) {
                *first = x;
                *length = want;
                return true;
            }
            // Strictly longer, so among equal runs the one met first, nearest after `near`, is
            // kept.
            if (len > bestLen) bestAt = x, bestLen = len;
            // At least 1, since x itself is free, so the scan moves on each time.
            x += len;
        }
    }
    if (bestLen == 0) return false;
    *first = bestAt;
    *length = bestLen;
    return true;
}

// Extends the last run only when both the disk and the file position continue it. After {logical
// 0, length 8, physical 100}, four sectors at 108 for logical 8 give length 12; the same four at
// 200 become a run of their own.
void Append(std::vector<Run>* runs, uint32_t logical, uint32_t first, uint32_t length) {
    if (!runs->empty()) {
        Run& last = runs->back();
        if (last.physical + last.length == first && last.logical + last.length == logical) {
            last.length += length;
            return;
        }
    }
    runs->push_back({logical, length, first});
}

}  // namespace

// Claims `count` sectors as one or more runs and adds them to `runs`, all or nothing: the runs are
// gathered in `got`, and the caller's list is touched only once everything is claimed. On failure
// the claimed sectors are released again.
uint32_t Allocate(Volume::State& s, uint32_t near, uint32_t logical, uint32_t count, std::vector<Run>* runs) {
    if (s.freeCount < count) return ERROR_DISK_FULL;
    std::vector<Run> got;
    uint32_t left = count;
    while (left) {
        uint32_t first, length;
        if (!FindRun(s, near, left, &first, &length)) break;
        if (uint32_t rc = Claim(s, first, length)) {
            for (const Run& r : got) Release(s, r.physical, r.length);
            return rc;
        }
        // The sectors already found give the file position. For logical 20 and count 10, a first
        // run of 6 is entered at 20 and the next at 26.
        got.push_back({logical + (count - left), length, first});
        left -= length;
        // The next search starts behind this run, which keeps the pieces close together.
        near = first + length;
    }
    if (left) {
        for (const Run& r : got) Release(s, r.physical, r.length);
        return ERROR_DISK_FULL;
    }
    for (const Run& r : got) Append(runs, r.logical, r.physical, r.length);
    return 0;
}

// Sets sectors aside for a file in the memory copy only. FindRun no longer offers them to others
// and freeCount drops at once, while the volume's bitmap is not marked until TakeReserved claims
// them.
uint32_t ReserveSectors(Volume::State& s, uint32_t fnode, uint32_t near, uint32_t count) {
    if (s.freeCount < count) return ERROR_DISK_FULL;
    auto& list = s.reserved[fnode];
    uint32_t left = count;
    while (left) {
        uint32_t first, length;
        if (!FindRun(s, near, left, &first, &length)) break;  // cannot be: freeCount said so
        NoteUsed(s, first, length);
        // A range that continues the last one is joined to it, which keeps the list short.
        if (!list.empty() && list.back().first + list.back().second == first) list.back().second += length;
        else list.emplace_back(first, length);
        left -= length;
        near = first + length;
    }
    return left ? kEngineDamaged : 0;
}

// Turns reserved sectors into claimed ones, oldest range first. It returns 0 even when fewer than
// `count` were reserved, so the caller must look at *taken. After a failed claim, *taken and
// `runs` still tell what was taken before it.
uint32_t TakeReserved(Volume::State& s, uint32_t fnode, uint32_t logical, uint32_t count, std::vector<Run>* runs,
                      uint32_t* taken) {
    *taken = 0;
    auto it = s.reserved.find(fnode);
    if (it == s.reserved.end()) return 0;
    auto& list = it->second;
    while (*taken < count && !list.empty()) {
        // References into the list, so the changes below shrink the stored range itself. From
        // (500, 8) with 3 wanted, sectors 500..502 are claimed and (503, 5) stays.
        auto& [first, length] = list.front();
        const uint32_t n = std::min(length, count - *taken);
        // In use in the copy already; now on the disk too.
        if (uint32_t rc = Claim(s, first, n)) return rc;
        Append(runs, logical + *taken, first, n);
        *taken += n;
        first += n;
        length -= n;
        if (length == 0) list.erase(list.begin());
    }
    // `list` lives inside the map's element, so this erase has to be its last use.
    if (list.empty()) s.reserved.erase(it);
    return 0;
}

// Uses find, so asking about a file without a reservation gives 0 and adds no entry.
uint32_t ReservedCount(const Volume::State& s, uint32_t fnode) {
    auto it = s.reserved.find(fnode);
    uint32_t n = 0;
    if (it != s.reserved.end())
        for (const auto& r : it->second) n += r.second;
    return n;
}

// Only the copy needs undoing, because sectors still in the list were never marked on the volume.
void DropReserved(Volume::State& s, uint32_t fnode) {
    auto it = s.reserved.find(fnode);
    if (it == s.reserved.end()) return;
    for (const auto& [first, length] : it->second) NoteFree(s, first, length);
    s.reserved.erase(it);
}

// A negative `wantDirectory` accepts either kind, 0 demands a file and any positive value a
// directory. A failed read returns its own code; a wrong signature or kind is reported as damage.
uint32_t ReadFnode(Volume::State& s, uint32_t sector, Fnode* f, int wantDirectory) {
    if (!SectorsOnVolume(s, sector, 1)) return kEngineDamaged;
    if (uint32_t rc = ReadMulti(&s.drive, sector, 1, f)) return rc;
    if (f->Signature != kFnodeSig) return kEngineDamaged;
    if (wantDirectory >= 0 && bool(f->DirFlag & 1) != bool(wantDirectory)) return kEngineDamaged;
    return 0;
}

uint32_t WriteFnode(Volume::State& s, uint32_t sector, const Fnode& f) {
    if (!SectorsOnVolume(s, sector, 1)) return kEngineDamaged;
    if (uint32_t rc = WriteMulti(&s.drive, sector, 1, &f)) return Failed(s, rc);
    return 0;
}

namespace {

// The allocation sectors below an fnode (already proven sound by
// ListRuns), collected for giving them back.
uint32_t CollectTree(Volume::State& s, uint32_t sector, uint32_t depth, std::vector<uint32_t>* out) {
    // The depth and the number collected are both bounded, so a damaged tree that points back into
    // itself ends in an error instead of endless recursion.
    if (depth > kAllocMaxDepth || !SectorsOnVolume(s, sector, 1) || out->size() > s.totalSectors) return kEngineDamaged;
    AllocSector a;
    if (uint32_t rc = ReadMulti(&s.drive, sector, 1, &a)) return rc;
    if (a.Signature != kAllocSig || a.Self != sector) return kEngineDamaged;
    out->push_back(sector);
    if (a.Alloc.Flags & kAllocInternal) {
        // The count comes from the disk, so it is held to the entries the sector can contain.
        uint32_t used = std::min<uint32_t>(a.Alloc.UsedEntries, kAllocSectorInternals);
        for (uint32_t i = 0; i < used; ++i)
            if (uint32_t rc = CollectTree(s, a.Runs.Internals[i].ChildSector, depth + 1, out)) return rc;
    }
    return 0;
}

// FirstFree is the offset, from the start of the header, of the first unused entry. With room for
// 8 leaves and 3 used, FreeEntries is 5 and FirstFree is the header plus three leaves.
void SetHeader(AllocHeader* h, bool internal, uint32_t used, uint32_t room) {
    h->Flags = internal ? kAllocInternal : 0;
    h->FreeEntries = uint8_t(room - used);
    h->UsedEntries = uint8_t(used);
    h->FirstFree = uint16_t(sizeof(AllocHeader) + used * (internal ? sizeof(AllocInternal) : sizeof(AllocLeaf)));
}

}  // namespace

// Gives a file's runs in file order and, when asked, the allocation sectors that hold them. Both
// lists are emptied first, so after an error they may be partly filled and must not be used.
uint32_t ReadRuns(Volume::State& s, uint32_t fnodeSector, const Fnode& f, std::vector<Run>* runs,
                  std::vector<uint32_t>* allocSectors) {
    runs->clear();
    if (allocSectors) allocSectors->clear();
    // Rounded up in 64 bits: 1025 bytes need 3 sectors, an empty file none.
    const uint32_t need = uint32_t((uint64_t(f.FileSize) + 511) / 512);
    // One pair per run at most, and never more runs than sectors.
    uint32_t capacity = std::max<uint32_t>(8, std::min<uint32_t>(need, 4096));
    for (;;) {
        std::vector<uint8_t> buffer(RunListBytes(capacity), 0);
        auto* list = reinterpret_cast<RunList*>(buffer.data());
        list->capacity = capacity;
        uint32_t rc = ListRuns(&s.drive, fnodeSector, &f, list);
        // A full list is retried with four times the room, up to one pair for each sector of the
        // file: for 10000 sectors, 4096 and then 10000. A list still full at that size counts as
        // damage.
        if (rc == kAllocListFull && capacity < need) {
            capacity = std::min<uint32_t>(need, capacity * 4);
            continue;
        }
        if (rc != kAllocSound) return kEngineDamaged;
        uint32_t logical = 0;
        for (uint32_t i = 0; i < list->runCount; ++i) {
            const RunPair* p = RunAt(list, i);
            // `last` is inclusive: the pair 100..107 is 8 sectors. File positions are the running
            // sum of these lengths.
            uint32_t length = uint32_t(p->last - p->first) + 1;
            runs->push_back({logical, length, uint32_t(p->first)});
            logical += length;
        }
        break;
    }
    if (allocSectors && (f.Alloc.Flags & kAllocInternal)) {
        uint32_t used = std::min<uint32_t>(f.Alloc.UsedEntries, kFnodeInternals);
        for (uint32_t i = 0; i < used; ++i)
            if (uint32_t rc = CollectTree(s, f.Runs.Internals[i].ChildSector, 1, allocSectors)) return rc;
    }
    return 0;
}

// Stores the runs in the fnode itself if they fit, else in a tree of allocation sectors that is
// claimed and written here. The fnode is changed in memory only, and the caller has to write it.
// If a write fails, allocSectors already names the claimed sectors, so they can be given back.
uint32_t BuildRuns(Volume::State& s, uint32_t fnodeSector, Fnode* f, const std::vector<Run>& runs,
                   std::vector<uint32_t>* allocSectors) {
    allocSectors->clear();
    std::memset(&f->Runs, 0, sizeof f->Runs);
    if (runs.size() <= kFnodeLeaves) {
        SetHeader(&f->Alloc, false, uint32_t(runs.size()), kFnodeLeaves);
        for (size_t i = 0; i < runs.size(); ++i) {
            f->Runs.Leaves[i].LogicalSector = runs[i].logical;
            f->Runs.Leaves[i].RunLength = runs[i].length;
            f->Runs.Leaves[i].PhysicalSector = runs[i].physical;
        }
        return 0;
    }
    // Levels from the leaves up: each level's sectors, with the first file
    // sector each covers, until the fnode's twelve entries hold the last.
    struct Level {
        std::vector<AllocSector> sectors;
        std::vector<uint32_t> starts;
    };
    std::vector<Level> levels;
    Level leaves;
    // Runs are packed in order and only the last sector may be partly filled: with 40 leaves to a
    // sector, 100 runs become 40, 40 and 20.
    for (size_t i = 0; i < runs.size(); i += kAllocSectorLeaves) {
        AllocSector a{};
        size_t n = std::min<size_t>(kAllocSectorLeaves, runs.size() - i);
        SetHeader(&a.Alloc, false, uint32_t(n), kAllocSectorLeaves);
        for (size_t k = 0; k < n; ++k) {
            a.Runs.Leaves[k].LogicalSector = runs[i + k].logical;
            a.Runs.Leaves[k].RunLength = runs[i + k].length;
            a.Runs.Leaves[k].PhysicalSector = runs[i + k].physical;
        }
        leaves.sectors.push_back(a);
        leaves.starts.push_back(runs[i].logical);
    }
    levels.push_back(std::move(leaves));
    // One level is added on top until the fnode can hold the last one. When the leaf sectors
    // already fit, no level is added and the fnode points straight at them.
    while (levels.back().sectors.size() > kFnodeInternals) {
        const Level& below = levels.back();
        Level up;
        for (size_t i = 0; i < below.sectors.size(); i += kAllocSectorInternals) {
            AllocSector a{};
            size_t n = std::min<size_t>(kAllocSectorInternals, below.sectors.size() - i);
            SetHeader(&a.Alloc, true, uint32_t(n), kAllocSectorInternals);
            up.sectors.push_back(a);
            up.starts.push_back(below.starts[i]);
        }
        // This may move the vector's elements, so `below` must not be used after it.
        levels.push_back(std::move(up));
    }
    // Sectors for every allocation sector, claimed near the fnode.
    size_t count = 0;
    for (const Level& l : levels) count += l.sectors.size();
    std::vector<Run> place;
    // The run list is used just for its sector numbers, so the logical start of 0 has no meaning
    // here.
    if (uint32_t rc = Allocate(s, fnodeSector + 1, 0, uint32_t(count), &place)) return rc;
    std::vector<uint32_t> numbers;
    for (const Run& r : place)
        for (uint32_t k = 0; k < r.length; ++k) numbers.push_back(r.physical + k);
    *allocSectors = numbers;
    // Number them level by level, then fill in Self, Parent and children.
    std::vector<std::vector<uint32_t>> at(levels.size());
    size_t next = 0;
    for (size_t l = 0; l < levels.size(); ++l)
        for (size_t i = 0; i < levels[l].sectors.size(); ++i) at[l].push_back(numbers[next++]);
    for (size_t l = 0; l < levels.size(); ++l) {
        for (size_t i = 0; i < levels[l].sectors.size(); ++i) {
            AllocSector& a = levels[l].sectors[i];
            a.Signature = kAllocSig;
            a.Self = at[l][i];
            // The division repeats the grouping used when the level above was built, so child i
            // finds the sector holding its entry. The top level has the fnode as its parent.
            a.Parent = l + 1 < levels.size() ? at[l + 1][i / kAllocSectorInternals] : fnodeSector;
            if (l > 0) {
                size_t firstChild = i * kAllocSectorInternals;
                for (uint32_t k = 0; k < a.Alloc.UsedEntries; ++k) {
                    size_t c = firstChild + k;
                    a.Runs.Internals[k].ChildSector = at[l - 1][c];
                    // An entry holds the file sector where its child's range ends, which is the
                    // start of the next child, even when that child belongs to another parent.
                    // Starts 0, 500 and 900 give 500, 900 and the end mark.
                    a.Runs.Internals[k].LogicalSector =
                        c + 1 < levels[l - 1].starts.size() ? levels[l - 1].starts[c + 1] : kAllocEndMark;
                }
            }
        }
    }
    // Children before the sectors that point at them.
    for (size_t l = 0; l < levels.size(); ++l)
        for (size_t i = 0; i < levels[l].sectors.size(); ++i)
            if (uint32_t rc = WriteMulti(&s.drive, at[l][i], 1, &levels[l].sectors[i])) return Failed(s, rc);
    const Level& topLevel = levels.back();
    SetHeader(&f->Alloc, true, uint32_t(topLevel.sectors.size()), kFnodeInternals);
    for (size_t i = 0; i < topLevel.sectors.size(); ++i) {
        f->Runs.Internals[i].ChildSector = at.back()[i];
        f->Runs.Internals[i].LogicalSector =
            i + 1 < topLevel.sectors.size() ? topLevel.starts[i + 1] : kAllocEndMark;
    }
    return 0;
}

}  // namespace engine
