// BuildSystemAreas and WriteSystemSectors: the structure calls in the one
// order a new volume is built in, for the formatter and for whatever else
// must build a volume exactly as the formatter does.
#include <algorithm>
#include <cstring>

#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "hpfs/bitmaps.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

namespace {

using namespace hpfs;

constexpr uint32_t kRootBlockSectors = 17;   // small layout: dnode, dir bitmap, user IDs, fnode
constexpr uint32_t kSmallLayoutSearch = 20;
constexpr uint32_t kLargeLayoutSearch = 8;

class Builder {
public:
    Builder(DriveRecord* drive, CorvaneBuild* build)
        : d_(drive), b_(build), sb_(drive->superblock), sp_(drive->spareblock) {}

    uint32_t Run() {
        b_->failed = kBuildComplete;
        b_->step = 0;
        b_->status = 0;
        b_->what = "";
        b_->usedTimeStamp = 0;
        Build();
        return b_->failed;
    }

private:
    bool Build() {
        if (!Start() || !HotFix() || !CodePageDirectory() || !DirectoryBand()) return false;
        if (int rc = MakeAccess(d_)) return Fail(kBuildAccess, 25, rc, "MakeAccess");
        if (!(sb_.DirBandStart < kBandSectors ? SmallLayout() : LargeLayout())) return false;
        if (int rc = MakeDirBitmap(d_)) return Fail(kBuildDirBitmap, 27, rc, "MakeDirBitmap");
        if (int rc = MakeZeros(d_)) return Fail(kBuildZeros, 27, rc, "MakeZeros");
        alignas(4) uint8_t fnode[kSectorSize] = {};
        MakeRootFnode(d_, fnode);
        TraceLine(d_, kDebugStructures, "writing root fnode  sector %d\n", int(d_->rootFnode));
        if (uint32_t rc = ruddock::WriteSectors(d_, int32_t(d_->rootFnode), fnode, 1))
            return Fail(kBuildRootFnode, 28, int(rc), "root fnode write");
        uint32_t stamp = b_->timeStamp;
        if (stamp == 0) DosQuerySysInfo(QSV_TIME_LOW, QSV_TIME_LOW, &stamp, sizeof stamp);
        b_->usedTimeStamp = stamp;
        if (int rc = MakeRootDir(d_, stamp)) return Fail(kBuildRootDir, 29, rc, "MakeRootDir");
        return true;
    }

    // Records where the build stopped; false, so that a step can return it.
    bool Fail(CorvaneBuildPoint point, int step, int status, const char* what) {
        b_->failed = point;
        b_->step = step;
        b_->status = status;
        b_->what = what;
        return false;
    }

    uint32_t WriteBadList() {
        return ruddock::WriteSectors(d_, int32_t(sb_.BadList.get()), d_->badList, BadListSectorsFor(sb_.BadSectors));
    }

    // Steps 16 to 19: superblock, bad sector list, bitmaps, and the start
    // of the volume up to the end of the list claimed.
    bool Start() {
        std::memset(&sb_, 0, sizeof sb_);
        std::memset(&sp_, 0, sizeof sp_);
        MakeSuper(d_);
        sb_.BadSectors = b_->badSectors;
        if (uint32_t rc = WriteBadList()) return Fail(kBuildBadList, 17, int(rc), "bad sector list write");
        const uint32_t listAt = sb_.BadList;
        if (int rc = MakeFSBitmaps(d_)) return Fail(kBuildBitmaps, 18, rc, "MakeFSBitmaps");
        // Band 0's bitmap may have moved off bad sectors and the list with
        // it: the list belongs where the superblock now says.
        if (sb_.BadList != listAt) {
            if (uint32_t rc = WriteBadList()) return Fail(kBuildBadList, 17, int(rc), "bad sector list write");
        }
        if (uint32_t rc = MarkUsed(d_, sb_.BadList + BadListSectorsFor(sb_.BadSectors), 0))
            return Fail(kBuildMarkStart, 19, int(rc), "MarkUsed start of the volume");
        if (b_->systemAreas) b_->systemAreas(b_->context);
        return true;
    }

    // Step 21. The hot-fix list and its spares are what a failing sector is
    // later moved to: a volume without them is not complete.
    bool HotFix() {
        MakeSpare(d_);
        uint32_t list[kBlockBytes / 4] = {};
        if (int rc = MakeHotFix(d_, list)) return Fail(kBuildHotFix, 21, rc, "MakeHotFix");
        const uint32_t at = sp_.HotFixList;
        const uint32_t n = std::min<uint32_t>(sp_.MaxHotFixes, kMaxHotFixes);
        if (at == 0 || n == 0) return Fail(kBuildHotFix, 21, 0, "empty hot-fix list");
        const char* what = "MarkUsed hot-fix list";
        uint32_t rc = MarkUsed(d_, kBlockSectors, int32_t(at));
        if (!rc) {
            what = "MarkUsed replacement sectors";
            rc = MarkUsed(d_, n, int32_t(list[n]));
        }
        TraceLine(d_, kDebugStructures, "writing hot-fix map  sector %d\n", int(at));
        if (!rc) {
            what = "hot-fix list write";
            rc = ruddock::WriteSectors(d_, int32_t(at), list, kBlockSectors);
        }
        if (rc) return Fail(kBuildHotFix, 21, int(rc), what);
        if (b_->hotFixList) std::memcpy(b_->hotFixList, list, sizeof list);
        return true;
    }

    // Step 22.
    bool CodePageDirectory() {
        uint32_t len = 1, at = 0;
        if (int rc = FindFree(d_, &len, &at))
            return Fail(kBuildCodePageDir, 22, rc, "FindFree code page directory");
        if (uint32_t rc = MarkUsed(d_, 1, int32_t(at)))
            return Fail(kBuildCodePageDir, 22, int(rc), "MarkUsed code page directory");
        sp_.CodePageDir = at;
        return true;
    }

    // Steps 23 and 24.
    bool DirectoryBand() {
        if (int rc = MakeDirArea(d_)) return Fail(kBuildDirBand, 23, rc, "MakeDirArea");
        if (uint32_t rc = MarkUsed(d_, sb_.DirBandSectors, int32_t(sb_.DirBandStart.get())))
            return Fail(kBuildDirBand, 23, int(rc), "MarkUsed directory band");
        if (int rc = MakeDEFBList(d_)) return Fail(kBuildSpareDnodes, 24, rc, "MakeDEFBList");
        const uint32_t n = std::min<uint32_t>(sp_.MaxSpareDnodes, kMaxSpareDnodeSlots);
        for (uint32_t i = 0; i < n; ++i) {
            if (uint32_t rc = MarkUsed(d_, kBlockSectors, int32_t(sp_.SpareDnodes[i].get())))
                return Fail(kBuildSpareDnodes, 24, int(rc), "MarkUsed spare dnode");
        }
        return true;
    }

    // Step 26, small volumes: the 17 sectors in one place at the middle.
    bool SmallLayout() {
        uint32_t candidate = (sb_.TotalSectors / 2) & ~7u;
        uint32_t len = kSmallLayoutSearch, at = candidate;
        if (int rc = FindFree(d_, &len, &at)) return Fail(kBuildSmallSearch, 26, rc, "FindFree root area");
        while (at != candidate) {
            candidate += 8;
            len = kSmallLayoutSearch;
            at = candidate;
            if (int rc = FindFree(d_, &len, &at))
                return Fail(kBuildSmallSearchAgain, 26, rc, "FindFree root area");
        }
        d_->rootDnode = candidate;
        sb_.DirBitMap = candidate + 4;
        sb_.UserIdTable = candidate + 8;
        d_->rootFnode = candidate + 16;
        sb_.RootFnode = candidate + 16;
        if (uint32_t rc = MarkUsed(d_, kRootBlockSectors, int32_t(candidate)))
            return Fail(kBuildSmallMark, 26, int(rc), "MarkUsed root area");
        return true;
    }

    // Step 26, large volumes: the directory band bitmap and the root dnode
    // just below the directory band, the user ID table behind the spare
    // dnodes, the root fnode behind the root dnode. The downward search
    // for the first pair goes at most one band below its first candidate
    // and never below the sectors the start of the volume holds.
    bool LargeLayout() {
        const int64_t first = int64_t(sb_.DirBandStart & ~15u) - 12;
        const int64_t lowest = std::max<int64_t>(first - kBandSectors, sb_.BadList + BadListSectorsFor(sb_.BadSectors));
        int64_t candidate = first;
        for (;;) {
            if (candidate < lowest) return Fail(kBuildLargeMark, 26, kFindFreeNoRun, "no room below the band");
            uint32_t len = kLargeLayoutSearch, at = uint32_t(candidate);
            if (FindFree(d_, &len, &at) == 0 && at == uint32_t(candidate)) break;
            candidate -= 4;
        }
        sb_.DirBitMap = uint32_t(candidate);
        d_->rootDnode = uint32_t(candidate) + 4;
        if (uint32_t rc = MarkUsed(d_, kLargeLayoutSearch, int32_t(candidate)))
            return Fail(kBuildLargeMark, 26, int(rc), "MarkUsed directory bitmap and root dnode");

        const uint32_t spares = std::min<uint32_t>(sp_.MaxSpareDnodes, kMaxSpareDnodeSlots);
        const uint32_t behind = spares ? sp_.SpareDnodes[spares - 1] + 4 : sb_.DirBandEnd + 1;
        uint32_t len = kUserIdTableSectors, at = behind;
        if (int rc = FindFree(d_, &len, &at)) return Fail(kBuildUserIdTable, 26, rc, "FindFree user ID table");
        if (uint32_t rc = MarkUsed(d_, kUserIdTableSectors, int32_t(at)))
            return Fail(kBuildUserIdTable, 26, int(rc), "MarkUsed user ID table");
        sb_.UserIdTable = at;

        len = 1;
        at = d_->rootDnode;
        if (int rc = FindFree(d_, &len, &at)) return Fail(kBuildRootFnodePlace, 26, rc, "FindFree root fnode");
        if (uint32_t rc = MarkUsed(d_, 1, int32_t(at)))
            return Fail(kBuildRootFnodePlace, 26, int(rc), "MarkUsed root fnode");
        d_->rootFnode = at;
        sb_.RootFnode = at;
        return true;
    }

    DriveRecord* d_;
    CorvaneBuild* b_;
    Superblock& sb_;
    Spareblock& sp_;
};

}  // namespace

extern "C" uint32_t BuildSystemAreas(DriveRecord* drive, CorvaneBuild* build) {
    return Builder(drive, build).Run();
}

extern "C" uint32_t WriteSystemSectors(DriveRecord* drive, int32_t* failedSector) {
    struct {
        int32_t sector;
        const void* data;
        const char* trace;
    } const writes[] = {
        {int32_t(hpfs::kBootRecordSector), &drive->obr, "   writing obr  sector %d\n"},
        {int32_t(hpfs::kSuperblockSector), &drive->superblock, "   writing superblock  sector %d\n"},
        {int32_t(hpfs::kSpareblockSector), &drive->spareblock, "   writing spareblock  sector %d\n"},
    };
    for (const auto& w : writes) {
        TraceLine(drive, kDebugStructures, w.trace, int(w.sector));
        if (uint32_t rc = ruddock::WriteSectors(drive, w.sector, w.data, 1)) {
            if (failedSector) *failedSector = w.sector;
            return rc;
        }
    }
    return 0;
}
