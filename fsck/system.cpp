// Pass 1: the system area, through CheckHPFS, and the claims of the
// structures the superblock and spareblock name.
#include <cstring>
#include <set>

#include "drive/check_findings.h"
#include "drive/ruddock.h"
#include "drive/volume_check.h"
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

}  // namespace

CheckResult Walker::CheckSystemArea() {
    uint32_t bits = CheckHPFS(d_);
    if (bits & kCheckNotHPFS) return CheckResult::NotHPFS;
    d_->isHPFS = 1;
    for (const CheckFinding& row : kHpfsCheckFindings)
        if ((bits & row.bit) && row.line) rep_.Report(kProblemSystemArea, Trimmed(row.line).c_str());
    if (bits & kCheckUnwalkable) return CheckResult::Unusable;
    if (bits & kCheckNoBitmaps) bitmapsUsable_ = false;

    // The superblock's count, bounded by what the medium holds.
    total_ = d_->superblock.TotalSectors;
    uint32_t size = volcheck::VolumeSize(*d_);
    if (size && total_ > size) total_ = size;
    if (total_ <= volcheck::kFirstPlacedSector) return CheckResult::Unusable;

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
    if (d_->bitmapList) {
        uint32_t bands = hpfs::BandCount(total_);
        uint32_t held = d_->bitmapListSectors * (hpfs::kSectorSize / 4);
        for (uint32_t b = 0; b < bands && b < held; ++b) {
            std::string what = "the free-space bitmap of band " + std::to_string(b);
            Claim(d_->bitmapList[b], hpfs::kBlockSectors, what);
        }
    }
    if (sb.BadList) {
        uint32_t count = sb.BadSectors;
        if (count > hpfs::kMaxBadSectors) count = hpfs::kMaxBadSectors;
        Claim(sb.BadList, hpfs::BadListSectorsFor(count), "the bad sector list");
        for (uint32_t i = 1; i <= count && i < sizeof d_->badList / 4; ++i) {
            uint32_t s = d_->badList[i];
            if (s && s < total_) Claim(s, 1, "a bad sector");
        }
    }
    if (!(d_->checkResult & (kCheckHotFixReadFailed | kCheckSpareSignature))) {
        Claim(sp.HotFixList, hpfs::kBlockSectors, "the hot-fix list");
        uint32_t n = sp.MaxHotFixes;
        if (n > hpfs::kMaxHotFixes) n = hpfs::kMaxHotFixes;
        for (uint32_t k = 0; k < n; ++k) Claim(d_->hotFixCache[n + k], 1, "a hot-fix replacement sector");
    }
    if (!(d_->checkResult & kCheckSpareSignature)) {
        uint32_t n = sp.MaxSpareDnodes;
        if (n > hpfs::kMaxSpareDnodeSlots) n = hpfs::kMaxSpareDnodeSlots;
        for (uint32_t k = 0; k < n; ++k)
            if (sp.SpareDnodes[k]) ClaimDnode(sp.SpareDnodes[k], "a spare dnode");
    }
    if (bandBlockCount_) {
        Claim(bandStart_, bandBlockCount_ * hpfs::kBlockSectors, "the directory band");
        Claim(sb.DirBitMap, hpfs::kBlockSectors, "the directory band bitmap");
    }
    if (sb.UserIdTable) Claim(sb.UserIdTable, hpfs::kUserIdTableSectors, "the user id table");
}

// The code page directory and the data sectors its entries name.
void Walker::CheckCodePages() {
    const hpfs::Spareblock& sp = d_->spareblock;
    if (d_->checkResult & kCheckSpareSignature) return;
    uint32_t sector = sp.CodePageDir;
    std::set<uint32_t> data;
    for (uint32_t hop = 0; sector && hop < 8; ++hop) {
        if (!Claim(sector, 1, "the code page directory")) return;
        hpfs::CodePageDir dir;
        if (Read(sector, 1, &dir)) {
            rep_.Report(kProblemCodePage, Format("directory sector %u cannot be read", sector).c_str());
            return;
        }
        if (dir.Signature != hpfs::kCodePageDirSig) {
            rep_.Report(kProblemCodePage, Format("directory sector %u has no signature", sector).c_str());
            return;
        }
        uint32_t n = dir.CodePages;
        if (n > hpfs::kMaxCodePages) {
            rep_.Report(kProblemCodePage, Format("directory sector %u counts %u code pages", sector, n).c_str());
            n = hpfs::kMaxCodePages;
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t s = dir.Entries[i].DataSector;
            if (data.count(s)) continue;
            data.insert(s);
            if (!Claim(s, 1, "code page data")) continue;
            hpfs::CodePageData cpd;
            if (Read(s, 1, &cpd) || cpd.Signature != hpfs::kCodePageDataSig)
                rep_.Report(kProblemCodePage,
                            Format("data sector %u of code page %u is damaged", s, uint32_t(dir.Entries[i].CodePage)).c_str());
        }
        sector = dir.NextDir;
    }
}

}  // namespace fsck
