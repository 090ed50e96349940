// Extended attribute recovery: FindEAs, UneraseEAs, RecoverEAs.
#include "hpfs/earecovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "hpfs/bitmaps.h"
#include "hpfs/readblock.h"
#include "ondisk/layout.h"

namespace {

constexpr uint32_t kAreaStart = hpfs::kFnodeEaOffset;  // 196
constexpr uint32_t kScanEnd = 500;                      // UneraseEAs looks for entries below this
constexpr uint32_t kEntryHead = 4;                      // flags, name length, value length
constexpr uint32_t kOutsideValue = 8;                   // value length, first sector
constexpr uint32_t kLargestValue = 0xFFFF;              // a longer value passes the 16-bit total
// FindEAs passes on only these bits of IsItUsed's answer, plus the read failure bit.
constexpr uint32_t kUsedBits = kUsedSector | kUsedDirBlock | kUsedInDirBand;

// One entry copied out of the fnode, so the callers judge runs without going back to the raw
// bytes. At most one of `outside` and `tree` is set, and `length` and `first` stay 0 unless one of
// them is.
struct Item {
    uint8_t flags;
    uint32_t valueLength;  // the entry's own (8 for an outside value)
    bool outside;          // value in a run of sectors
    bool tree;             // value in an allocation tree
    uint32_t length;       // outside: the value's length
    uint32_t first;        // outside: its first sector
    // Rounds up to whole sectors: 1000 bytes give 1511 / 512 = 2. The sum is 64-bit because a
    // length of 0xFFFFFFFF would wrap in 32 bits and come out as 0 sectors.
    uint32_t Sectors() const { return uint32_t((uint64_t(length) + 511) / 512); }
};

struct List {
    std::vector<Item> items;
    uint32_t walked = 0;   // bytes of whole entries walked
    bool broken = false;   // an entry ran past the list's end or the fnode
};

// The entries from `offset`, `length` bytes of them, as far as they lie
// whole inside both the list and the sector.
List Walk(const uint8_t* f, uint32_t offset, uint32_t length) {
    List l;
    // An empty list is sound whatever the offset says, so a file without attributes raises no
    // problem.
    if (length == 0) return l;
    if (offset < kAreaStart || offset >= hpfs::kSectorSize) {
        l.broken = true;
        return l;
    }
    // A list that claims too much is cut, not refused. Offset 196 with length 400 would end at
    // 596, so the walk stops at 512, and the whole entries before that are still returned with
    // `broken` set.
    const uint32_t end = std::min<uint32_t>(offset + length, hpfs::kSectorSize);
    if (offset + length > hpfs::kSectorSize) l.broken = true;
    uint32_t at = offset;
    while (at < end) {
        // The name and value lengths may be read only once four bytes are known to remain.
        if (at + kEntryHead > end) {
            l.broken = true;
            break;
        }
        const uint32_t nameLength = f[at + 1], valueLength = GetLe16(f + at + 2);
        const uint32_t size = hpfs::EaEntrySize(nameLength, valueLength);
        if (at + size > end) {
            l.broken = true;
            break;
        }
        Item it{};
        it.flags = f[at];
        it.valueLength = valueLength;
        // The value length must be exactly 8 for the two 32-bit reads below to lie in the entry
        // just checked. A flagged entry with another length stays in the list as an ordinary one.
        if ((it.flags & (kEaFlagOutside | kEaFlagTree)) && valueLength == kOutsideValue) {
            const uint8_t* value = f + at + kEntryHead + nameLength + 1;
            // With both flags set the tree flag wins, so the second word is not taken for the
            // start of a run.
            it.tree = it.flags & kEaFlagTree;
            it.outside = !it.tree;
            it.length = GetLe32(value);
            it.first = GetLe32(value + 4);
        }
        l.items.push_back(it);
        at += size;
    }
    // `at` still points at the entry that did not fit, so a broken tail is left out of the count.
    l.walked = at - offset;
    return l;
}

// What the outside values add to the list length.
uint64_t OutsideSum(const List& l) {
    // The 8 bytes of length and sector are already counted in `walked`, so only the rest is added:
    // a value of 1000 bytes adds 992. A value shorter than 8 adds 0 instead of wrapping below
    // zero.
    uint64_t sum = 0;
    for (const Item& it : l.items)
        if (it.outside || it.tree) sum += it.length > kOutsideValue ? it.length - kOutsideValue : 0;
    return sum;
}

bool Overlap(const uint32_t (*runs)[2], uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j) {
            // Both ends are inclusive, so 100-103 and 103-105 overlap. An empty run starting at
            // sector 0 is stored with 0xFFFFFFFF as its last sector; read as signed that is -1, so
            // it does not appear to cover the whole volume.
            const int32_t a1 = int32_t(runs[i][0]), a2 = int32_t(runs[i][1]);
            const int32_t b1 = int32_t(runs[j][0]), b2 = int32_t(runs[j][1]);
            if ((a1 >= b1 && a1 <= b2) || (a2 >= b1 && a2 <= b2) || (b1 >= a1 && b1 <= a2) ||
                (b2 >= a1 && b2 <= a2))
                return true;
        }
    return false;
}

}  // namespace

extern "C" uint32_t FindEAs(DriveRecord* drive, const void* fnode, uint16_t* total, uint16_t* listLength,
                            RunList* list) {
    if (!drive || !fnode || !total || !listLength || !list) return kEaUnusable;
    TraceLine(drive, kDebugEntry, "findeas\n");
    const auto* raw = static_cast<const uint8_t*>(fnode);
    const auto& f = *static_cast<const hpfs::Fnode*>(fnode);
    *total = 0;
    *listLength = 0;
    list->eaRunCount = 0;
    const List l = Walk(raw, f.EaOffset, f.EaInline);
    // A broken list does not end the work: the runs of the entries that were whole are still
    // collected and judged.
    uint32_t problems = l.broken ? kEaUnusable : 0;
    uint32_t outside = 0;
    for (const Item& it : l.items) {
        if (it.tree) problems |= kEaUnusable;  // a tree of allocation sectors is not followed here
        if (!it.outside) continue;
        const uint32_t sectors = it.Sectors();
        // The run is stored before the count is tested, so the 22nd goes into the spare place of
        // eaRuns and then ends the call. That return leaves both totals at 0 and skips the overlap
        // test.
        list->eaRuns[list->eaRunCount][0] = it.first;
        list->eaRuns[list->eaRunCount][1] = it.first + sectors - 1;
        list->eaRunCount++;
        if (++outside > kEaMaxOutside) return problems | kEaUnusable;
        if (sectors == 0) continue;
        // This also bounds the bitmap lookups below: 65535 bytes are 128 sectors at most.
        if (it.length > kLargestValue) {
            problems |= kEaTotalTooLarge;  // the total cannot hold it; its sectors are not looked up
            continue;
        }
        // The range must be proved before the loop, which hands its sectors straight to IsItUsed.
        if (!tavrel::RangeInVolume(drive, it.first, sectors) || it.first == 0) {
            problems |= kEaOffVolume;
            continue;
        }
        for (uint32_t s = it.first; s < it.first + sectors; ++s) {
            uint32_t used = IsItUsed(drive, int32_t(s));
            problems |= used & (kUsedBits | kUsedReadFailed);
        }
    }
    // Runs refused above, off the volume or too large, take part here too, since they were stored
    // before they were judged.
    if (Overlap(list->eaRuns, list->eaRunCount)) problems |= kEaOverlap;
    const uint64_t sum = uint64_t(l.walked) + OutsideSum(l);
    *listLength = uint16_t(l.walked);
    if (sum > 0xFFFF) {
        problems |= kEaTotalTooLarge;
    } else if (!(problems & kEaTotalTooLarge)) {
        *total = uint16_t(sum);
    }
    return problems;
}

extern "C" uint32_t UneraseEAs(DriveRecord* drive, const void* fnode, uint16_t* total, uint16_t* listLength,
                               RunList*) {
    if (!total || !listLength) return 0;
    *total = 0;
    *listLength = 0;
    if (!drive || !fnode) return 0;
    TraceLine(drive, kDebugEntry, "uneraseeas\n");
    const auto* f = static_cast<const uint8_t*>(fnode);
    // EaOffset is the one field the scan relies on; the list length is worked out from the bytes
    // alone.
    if (static_cast<const hpfs::Fnode*>(fnode)->EaOffset != kAreaStart) return 0;
    uint32_t at = kAreaStart, outside = 0;
    uint64_t sum = 0;
    // The bound keeps the head readable before the entry's size is known: from 499 its last byte
    // is at 502.
    while (at < kScanEnd) {
        const uint8_t flags = f[at];
        const uint32_t nameLength = f[at + 1], valueLength = GetLe16(f + at + 2);
        const uint32_t size = hpfs::EaEntrySize(nameLength, valueLength);
        // A zeroed area reads as name length 0 and so ends the scan.
        if ((flags != 0 && flags != kEaFlagOutside) || nameLength == 0) break;
        // The whole entry must lie in the sector, whatever its kind.
        if (at + size > hpfs::kSectorSize) break;
        if (flags == 0) {
            if (at + valueLength > kScanEnd) break;
        } else {
            if (valueLength != kOutsideValue) break;
            const uint8_t* value = f + at + kEntryHead + nameLength + 1;
            const uint32_t length = GetLe32(value), first = GetLe32(value + 4);
            const uint32_t sectors = uint32_t((uint64_t(length) + 511) / 512);
            // An outside value that names no possible run is taken as the end of the entries, not
            // skipped, because the bytes there are probably no entry at all.
            if (sectors == 0 || first == 0 || !tavrel::RangeInVolume(drive, first, sectors)) break;
            if (++outside > kEaMaxOutside) break;
            sum += length > kOutsideValue ? length - kOutsideValue : 0;
        }
        // Reached only when the tests above have passed, so after a break `at` marks the end of
        // the last accepted entry.
        at += size;
    }
    const uint32_t length = at - kAreaStart;
    // A sum that does not fit leaves both results at the 0 set on entry.
    if (length + sum <= 0xFFFF) {
        *listLength = uint16_t(length);
        *total = uint16_t(length + sum);
    }
    return 0;
}

extern "C" uint32_t RecoverEAs(DriveRecord* drive, void* fnode, uint16_t* total) {
    if (!drive || !fnode || !total) return kEaUnusable;
    TraceLine(drive, kDebugEntry, "recovereas\n");
    auto& f = *static_cast<hpfs::Fnode*>(fnode);
    // The walk depends on EaInline, so a length proposed by UneraseEAs has to be stored in the
    // fnode before this call.
    const List l = Walk(static_cast<const uint8_t*>(fnode), f.EaOffset, f.EaInline);
    uint32_t rc = 0;
    for (const Item& it : l.items) {
        if (!it.outside) continue;
        const uint32_t sectors = it.Sectors();
        // These are the runs FindEAs does not look up either, so nothing is marked that was not
        // checked there.
        if (sectors == 0 || it.length > kLargestValue) continue;
        // A failure is collected and the loop goes on, so the remaining runs are still marked.
        rc |= MarkUsed(drive, sectors, int32_t(it.first));
    }
    // Drops an incomplete last entry from the list. Only the caller's buffer changes; writing the
    // fnode back is left to the caller.
    f.EaInline = uint16_t(l.walked);
    const uint64_t sum = uint64_t(l.walked) + OutsideSum(l);
    *total = uint16_t(sum > 0xFFFF ? 0 : sum);
    return rc;
}
