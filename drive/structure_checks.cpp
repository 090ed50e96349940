// CheckFnode and CheckAlloc: the flag words of structure_checks.h.
#include "drive/structure_checks.h"

#include <algorithm>
#include <cstdio>

#include "drive/ruddock.h"
#include "drive/state.h"
#include "drive/trace.h"

namespace ruddock {
namespace {

// Whether the record knows the volume's size, so ranges can be judged.
bool SizeKnown(DriveRecord* drive) {
    // Sources are tried in the order CheckSectorRange uses: the open state, the superblock, then
    // the device parameters. With none of them, callers test only for a usable nonzero number.
    if (StateOf(drive)) return true;
    if (drive->superblock.Signature1 == hpfs::kSuperSig1 && drive->superblock.TotalSectors != 0u) return true;
    return hpfs::VolumeSectors(drive->deviceBPB) != 0;
}

// The sector is 64 bits wide so that a run's last sector can be passed without wrapping.
bool InVolume(DriveRecord* drive, bool known, uint64_t sector) {
    // CheckSectorRange takes a signed number, and on a partitioned medium it accepts some negative
    // ones. Without the upper limit a stored 0xFFFFFFFF would arrive there as -1 and could pass as
    // a hidden sector.
    if (sector == 0 || sector > 0x7FFFFFFF) return false;
    return !known || CheckSectorRange(drive, int32_t(sector)) == 0;
}

// The volume is one unbroken range, so testing both ends covers the run: first 100 with length 8
// tests 100 and 107. An empty run fails, as it has no last sector.
bool RunInVolume(DriveRecord* drive, bool known, uint32_t first, uint32_t length) {
    if (length == 0) return false;
    return InVolume(drive, known, first) && InVolume(drive, known, uint64_t(first) + length - 1);
}

// `internal` holds the header's flag until the entry count matches one of the two capacities; from
// then on it holds what the count says.
struct HeaderShape {
    bool ok;
    bool internal;
    uint32_t used;
};

// An allocation header with room for `leaves` or `internals` entries.
HeaderShape Shape(const hpfs::AllocHeader& h, uint32_t leaves, uint32_t internals, bool strictWhenEmpty) {
    uint32_t used = h.UsedEntries, sum = uint32_t(h.FreeEntries) + used;
    bool flag = h.Flags & hpfs::kAllocInternal;
    HeaderShape s{false, flag, used};
    // The capacity tells the two node kinds apart, independently of the flag. A sum that fits
    // neither leaves `ok` false.
    if (sum != leaves && sum != internals) return s;
    bool internal = sum == internals;
    s.internal = internal;
    if (used == 0) {
        s.ok = !strictWhenEmpty || internal == flag;
        return s;
    }
    // The first free offset counts from the header's 8 bytes: 2 leaf entries of 12 bytes give 32,
    // as do 3 internal entries of 8.
    s.ok = internal == flag && h.FirstFree == 8 + used * (internal ? 8u : 12u);
    return s;
}

}  // namespace
}  // namespace ruddock

using namespace ruddock;

extern "C" uint32_t CheckFnode(DriveRecord* drive, const void* buffer) {
    if (!drive || !buffer) return 0;
    const auto& f = *static_cast<const hpfs::Fnode*>(buffer);
    const bool known = SizeKnown(drive);
    const bool dir = f.DirFlag & 1;
    uint32_t r = 0;

    if (f.Signature == hpfs::kFnodeSig) r |= kFnodeSignature;

    uint32_t nameLength = f.NameLength;
    // A length of 0 passes here, since the loop then tests nothing; kFnodeNamed reports separately
    // whether there is a name.
    bool nameOk = nameLength <= 254;
    for (uint32_t i = 0; nameOk && i < std::min<uint32_t>(nameLength, 15); ++i)
        nameOk = IsValidNameChar(uint8_t(f.Name[i])) != 0;
    if (nameOk) r |= kFnodeName;
    if (nameLength >= 1) r |= kFnodeNamed;

    if (InVolume(drive, known, f.Parent)) r |= kFnodeParent;

    const hpfs::AllocHeader& h = f.Alloc;
    HeaderShape shape = Shape(h, hpfs::kFnodeLeaves, hpfs::kFnodeInternals, false);
    if (shape.ok) r |= kFnodeAllocHeader;

    uint32_t eaOffset = f.EaOffset, eaInline = f.EaInline;
    // Inline data of the full 316 bytes fits only at offset 196, where it ends exactly at 512.
    bool eaOk = eaOffset + eaInline <= hpfs::kSectorSize && eaInline <= sizeof f.EaArea &&
                (eaInline == 0 || eaOffset >= hpfs::kFnodeEaOffset);
    if (f.EaSize != 0u && !InVolume(drive, known, f.EaSector)) eaOk = false;
    if (eaOk) r |= kFnodeEaFields;

    if (f.DirFlag <= 1) r |= kFnodeDirFlag;

    if (dir) {
        r |= kFnodeDirectory;
        // A directory's top dnode is read without consulting the header, so these two bits survive
        // a cleared header. Zero is a multiple of 4 too, hence the explicit test below.
        uint32_t top = f.Runs.Leaves[0].PhysicalSector;
        if (InVolume(drive, known, top)) r |= kFnodeRuns;
        if (top != 0 && top % hpfs::kBlockSectors == 0) r |= kFnodeContents;
    } else {
        // Runs and contents need a header that says which entries are used.
        bool leaf = !(h.Flags & hpfs::kAllocInternal);
        uint32_t used = h.UsedEntries;
        uint32_t room = leaf ? hpfs::kFnodeLeaves : hpfs::kFnodeInternals;
        // The count comes from disk and bounds the loop below; one larger than the array must not
        // be used as an index limit.
        const bool countOk = used <= room;
        bool runsOk = countOk;
        uint64_t total = 0;
        for (uint32_t i = 0; countOk && i < used; ++i) {
            if (leaf) {
                const auto& run = f.Runs.Leaves[i];
                if (!RunInVolume(drive, known, run.PhysicalSector, run.RunLength)) runsOk = false;
                total += run.RunLength;
            } else if (!InVolume(drive, known, f.Runs.Internals[i].ChildSector)) {
                runsOk = false;
            }
        }
        if (runsOk) r |= kFnodeRuns;
        // Rounds up to whole sectors: 513 bytes need 2, an empty file 0. The 64-bit sum keeps
        // sizes near 4 GiB from wrapping.
        uint64_t need = (uint64_t(f.FileSize) + hpfs::kSectorSize - 1) / hpfs::kSectorSize;
        bool contents;
        if (!countOk) contents = false;
        else if (leaf) contents = total == need;
        else contents = used > 0 && need > 0;
        // An internal node's run lengths lie in its child sectors, so here only the presence of
        // children and a nonzero size can be tested.
        if (contents) r |= kFnodeContents;
    }

    TraceLine(drive, kDebugEntry, "checkfnode %X\n", r);
    return r;
}

extern "C" uint32_t CheckAlloc(DriveRecord* drive, const void* buffer, uint32_t sector, uint32_t owner) {
    if (!drive || !buffer) return 0;
    const auto& a = *static_cast<const hpfs::AllocSector*>(buffer);
    const bool known = SizeKnown(drive);
    uint32_t r = 0;

    if (a.Signature == hpfs::kAllocSig) r |= kAllocSignature;
    if (a.Self == sector) r |= kAllocSelf;
    if (InVolume(drive, known, a.Parent) && a.Parent != sector) r |= kAllocParent;

    HeaderShape shape = Shape(a.Alloc, hpfs::kAllocSectorLeaves, hpfs::kAllocSectorInternals, false);
    if (shape.ok) r |= kAllocHeaderOk;

    // The entries in use, as the header's shape (or, failing that, its
    // flag) reads them; an impossible count checks none and fails.
    bool internal = shape.ok ? shape.internal : bool(a.Alloc.Flags & hpfs::kAllocInternal);
    uint32_t used = a.Alloc.UsedEntries;
    uint32_t room = internal ? hpfs::kAllocSectorInternals : hpfs::kAllocSectorLeaves;
    bool countOk = used <= room;
    // All four start from the count test, so an impossible count clears them together, while zero
    // used entries leave all four set.
    bool inVolume = countOk, inOrder = countOk, noSelf = countOk, noOverlap = countOk;
    if (countOk && !internal) {
        for (uint32_t i = 0; i < used; ++i) {
            const auto& run = a.Runs.Leaves[i];
            // For a zero-length run `last` falls below `first`, or wraps to the largest value when
            // `first` is 0. The tests below therefore skip such runs; RunInVolume already fails
            // them.
            uint64_t first = run.PhysicalSector, last = first + run.RunLength - 1;
            if (!RunInVolume(drive, known, run.PhysicalSector, run.RunLength)) inVolume = false;
            if (i > 0) {
                const auto& prev = a.Runs.Leaves[i - 1];
                // A run at logical sector 0 of length 10 must be followed by one at 10; a gap or
                // an overlap fails. The first run's own start is not judged.
                if (uint64_t(prev.LogicalSector) + prev.RunLength != run.LogicalSector) inOrder = false;
            }
            if (run.RunLength != 0u && ((sector >= first && sector <= last) || (owner >= first && owner <= last)))
                noSelf = false;
            for (uint32_t k = 0; k < i; ++k) {
                const auto& o = a.Runs.Leaves[k];
                uint64_t of = o.PhysicalSector, ol = of + o.RunLength - 1;
                // Two runs meet when each starts no later than the other ends: 100 to 109 and 109
                // to 120 share sector 109. Every earlier run is compared because physical order
                // need not follow logical order.
                if (run.RunLength != 0u && o.RunLength != 0u && first <= ol && of <= last) noOverlap = false;
            }
        }
    } else if (countOk) {
        for (uint32_t i = 0; i < used; ++i) {
            const auto& e = a.Runs.Internals[i];
            uint32_t child = e.ChildSector;
            if (!InVolume(drive, known, child)) inVolume = false;
            // Equal logical sectors fail too. Children carry no length here, so gaps between them
            // cannot be seen.
            if (i > 0 && a.Runs.Internals[i - 1].LogicalSector >= e.LogicalSector) inOrder = false;
            if (child == sector || child == owner) noSelf = false;
            for (uint32_t k = 0; k < i; ++k)
                if (a.Runs.Internals[k].ChildSector == child) noOverlap = false;
        }
    }
    if (inVolume) r |= kAllocEntriesInVolume;
    if (inOrder) r |= kAllocInOrder;
    if (noSelf) r |= kAllocNoSelfReference;
    if (noOverlap) r |= kAllocNoOverlap;

    TraceLine(drive, kDebugEntry, "checkalloc %u %X\n", sector, r);
    return r;
}
