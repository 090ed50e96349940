// Pass 1: the system area, through CheckHPFS, and the claims of the
// structures the superblock and spareblock name.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <vector>
#include <set>

#include "drive/check_findings.h"
#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "hpfs/bitmaps.h"
#include "hpfs/dirbitmap.h"
#include "hpfs/repair.h"
#include "hpfs/sectorio.h"
#include "assemble/corvane.h"
#include "fsck/walker.h"

namespace fsck {
namespace {

// Without these nothing below the system area can be found.
constexpr uint32_t kCheckUnwalkable =
    kCheckSectorSize | kCheckSuperRead | kCheckSuperSignature | kCheckNoRootDirectory;
// Without these the claims cannot be compared with the free-space bitmaps.
constexpr uint32_t kCheckNoBitmaps = kCheckBitmapListRead | kCheckBitmapListEntry;

std::string Trimmed(const char* line) {
    std::string s = line;
    while (!s.empty() && (s.front() == ' ')) s.erase(s.begin());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}


const char* BootFault(uint32_t fault) {
    switch (fault) {
        case kBootNoSignature: return "no 55 AA signature";
        case kBootBadJump: return "no jump to boot code";
        case kBootBadSectorSize: return "bytes per sector not 512";
        case kBootNoSize: return "no sector count";
        case kBootBadGeometry: return "sectors per track or heads out of range";
        case kBootBadFatFields: return "FAT fields that describe no FAT";
        case kBootBadLabel: return "a label byte that is not printable";
        case kBootWrongHidden: return "hidden sectors other than the device's";
        case kBootWrongSize: return "a sector count other than the device's";
        default: return "damaged";
    }
}

}  // namespace

CheckResult Walker::CheckSystemArea() {
    uint32_t bits = CheckHPFS(d_);
    // A boot record that names no file system at all (zeroed, say) does not
    // outweigh a superblock or spareblock that carries its signatures; one
    // that names another file system does.
    const bool blockSigned = !(bits & (kCheckSuperRead | kCheckSuperSignature)) ||
                             !(bits & (kCheckSpareRead | kCheckSpareSignature));
    if ((bits & kCheckNotHPFS) && (!blockSigned || volcheck::NamesOtherFileSystem(d_->obr)))
        return CheckResult::NotHPFS;
    // Such a boot record is repaired first: nothing can be read through one
    // that gives no sector size.
    if (bits & (kCheckNotHPFS | kCheckSectorSize)) {
        if (uint32_t fault = CheckBootRecord(d_); fault && rep_.Report(kProblemBootRecord, BootFault(fault))) {
            d_->isHPFS = 1;
            d_->isFAT = 0;
            FixOBR(d_);
            if (int32_t rc = WriteOBR(d_, 1)) {
                rep_.FixFailed(Format("Writing the boot record failed (error %d).", rc));
                writeFailed_ = true;
                return CheckResult::WriteFailed;
            }
            bits = CheckHPFS(d_);
        }
    }
    if (!ReconcileSystemBlocks(&bits)) return writeFailed_ ? CheckResult::WriteFailed : CheckResult::Unusable;
    d_->isHPFS = 1;
    // A root that is all that is wrong is reported (and rebuilt) on its own.
    const bool rootOnly = (bits & kCheckUnwalkable) == kCheckNoRootDirectory;
    // A list that was read but names a bitmap where none can be is taken
    // band by band (ClaimBandBitmaps): each such bitmap is written afresh.
    const bool entriesOnly = (bits & kCheckNoBitmaps) == kCheckBitmapListEntry;
    for (const CheckFinding& row : kHpfsCheckFindings)
        if ((bits & row.bit) && row.line && !(rootOnly && row.bit == kCheckNoRootDirectory) &&
            !(entriesOnly && row.bit == kCheckBitmapListEntry))
            rep_.Report(kProblemSystemArea, Trimmed(row.line).c_str());
    if ((bits & kCheckNoBitmaps) && !entriesOnly) bitmapsUsable_ = false;

    // The superblock's count, bounded by what the medium holds.
    total_ = d_->superblock.TotalSectors;
    uint32_t size = volcheck::VolumeSize(*d_);
    if (size && total_ > size) total_ = size;
    if (total_ <= volcheck::kFirstPlacedSector) return CheckResult::Unusable;
    // A lost root fnode is rebuilt; a root fnode whose top dnode is lost is
    // walked, and the walk rebuilds the directory.
    if ((bits & kCheckUnwalkable) == kCheckNoRootDirectory) {
        hpfs::Fnode f;
        const uint32_t root = d_->superblock.RootFnode;
        const bool fnodeSound = InVolume(root, 1) && root >= volcheck::kFirstPlacedSector && Read(root, 1, &f) == 0 &&
                                f.Signature == hpfs::kFnodeSig && (f.DirFlag & 1);
        if (fnodeSound) bits &= ~kCheckNoRootDirectory;
        else if (bitmapsUsable_ && RebuildRoot()) rootRebuilt_ = true;
        else return CheckResult::Unusable;
        bits &= ~kCheckNoRootDirectory;
    }
    if (bits & kCheckUnwalkable) return CheckResult::Unusable;

    const hpfs::Superblock& sb = d_->superblock;
    uint32_t start = sb.DirBandStart, end = sb.DirBandEnd;
    if (start >= volcheck::kFirstPlacedSector && end >= start && end < total_ && start % hpfs::kBlockSectors == 0) {
        bandStart_ = start;
        bandBlockCount_ = (end - start + 1) / hpfs::kBlockSectors;
        // The band bitmap of four sectors describes 16384 blocks.
        if (bandBlockCount_ > hpfs::kBlockBytes * 8) bandBlockCount_ = hpfs::kBlockBytes * 8;
    }
    return CheckResult::Checked;
}

void Walker::ClaimSystemStructures() {
    const hpfs::Superblock& sb = d_->superblock;
    const hpfs::Spareblock& sp = d_->spareblock;
    // Boot record, bootstrap, superblock, spareblock and the two reserved
    // sectors after them.
    Claim(0, 20, "the boot area");
    Claim(sb.BitmapList, hpfs::BitmapListSectorsFor(total_), "the bitmap list");
    if (sb.BadList) {
        uint32_t count = sb.BadSectors;
        if (count > hpfs::kMaxBadSectors) count = hpfs::kMaxBadSectors;
        Claim(sb.BadList, hpfs::BadListSectorsFor(count), "the bad sector list");
        for (uint32_t i = 1; i <= count && i < sizeof d_->badList / 4; ++i) {
            uint32_t s = d_->badList[i];
            if (s && s < total_) Claim(s, 1, "a bad sector");
        }
    }
    if (!(d_->checkResult & (kCheckHotFixReadFailed | kCheckSpareSignature)))
        Claim(sp.HotFixList, hpfs::kBlockSectors, "the hot-fix list");
    if (bandBlockCount_) {
        Claim(bandStart_, bandBlockCount_ * hpfs::kBlockSectors, "the directory band");
        Claim(sb.DirBitMap, hpfs::kBlockSectors, "the directory band bitmap");
    } else {
        // Where the band and its bitmap are is not known: the sectors they
        // hold must not be freed as lost space.
        incomplete_ = true;
    }
    // The user id table is claimed last of the system area: one placed on
    // another structure is moved (MoveUserIds), and the other keeps its sectors.
    if (const uint32_t at = sb.UserIdTable) {
        bool shared = !InVolume(at, hpfs::kUserIdTableSectors) || at < hpfs::kBitmapListSector;
        for (uint32_t s = at; !shared && s < at + hpfs::kUserIdTableSectors; ++s) shared = Claimed(s);
        if (!shared) Claim(at, hpfs::kUserIdTableSectors, "the user id table");
        else if (InVolume(at, hpfs::kUserIdTableSectors) && rep_.Report(kProblemUserIdsMisplaced, at)) moveUserIds_ = true;
        else if (!InVolume(at, hpfs::kUserIdTableSectors)) Claim(at, hpfs::kUserIdTableSectors, "the user id table");
    }
}

bool Walker::MoveUserIds() {
    if (!moveUserIds_) return false;
    moveUserIds_ = false;
    if (!bitmapsUsable_ || usedFreeLeft_ || !misplacedBitmaps_.empty()) {
        rep_.FixFailed("The user id table is left where it is: the free-space bitmaps are not sound.");
        return false;
    }
    const uint32_t n = hpfs::kUserIdTableSectors;
    const uint32_t at = FindUnclaimedFree(n);
    if (!at) {
        rep_.FixFailed("No free sectors for the user id table; it is left where it is.");
        return false;
    }
    // What the sectors hold goes along: they may be the table's.
    std::vector<uint8_t> table(size_t(n) * hpfs::kSectorSize, 0);
    int32_t from = int32_t(uint32_t(d_->superblock.UserIdTable));
    if (SectorIO(d_, &from, table.data(), n, kSectorRead)) std::fill(table.begin(), table.end(), 0);
    if (uint32_t rc = MarkUsed(d_, n, int32_t(at))) {
        rep_.FixFailed(Format("Marking sectors %u-%u used failed (error %u).", at, at + n - 1, rc));
        writeFailed_ = true;
        return true;
    }
    int32_t to = int32_t(at);
    if (uint32_t rc = SectorIO(d_, &to, table.data(), n, kSectorWrite)) {
        rep_.FixFailed(Format("Writing the user id table at %u failed (error %u).", at, rc));
        writeFailed_ = true;
        return true;
    }
    Claim(at, n, "the user id table");
    hpfs::Superblock sb = d_->superblock;
    sb.UserIdTable = at;
    int32_t sector = int32_t(hpfs::kSuperblockSector);
    if (uint32_t rc = SectorIO(d_, &sector, &sb, 1, kSectorWrite)) {
        rep_.FixFailed(Format("Writing the superblock failed (error %u).", rc));
        writeFailed_ = true;
        return true;
    }
    d_->superblock = sb;
    return true;
}


// The hot-fix replacement sectors and the spare dnodes are claimed after
// the walk, so that one a slot places on another structure or a file is
// the one found claimed twice; with a yes it is moved (RepairSpares).
void Walker::ClaimSpares() {
    const hpfs::Spareblock& sp = d_->spareblock;
    if (d_->checkResult & kCheckSpareSignature) return;
    if (!(d_->checkResult & kCheckHotFixReadFailed)) {
        uint32_t n = sp.MaxHotFixes;
        if (n > hpfs::kMaxHotFixes) n = hpfs::kMaxHotFixes;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t at = d_->hotFixCache[n + k];
            if (InVolume(at, 1) && at >= hpfs::kBitmapListSector && !Claimed(at)) {
                Claim(at, 1, "a hot-fix replacement sector");
            } else if (InVolume(at, 1) || at == 0) {
                if (rep_.Report(kProblemSpareMisplaced, "hot-fix replacement", k, at)) spareMoves_.push_back({true, k});
            } else {
                Claim(at, 1, "a hot-fix replacement sector");   // reported outside the volume
            }
        }
    }
    uint32_t n = sp.MaxSpareDnodes;
    if (n > hpfs::kMaxSpareDnodeSlots) n = hpfs::kMaxSpareDnodeSlots;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = sp.SpareDnodes[k];
        if (!at) continue;
        bool misplaced = at % hpfs::kBlockSectors != 0 || !InVolume(at, hpfs::kBlockSectors) || InDirBand(at);
        for (uint32_t s = at; !misplaced && s < at + hpfs::kBlockSectors; ++s) misplaced = Claimed(s);
        if (!misplaced) {
            ClaimDnode(at, "a spare dnode");
            continue;
        }
        if (rep_.Report(kProblemSpareMisplaced, "spare dnode", k, at)) spareMoves_.push_back({false, k});
    }
}

bool Walker::RepairSpares() {
    if (spareMoves_.empty()) return false;
    std::vector<SpareMove> moves;
    moves.swap(spareMoves_);
    if (!bitmapsUsable_ || usedFreeLeft_ || !misplacedBitmaps_.empty()) {
        rep_.FixFailed("The spare sectors are left where they are: the free-space bitmaps are not sound.",
                       uint32_t(moves.size()));
        return false;
    }
    hpfs::Spareblock sp = d_->spareblock;
    std::vector<uint32_t> list(d_->hotFixCache, d_->hotFixCache + hpfs::kBlockBytes / 4);
    const uint32_t n = sp.MaxHotFixes;
    bool listChanged = false, spareChanged = false;
    for (const SpareMove& m : moves) {
        const uint32_t want = m.hotFix ? 1 : hpfs::kBlockSectors;
        uint32_t at = FindUnclaimedFree(want + (m.hotFix ? 0 : hpfs::kBlockSectors - 1));
        if (at && !m.hotFix) at = (at + hpfs::kBlockSectors - 1) & ~(hpfs::kBlockSectors - 1);
        if (!at) {
            rep_.FixFailed(Format("No free sectors to move slot %u to; it is left as it is.", m.slot));
            continue;
        }
        if (uint32_t rc = MarkUsed(d_, want, int32_t(at))) {
            rep_.FixFailed(Format("Marking sectors %u-%u used failed (error %u).", at, at + want - 1, rc));
            writeFailed_ = true;
            return true;
        }
        Claim(at, want, m.hotFix ? "a hot-fix replacement sector" : "a spare dnode");
        if (m.hotFix) {
            // A slot in use keeps what its replacement held; a free one
            // holds the formatter's fill.
            uint8_t sector[hpfs::kSectorSize];
            const bool inUse = m.slot < uint32_t(sp.HotFixesUsed) && list[m.slot];
            int32_t from = int32_t(list[n + m.slot]);
            if (!inUse || !InVolume(list[n + m.slot], 1) || SectorIO(d_, &from, sector, 1, kSectorRead))
                std::memset(sector, hpfs::kFreedDnodeFill, sizeof sector);
            int32_t to = int32_t(at);
            if (uint32_t rc = SectorIO(d_, &to, sector, 1, kSectorWrite)) {
                rep_.FixFailed(Format("Writing sector %u failed (error %u).", at, rc));
                writeFailed_ = true;
                return true;
            }
            list[n + m.slot] = at;
            listChanged = true;
        } else {
            sp.SpareDnodes[m.slot] = at;
            spareChanged = true;
        }
    }
    if (listChanged) {
        int32_t at = int32_t(uint32_t(sp.HotFixList));
        if (uint32_t rc = SectorIO(d_, &at, list.data(), hpfs::kBlockSectors, kSectorWrite)) {
            rep_.FixFailed(Format("Writing the hot-fix list failed (error %u).", rc));
            writeFailed_ = true;
            return true;
        }
        std::memcpy(d_->hotFixCache, list.data(), hpfs::kBlockBytes);
    }
    if (spareChanged) WriteSpareblock(sp);
    return listChanged || spareChanged;
}

// The band bitmaps are claimed after every other structure, the files'
// too, so that one the bitmap list places on another structure is the one
// found claimed twice. Its band's bitmap is then not read or written: its
// content is another structure's. With a yes it is written afresh, from
// what the walk claims, in free sectors of its band (RelocateBitmaps).
void Walker::ClaimBandBitmaps() {
    if (!d_->bitmapList || !bitmapsUsable_) return;
    const uint32_t bands = hpfs::BandCount(total_);
    const uint32_t held = d_->bitmapListSectors * (hpfs::kSectorSize / 4);
    for (uint32_t b = 0; b < bands && b < held; ++b) {
        const uint32_t at = d_->bitmapList[b];
        // On a four-sector boundary, on the volume, and nothing else's (the
        // boot area, the list itself, another band's bitmap included).
        bool shared = at == 0 || at % hpfs::kBlockSectors != 0 || !InVolume(at, hpfs::kBlockSectors);
        for (uint32_t s = at; !shared && s < at + hpfs::kBlockSectors; ++s) shared = Claimed(s);
        if (!shared) {
            Claim(at, hpfs::kBlockSectors, Format("the free-space bitmap of band %u", b));
            continue;
        }
        misplacedBitmaps_.insert(b);
        if (rep_.Report(kProblemBitmapMisplaced, b, at)) relocateBitmaps_ = true;
    }
}

// The top dnode of the root: the one dnode block anywhere on the volume
// that carries the signature and the top flag, names itself and names the
// root fnode as its parent. 0 when there is none or more than one.
uint32_t Walker::FindRootTop(uint32_t rootFnode) {
    constexpr uint32_t kChunk = 1024;
    std::vector<uint8_t> buffer(size_t(kChunk) * hpfs::kSectorSize);
    uint32_t found = 0, count = 0;
    for (uint32_t first = volcheck::kFirstPlacedSector & ~3u; first < total_; first += kChunk) {
        uint32_t n = total_ - first < kChunk ? total_ - first : kChunk;
        if (Read(first, n, buffer.data())) continue;
        for (uint32_t k = 0; k + hpfs::kBlockSectors <= n; k += hpfs::kBlockSectors) {
            const auto* d = reinterpret_cast<const hpfs::Dnode*>(buffer.data() + size_t(k) * hpfs::kSectorSize);
            if (d->Signature == hpfs::kDnodeSig && (d->Flags & hpfs::kDnodeTop) && d->Self == first + k &&
                d->Parent == rootFnode) {
                found = first + k;
                ++count;
            }
        }
        Progress(1, first, total_);
    }
    return count == 1 ? found : 0;
}

bool Walker::RebuildRoot() {
    const uint32_t root = d_->superblock.RootFnode;
    if (!InVolume(root, 1) || root < volcheck::kFirstPlacedSector) return false;
    const uint32_t top = FindRootTop(root);
    if (!rep_.Report(kProblemRootFnodeLost, root, top ? "its top dnode is found" : "and no top dnode names it"))
        return false;
    d_->rootFnode = root;
    if (top) {
        d_->rootDnode = top;
    } else {
        // A new, empty top dnode; what the root held comes back as lost fnodes.
        uint32_t block = BandSound() ? FindDirFree(d_) : 0;
        if (!block) {
            rep_.FixFailed("No block for a new root dnode; the root is left lost.");
            return false;
        }
        d_->rootDnode = block;
        if (int rc = MakeRootDir(d_, uint32_t(std::time(nullptr)))) {
            rep_.FixFailed(Format("Writing the new root dnode failed (error %d).", rc));
            writeFailed_ = true;
            return false;
        }
    }
    hpfs::Fnode f;
    MakeRootFnode(d_, &f);
    if (uint32_t rc = WriteMulti(d_, root, 1, &f)) {
        rep_.FixFailed(Format("Writing the new root fnode failed (error %u).", rc));
        writeFailed_ = true;
        return false;
    }
    return true;
}

// Fields the system-area check leaves alone that still have to agree with
// the rest of the volume.
void Walker::CheckSystemFields() {
    if (uint32_t fault = CheckBootRecord(d_)) {
        if (rep_.Report(kProblemBootRecord, BootFault(fault))) {
            FixOBR(d_);
            if (int32_t rc = WriteOBR(d_, 1)) {
                rep_.FixFailed(Format("Writing the boot record failed (error %d).", rc));
                writeFailed_ = true;
            }
        }
    }
    hpfs::Superblock sb = d_->superblock;
    bool fixed = false;
    if (sb.Version != hpfs::kSuperVersion &&
        rep_.Report(kProblemSuperblock, Format("version %u, not %u", uint32_t(sb.Version), uint32_t(hpfs::kSuperVersion)).c_str())) {
        sb.Version = hpfs::kSuperVersion;
        fixed = true;
    }
    const uint32_t func = uint32_t(sb.TotalSectors) > hpfs::kLargeVolumeSectors ? hpfs::kSuperFuncVersionLarge
                                                                                  : hpfs::kSuperFuncVersion;
    if (sb.FuncVersion != func &&
        rep_.Report(kProblemSuperblock, Format("functional version %u, not %u", uint32_t(sb.FuncVersion), func).c_str())) {
        sb.FuncVersion = uint8_t(func);
        fixed = true;
    }
    if (uint64_t(sb.DirBandEnd) + 1 != uint64_t(sb.DirBandStart) + sb.DirBandSectors &&
        rep_.Report(kProblemSuperblock, Format("a directory band of %u sectors from %u to %u",
                                               uint32_t(sb.DirBandSectors), uint32_t(sb.DirBandStart),
                                               uint32_t(sb.DirBandEnd)).c_str())) {
        // The band's first and last sector are what the walk goes by.
        if (bandBlockCount_) {
            sb.DirBandSectors = bandBlockCount_ * hpfs::kBlockSectors;
            fixed = true;
        } else {
            rep_.FixFailed("The directory band's first and last sector do not describe a band; left as it is.");
        }
    }
    if (fixed) {
        int32_t sector = int32_t(hpfs::kSuperblockSector);
        if (uint32_t rc = SectorIO(d_, &sector, &sb, 1, kSectorWrite)) {
            rep_.FixFailed(Format("Writing the superblock failed (error %u).", rc));
            writeFailed_ = true;
        } else {
            d_->superblock = sb;
        }
    }
    if (d_->checkResult & kCheckSpareSignature) return;
    const hpfs::Spareblock sp = d_->spareblock;
    if (sp.MaxSpareDnodes > hpfs::kMaxSpareDnodeSlots) {
        // The slots it can hold are all there is: the count ends at the last
        // slot that names a dnode, and no more of them are free than that.
        uint32_t named = 0;
        for (uint32_t k = 0; k < hpfs::kMaxSpareDnodeSlots; ++k)
            if (sp.SpareDnodes[k]) named = k + 1;
        if (rep_.Report(kProblemSpareblock, Format("%u spare dnodes, more than the %u it holds", uint32_t(sp.MaxSpareDnodes),
                                                   hpfs::kMaxSpareDnodeSlots).c_str())) {
            hpfs::Spareblock copy = sp;
            copy.MaxSpareDnodes = named;
            if (uint32_t(copy.FreeSpareDnodes) > named) copy.FreeSpareDnodes = named;
            WriteSpareblock(copy);
        }
    } else if (sp.FreeSpareDnodes > sp.MaxSpareDnodes &&
               rep_.Report(kProblemSpareDnodes, uint32_t(sp.FreeSpareDnodes), uint32_t(sp.MaxSpareDnodes))) {
        hpfs::Spareblock copy = sp;
        copy.FreeSpareDnodes = uint32_t(sp.MaxSpareDnodes);
        WriteSpareblock(copy);
    }
}

bool HotFixNeverUsed(DriveRecord* drive, uint32_t slot) {
    const uint32_t n = drive->spareblock.MaxHotFixes;
    if (n < 1 || n > hpfs::kMaxHotFixes || slot >= n) return false;
    const uint32_t replacement = drive->hotFixCache[n + slot];
    uint8_t sector[hpfs::kSectorSize];
    int32_t at = int32_t(replacement);
    if (replacement < volcheck::kFirstPlacedSector || replacement >= uint32_t(drive->superblock.TotalSectors) ||
        SectorIO(drive, &at, sector, 1, kSectorRead) != 0)
        return false;
    for (uint8_t b : sector)
        if (b != hpfs::kFreedDnodeFill) return false;
    return true;
}

// Hot fixes fill the slots of the list in order, and the spareblock counts
// them. A slot past the count that still names a sector is read through by
// the volume library but not counted by others, so two readers would see
// two contents of the sector. Done first: every later read goes through it.
void Walker::CheckHotFixSlots() {
    if (d_->checkResult & (kCheckHotFixReadFailed | kCheckHotFixInvalid | kCheckSpareSignature)) return;
    const hpfs::Spareblock& sp = d_->spareblock;
    const uint32_t n = sp.MaxHotFixes, used = sp.HotFixesUsed;
    if (n < 1 || n > hpfs::kMaxHotFixes || used > n) return;
    std::vector<uint32_t> list(d_->hotFixCache, d_->hotFixCache + hpfs::kBlockBytes / 4);
    bool clear = false;
    uint32_t count = used;
    for (uint32_t k = used; k < n; ++k) {
        if (!list[k]) continue;
        const bool fresh = HotFixNeverUsed(d_, k);
        if (!rep_.Report(kProblemHotFixUnused, k, list[k], used,
                         fresh ? "its replacement was never written" : "its replacement holds data"))
            continue;
        if (fresh) {
            list[k] = 0;
            clear = true;
        } else {
            count = k + 1;
        }
    }
    if (clear) {
        int32_t at = int32_t(sp.HotFixList);
        if (uint32_t rc = SectorIO(d_, &at, list.data(), hpfs::kBlockSectors, kSectorWrite)) {
            rep_.FixFailed(Format("Writing the hot-fix list failed (error %u).", rc));
            writeFailed_ = true;
            return;
        }
        std::memcpy(d_->hotFixCache, list.data(), hpfs::kBlockBytes);
    }
    if (count != used) {
        hpfs::Spareblock copy = sp;
        copy.HotFixesUsed = count;
        WriteSpareblock(copy);
    }
}

bool Walker::WriteSpareblock(const hpfs::Spareblock& changed) {
    hpfs::Spareblock copy = changed;
    int32_t sector = int32_t(hpfs::kSpareblockSector);
    if (uint32_t rc = SectorIO(d_, &sector, &copy, 1, kSectorWrite)) {
        rep_.FixFailed(Format("Writing the spareblock failed (error %u).", rc));
        writeFailed_ = true;
        return false;
    }
    d_->spareblock = changed;
    return true;
}

// The code page directory and the data sectors its entries name. Damage
// is mended after pass 3 (RepairCodePages), once the free-space bitmaps
// agree with the claims: a repair may need a free sector, and a bitmap
// that calls a used sector free would hand out a file's.
void Walker::CheckCodePages() {
    const hpfs::Spareblock& sp = d_->spareblock;
    if (d_->checkResult & kCheckSpareSignature) return;
    bool damaged = false;
    // Every finding asks once for the one repair.
    auto report = [&](CodePageRepair how, const std::string& text) {
        damaged = true;
        if (rep_.Report(kProblemCodePage, text.c_str()) && how > codePageRepair_) codePageRepair_ = how;
    };
    uint32_t sector = sp.CodePageDir;
    if (!sector && sp.CodePages) {
        report(CodePageRepair::Move, Format("the spareblock counts %u code pages and names no directory",
                                            uint32_t(sp.CodePages)));
        return;
    }
    std::set<uint32_t> data;
    uint32_t counted = 0;
    for (uint32_t hop = 0; sector && hop < 8; ++hop) {
        // The first directory sector can be put elsewhere; a later one is
        // dropped with the rest of the chain.
        const CodePageRepair move = hop == 0 ? CodePageRepair::Move : CodePageRepair::Fresh;
        if (!InVolume(sector, 1) || sector < hpfs::kBitmapListSector) {
            report(move, Format("directory sector %u lies outside the volume or in its boot area", sector));
            return;
        }
        if (Claimed(sector)) {
            report(move, Format("directory sector %u is used by another structure too", sector));
            return;
        }
        hpfs::CodePageDir dir;
        const bool readable = Read(sector, 1, &dir) == 0;
        // A later sector that holds no directory is someone else's: the
        // chain ends before it.
        if (hop > 0 && (!readable || dir.Signature != hpfs::kCodePageDirSig)) {
            report(CodePageRepair::Fresh, Format("the directory goes on to sector %u, which holds none", sector));
            return;
        }
        if (!readable) {
            Claim(sector, 1, "the code page directory");
            report(move, Format("directory sector %u cannot be read", sector));
            return;
        }
        // A sector without the signature is not claimed, nor mended in
        // place: it may be another structure's (a file's fnode, say), which
        // the walk then finds as its own. The directory goes elsewhere.
        if (dir.Signature != hpfs::kCodePageDirSig) {
            report(move, Format("directory sector %u has no signature", sector));
            return;
        }
        Claim(sector, 1, "the code page directory");
        uint32_t n = dir.CodePages;
        if (n > hpfs::kMaxCodePages) {
            report(CodePageRepair::Mend, Format("directory sector %u counts %u code pages", sector, n));
            n = hpfs::kMaxCodePages;
        }
        counted += n;
        for (uint32_t i = 0; i < n; ++i) {
            const hpfs::CodePageDirEntry& de = dir.Entries[i];
            const uint32_t s = de.DataSector;
            // FixAccess takes an entry's index for its place, whatever the
            // directory's first index says: a wrong first index is written afresh.
            if (de.Index != uint32_t(dir.FirstIndex) + i)
                report(de.Index == i ? CodePageRepair::Fresh : CodePageRepair::Mend,
                       Format("entry %u of the directory gives index %u", i, uint32_t(de.Index)));
            if (!data.count(s)) {
                data.insert(s);
                // A data sector elsewhere than where one can be: its code
                // page is lost, and a new data sector is written.
                if (!InVolume(s, 1) || s < hpfs::kBitmapListSector || Claimed(s)) {
                    report(CodePageRepair::Fresh, Format("data sector %u of code page %u lies outside the volume or "
                                                         "on another structure", s, uint32_t(de.CodePage)));
                    continue;
                }
            }
            // Claimed only once it shows the signature, for the reason above:
            // without it, a new data sector is written elsewhere.
            hpfs::CodePageData cpd;
            if (Read(s, 1, &cpd) || cpd.Signature != hpfs::kCodePageDataSig) {
                report(CodePageRepair::Fresh, Format("data sector %u of code page %u is damaged", s, uint32_t(de.CodePage)));
                continue;
            }
            if (!Claimed(s)) Claim(s, 1, "code page data");
            // The data sector holds this index, with the directory's checksum,
            // country and code page.
            const uint32_t first = cpd.FirstIndex, count = cpd.CodePages;
            const uint32_t slot = uint32_t(de.Index) - first;
            if (uint32_t(de.Index) < first || count > hpfs::kCodePageDataPerSector || slot >= count) {
                report(de.Index != i ? CodePageRepair::Mend : CodePageRepair::Fresh,
                       Format("data sector %u does not hold code page index %u", s, uint32_t(de.Index)));
                continue;
            }
            const uint32_t at = cpd.Offsets[slot];
            hpfs::CodePageDataEntry entry{};
            if (at < offsetof(hpfs::CodePageData, Body) || at + sizeof entry > sizeof cpd) {
                report(CodePageRepair::Fresh,
                       Format("data sector %u places code page %u outside itself", s, uint32_t(de.CodePage)));
                continue;
            }
            std::memcpy(&entry, reinterpret_cast<const uint8_t*>(&cpd) + at, sizeof entry);
            if (cpd.Checksums[slot] != de.Checksum || entry.Country != de.Country || entry.CodePage != de.CodePage)
                report(CodePageRepair::Mend, Format("data sector %u and the directory disagree on code page %u", s,
                                                    uint32_t(de.CodePage)));
        }
        sector = dir.NextDir;
    }
    if (sector && !damaged)
        report(CodePageRepair::Fresh, Format("the directory goes on past %u sectors", 8u));
    // The count of a sound directory is the one to keep; a repair writes
    // its own.
    if (!damaged && counted != sp.CodePages &&
        rep_.Report(kProblemSpareblock,
                    Format("%u code pages, the directory holds %u", uint32_t(sp.CodePages), counted).c_str())) {
        hpfs::Spareblock copy = sp;
        copy.CodePages = counted;
        WriteSpareblock(copy);
    }
}

bool Walker::RepairCodePages() {
    if (codePageRepair_ == CodePageRepair::None) return false;
    CodePageRepair how = codePageRepair_;
    codePageRepair_ = CodePageRepair::None;
    if (!bitmapsUsable_ || usedFreeLeft_ || !misplacedBitmaps_.empty()) {
        rep_.FixFailed("The code page information is left as it is: the free-space bitmaps are not sound.");
        return false;
    }
    // A mend that did not hold, met again in a later round: written afresh.
    if (how == CodePageRepair::Mend && codePageRepairs_ > 0) how = CodePageRepair::Fresh;
    ++codePageRepairs_;
    hpfs::Spareblock sp = d_->spareblock;
    if (how == CodePageRepair::Move) {
        const uint32_t at = FindUnclaimedFree(1);
        if (!at) {
            rep_.FixFailed("No free sector for a new code page directory; the code page information is left as it is.");
            return false;
        }
        if (uint32_t rc = MarkUsed(d_, 1, int32_t(at))) {
            rep_.FixFailed(Format("Marking sector %u used failed (error %u).", at, rc));
            writeFailed_ = true;
            return false;
        }
        d_->spareblock.CodePageDir = at;
        how = CodePageRepair::Fresh;
    }
    // FixAccess keeps the sound code pages and gives back the built-in ones;
    // MakeAccess writes the formatter's directory and a new data sector.
    int rc = how == CodePageRepair::Fresh ? MakeAccess(d_) : FixAccess(d_);
    // Names are ordered by the volume's case map, which was read from the
    // sectors just rewritten: the next round checks the directories by it.
    tavrel::ForgetVolumeCaseMap();
    if (rc) {
        d_->spareblock = sp;
        rep_.FixFailed(Format("Writing the code page information failed (error %d).", rc));
        writeFailed_ = true;
        return true;
    }
    // The spareblock follows: the directory's place and count.
    if (d_->spareblock.CodePageDir != sp.CodePageDir || d_->spareblock.CodePages != sp.CodePages) {
        hpfs::Spareblock changed = sp;
        changed.CodePageDir = d_->spareblock.CodePageDir;
        changed.CodePages = d_->spareblock.CodePages;
        WriteSpareblock(changed);
    }
    return true;
}

}  // namespace fsck
