// Pass 1, before anything else: the superblock and spareblock against the
// structures the volume still holds.
//
// A superblock or spareblock that is destroyed (unreadable, or without its
// signatures) is rebuilt, and a field of an intact one that leads nowhere
// is set, from evidence found on the volume itself:
//   - the root fnode: a directory fnode that names itself as its parent,
//     whose top dnode names it back, begins with the special entry for it,
//     and whose entries' fnodes name it as their parent; exactly one such
//     fnode on the whole volume;
//   - the bitmap list: its words name one four-sector bitmap per band, each
//     of which marks itself used (band 0's the list as well);
//   - the bad sector list: a link word of 0, then nonzero sectors of the
//     volume, every one of them marked used, then zeros;
//   - the directory band and its bitmap: the band's sectors all marked used,
//     the bitmap's bits past the band clear, and every dnode the directory
//     trees reach inside the band on a block boundary with its bit used;
//   - the user id table: eight sectors marked used, all zero, overlapping
//     nothing else;
//   - the hot-fix list: replaced sectors in the volume, then as many
//     distinct replacement sectors, all marked used, then zeros;
//   - the code page directory and the data sectors it names: their
//     signatures;
//   - the spare dnodes: four-sector blocks marked used that no directory
//     uses.
// The formatter's layout for a volume of this size (fsck/layout_model.h)
// says where each of them was put; a place is taken only where the
// structure is found there and checks out. A field of an intact block is
// changed only when its own value fails the same test and the formatter's
// place passes it; a destroyed block is written only when every piece was
// found, and otherwise the run stops, naming what could not be found.
// Writes are whole sectors through SectorIO, so the undo file keeps them.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "drive/check_findings.h"
#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "fsck/layout_model.h"
#include "fsck/walker.h"

namespace fsck {
namespace {

using hpfs::kBlockSectors;
using hpfs::kSectorSize;

constexpr uint32_t kSuperLost = kCheckSuperRead | kCheckSuperSignature;
constexpr uint32_t kSpareLost = kCheckSpareRead | kCheckSpareSignature;
constexpr uint32_t kBadListFindings =
    kCheckTooManyBadSectors | kCheckBadListRead | kCheckBadListInvalid | kCheckBadListOverfull;
constexpr uint32_t kFirst = volcheck::kFirstPlacedSector;
constexpr uint32_t kBadListMaxSectors = 16;   // what the drive record holds
constexpr uint32_t kScanChunk = 1024;
constexpr uint32_t kMaxTopEntries = 128;      // more than a dnode holds

// A field of an intact block to be set: the finding, and where and what.
struct FieldFix {
    std::string text;
    size_t offset;
    uint32_t value;
};

struct Band {
    uint32_t start = 0, sectors = 0, bitmap = 0;
};

class Rebuilder {
public:
    Rebuilder(DriveRecord* drive, Reporter& reporter, const std::function<void(uint64_t, uint64_t)>& progress)
        : d_(drive), rep_(reporter), progress_(progress) {}

    // False: the volume cannot be walked (said why).
    bool Run(uint32_t* bits);
    bool writeFailed() const { return writeFailed_; }

private:
    // ------------------------------------------------ reading
    bool InVolume(uint64_t first, uint64_t count) const { return count && first + count <= total_; }
    bool Placed(uint64_t first, uint64_t count) const { return first >= kFirst && InVolume(first, count); }
    bool Read(uint32_t first, uint32_t count, void* buffer) {
        if (!InVolume(first, count)) return false;
        int32_t s = int32_t(first);
        return SectorIO(d_, &s, buffer, count, kSectorRead) == 0;
    }
    // The free-space bitmaps through `list_`: 1 used, 0 free, -1 unknown.
    int Used(uint32_t sector);
    // Whether the bitmaps have a sector of [from, total_) free, every band
    // of it named by the list.
    bool FreePast(uint32_t from) {
        if (list_.size() < hpfs::BandCount(total_)) return false;
        for (uint32_t b = hpfs::BandOf(from); b < hpfs::BandCount(total_); ++b)
            if (!list_[b]) return false;
        for (uint32_t s = from; s < total_; ++s)
            if (Used(s) == 0) return true;
        return false;
    }
    bool AllUsed(uint32_t first, uint32_t count) {
        for (uint64_t s = first; s < uint64_t(first) + count; ++s)
            if (Used(uint32_t(s)) != 1) return false;
        return true;
    }

    // ------------------------------------------------ evidence
    bool ListAt(uint32_t at, bool formatterWords, std::vector<uint32_t>* words);
    bool BadListAt(uint32_t at, uint32_t count);
    uint32_t CountListed(uint32_t at);
    // With `entries`, also every fnode its top dnode's entries name.
    bool RootAt(uint32_t fnode, bool entries, uint32_t* top);
    void ScanVolume();
    void WalkDirectories(uint32_t top);
    // The dnodes the directory trees reach, walked when first asked for.
    const std::set<uint32_t>& Dnodes() {
        if (!walked_ && rootTop_) WalkDirectories(rootTop_);
        walked_ = true;
        return dnodes_;
    }
    bool BandAt(const Band& b);
    bool UserIdsAt(uint32_t at);
    bool HotFixAt(uint32_t at, uint32_t n, bool formatterSpares, uint32_t* used);
    bool CodePagesAt(uint32_t at, uint32_t* count);
    bool SpareDnodeAt(uint32_t at);
    bool InDnodes(uint32_t first, uint32_t count) {
        const std::set<uint32_t>& dn = Dnodes();
        auto it = dn.lower_bound(first >= 3 ? first - 3 : 0);
        return it != dn.end() && *it < uint64_t(first) + count;
    }
    bool InBand(uint32_t first, uint32_t count) const {
        return band_.sectors && first < uint64_t(band_.start) + band_.sectors && uint64_t(first) + count > band_.start;
    }

    // ------------------------------------------------ the two blocks
    bool Superblock(bool lost, hpfs::Superblock* sb, std::vector<std::string>* missing,
                    std::vector<FieldFix>* fields, std::string* found);
    bool Spareblock(bool lost, hpfs::Spareblock* sp, std::vector<std::string>* missing,
                    std::vector<FieldFix>* fields, std::string* found);
    bool Write(uint32_t sector, const void* block, const char* what);
    bool Apply(Problem code, const std::vector<FieldFix>& fields, const void* block, const char* what, uint32_t sector);
    void Field(std::vector<FieldFix>* fields, const char* name, size_t offset, uint32_t is, uint32_t shown) {
        fields->push_back({Format("%s is %u, the volume's structures give %u", name, is, shown), offset, shown});
    }

    DriveRecord* d_;
    Reporter& rep_;
    const std::function<void(uint64_t, uint64_t)>& progress_;
    uint32_t size_ = 0, total_ = 0;
    uint32_t bits_ = 0;                   // CheckHPFS's findings
    FormatterLayoutResult layout_;
    std::vector<uint32_t> list_;          // the bitmap list the probes go by
    uint32_t cachedBand_ = UINT32_MAX;
    bool cachedValid_ = false;
    uint8_t bitmap_[hpfs::kBlockBytes] = {};
    bool scanned_ = false;
    std::vector<uint32_t> rootCandidates_;       // fnodes that name themselves as parent
    std::vector<std::pair<uint32_t, uint32_t>> tops_;   // top dnodes and the fnode each names
    uint32_t root_ = 0, rootTop_ = 0;
    std::set<uint32_t> dnodes_;           // the dnodes the directory trees reach
    bool walked_ = false;
    Band band_;
    std::vector<uint32_t> bad_;           // the bad sectors the layout was made for
    uint32_t badCount_ = 0;               // the bad sectors the volume lists
    bool writeFailed_ = false;
};

int Rebuilder::Used(uint32_t sector) {
    if (sector >= total_) return -1;
    const uint32_t band = hpfs::BandOf(sector);
    if (band != cachedBand_) {
        cachedBand_ = band;
        cachedValid_ = band < list_.size() && list_[band] && Read(list_[band], kBlockSectors, bitmap_);
    }
    if (!cachedValid_) return -1;
    const uint32_t bit = sector % hpfs::kBandSectors;
    return (bitmap_[bit / 8] >> (bit % 8)) & 1 ? 0 : 1;
}

// A bitmap list at `at`: an entry for every band, each a four-sector block
// of the volume off the list, no two alike, zeros behind them; every bitmap
// marks itself used and band 0's the list too. With `formatterWords` the
// words must be the formatter's. The words in *words.
bool Rebuilder::ListAt(uint32_t at, bool formatterWords, std::vector<uint32_t>* words) {
    const uint32_t n = hpfs::BitmapListSectorsFor(total_);
    if (!Placed(at, n)) return false;
    std::vector<uint32_t> w(size_t(n) * (kSectorSize / 4));
    if (!Read(at, n, w.data())) return false;
    if (formatterWords && w != layout_.bitmapList) return false;
    const uint32_t bands = hpfs::BandCount(total_);
    if (bands > w.size()) return false;
    std::set<uint32_t> seen;
    for (size_t b = 0; b < w.size(); ++b) {
        const uint32_t e = w[b];
        if (b >= bands) {
            if (e) return false;
            continue;
        }
        if ((e & 3) || !Placed(e, kBlockSectors) || (e < uint64_t(at) + n && e + kBlockSectors > at)) return false;
        if (!seen.insert(e).second) return false;
    }
    std::vector<uint32_t> saved = list_;
    list_ = w;
    cachedBand_ = UINT32_MAX;
    bool sound = AllUsed(at, n);
    for (uint32_t b = 0; sound && b < bands; ++b) sound = AllUsed(w[b], kBlockSectors);
    if (!sound) {
        list_ = saved;
        cachedBand_ = UINT32_MAX;
        return false;
    }
    *words = w;
    return true;
}

// A bad sector list at `at` holding `count` sectors.
bool Rebuilder::BadListAt(uint32_t at, uint32_t count) {
    if (count > hpfs::kMaxBadSectors) return false;
    const uint32_t n = hpfs::BadListSectorsFor(count);
    if (!Placed(at, n)) return false;
    std::vector<uint32_t> w(size_t(n) * (kSectorSize / 4));
    if (!Read(at, n, w.data())) return false;
    if (w[0] != 0) return false;   // a further list is not ours to follow
    for (uint32_t i = 1; i < w.size(); ++i) {
        if (i > count) {
            if (w[i]) return false;
        } else if (w[i] < kFirst || w[i] >= total_ || Used(w[i]) != 1) {
            return false;
        }
    }
    return AllUsed(at, n);
}

// How many sectors the list at `at` names: the nonzero words after the link.
uint32_t Rebuilder::CountListed(uint32_t at) {
    uint32_t w[kBadListMaxSectors * kSectorSize / 4];
    uint32_t n = kBadListMaxSectors;
    while (n > kBlockSectors && !InVolume(at, n)) n -= kBlockSectors;
    if (!Read(at, n, w)) return 0;
    uint32_t count = 0;
    while (count + 1 < n * (kSectorSize / 4) && w[count + 1] && count < hpfs::kMaxBadSectors) ++count;
    return count;
}

}  // namespace

// The special entry of a directory sorts first, so it opens the leftmost
// leaf of the tree, below the top dnode once the directory has split: the
// first entries' down pointers are followed there (a few levels at most).
// True when that entry names `fnode` or `parent`.
static bool SpecialEntryNames(const std::function<bool(uint32_t, hpfs::Dnode*)>& read, const hpfs::Dnode& top,
                       uint32_t fnode, uint32_t parent) {
    constexpr int kMaxLevels = 32;
    hpfs::Dnode d = top;
    for (int level = 0; level < kMaxLevels; ++level) {
        if (!hpfs::DirEntryValidAt(d, hpfs::kDnodeHeader)) return false;
        const auto* first = reinterpret_cast<const hpfs::DirEntry*>(d.Entries);
        if (!(first->Flags & hpfs::kEntryDown))
            return (first->Flags & hpfs::kEntryFirst) && (first->Fnode == fnode || first->Fnode == parent);
        const uint32_t down = hpfs::DirEntryDown(*first);
        hpfs::Dnode next;
        if (!read(down, &next) || next.Signature != hpfs::kDnodeSig || next.Self != down) return false;
        d = next;
    }
    return false;
}

namespace {

// A root fnode at `fnode` (see the top of the file); its top dnode in *top.
bool Rebuilder::RootAt(uint32_t fnode, bool entries, uint32_t* top) {
    hpfs::Fnode f;
    if (!Placed(fnode, 1) || !Read(fnode, 1, &f)) return false;
    if (f.Signature != hpfs::kFnodeSig || !(f.DirFlag & 1) || f.Parent != fnode) return false;
    const uint32_t t = f.Runs.Leaves[0].PhysicalSector;
    hpfs::Dnode dn;
    if (!Placed(t, kBlockSectors) || !Read(t, kBlockSectors, &dn)) return false;
    if (dn.Signature != hpfs::kDnodeSig || dn.Self != t || !(dn.Flags & hpfs::kDnodeTop) || dn.Parent != fnode)
        return false;
    auto read = [this](uint32_t s, hpfs::Dnode* out) { return Placed(s, kBlockSectors) && Read(s, kBlockSectors, out); };
    if (!SpecialEntryNames(read, dn, fnode, fnode)) return false;
    uint32_t off = hpfs::kDnodeHeader;
    for (uint32_t k = 0; entries && k < kMaxTopEntries && hpfs::DirEntryValidAt(dn, off); ++k) {
        const auto* e = reinterpret_cast<const hpfs::DirEntry*>(reinterpret_cast<const uint8_t*>(&dn) + off);
        if (e->Flags & hpfs::kEntryEnd) break;
        if (!(e->Flags & hpfs::kEntryFirst)) {
            hpfs::Fnode child;
            if (!Placed(e->Fnode, 1) || !Read(e->Fnode, 1, &child)) return false;
            if (child.Signature != hpfs::kFnodeSig || child.Parent != fnode) return false;
        }
        off += e->Length;
    }
    *top = t;
    return true;
}

// One pass over the whole volume: fnodes that name themselves as their
// parent, and top dnodes with the fnode they name.
void Rebuilder::ScanVolume() {
    if (scanned_) return;
    scanned_ = true;
    std::vector<uint8_t> buffer(size_t(kScanChunk) * kSectorSize);
    for (uint32_t first = 0; first < total_; first += kScanChunk) {
        const uint32_t n = std::min(kScanChunk, total_ - first);
        bool whole = Read(first, n, buffer.data());
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t* at = buffer.data() + size_t(k) * kSectorSize;
            // A run that cannot be read whole is read sector by sector.
            if (!whole && !Read(first + k, 1, at)) std::memset(at, 0, kSectorSize);
        }
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t s = first + k;
            if (s < kFirst) continue;
            const uint8_t* at = buffer.data() + size_t(k) * kSectorSize;
            const auto* f = reinterpret_cast<const hpfs::Fnode*>(at);
            if (f->Signature == hpfs::kFnodeSig && (f->DirFlag & 1) && f->Parent == s) rootCandidates_.push_back(s);
            // Dnode headers: the first 20 bytes of a block.
            const auto* dn = reinterpret_cast<const uint8_t*>(at);
            if (s % kBlockSectors == 0 && GetLe32(dn) == hpfs::kDnodeSig && (GetLe32(dn + 8) & hpfs::kDnodeTop) &&
                GetLe32(dn + 16) == s)
                tops_.emplace_back(s, GetLe32(dn + 12));
        }
        if (progress_) progress_(first, total_);
    }
}

// The dnodes of every directory tree from the root's top dnode, bounded by
// what the volume can hold; loops end at a dnode met before.
void Rebuilder::WalkDirectories(uint32_t top) {
    std::vector<uint32_t> queue{top};
    std::set<uint32_t> queued{top};
    const size_t limit = total_ / kBlockSectors;
    hpfs::Dnode dn;
    while (!queue.empty() && dnodes_.size() < limit) {
        const uint32_t s = queue.back();
        queue.pop_back();
        if (!Placed(s, kBlockSectors) || !Read(s, kBlockSectors, &dn)) continue;
        if (dn.Signature != hpfs::kDnodeSig || dn.Self != s) continue;
        dnodes_.insert(s);
        uint32_t off = hpfs::kDnodeHeader;
        while (off < dn.FirstFree && hpfs::DirEntryValidAt(dn, off)) {
            const auto* e = reinterpret_cast<const hpfs::DirEntry*>(reinterpret_cast<const uint8_t*>(&dn) + off);
            if (e->Flags & hpfs::kEntryDown) {
                const uint32_t down = hpfs::DirEntryDown(*e);
                if (queued.insert(down).second) queue.push_back(down);
            }
            if (e->Flags & hpfs::kEntryEnd) break;
            if (!(e->Flags & hpfs::kEntryFirst) && (e->Attributes & hpfs::kAttrDirectory)) {
                hpfs::Fnode f;
                if (Placed(e->Fnode, 1) && Read(e->Fnode, 1, &f) && f.Signature == hpfs::kFnodeSig && (f.DirFlag & 1)) {
                    const uint32_t t = f.Runs.Leaves[0].PhysicalSector;
                    if (queued.insert(t).second) queue.push_back(t);
                }
            }
            off += e->Length;
        }
    }
}

// A directory band and its bitmap (see the top of the file).
bool Rebuilder::BandAt(const Band& b) {
    if ((b.start & 3) || (b.sectors & 3) || !Placed(b.start, b.sectors)) return false;
    const uint32_t blocks = b.sectors / kBlockSectors;
    if (blocks > hpfs::kBlockBytes * 8) return false;
    if ((b.bitmap & 3) || !Placed(b.bitmap, kBlockSectors)) return false;
    if (b.bitmap + kBlockSectors > b.start && b.bitmap < uint64_t(b.start) + b.sectors) return false;
    if (!AllUsed(b.start, b.sectors) || !AllUsed(b.bitmap, kBlockSectors)) return false;
    uint8_t bits[hpfs::kBlockBytes];
    if (!Read(b.bitmap, kBlockSectors, bits)) return false;
    auto isFree = [&](uint32_t k) { return (bits[k / 8] >> (k % 8)) & 1; };
    for (uint32_t k = blocks; k < hpfs::kBlockBytes * 8; ++k)
        if (isFree(k)) return false;
    uint32_t inside = 0, used = 0;
    for (uint32_t s : Dnodes()) {
        if (s < b.start || s >= uint64_t(b.start) + b.sectors) continue;
        if ((s - b.start) % kBlockSectors || isFree((s - b.start) / kBlockSectors)) return false;
        ++inside;
    }
    for (uint32_t k = 0; k < blocks; ++k) used += !isFree(k);
    // No dnode in the band: it must look untouched, which only the blocks
    // that hold bad sectors may spoil.
    return inside > 0 || used <= badCount_;
}

bool Rebuilder::UserIdsAt(uint32_t at) {
    if (!Placed(at, hpfs::kUserIdTableSectors) || !AllUsed(at, hpfs::kUserIdTableSectors)) return false;
    if (InBand(at, hpfs::kUserIdTableSectors) || InDnodes(at, hpfs::kUserIdTableSectors)) return false;
    if (band_.sectors && at < band_.bitmap + kBlockSectors && at + hpfs::kUserIdTableSectors > band_.bitmap) return false;
    if (root_ >= at && root_ < at + hpfs::kUserIdTableSectors) return false;
    uint8_t table[hpfs::kUserIdTableSectors * kSectorSize];
    if (!Read(at, hpfs::kUserIdTableSectors, table)) return false;
    return std::all_of(std::begin(table), std::end(table), [](uint8_t c) { return c == 0; });
}

// A hot-fix list of `n` slots at `at`; *used: the slots up to the last one
// in use.
bool Rebuilder::HotFixAt(uint32_t at, uint32_t n, bool formatterSpares, uint32_t* used) {
    if (n < 1 || n > hpfs::kMaxHotFixes || !Placed(at, kBlockSectors) || !AllUsed(at, kBlockSectors)) return false;
    uint32_t w[hpfs::kBlockBytes / 4];
    if (!Read(at, kBlockSectors, w)) return false;
    std::set<uint32_t> spares;
    *used = 0;
    for (uint32_t k = 0; k < n; ++k) {
        if (w[k] && w[k] >= total_) return false;
        if (w[k]) *used = k + 1;
        const uint32_t s = w[n + k];
        if (!Placed(s, 1) || Used(s) != 1 || !spares.insert(s).second) return false;
        if (formatterSpares && s != layout_.hotFixList[n + k]) return false;
    }
    for (uint32_t k = 2 * n; k < hpfs::kBlockBytes / 4; ++k)
        if (w[k]) return false;
    return true;
}

// A code page directory at `at` whose every entry leads to a data sector;
// *count: the code pages it lists.
bool Rebuilder::CodePagesAt(uint32_t at, uint32_t* count) {
    hpfs::CodePageDir dir;
    if (!Placed(at, 1) || Used(at) != 1 || !Read(at, 1, &dir)) return false;
    if (dir.Signature != hpfs::kCodePageDirSig || dir.NextDir != 0) return false;
    const uint32_t n = dir.CodePages;
    if (n < 1 || n > hpfs::kMaxCodePages) return false;
    for (uint32_t i = 0; i < n; ++i) {
        hpfs::CodePageData data;
        const uint32_t s = dir.Entries[i].DataSector;
        if (!Placed(s, 1) || Used(s) != 1 || !Read(s, 1, &data) || data.Signature != hpfs::kCodePageDataSig)
            return false;
    }
    *count = n;
    return true;
}

bool Rebuilder::SpareDnodeAt(uint32_t at) {
    return !(at & 3) && Placed(at, kBlockSectors) && AllUsed(at, kBlockSectors) && !InBand(at, kBlockSectors) &&
           !Dnodes().count(at);
}

// Each field answered yes set in a copy of the block, written once.
bool Rebuilder::Apply(Problem code, const std::vector<FieldFix>& fields, const void* block, const char* what,
                      uint32_t sector) {
    uint8_t copy[kSectorSize];
    std::memcpy(copy, block, kSectorSize);
    bool any = false;
    for (const FieldFix& f : fields) {
        if (!rep_.Report(code, f.text.c_str())) continue;
        PutLe32(copy + f.offset, f.value);
        any = true;
    }
    return any && Write(sector, copy, what);
}

bool Rebuilder::Write(uint32_t sector, const void* block, const char* what) {
    int32_t s = int32_t(sector);
    hpfs::Superblock copy;   // 512 bytes; SectorIO may not take a const buffer
    std::memcpy(&copy, block, sizeof copy);
    if (uint32_t rc = SectorIO(d_, &s, &copy, 1, kSectorWrite)) {
        rep_.FixFailed(Format("Writing the %s failed (error %u).", what, rc));
        writeFailed_ = true;
        return false;
    }
    return true;
}

// The superblock the structures call for, from the formatter's and, where
// intact, the volume's own. False when nothing can be said (no layout).
bool Rebuilder::Superblock(bool lost, hpfs::Superblock* sb, std::vector<std::string>* missing,
                           std::vector<FieldFix>* fields, std::string* found) {
    const hpfs::Superblock disk = d_->superblock;
    const hpfs::Superblock& want = layout_.superblock;
    bool totalWrong = false;
    if (lost) {
        *sb = want;
    } else {
        *sb = disk;
        totalWrong = disk.TotalSectors != total_;
    }
    // Bitmap list.
    // A field where the formatter puts it, with no finding against it, is
    // taken as it is: there is nothing else it could be set to.
    std::vector<uint32_t> words;
    if (!lost && disk.BitmapList == want.BitmapList && !(bits_ & (kCheckBitmapListRead | kCheckBitmapListEntry)) &&
        d_->bitmapList) {
        list_.assign(d_->bitmapList, d_->bitmapList + size_t(d_->bitmapListSectors) * (kSectorSize / 4));
    } else if (!lost && ListAt(disk.BitmapList, false, &words)) {
        list_ = words;
    } else if (ListAt(want.BitmapList, true, &words)) {
        list_ = words;
        if (!lost) Field(fields, "the bitmap list", offsetof(hpfs::Superblock, BitmapList), disk.BitmapList, want.BitmapList);
        sb->BitmapList = want.BitmapList;
    } else {
        missing->push_back("the bitmap list");
        return true;   // nothing else can be checked without the bitmaps
    }
    cachedBand_ = UINT32_MAX;
    // The count of sectors that the list of bitmaps bears out. A medium
    // larger than the count is no evidence that the volume is: a volume
    // may be smaller than its partition or image, and a partition entry
    // may reach into the next partition. The formatter marks the sectors
    // past the end used, so the count is raised only where the bitmaps
    // have a free sector past it, in bands the list names.
    if (totalWrong && disk.TotalSectors < total_) totalWrong = FreePast(disk.TotalSectors);
    if (totalWrong) {
        Field(fields, "the sector count", offsetof(hpfs::Superblock, TotalSectors), disk.TotalSectors, total_);
        sb->TotalSectors = total_;
    }
    // Bad sector list.
    const bool badListAsFormatted = disk.BadList == want.BadList && !(bits_ & kBadListFindings);
    if (!lost && (badListAsFormatted || BadListAt(disk.BadList, disk.BadSectors))) {
        badCount_ = disk.BadSectors;
    } else {
        // An intact superblock's count is only ever lowered: words the list
        // holds beyond its count may be anything, but counted words that
        // are zero name no sector at all.
        const uint32_t count = CountListed(want.BadList);
        const bool believable = lost || (want.BadList == disk.BadList ? count < disk.BadSectors : count == 0);
        if (believable && BadListAt(want.BadList, count)) {
            if (!lost && disk.BadList != want.BadList)
                Field(fields, "the bad sector list", offsetof(hpfs::Superblock, BadList), disk.BadList, want.BadList);
            if (!lost && disk.BadSectors != count)
                Field(fields, "the count of bad sectors", offsetof(hpfs::Superblock, BadSectors), disk.BadSectors, count);
            sb->BadList = want.BadList;
            sb->BadSectors = count;
            badCount_ = count;
        } else {
            missing->push_back("the bad sector list");
        }
    }
    // Root fnode: the superblock's when it leads to a root, else the one
    // root on the volume.
    uint32_t top = 0;
    if (!lost && RootAt(disk.RootFnode, false, &top)) {
        root_ = disk.RootFnode;
    } else {
        ScanVolume();
        std::vector<std::pair<uint32_t, uint32_t>> roots;
        for (uint32_t c : rootCandidates_)
            if (RootAt(c, true, &top)) roots.emplace_back(c, top);
        if (roots.size() == 1) {
            root_ = roots[0].first;
            top = roots[0].second;
        } else if (roots.empty() && lost) {
            // The root fnode itself is gone: the formatter's place for it,
            // when the one top dnode naming that place is found; the walk
            // then writes a new root fnode for it.
            const uint32_t place = want.RootFnode;
            uint32_t named = 0;
            for (const auto& t : tops_)
                if (t.second == place) ++named, top = t.first;
            if (named == 1) root_ = place;
        }
        if (!root_) {
            if (lost) missing->push_back(roots.size() > 1 ? "a single root fnode (there are several)" : "the root fnode");
        } else {
            if (!lost && disk.RootFnode != root_)
                Field(fields, "the root fnode", offsetof(hpfs::Superblock, RootFnode), disk.RootFnode, root_);
            sb->RootFnode = root_;
        }
    }
    rootTop_ = top;
    // Directory band and its bitmap: the volume's own, else the
    // formatter's band or bitmap or both.
    const Band mine{disk.DirBandStart, disk.DirBandSectors, disk.DirBitMap};
    const Band theirs{want.DirBandStart, want.DirBandSectors, want.DirBitMap};
    const bool mineConsistent = uint64_t(disk.DirBandStart) + disk.DirBandSectors == uint64_t(disk.DirBandEnd) + 1;
    const bool bandAsFormatted = mine.start == theirs.start && mine.sectors == theirs.sectors &&
                                 mine.bitmap == theirs.bitmap && disk.DirBandEnd == want.DirBandEnd;
    std::vector<Band> tries;
    if (!lost && mineConsistent) tries.push_back(mine);
    if (!lost && mineConsistent) tries.push_back({mine.start, mine.sectors, theirs.bitmap});
    if (!lost) tries.push_back({theirs.start, theirs.sectors, mine.bitmap});
    tries.push_back(theirs);
    bool bandFound = false;
    if (!lost && bandAsFormatted) {
        band_ = mine;
        bandFound = true;
    }
    for (const Band& b : tries) {
        if (bandFound || !BandAt(b)) continue;
        band_ = b;
        bandFound = true;
    }
    if (!bandFound) {
        missing->push_back("the directory band");
    } else {
        if (!lost) {
            if (disk.DirBandStart != band_.start)
                Field(fields, "the directory band's first sector", offsetof(hpfs::Superblock, DirBandStart),
                      disk.DirBandStart, band_.start);
            if (disk.DirBandSectors != band_.sectors)
                Field(fields, "the directory band's length", offsetof(hpfs::Superblock, DirBandSectors),
                      disk.DirBandSectors, band_.sectors);
            if (disk.DirBandEnd != band_.start + band_.sectors - 1)
                Field(fields, "the directory band's last sector", offsetof(hpfs::Superblock, DirBandEnd),
                      disk.DirBandEnd, band_.start + band_.sectors - 1);
            if (disk.DirBitMap != band_.bitmap)
                Field(fields, "the directory band bitmap", offsetof(hpfs::Superblock, DirBitMap), disk.DirBitMap,
                      band_.bitmap);
        }
        sb->DirBandStart = band_.start;
        sb->DirBandSectors = band_.sectors;
        sb->DirBandEnd = band_.start + band_.sectors - 1;
        sb->DirBitMap = band_.bitmap;
    }
    // User id table.
    if (!(!lost && (disk.UserIdTable == want.UserIdTable || UserIdsAt(disk.UserIdTable)))) {
        if (UserIdsAt(want.UserIdTable)) {
            if (!lost)
                Field(fields, "the user id table", offsetof(hpfs::Superblock, UserIdTable), disk.UserIdTable,
                      want.UserIdTable);
            sb->UserIdTable = want.UserIdTable;
        } else if (lost) {
            missing->push_back("the user id table");
        }
    }
    *found = Format("root fnode %u, bitmap list %u, bad sector list %u (%u bad sectors), directory band %u-%u with "
                    "its bitmap at %u, user id table %u",
                    uint32_t(sb->RootFnode), uint32_t(sb->BitmapList), uint32_t(sb->BadList),
                    uint32_t(sb->BadSectors), uint32_t(sb->DirBandStart), uint32_t(sb->DirBandEnd),
                    uint32_t(sb->DirBitMap), uint32_t(sb->UserIdTable));
    return true;
}

bool Rebuilder::Spareblock(bool lost, hpfs::Spareblock* sp, std::vector<std::string>* missing,
                           std::vector<FieldFix>* fields, std::string* found) {
    const hpfs::Spareblock disk = d_->spareblock;
    const hpfs::Spareblock& want = layout_.spareblock;
    *sp = lost ? want : disk;
    if (lost) sp->Status = hpfs::kSpareStatusFormatted;
    uint32_t used = 0;
    const bool hotFixAsFormatted = disk.HotFixList == want.HotFixList && disk.MaxHotFixes == want.MaxHotFixes &&
                                   !(bits_ & (kCheckHotFixReadFailed | kCheckHotFixInvalid));
    if (!lost && (hotFixAsFormatted || HotFixAt(disk.HotFixList, disk.MaxHotFixes, false, &used))) {
    } else if (HotFixAt(want.HotFixList, want.MaxHotFixes, true, &used)) {
        if (!lost && disk.HotFixList != want.HotFixList)
            Field(fields, "the hot-fix list", offsetof(hpfs::Spareblock, HotFixList), disk.HotFixList, want.HotFixList);
        if (!lost && disk.MaxHotFixes != want.MaxHotFixes)
            Field(fields, "the number of hot-fix slots", offsetof(hpfs::Spareblock, MaxHotFixes), disk.MaxHotFixes,
                  want.MaxHotFixes);
        sp->HotFixList = want.HotFixList;
        sp->MaxHotFixes = want.MaxHotFixes;
        if (lost) sp->HotFixesUsed = used;
    } else if (lost) {
        missing->push_back("the hot-fix list");
    }
    // The slots in use are the first ones: the count must not go past the
    // last slot that names a replaced sector, for a slot in use that names
    // none stands for sector 0.
    if (!lost && sp->HotFixList == disk.HotFixList && sp->MaxHotFixes == disk.MaxHotFixes &&
        !(bits_ & kCheckHotFixReadFailed)) {
        const uint32_t n = std::min<uint32_t>(disk.MaxHotFixes, hpfs::kMaxHotFixes);
        uint32_t inUse = 0;
        // A slot past the count whose replacement was never written is
        // damage the slot check clears, not a hot fix to count.
        for (uint32_t k = 0; k < n; ++k)
            if (d_->hotFixCache[k] && !(k >= disk.HotFixesUsed && HotFixNeverUsed(d_, k))) inUse = k + 1;
        // (A count that falls short of a slot in use is the hot-fix check's.)
        if (disk.HotFixesUsed > inUse)
            Field(fields, "the count of hot fixes in use", offsetof(hpfs::Spareblock, HotFixesUsed), disk.HotFixesUsed,
                  inUse);
    }
    uint32_t pages = 0;
    if (!lost && (disk.CodePageDir == want.CodePageDir || CodePagesAt(disk.CodePageDir, &pages))) {
    } else if (CodePagesAt(want.CodePageDir, &pages)) {
        if (!lost)
            Field(fields, "the code page directory", offsetof(hpfs::Spareblock, CodePageDir), disk.CodePageDir,
                  want.CodePageDir);
        sp->CodePageDir = want.CodePageDir;
        if (lost) sp->CodePages = pages;
    } else if (lost) {
        missing->push_back("the code page directory");
    }
    // Spare dnodes: each slot the volume's own or the formatter's block.
    const uint32_t slots = lost ? uint32_t(want.MaxSpareDnodes) : std::min<uint32_t>(disk.MaxSpareDnodes, want.MaxSpareDnodes);
    uint32_t free = 0;
    for (uint32_t k = 0; k < slots; ++k) {
        const uint32_t mine = disk.SpareDnodes[k], theirs = want.SpareDnodes[k];
        if (!lost && (mine == theirs || SpareDnodeAt(mine))) {
            ++free;
        } else if (SpareDnodeAt(theirs)) {
            if (!lost)
                Field(fields, Format("spare dnode %u", k).c_str(), offsetof(hpfs::Spareblock, SpareDnodes) + 4 * k, mine,
                      theirs);
            sp->SpareDnodes[k] = theirs;
            ++free;
        } else if (lost) {
            missing->push_back(Format("spare dnode %u", k));
            break;
        }
    }
    if (lost) sp->FreeSpareDnodes = free;
    // More slots than the formatter's, where the further ones name no
    // block that could serve as a dnode (a zero slot stands for sector 0):
    // the count is the formatter's.
    const uint32_t counted = disk.MaxSpareDnodes;
    if (!lost && counted > want.MaxSpareDnodes && counted <= hpfs::kMaxSpareDnodeSlots &&
        free == want.MaxSpareDnodes) {
        bool extraSound = true;
        for (uint32_t k = want.MaxSpareDnodes; k < counted && extraSound; ++k) extraSound = SpareDnodeAt(disk.SpareDnodes[k]);
        if (!extraSound)
            Field(fields, "the number of spare dnode slots", offsetof(hpfs::Spareblock, MaxSpareDnodes), counted,
                  want.MaxSpareDnodes);
    }
    *found = Format("hot-fix list %u (%u of %u slots in use), code page directory %u (%u code pages), %u spare dnodes "
                    "from %u",
                    uint32_t(sp->HotFixList), uint32_t(sp->HotFixesUsed), uint32_t(sp->MaxHotFixes),
                    uint32_t(sp->CodePageDir), uint32_t(sp->CodePages), uint32_t(sp->MaxSpareDnodes),
                    uint32_t(sp->SpareDnodes[0]));
    return true;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

bool Rebuilder::Run(uint32_t* bits) {
    const bool superLost = *bits & kSuperLost;
    const bool spareLost = *bits & kSpareLost;
    bits_ = *bits;
    size_ = volcheck::VolumeSize(*d_);
    total_ = size_ & ~3u;
    const char* superWhy = (*bits & kCheckSuperRead) ? "it cannot be read" : "no signature";
    const char* spareWhy = (*bits & kCheckSpareRead) ? "it cannot be read" : "no signature";
    auto cannot = [&](const char* what, const std::string& why) {
        rep_.Report(kProblemNotRebuilt, what, why.c_str());
        return false;
    };
    if (total_ < hpfs::kBitmapListSector + 2 * kBlockSectors) {
        if (superLost) return cannot("superblock", "the volume's size is not known");
        if (spareLost) return cannot("spareblock", "the volume's size is not known");
        return true;
    }
    // The formatter's layout, with the bad sectors the intact superblock
    // lists; a destroyed one's come from the list found where the
    // formatter put it.
    if (!superLost && !(*bits & kBadListFindings))
        for (uint32_t i = 1; i <= d_->superblock.BadSectors && i < 2048; ++i) bad_.push_back(d_->badList[i]);
    std::string why;
    if (!FormatterLayout(size_, d_->partitioned != 0, bad_, &layout_, &why)) {
        std::string none = "no layout to check it against (";
        none += why;
        none += ")";
        if (superLost) return cannot("superblock", none);
        if (spareLost) return cannot("spareblock", none);
        return true;   // nothing to go by: the checks that follow judge it
    }
    if (superLost) {
        // The list where the formatter puts it names the bad sectors its
        // layout was made around.
        std::vector<uint32_t> words;
        if (ListAt(layout_.superblock.BitmapList, false, &words)) {
            list_ = words;
            cachedBand_ = UINT32_MAX;
            const uint32_t count = CountListed(layout_.superblock.BadList);
            if (count) {
                std::vector<uint32_t> w(size_t(hpfs::BadListSectorsFor(count)) * (kSectorSize / 4));
                if (Read(layout_.superblock.BadList, hpfs::BadListSectorsFor(count), w.data())) {
                    bad_.assign(w.begin() + 1, w.begin() + 1 + count);
                    FormatterLayoutResult again;
                    if (FormatterLayout(size_, d_->partitioned != 0, bad_, &again, &why) &&
                        again.superblock.BadList == layout_.superblock.BadList)
                        layout_ = again;
                }
            }
        }
        bad_.clear();
    }

    hpfs::Superblock sb{};
    hpfs::Spareblock sp{};
    std::vector<std::string> missing;
    std::vector<FieldFix> superFields, spareFields;
    std::string superFound, spareFound;
    Superblock(superLost, &sb, &missing, &superFields, &superFound);
    if (superLost && !missing.empty()) {
        std::string what = Joined(missing);
        what += " could not be found";
        return cannot("superblock", what);
    }
    if (!superLost) missing.clear();   // an intact superblock keeps what cannot be checked
    std::vector<std::string> spareMissing;
    Spareblock(spareLost, &sp, &spareMissing, &spareFields, &spareFound);
    if (spareLost && !spareMissing.empty()) {
        std::string what = Joined(spareMissing);
        what += " could not be found";
        return cannot("spareblock", what);
    }

    bool wrote = false, failed = false;
    if (superLost) {
        if (!rep_.Report(kProblemSuperblockLost, superWhy, superFound.c_str())) return false;
        if (Write(hpfs::kSuperblockSector, &sb, "superblock")) wrote = true; else failed = true;
    } else if (Apply(kProblemSuperblockField, superFields, &d_->superblock, "superblock", hpfs::kSuperblockSector)) {
        wrote = true;
    }
    if (spareLost) {
        if (!rep_.Report(kProblemSpareblockLost, spareWhy, spareFound.c_str())) return false;
        if (Write(hpfs::kSpareblockSector, &sp, "spareblock")) wrote = true; else failed = true;
    } else if (Apply(kProblemSpareblockField, spareFields, &d_->spareblock, "spareblock", hpfs::kSpareblockSector)) {
        wrote = true;
    }
    if (failed || writeFailed_) return false;
    if (wrote) *bits = CheckHPFS(d_);
    return true;
}

}  // namespace

bool Walker::ReconcileSystemBlocks(uint32_t* bits) {
    std::function<void(uint64_t, uint64_t)> progress = [this](uint64_t done, uint64_t total) {
        Progress(1, done, total);
    };
    Rebuilder rebuilder(d_, rep_, progress);
    const bool walkable = rebuilder.Run(bits);
    if (rebuilder.writeFailed()) writeFailed_ = true;
    return walkable;
}

}  // namespace fsck

namespace fsck {

bool Walker::FindOwnTopDnode(const Directory& dir) {
    hpfs::Dnode d;
    if (InVolume(dir.top, hpfs::kBlockSectors) && dir.top >= volcheck::kFirstPlacedSector &&
        Read(dir.top, hpfs::kBlockSectors, &d) == 0 && d.Signature == hpfs::kDnodeSig && d.Self == dir.top &&
        (d.Flags & hpfs::kDnodeTop) && d.Parent == dir.fnode)
        return false;
    if (!topsScanned_) {
        topsScanned_ = true;
        constexpr uint32_t kChunk = 1024;
        std::vector<uint8_t> buffer(size_t(kChunk) * hpfs::kSectorSize);
        for (uint32_t first = 0; first < total_; first += kChunk) {
            const uint32_t n = std::min(kChunk, total_ - first);
            if (Read(first, n, buffer.data())) continue;
            for (uint32_t k = 0; k + hpfs::kBlockSectors <= n; k += hpfs::kBlockSectors) {
                const uint8_t* at = buffer.data() + size_t(k) * hpfs::kSectorSize;
                if (GetLe32(at) == hpfs::kDnodeSig && (GetLe32(at + 8) & hpfs::kDnodeTop) && GetLe32(at + 16) == first + k)
                    topsByParent_.emplace(GetLe32(at + 12), first + k);
            }
            Progress(2, first, total_);
        }
    }
    // Exactly one, not met yet, beginning with the directory's special
    // entry (naming the directory or, as the suite writes it, its parent).
    auto [from, to] = topsByParent_.equal_range(dir.fnode);
    if (from == to || std::next(from) != to) return false;
    const uint32_t top = from->second;
    if (top == dir.top || top < volcheck::kFirstPlacedSector || Claimed(top)) return false;
    if (InDirBand(top) && bandBlocks_[(top - bandStart_) / hpfs::kBlockSectors]) return false;
    if (Read(top, hpfs::kBlockSectors, &d)) return false;
    auto read = [this](uint32_t s, hpfs::Dnode* out) {
        return InVolume(s, hpfs::kBlockSectors) && s >= volcheck::kFirstPlacedSector &&
               Read(s, hpfs::kBlockSectors, out) == 0;
    };
    if (!SpecialEntryNames(read, d, dir.fnode, dir.parent)) return false;
    hpfs::Fnode f;
    if (Read(dir.fnode, 1, &f) || f.Signature != hpfs::kFnodeSig || !(f.DirFlag & 1)) return false;
    const std::string shown = dir.path.empty() ? "/" : dir.path;
    if (!rep_.Report(kProblemTopDnodeFound, shown.c_str(), dir.fnode, dir.top, top)) return false;
    f.Runs.Leaves[0].PhysicalSector = top;
    fnodeFixes_[dir.fnode] = f;
    return true;
}

}  // namespace fsck
