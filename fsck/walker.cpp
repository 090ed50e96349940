// The walk's order and the claims every pass makes.
#include "fsck/walker.h"

#include <cstring>
#include <new>

#include "drive/ruddock.h"
#include "hpfs/sectorio.h"

namespace fsck {

Walker::Walker(DriveRecord* drive, Reporter& reporter, const ProgressHook& progress, Figures* figures)
    : d_(drive), rep_(reporter), progress_(progress), figures_(figures) {}

CheckResult Walker::Run() {
    // A fix of pass 2 changes what pass 3 must find: the check then begins
    // again on the volume as it now is, a few times at most.
    constexpr int kMaxRounds = 8;
    // Rounds count from 0, so the eighth (round 7) is the last. If it still asks for a restart,
    // its result is returned as it stands and no further round looks at what it wrote.
    for (int round = 0;; ++round) {
        bool restart = false;
        CheckResult r = RunOnce(&restart);
        if (r != CheckResult::Checked || !restart) return r;
        if (round + 1 == kMaxRounds) return r;
        rep_.Say("Restarting the check from the beginning...\n");
        ResetWalk();
    }
}

// Puts back what one round collected. claims_ and bandBlocks_ are not cleared here because RunOnce
// assigns them afresh; rootRebuilt_, writeFailed_, codePageRepairs_ and longNames_ keep their
// values into the next round.
void Walker::ResetWalk() {
    *figures_ = Figures{};
    directoriesDone_ = 0;
    // The root counts as known before the walk has met anything.
    directoriesKnown_ = 1;
    dirFixes_.clear();
    fnodeFixes_.clear();
    allocFixes_.clear();
    clones_.clear();
    incomplete_ = false;
    usedFreeLeft_ = false;
    misplacedBitmaps_.clear();
    relocateBitmaps_ = false;
    spareMoves_.clear();
    moveUserIds_ = false;
    codePageRepair_ = CodePageRepair::None;
    liveDirectories_.clear();
    directoryPaths_.clear();
}

// One round over the volume. Whenever something was written that changes the ground the later
// steps stand on, it sets *restart and leaves early with Checked; Run then starts the next round.
// After a failed write it does not restart but goes on to the end, which answers WriteFailed.
CheckResult Walker::RunOnce(bool* restart) {
    CheckResult r = CheckSystemArea();
    if (r != CheckResult::Checked) return r;
    // The flag is cleared as it is acted on; left set, it would restart every round until the
    // limit.
    if (rootRebuilt_) {
        rootRebuilt_ = false;
        *restart = true;
        return CheckResult::Checked;
    }
    try {
        // One bit per sector, rounded up to whole words: 100 sectors take (100 + 63) / 64 = 2
        // words.
        claims_.assign((size_t(total_) + 63) / 64, 0);
        bandBlocks_.assign(bandBlockCount_, 0);
    } catch (const std::bad_alloc&) {
        return CheckResult::NoMemory;
    }
    caseMap_ = &tavrel::VolumeCaseMap(d_);
    rep_.Say("Pass 1: Checking the system area\n");
    CheckHotFixSlots();
    ClaimSystemStructures();
    CheckSystemFields();
    CheckCodePages();
    rep_.Say("Pass 2: Checking directories and files\n");
    WalkDirectories();
    ClaimSpares();
    ClaimBandBitmaps();
    // Nothing that takes or gives back sectors is done through a bitmap
    // that is another structure's: first the bitmaps are written afresh.
    if (!misplacedBitmaps_.empty()) {
        DropPendingFixes("the free-space bitmaps are written first");
        if (relocateBitmaps_) {
            // The new bitmaps are written from the claims, so what lost fnodes hold must be
            // claimed first, or it would be written as free. Fixes this search queues are dropped
            // as well.
            FindLostFnodes(true);
            DropPendingFixes("the free-space bitmaps are written first");
            if (RelocateBitmaps() && !writeFailed_) {
                *restart = true;
                return CheckResult::Checked;
            }
        }
    }
    // A directory rewritten takes dnodes and sectors the bitmaps call free:
    // first every one the walk found in use is marked so.
    if (bitmapsUsable_ && HasTreeFixes()) {
        CompareBitmaps(true);
        CompareDirBand(true);
    }
    if (ApplyTreeFixes() && !writeFailed_) {
        *restart = true;
        return CheckResult::Checked;
    }
    rep_.Say("Pass 3: Checking the free-space bitmaps\n");
    if (bitmapsUsable_) {
        // This search can queue new entries for lost files, which is why the tree fixes are
        // applied a second time. The bitmaps are compared only once no such fix has led to a
        // restart.
        FindLostFnodes();
        if (ApplyTreeFixes() && !writeFailed_) {
            *restart = true;
            return CheckResult::Checked;
        }
        CompareBitmaps();
        CompareDirBand();
    }
    // Both calls are made before the condition below, since inside it the || would skip them once
    // RepairCodePages had answered true.
    const bool sparesMoved = RepairSpares();
    const bool userIdsMoved = MoveUserIds();
    if ((RepairCodePages() || sparesMoved || userIdsMoved) && !writeFailed_) {
        *restart = true;
        return CheckResult::Checked;
    }
    CheckDirtyFlag();
    uint64_t used = 0;
    for (uint64_t w : claims_) used += uint64_t(__builtin_popcountll(w));
    figures_->usedSectors = uint32_t(used);
    figures_->totalSectors = total_;
    return writeFailed_ ? CheckResult::WriteFailed : CheckResult::Checked;
}

// A sector has one bit however many structures claimed it, so a single Unclaim frees it for all of
// them. A run that leaves the volume is ignored whole.
void Walker::Unclaim(uint32_t first, uint32_t count) {
    if (!InVolume(first, count)) return;
    for (uint32_t s = first; s < first + count; ++s) claims_[s / 64] &= ~(uint64_t(1) << (s % 64));
}

// Sectors not yet taken are claimed even when others of the run were, and each unbroken overlap is
// reported by itself. Claiming 10 to 19 with 12, 13 and 17 taken reports 12-13 and 17-17, sets the
// other seven and returns false.
bool Walker::Claim(uint32_t first, uint32_t count, const std::string& what) {
    if (!InVolume(first, count)) {
        incomplete_ = true;
        std::string shown = what;
        if (!shown.empty() && shown[0] >= 'a' && shown[0] <= 'z') shown[0] = char(shown[0] - 'a' + 'A');
        // Names the first sector outside: with 1000 sectors, a run of 20 from 990 is reported at
        // 1000, a run from 1200 at 1200.
        rep_.Report(kProblemOutsideVolume, shown.c_str(), first >= total_ ? first : total_);
        return false;
    }
    bool twice = false;
    uint32_t runStart = 0;
    auto flush = [&](uint32_t end) {
        rep_.Report(kProblemClaimedTwice, runStart, end - 1, what.c_str());
        twice = true;
    };
    bool inRun = false;
    for (uint32_t s = first; s < first + count; ++s) {
        uint64_t& w = claims_[s / 64];
        uint64_t bit = uint64_t(1) << (s % 64);
        if (w & bit) {
            if (!inRun) runStart = s;
            inRun = true;
        } else {
            if (inRun) flush(s);
            inRun = false;
            w |= bit;
        }
    }
    // An overlap that reaches the end of the run has met no free sector to close it.
    if (inRun) flush(first + count);
    return !twice;
}

bool Walker::InDirBand(uint32_t sector) const {
    // The comparison with bandStart_ comes before the subtraction, which is unsigned and would
    // wrap for a sector below the band.
    return bandBlockCount_ && sector >= bandStart_ && (sector - bandStart_) / hpfs::kBlockSectors < bandBlockCount_;
}

bool Walker::ClaimDnode(uint32_t sector, const std::string& what) {
    if (!InDirBand(sector)) return Claim(sector, hpfs::kBlockSectors, what);
    // The division rounds down, so a sector inside a block counts for the whole block. Dnodes in
    // the band are marked in bandBlocks_ alone and leave claims_ untouched.
    uint32_t k = (sector - bandStart_) / hpfs::kBlockSectors;
    if (bandBlocks_[k]) {
        rep_.Report(kProblemClaimedTwice, sector, sector + hpfs::kBlockSectors - 1, what.c_str());
        return false;
    }
    bandBlocks_[k] = 1;
    return true;
}

uint32_t Walker::Read(uint32_t first, uint32_t count, void* buffer) {
    if (!InVolume(first, count)) return 27;
    uint32_t rc = ReadMulti(d_, first, count, buffer);
    // Only these two statuses are worth a second try; success and other failures are final.
    if (rc != kMultiHotFixed && rc != kMultiBad) return rc;
    // Sector by sector: a hot-fixed sector's data is in its replacement.
    for (uint32_t k = 0; k < count; ++k) {
        SectorClass c{};
        c.sector = int32_t(first + k);
        uint8_t* at = static_cast<uint8_t*>(buffer) + size_t(k) * hpfs::kSectorSize;
        rc = ReadSector(d_, &c, at);
        if (rc == 0 && c.badSector) return kMultiBad;
        if (rc == 0 && c.hotFixed) {
            SectorClass r{};
            // The replacement is read over the same place in the buffer, so the caller sees the
            // run in its logical order.
            r.sector = int32_t(c.remapSector);
            rc = ReadSector(d_, &r, at);
            if (rc == 0 && !r.sectorValid) rc = 27;
        }
        if (rc) return rc;
    }
    return 0;
}

// A name as the messages show it: bytes outside printable ASCII escaped.
std::string Walker::Name(const uint8_t* bytes, uint32_t length) const {
    std::string out;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = bytes[i];
        // The quote and the backslash are escaped too, so a shown escape cannot be mistaken for
        // plain characters of the name: byte 0xE4 appears as \xE4.
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    return out;
}

void Walker::Progress(int pass, uint64_t done, uint64_t total) {
    if (progress_) progress_(pass, done, total);
}

// Counts the answers before clearing them, so that the report gives their number. A directory with
// a rebuild and two removals counts as 3; with nothing pending, nothing is reported.
void Walker::DropPendingFixes(const char* why) {
    uint32_t answers = 0;
    for (const auto& [sector, fix] : dirFixes_)
        answers += uint32_t(fix.rebuild) + uint32_t(fix.remove.size() + fix.replace.size() + fix.add.size());
    answers += uint32_t(fnodeFixes_.size() + allocFixes_.size() + clones_.size());
    if (codePageRepair_ != CodePageRepair::None) ++answers;
    answers += uint32_t(spareMoves_.size()) + uint32_t(moveUserIds_);
    spareMoves_.clear();
    moveUserIds_ = false;
    dirFixes_.clear();
    fnodeFixes_.clear();
    allocFixes_.clear();
    clones_.clear();
    codePageRepair_ = CodePageRepair::None;
    if (answers) rep_.FixFailed(Format("%u fixes are left for the next round: %s.", answers, why), answers);
}

CheckResult CheckVolume(DriveRecord* drive, Reporter& reporter, const ProgressHook& progress, Figures* figures) {
    Walker walker(drive, reporter, progress, figures);
    return walker.Run();
}

}  // namespace fsck
