// FixEntry: a directory entry and its fnode made to agree before the entry
// is inserted.
#include <cstring>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "hpfs/bitmaps.h"
#include "hpfs/dirmodify.h"
#include "hpfs/lookup.h"
#include "hpfs/readblock.h"
#include "ondisk/layout.h"

namespace {

using hpfs::DirEntry;
using hpfs::Fnode;

constexpr uint32_t kMaxName = 254;
constexpr uint32_t kFnodeNameBytes = 15;
constexpr char kLongNameEa[] = ".LONGNAME";
// Nine characters, without the terminating zero.
constexpr uint32_t kLongNameEaLength = sizeof kLongNameEa - 1;

// The name, in the entry and in the fnode.
uint32_t FixName(DirEntry& e, Fnode& f) {
    uint32_t bits = 0;
    char* name = e.Name;
    // The length comes from the terminating zero, not from NameLength, so the caller must supply a
    // terminated name. The zero may be written at index 254, which the buffer has to hold.
    const uint32_t n = uint32_t(strnlen(name, kMaxName));
    name[n] = 0;
    if (!IsValidName(name)) {
        // Characters are replaced one for one, so the name's length does not change. A name
        // refused as a whole for another reason passes through with its characters intact.
        for (uint32_t i = 0; i < n; ++i)
            if (name[i] == 0 || !IsValidNameChar(uint8_t(name[i]))) {
                name[i] = '_';
                bits |= kFixEntryChanged;
            }
    }
    if (n != e.NameLength) bits |= kFixEntryChanged;
    e.NameLength = uint8_t(n);
    // The fnode holds the full length but only the start of the name: 20 characters are stored as
    // length 20 and the first 15 bytes.
    const uint32_t kept = n < kFnodeNameBytes ? n : kFnodeNameBytes;
    if (n != f.NameLength) {
        f.NameLength = 0;
        // Clears the field first so that no tail of a longer old name remains behind a shorter new
        // one.
        std::memset(f.Name, 0, sizeof f.Name);
        f.NameLength = uint8_t(n);
        std::memcpy(f.Name, name, kept);
        bits |= kFixFnodeChanged;
    } else {
        for (uint32_t i = 0; i < kept; ++i)
            if (f.Name[i] != name[i]) {
                f.Name[i] = name[i];
                bits |= kFixFnodeChanged;
            }
    }
    return bits;
}

// A .LONGNAME attribute that names something else is removed.
uint32_t FixLongNameEa(DirEntry& e, Fnode& f) {
    auto* raw = reinterpret_cast<uint8_t*>(&f);
    const uint32_t begin = f.EaOffset, end = begin + f.EaInline;
    // The list must start in the attribute area and end before the sector does; otherwise the
    // fnode is left alone.
    if (end >= hpfs::kSectorSize || begin < hpfs::kFnodeEaOffset) return 0;
    // Searches byte by byte for the name instead of walking entries, so a damaged entry earlier in
    // the list does not hide it. The name lies 4 bytes into its entry, hence the start at `begin`
    // + 4.
    for (uint32_t dot = begin + 4; dot + kLongNameEaLength + 1 <= end; ++dot) {
        // The comparison takes in the terminating zero, so a longer name with the same beginning
        // does not match.
        if (std::memcmp(raw + dot, kLongNameEa, kLongNameEaLength + 1) != 0) continue;
        const uint32_t at = dot - 4;
        // The bytes before the text must form a matching entry head; the same text inside some
        // other value is passed over. Flags of 0 also mean the value is held in the entry itself.
        if (raw[at] != 0 || raw[at + 1] != kLongNameEaLength) continue;
        const uint32_t valueLength = GetLe16(raw + at + 2);
        const uint32_t size = hpfs::EaEntrySize(kLongNameEaLength, valueLength);
        // Four value bytes are needed for the type and text length read below.
        if (at + size > end || valueLength < 4) continue;
        const uint8_t* value = raw + dot + kLongNameEaLength + 1;
        if (GetLe16(value) != hpfs::kEaTypeAscii) continue;
        const uint32_t textLength = value[2];
        // The text must fit in the value before it is compared: a name of 12 characters needs a
        // value of at least 16 bytes. NameLength is dependable here because FixName has already
        // set it.
        bool same = textLength == e.NameLength && 4 + textLength <= valueLength &&
                    std::memcmp(value + 4, e.Name, textLength) == 0;
        if (same) continue;
        // Everything up to the sector's end moves down, not just the list. With an entry of 34
        // bytes at 196, 282 bytes move from 230 to 196, and 478 to 511 are cleared.
        std::memmove(raw + at, raw + at + size, hpfs::kSectorSize - at - size);
        std::memset(raw + hpfs::kSectorSize - size, 0, size);
        e.EaSize = e.EaSize >= size ? e.EaSize - size : 0;
        f.EaInline = uint16_t(f.EaInline - size);
        // One removal ends the call, so `end` need not be adjusted for a shortened list.
        return kFixEntryChanged | kFixFnodeChanged;
    }
    return 0;
}

// Whether the fnode's first run names the directory's top dnode.
// A file whose allocation lies in allocation sectors has no first run
// there, whatever the bytes at that place say.
int IsDirectory(DriveRecord* drive, const DirEntry& e, const Fnode& f) {
    if (f.Alloc.Flags & hpfs::kAllocInternal) return 0;
    uint32_t sector = f.Runs.Leaves[0].PhysicalSector;
    uint32_t replacement = 0;
    // The hot fix lookup is made only when the spareblock counts any, and the read then goes to
    // the replacement sector.
    if (drive->spareblock.HotFixesUsed != 0u && (IsItGood(drive, int32_t(sector), &replacement) & kGoodHotFixed))
        sector = replacement;
    uint8_t buffer[hpfs::kSectorSize];
    // -1 means the question could not be answered; FixEntry then leaves the directory marks as
    // they are.
    if (tavrel::ReadSectors(drive, sector, 1, buffer) != 0) return -1;
    const auto& d = *reinterpret_cast<const hpfs::Dnode*>(buffer);
    if (d.Signature == hpfs::kDnodeSig && d.Self == sector && d.Parent == e.Fnode) return 1;
    // A first run inside the directory band still counts as a directory when its dnode is no
    // longer recognisable.
    return sector >= drive->superblock.DirBandStart && sector < drive->superblock.DirBandEnd ? 1 : 0;
}

}  // namespace

// Works only on the two buffers; the returned bits tell the caller which of them changed. FixName
// must come first, since the long name flag, the attribute check and the entry length all rest on
// its result.
extern "C" uint32_t FixEntry(DriveRecord* drive, void* entry, void* fnode) {
    if (!drive || !entry || !fnode) return 0;
    TraceLine(drive, kDebugEntry, "fixentry\n");
    auto& e = *static_cast<DirEntry*>(entry);
    auto& f = *static_cast<Fnode*>(fnode);
    uint32_t bits = FixName(e, f);

    const bool isLong = IsItLongname(e.Name) != 0;
    // The flag is flipped only when it disagrees with the name, so the exclusive or sets or clears
    // it as needed.
    if (isLong != bool(e.Attributes & hpfs::kAttrLongName)) {
        e.Attributes = uint8_t(e.Attributes ^ hpfs::kAttrLongName);
        bits |= kFixEntryChanged;
    }
    bits |= FixLongNameEa(e, f);
    // The record's count when the code page functions have filled it, else
    // the count the volume's spareblock records.
    const uint32_t codePages = drive->codePageCount ? drive->codePageCount : uint32_t(drive->spareblock.CodePages);
    // The field is an index from 0: with two code pages, 2 is already out of range.
    if (e.CodePage >= codePages) {
        e.CodePage = uint8_t(drive->codePageIndex);
        bits |= kFixEntryChanged;
    }
    const uint16_t length = uint16_t(hpfs::DirEntryLength(e.NameLength, false));
    if (e.Length != length) {
        e.Length = length;
        bits |= kFixEntryChanged;
    }
    // The fnode's size wins. This precedes the directory step, which sets both sizes to 0.
    if (e.FileSize != f.FileSize) {
        e.FileSize = f.FileSize.get();
        bits |= kFixEntryChanged;
    }

    const int dir = IsDirectory(drive, e, f);
    if (dir < 0) return bits;
    auto* header = reinterpret_cast<uint8_t*>(&f.Alloc);
    if (dir) {
        // The comparisons must come before the assignments below, or no change would ever be
        // reported.
        if (e.FileSize != 0u || !(e.Attributes & hpfs::kAttrDirectory)) bits |= kFixEntryChanged;
        if (f.FileSize != 0u || f.DirFlag != 1 || GetLe32(header) != 0) bits |= kFixFnodeChanged;
        e.FileSize = 0;
        f.FileSize = 0;
        e.Attributes |= hpfs::kAttrDirectory;
        f.DirFlag = 1;
        PutLe32(header, 0);
    } else {
        if (e.Attributes & hpfs::kAttrDirectory) bits |= kFixEntryChanged;
        if (f.DirFlag == 1) bits |= kFixFnodeChanged;
        e.Attributes = uint8_t(e.Attributes & ~hpfs::kAttrDirectory);
        f.DirFlag = 0;
    }
    return bits;
}
