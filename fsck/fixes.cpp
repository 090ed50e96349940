// The fixes of pass 2, written once the walk is over: fnodes first, then
// each directory through the directory modification functions (the list
// FindFirst reads, changed by RemoveFile and AddFile, written back as a
// new B-tree by RewriteDirectory). After any of them the check begins
// again, so that the claims of pass 3 are those of the volume as it now is.
#include <cstring>

#include "fsck/walker.h"
#include <algorithm>
#include <cstddef>

#include "hpfs/bitmaps.h"
#include "hpfs/directory.h"
#include "hpfs/dirmodify.h"
#include "hpfs/sectorio.h"
#include "drive/volume_check.h"

namespace fsck {
namespace {

// A directory the checker writes again may hold more than the library's
// usual list (65000 bytes, some 1500 names): up to 1 MiB of entries, some
// 20 000 names, whose rebuild one name at a time still takes seconds, not
// hours. A larger one is left as it is and reported.
constexpr uint32_t kCheckerListLimit = 1u << 20;

hpfs::DirEntry* FindInList(DirList* list, const std::string& name) {
    for (uint32_t at = kDirListFirst; at < list->end && at + hpfs::kDirEntryFixed <= list->allocSize;) {
        auto* e = reinterpret_cast<hpfs::DirEntry*>(DirListAt(list, at));
        if (e->Length < hpfs::kDirEntryFixed || at + e->Length > list->end) break;
        if (e->NameLength == name.size() && std::memcmp(e->Name, name.data(), name.size()) == 0) return e;
        at += e->Length;
    }
    return nullptr;
}

}  // namespace

bool Walker::HasTreeFixes() const {
    for (const auto& [sector, fix] : dirFixes_)
        if (fix.rebuild || !fix.remove.empty() || !fix.replace.empty() || !fix.add.empty()) return true;
    return false;
}

bool Walker::BandSound() const {
    const hpfs::Superblock& sb = d_->superblock;
    const uint32_t start = sb.DirBandStart, end = sb.DirBandEnd, bitmap = sb.DirBitMap;
    return start >= volcheck::kFirstPlacedSector && start % hpfs::kBlockSectors == 0 && end >= start &&
           end < total_ && (end - start + 1) % hpfs::kBlockSectors == 0 && bitmap >= volcheck::kFirstPlacedSector &&
           InVolume(bitmap, hpfs::kBlockSectors);
}

bool Walker::ApplyTreeFixes() {
    if (!misplacedBitmaps_.empty()) {
        DropPendingFixes("a free-space bitmap lies on another structure");
        return false;
    }
    bool wrote = false;
    for (auto& [sector, fnode] : fnodeFixes_) {
        if (uint32_t rc = WriteMulti(d_, sector, 1, &fnode)) {
            rep_.FixFailed(Format("Writing fnode %u failed (error %u).", sector, rc));
            writeFailed_ = true;
        }
        wrote = true;
    }
    fnodeFixes_.clear();
    for (auto& [sector, as] : allocFixes_) {
        if (uint32_t rc = WriteMulti(d_, sector, 1, &as)) {
            rep_.FixFailed(Format("Writing allocation sector %u failed (error %u).", sector, rc));
            writeFailed_ = true;
        }
        wrote = true;
    }
    allocFixes_.clear();
    for (const Clone& c : clones_) {
        if (CloneRun(c)) wrote = true;
    }
    clones_.clear();
    for (auto& [dirFnode, fix] : dirFixes_) {
        // Every answer folded into the directory's fix is one left.
        const uint32_t answers =
            uint32_t(fix.rebuild) + uint32_t(fix.remove.size() + fix.replace.size() + fix.add.size());
        // A directory left as it is still names what the walk gave up for
        // it (an entry's damaged fnode, a lost dnode), so the claims no
        // longer describe the disk: nothing is freed as lost space after.
        if (answers && usedFreeLeft_) {
            rep_.FixFailed(Format("Directory %s is left as it is: the free-space bitmaps call sectors in use free.",
                                  fix.path.c_str()), answers);
            incomplete_ = true;
            continue;
        }
        if (answers && !BandSound()) {
            rep_.FixFailed(Format("Directory %s is left as it is: the superblock's directory band is not sound.",
                                  fix.path.c_str()), answers);
            incomplete_ = true;
            continue;
        }
        if (FixDirectory(dirFnode, fix)) wrote = true;
        else if (answers) incomplete_ = true;
    }
    dirFixes_.clear();
    return wrote;
}

// Free in the bitmaps is not enough: a bitmap may call free what a file
// the walk met uses (that is fixed only in pass 3), so a run is taken only
// when none of its sectors was claimed either.
uint32_t Walker::FindUnclaimedFree(uint32_t length) {
    if (length == 0 || length > kFindFreeMaxLength) return 0;
    for (uint32_t start = volcheck::kFirstPlacedSector; start < total_;) {
        uint32_t n = length, sector = start;
        int rc = FindFree(d_, &n, &sector);
        if (rc == kFindFreeNoRun) {
            start = (hpfs::BandOf(start) + 1) * hpfs::kBandSectors;
            continue;
        }
        if (rc != 0 || n < length || sector < start || !InVolume(sector, length)) return 0;
        uint32_t claimed = 0;
        bool clear = true;
        for (uint32_t s = sector; s < sector + length; ++s)
            if (Claimed(s)) {
                claimed = s;
                clear = false;
            }
        if (clear) return sector;
        start = claimed + 1;
    }
    return 0;
}

// A run two structures use: copied to free sectors, and the leaf of the
// one met second pointed at the copy.
bool Walker::CloneRun(const Clone& c) {
    if (c.length > kFindFreeMaxLength) {
        rep_.FixFailed(Format("Sectors %u-%u are too many to clone at once; left shared.", c.physical,
                              c.physical + c.length - 1));
        return false;
    }
    const uint32_t at = FindUnclaimedFree(c.length);
    if (!at) {
        rep_.FixFailed(Format("No %u free sectors to clone sectors %u-%u into; left shared.", c.length, c.physical,
                              c.physical + c.length - 1));
        return false;
    }
    if (uint32_t rc = MarkUsed(d_, c.length, int32_t(at))) {
        rep_.FixFailed(Format("Marking sectors %u-%u used failed (error %u).", at, at + c.length - 1, rc));
        writeFailed_ = true;
        return false;
    }
    constexpr uint32_t kChunk = 256;
    std::vector<uint8_t> buffer(size_t(kChunk) * hpfs::kSectorSize);
    for (uint32_t done = 0; done < c.length;) {
        uint32_t n = c.length - done < kChunk ? c.length - done : kChunk;
        if (Read(c.physical + done, n, buffer.data())) std::fill(buffer.begin(), buffer.end(), 0);
        if (uint32_t rc = WriteMulti(d_, at + done, n, buffer.data())) {
            rep_.FixFailed(Format("Writing the copy at %u failed (error %u).", at + done, rc));
            writeFailed_ = true;
            return false;
        }
        done += n;
    }
    uint8_t owner[hpfs::kSectorSize];
    if (Read(c.owner, 1, owner)) {
        rep_.FixFailed(Format("Sector %u cannot be read again; the run stays shared.", c.owner));
        return false;
    }
    const size_t runs = c.inFnode ? offsetof(hpfs::Fnode, Runs) : offsetof(hpfs::AllocSector, Runs);
    auto* leaf = reinterpret_cast<hpfs::AllocLeaf*>(owner + runs) + c.leaf;
    if (leaf->PhysicalSector != c.physical) return false;
    leaf->PhysicalSector = at;
    if (uint32_t rc = WriteMulti(d_, c.owner, 1, owner)) {
        rep_.FixFailed(Format("Writing sector %u failed (error %u).", c.owner, rc));
        writeFailed_ = true;
        return false;
    }
    return true;
}

bool Walker::FixDirectory(uint32_t dirFnode, DirFix& fix) {
    if (!fix.rebuild && fix.remove.empty() && fix.replace.empty() && fix.add.empty()) return false;
    hpfs::Fnode f;
    if (Read(dirFnode, 1, &f)) {
        rep_.FixFailed(Format("Directory %s cannot be read again; it is left as it is.", fix.path.c_str()));
        return false;
    }
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    uint32_t rc = FindFirst(d_, &list, dirFnode, &f, entry);
    if (!list || (rc & 0xFFFF) == kDirNoList || (rc & 0xFFFF) == kDirNoMemory) {
        CloseFind(&list);
        rep_.FixFailed(Format("Directory %s cannot be read again; it is left as it is.", fix.path.c_str()));
        return false;
    }
    bool ok = true;
    if (fix.rebuild) {
        // The entries the walk kept replace whatever the list read.
        list->end = kDirListFirst;
        list->entryCount = 0;
        list->current = kDirListFirst;
        list->currentIndex = 0;
        for (const EntryBytes& e : fix.entries) {
            uint32_t added = AddFileWithin(d_, &list, e.data(), kCheckerListLimit);
            if (!list) {
                ok = false;
                break;
            }
            // An entry whose fields do not hold together (87) is left out: its
            // fnode is found again as a lost one and reconnected.
            if (added != 0 && added != kAddExists && added != kAddNowFull && added != kDirModInvalid) ok = false;
        }
    } else {
        for (const std::string& name : fix.remove) RemoveFile(d_, list, name.c_str());
        for (const auto& [name, bytes] : fix.replace) {
            const auto* want = reinterpret_cast<const hpfs::DirEntry*>(bytes.data());
            if (hpfs::DirEntry* e = FindInList(list, name)) {
                e->FileSize = want->FileSize;
                e->Attributes = want->Attributes;
            }
        }
    }
    // Lost files come back under their own name, or with a number added
    // when that is taken.
    for (EntryBytes& e : fix.add) {
        if (!ok) break;
        uint32_t added = AddFileWithin(d_, &list, e.data(), kCheckerListLimit);
        for (uint32_t n = 1; added == kAddExists && n < 100; ++n) {
            auto* de = reinterpret_cast<hpfs::DirEntry*>(e.data());
            std::string name(de->Name, de->NameLength);
            std::string renamed = name.substr(0, 240);
            renamed += ".";
            renamed += std::to_string(n);
            EntryBytes copy(hpfs::DirEntryLength(uint32_t(renamed.size()), false) + 1, 0);
            std::memcpy(copy.data(), e.data(), hpfs::kDirEntryFixed);
            auto* ce = reinterpret_cast<hpfs::DirEntry*>(copy.data());
            ce->Length = uint16_t(copy.size() - 1);
            ce->NameLength = uint8_t(renamed.size());
            std::memcpy(copy.data() + hpfs::kDirEntryFixed, renamed.data(), renamed.size());
            added = AddFileWithin(d_, &list, copy.data(), kCheckerListLimit);
        }
        if (!list || (added != 0 && added != kAddNowFull && added != kDirModInvalid)) ok = false;
    }
    if (ok) rc = RewriteDirectoryWithin(d_, list, kCheckerListLimit);
    CloseFind(&list);
    if (!ok || rc) {
        rep_.FixFailed(Format("Writing directory %s failed (error %u); it is left as it was.", fix.path.c_str(),
                              ok ? rc : kDirModNoMemory));
        if (ok && rc != kRewriteTooLarge && rc != kDirModInvalid) writeFailed_ = true;
        return false;
    }
    return true;
}

}  // namespace fsck
