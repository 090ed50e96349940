// Pass 3: the claims against the free-space bitmaps and the directory
// band bitmap, and last the dirty flag.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "drive/ruddock.h"
#include "fsck/walker.h"
#include "hpfs/bitmaps.h"
#include "hpfs/dirbitmap.h"
#include "hpfs/lookup.h"
#include "hpfs/sectorio.h"

namespace fsck {
namespace {

constexpr uint32_t kDirtyBit = 0x1;        // set by a mount, cleared by a clean unmount
constexpr uint32_t kLostScanChunk = 256;   // sectors read at a time looking for lost fnodes

enum class Kind { None, UsedFree, Lost };

// The free bits of 64 sectors of a band bitmap (bit k: sector k, 1 free).
uint64_t FreeBits(const uint8_t* bytes) {
    uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | bytes[i];
    return w;
}
// Every one of 64 sectors is claimed exactly when the bitmap has it used.
bool Agree(uint64_t claimed, const uint8_t* bitmap) { return (claimed ^ ~FreeBits(bitmap)) == 0; }
// None of 64 sectors is used in the bitmap without being claimed.
bool NoneLost(uint64_t claimed, const uint8_t* bitmap) { return (~claimed & ~FreeBits(bitmap)) == 0; }

}  // namespace

void Walker::CompareBitmaps(bool usedOnly) {
    const uint32_t bands = hpfs::BandCount(total_);
    const uint32_t held = d_->bitmapListSectors * (hpfs::kSectorSize / 4);
    std::vector<uint8_t> bitmap(hpfs::kBlockBytes);
    // A volume of whole bands keeps its last four sectors used, as the
    // formatter leaves them: the kernel's driver cannot allocate the last
    // sector. Used or free there, nothing is lost.
    const uint32_t tailStart = total_ % hpfs::kBandSectors == 0 ? total_ - hpfs::kBlockSectors : total_;
    for (uint32_t b = 0; b < bands && b < held; ++b) {
        Progress(3, b, bands);
        if (BitmapMisplaced(b)) continue;   // its content is another structure's
        const uint32_t first = b * hpfs::kBandSectors;
        const uint32_t end = total_ - first < hpfs::kBandSectors ? total_ : first + hpfs::kBandSectors;
        if (Read(d_->bitmapList[b], hpfs::kBlockSectors, bitmap.data())) continue;  // claimed and reported above
        Kind kind = Kind::None;
        uint32_t runStart = 0;
        auto flush = [&](uint32_t s) {
            if (kind == Kind::UsedFree) {
                if (rep_.Report(kProblemUsedMarkedFree, runStart, s - 1)) {
                    if (uint32_t rc = MarkUsed(d_, s - runStart, int32_t(runStart))) {
                        rep_.FixFailed(Format("Marking sectors %u-%u used failed (error %u).", runStart, s - 1, rc));
                        writeFailed_ = true;
                        usedFreeLeft_ = true;
                    }
                } else {
                    usedFreeLeft_ = true;
                }
            } else if (kind == Kind::Lost) {
                ReportLostRun(runStart, s - runStart);
            }
            kind = Kind::None;
        };
        for (uint32_t s = first; s < end; ++s) {
            const uint32_t k = s - first;
            // 64 sectors at a time where the claims and the bitmap agree.
            if (kind == Kind::None && k % 64 == 0 && end - s >= 64 && s + 64 <= tailStart &&
                Agree(claims_[s / 64], bitmap.data() + k / 8)) {
                s += 63;
                continue;
            }
            const bool free = (bitmap[k / 8] >> (k % 8)) & 1;
            const bool claimed = Claimed(s);
            Kind now = claimed && free ? Kind::UsedFree : (!claimed && !free ? Kind::Lost : Kind::None);
            if ((s >= tailStart && !claimed) || (usedOnly && now == Kind::Lost)) now = Kind::None;
            if (now != kind) {
                flush(s);
                kind = now;
                runStart = s;
            }
        }
        flush(end);
    }
    Progress(3, bands, bands);
}

// Lost space may hold fnodes that no directory names: each is reported,
// and it and everything it names are claimed, so that the files stay as
// they are for a later reconnection and their sectors are never freed.
void Walker::FindLostFnodes(bool quiet) {
    const uint32_t bands = hpfs::BandCount(total_);
    const uint32_t held = d_->bitmapListSectors * (hpfs::kSectorSize / 4);
    std::vector<uint8_t> bitmap(hpfs::kBlockBytes);
    std::vector<uint8_t> buffer(size_t(kLostScanChunk) * hpfs::kSectorSize);
    std::vector<uint32_t> lostDirs, lostFiles;
    for (uint32_t b = 0; b < bands && b < held; ++b) {
        const uint32_t first = b * hpfs::kBandSectors;
        const uint32_t end = total_ - first < hpfs::kBandSectors ? total_ : first + hpfs::kBandSectors;
        // A band whose bitmap is another structure's: every sector may be used.
        if (BitmapMisplaced(b)) std::fill(bitmap.begin(), bitmap.end(), 0);
        else if (Read(d_->bitmapList[b], hpfs::kBlockSectors, bitmap.data())) continue;
        for (uint32_t s = first; s < end;) {
            const uint32_t k = s - first;
            if (k % 64 == 0 && end - s >= 64 && NoneLost(claims_[s / 64], bitmap.data() + k / 8)) {
                s += 64;
                continue;
            }
            if (Claimed(s) || ((bitmap[k / 8] >> (k % 8)) & 1)) {
                ++s;
                continue;
            }
            uint32_t runEnd = s;
            while (runEnd < end && runEnd - s < kLostScanChunk && !Claimed(runEnd) &&
                   !((bitmap[(runEnd - first) / 8] >> ((runEnd - first) % 8)) & 1))
                ++runEnd;
            if (Read(s, runEnd - s, buffer.data()) == 0) {
                for (uint32_t i = 0; i < runEnd - s; ++i) {
                    const auto* f = reinterpret_cast<const hpfs::Fnode*>(buffer.data() + size_t(i) * hpfs::kSectorSize);
                    if (f->Signature != hpfs::kFnodeSig) continue;
                    (f->DirFlag & 1 ? lostDirs : lostFiles).push_back(s + i);
                }
            }
            s = runEnd;
        }
    }
    // Directories before files, and of the directories those whose parent
    // is no lost directory first, so a lost tree is claimed from its top.
    std::vector<uint32_t> order;
    std::vector<hpfs::Fnode> fnodes;
    for (int round = 0; round < 2; ++round) {
        for (uint32_t s : lostDirs) {
            hpfs::Fnode f;
            if (Read(s, 1, &f)) continue;
            bool parentLost = false;
            for (uint32_t o : lostDirs) parentLost = parentLost || (o == f.Parent && o != s);
            if ((round == 0) == !parentLost) {
                order.push_back(s);
                fnodes.push_back(f);
            }
        }
    }
    for (uint32_t s : lostFiles) {
        hpfs::Fnode f;
        if (Read(s, 1, &f) == 0) {
            order.push_back(s);
            fnodes.push_back(f);
        }
    }
    for (size_t i = 0; i < order.size(); ++i)
        if (!Claimed(order[i])) ClaimLostFnode(order[i], fnodes[i], quiet);
}

void Walker::ClaimLostFnode(uint32_t sector, const hpfs::Fnode& f, bool quiet) {
    uint32_t length = f.NameLength < 15 ? f.NameLength : 15;
    const std::string name = Name(reinterpret_cast<const uint8_t*>(f.Name), length);
    if (!quiet && rep_.Report(kProblemLostFnode, sector, name.c_str())) Reconnect(sector, f);
    Claim(sector, 1, "a lost fnode");
    const std::string path = Format("(lost fnode %u)", sector);
    hpfs::Fnode copy = f;
    if (CheckEas(sector, copy, path)) fnodeFixes_[sector] = copy;
    if (f.DirFlag & 1) {
        std::vector<Directory> pending{{sector, uint32_t(f.Runs.Leaves[0].PhysicalSector), path, uint32_t(f.Parent)}};
        while (!pending.empty()) {
            std::vector<Directory> next;
            for (const Directory& dir : pending) WalkDirectory(dir, &next);
            pending.swap(next);
        }
        return;
    }
    uint32_t nextLogical = 0, sectors = 0;
    std::string why;
    if (!WalkAlloc(f.Alloc, f.Runs.Raw, hpfs::kFnodeLeaves, hpfs::kFnodeInternals, sector, 0, "the data of " + path,
                   &nextLogical, &sectors, &why)) {
        rep_.Report(kProblemAllocDamaged, path.c_str(), why.c_str());
        incomplete_ = true;
    }
}

void Walker::Reconnect(uint32_t sector, const hpfs::Fnode& f) {
    uint32_t target = liveDirectories_.count(f.Parent) ? uint32_t(f.Parent) : uint32_t(d_->superblock.RootFnode);
    // Its stored name: the whole name, or the first 15 bytes of a longer one.
    std::string name;
    if (f.NameLength > 0) name.assign(f.Name, f.NameLength < sizeof f.Name ? f.NameLength : sizeof f.Name);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A longer name: the one name of that length and beginning that an
    // entry of the directory gave (an entry removed or lost since) is its
    // whole name.
    if (f.NameLength > sizeof f.Name) {
        std::string whole;
        int matches = 0;
        for (const std::string& n : longNames_[target])
            if (n.size() == f.NameLength && std::memcmp(n.data(), f.Name, sizeof f.Name) == 0) {
                whole = n;
                ++matches;
            }
        if (matches == 1 && whole.find('\0') == std::string::npos && IsValidName(whole.c_str())) name = whole;
    }
    bool usable = !name.empty() && name.find('\0') == std::string::npos && IsValidName(name.c_str());
    if (!usable) {
        name = "FILE.";
        name += std::to_string(sector);
    }
    const uint32_t length = hpfs::DirEntryLength(uint32_t(name.size()), false);
    EntryBytes bytes(length + 1, 0);
    auto* e = reinterpret_cast<hpfs::DirEntry*>(bytes.data());
    e->Length = uint16_t(length);
    const bool dir = f.DirFlag & 1;
    e->Attributes = uint8_t(dir ? hpfs::kAttrDirectory : hpfs::kAttrArchive);
    if (IsItLongname(name.c_str())) e->Attributes = uint8_t(e->Attributes | hpfs::kAttrLongName);
    e->Fnode = sector;
    const uint32_t now = uint32_t(std::time(nullptr));
    e->WriteTime = now;
    e->AccessTime = now;
    e->CreateTime = now;
    e->FileSize = dir ? 0u : uint32_t(f.FileSize);
    e->EaSize = uint32_t(f.EaSize) + uint32_t(f.EaInline);
    e->NameLength = uint8_t(name.size());
    std::memcpy(bytes.data() + hpfs::kDirEntryFixed, name.data(), name.size());
    DirFix& fix = dirFixes_[target];
    fix.path = target == d_->superblock.RootFnode ? "/" : Format("(fnode %u)", target);
    fix.add.push_back(std::move(bytes));
    // The fnode follows its new entry: parent and name.
    hpfs::Fnode moved = f;
    moved.Parent = target;
    moved.NameLength = uint8_t(name.size());
    std::memset(moved.Name, 0, sizeof moved.Name);
    std::memcpy(moved.Name, name.data(), name.size() < sizeof moved.Name ? name.size() : sizeof moved.Name);
    if (std::memcmp(&moved, &f, sizeof f) != 0) fnodeFixes_[sector] = moved;
}

void Walker::ReportLostRun(uint32_t first, uint32_t count) {
    if (incomplete_) {
        rep_.Report(kProblemLostSpaceKept, first, first + count - 1);
        return;
    }
    if (rep_.Report(kProblemLostSpace, first, first + count - 1)) {
        if (uint32_t rc = MarkFree(d_, count, int32_t(first))) {
            rep_.FixFailed(Format("Marking sectors %u-%u free failed (error %u).", first, first + count - 1, rc));
            writeFailed_ = true;
        }
    }
}

bool Walker::RelocateBitmaps() {
    relocateBitmaps_ = false;
    bool wrote = false;
    for (uint32_t b : misplacedBitmaps_) {
        const uint32_t first = b * hpfs::kBandSectors;
        const uint32_t end = total_ - first < hpfs::kBandSectors ? total_ : first + hpfs::kBandSectors;
        // Four free sectors of the band, on a four-sector boundary.
        uint32_t at = 0;
        for (uint32_t s = first + (first == 0 ? 20 : 0); s + hpfs::kBlockSectors <= end && !at; s += hpfs::kBlockSectors)
            if (!Claimed(s) && !Claimed(s + 1) && !Claimed(s + 2) && !Claimed(s + 3)) at = s;
        if (!at) {
            rep_.FixFailed(Format("Band %u has no four free sectors for a new bitmap; it is left as it is.", b));
            continue;
        }
        Claim(at, hpfs::kBlockSectors, Format("the free-space bitmap of band %u", b));
        // Free: what nothing claims. The tail a volume of whole bands keeps
        // used, and what lies past the volume, stay used.
        const uint32_t tailStart = total_ % hpfs::kBandSectors == 0 ? total_ - hpfs::kBlockSectors : total_;
        std::vector<uint8_t> bitmap(hpfs::kBlockBytes, 0);
        for (uint32_t s = first; s < end && s < tailStart; ++s)
            if (!Claimed(s)) bitmap[(s - first) / 8] = uint8_t(bitmap[(s - first) / 8] | (1u << ((s - first) % 8)));
        int32_t sector = int32_t(at);
        if (uint32_t rc = SectorIO(d_, &sector, bitmap.data(), hpfs::kBlockSectors, kSectorWrite)) {
            rep_.FixFailed(Format("Writing the new bitmap of band %u failed (error %u).", b, rc));
            writeFailed_ = true;
            return wrote;
        }
        const uint32_t old = d_->bitmapList[b];
        d_->bitmapList[b] = at;
        sector = int32_t(uint32_t(d_->superblock.BitmapList));
        if (uint32_t rc = SectorIO(d_, &sector, d_->bitmapList, d_->bitmapListSectors, kSectorWrite)) {
            d_->bitmapList[b] = old;
            rep_.FixFailed(Format("Writing the bitmap list failed (error %u).", rc));
            writeFailed_ = true;
            return wrote;
        }
        d_->bitmapCacheValid = 0;
        wrote = true;
    }
    return wrote;
}

void Walker::CompareDirBand(bool usedOnly) {
    const uint32_t bitmapSector = d_->superblock.DirBitMap;
    if (!bandBlockCount_ || !InVolume(bitmapSector, hpfs::kBlockSectors) || bitmapSector < 18) return;
    const uint8_t* bitmap = d_->dirBitmapCache;   // CheckHPFS's copy
    Kind kind = Kind::None;
    uint32_t runStart = 0;
    auto flush = [&](uint32_t k) {
        if (kind == Kind::None) return;
        const uint32_t firstSector = bandStart_ + runStart * hpfs::kBlockSectors;
        const uint32_t lastSector = bandStart_ + k * hpfs::kBlockSectors - 1;
        bool used = kind == Kind::UsedFree;
        const bool yes = rep_.Report(used ? kProblemDirBandUsedFree : kProblemDirBandLost, firstSector, lastSector);
        if (used && !yes) usedFreeLeft_ = true;
        if (yes) {
            for (uint32_t b = runStart; b < k; ++b) {
                uint32_t rc = MarkDirBitmap(d_, bandStart_ + b * hpfs::kBlockSectors, used ? 0 : kDirBitmapModeFree);
                if (rc) {
                    rep_.FixFailed(Format("Marking dnode block %u failed (error %u).", bandStart_ + b * 4, rc));
                    writeFailed_ = true;
                    break;
                }
            }
        }
        kind = Kind::None;
    };
    for (uint32_t k = 0; k < bandBlockCount_; ++k) {
        const bool free = (bitmap[k / 8] >> (k % 8)) & 1;
        const bool used = bandBlocks_[k] != 0;
        Kind now = used && free ? Kind::UsedFree : (!used && !free ? Kind::Lost : Kind::None);
        if (usedOnly && now == Kind::Lost) now = Kind::None;
        if (now != kind) {
            flush(k);
            kind = now;
            runStart = k;
        }
    }
    flush(bandBlockCount_);
}

void Walker::CheckDirtyFlag() {
    if (d_->checkResult & kCheckSpareSignature) return;
    hpfs::Spareblock& sp = d_->spareblock;
    if (!(sp.Status & kDirtyBit)) return;
    if (rep_.left() || writeFailed_ || !rep_.Writes()) {
        rep_.Say(rep_.left() || writeFailed_ ? "The dirty flag stays set: problems remain.\n"
                                             : "Volume was not cleanly unmounted (dirty flag set).\n");
        return;
    }
    if (!rep_.Report(kProblemDirty)) return;
    hpfs::Spareblock copy = sp;
    copy.Status = uint32_t(sp.Status) & ~kDirtyBit;
    int32_t sector = int32_t(hpfs::kSpareblockSector);
    if (uint32_t rc = SectorIO(d_, &sector, &copy, 1, kSectorWrite)) {
        rep_.FixFailed(Format("Writing the spareblock failed (error %u).", rc));
        writeFailed_ = true;
        return;
    }
    sp = copy;
}

}  // namespace fsck
