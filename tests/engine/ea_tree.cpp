/*
 * Rewrites an fnode's outside attribute list from one run into several runs reached through one or
 * two allocation sectors. The list is read into memory, sectors for the tree and for each piece
 * are claimed in the bitmaps, and the pieces are written before the sectors that point to them.
 * The fnode is switched to the tree after that and the old run is freed last, so until the fnode
 * is written it still names an intact list.
 */
#include "tests/engine/ea_tree.h"

#include <cstring>
#include <vector>

#include "hpfs/bitmaps.h"
#include "hpfs/runlist.h"
#include "hpfs/sectorio.h"
#include "hpfs/tavrel.h"
#include "tests/support/volume_fixture.h"

namespace engine_test {
namespace {

using namespace hpfs;

// A free run of `count` sectors at or after `from`, claimed.
bool ClaimFree(DriveRecord* d, uint32_t from, uint32_t count, uint32_t* first) {
    // The search moves forward from `from` and does not wrap, so room left only before it is not
    // found. Length and sector are set anew each pass because FindFree takes them by pointer.
    for (uint32_t start = from; start < d->superblock.TotalSectors;) {
        uint32_t length = count, sector = start;
        if (FindFree(d, &length, &sector) != 0) {
            start += kBandSectors;  // nothing in this window: the next band
            continue;
        }
        if (MarkUsed(d, count, int32_t(sector)) != 0) return false;
        *first = sector;
        return true;
    }
    return false;
}

}  // namespace

std::string KeepEaListInTree(char letter, const std::string& image, uint32_t fnodeSector, uint32_t pieces,
                             uint32_t levels) {
    DriveRecord d;
    if (uint32_t rc = volume_fixture::OpenImage(letter, image, &d)) return "open failed " + std::to_string(rc);
    // Declared once the open has succeeded, so every later return closes the drive and a failed
    // open does not.
    struct Closer {
        DriveRecord* d;
        ~Closer() { CloseDrive(d); }
    } closer{&d};
    if (uint32_t check = CheckHPFS(&d)) return "CheckHPFS " + std::to_string(check);
    d.isHPFS = 1;
    Fnode f;
    if (ReadMulti(&d, fnodeSector, 1, &f) || f.Signature != kFnodeSig) return "no fnode there";
    const uint32_t size = f.EaSize, old = f.EaSector, count = (size + 511) / 512;
    if (size == 0 || (f.Reserved54 & 0x02)) return "no list of one run outside the fnode";
    if (pieces == 0 || pieces > count || pieces > kAllocSectorLeaves || levels < 1 || levels > 2)
        return "cannot cut " + std::to_string(count) + " sectors so";
    std::vector<uint8_t> list(size_t(count) * 512);
    if (ReadMulti(&d, old, count, list.data())) return "the list cannot be read";
    AllocSector leaf{}, top{};
    uint32_t leafAt, topAt = 0;
    if (!ClaimFree(&d, fnodeSector, 1, &leafAt)) return "no room for an allocation sector";
    if (levels == 2 && !ClaimFree(&d, leafAt + 1, 1, &topAt)) return "no room for an allocation sector";
    uint32_t done = 0;
    for (uint32_t k = 0; k < pieces; ++k) {
        // The last piece takes the remainder: 7 sectors in 3 pieces give 2, 2 and 3.
        const uint32_t n = k + 1 == pieces ? count - done : count / pieces;
        // Pieces far apart, so that no two of them could pass for one run.
        uint32_t at;
        // With 8192 sectors and 3 pieces the searches start at 1638, 3276 and 4915. The product is
        // taken in 64 bits because it could overflow 32.
        const uint32_t from = uint32_t(uint64_t(d.superblock.TotalSectors) * (k + 1) / (pieces + 2));
        if (!ClaimFree(&d, from, n, &at)) return "no room for a piece of the list";
        if (WriteMulti(&d, at, n, list.data() + size_t(done) * 512)) return "a piece cannot be written";
        leaf.Runs.Leaves[k].LogicalSector = done;
        leaf.Runs.Leaves[k].RunLength = n;
        leaf.Runs.Leaves[k].PhysicalSector = at;
        done += n;
    }
    leaf.Signature = kAllocSig;
    leaf.Self = leafAt;
    leaf.Parent = levels == 2 ? topAt : fnodeSector;
    leaf.Alloc.FreeEntries = uint8_t(kAllocSectorLeaves - pieces);
    leaf.Alloc.UsedEntries = uint8_t(pieces);
    // The offset just past the last used entry, counted from the start of the header.
    leaf.Alloc.FirstFree = uint16_t(sizeof(AllocHeader) + pieces * sizeof(AllocLeaf));
    if (WriteMulti(&d, leafAt, 1, &leaf)) return "the allocation sector cannot be written";
    if (levels == 2) {
        top.Signature = kAllocSig;
        top.Self = topAt;
        top.Parent = fnodeSector;
        top.Alloc.Flags = kAllocInternal;
        top.Alloc.FreeEntries = uint8_t(kAllocSectorInternals - 1);
        top.Alloc.UsedEntries = 1;
        top.Alloc.FirstFree = uint16_t(sizeof(AllocHeader) + sizeof(AllocInternal));
        // The only entry is also the last, so it carries the end mark in place of a sector number.
        top.Runs.Internals[0].LogicalSector = kAllocEndMark;
        top.Runs.Internals[0].ChildSector = leafAt;
        if (WriteMulti(&d, topAt, 1, &top)) return "the allocation sector cannot be written";
    }
    // EaSector now names an allocation sector instead of the list's first sector; the bit set next
    // tells readers which it is, so the two must change together.
    f.EaSector = levels == 2 ? topAt : leafAt;
    f.Reserved54 = uint8_t(f.Reserved54 | 0x02);
    if (WriteMulti(&d, fnodeSector, 1, &f)) return "the fnode cannot be written";
    if (MarkFree(&d, count, int32_t(old))) return "the old run cannot be given back";
    return "";
}

}  // namespace engine_test
