#include "format/procedure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "assemble/corvane.h"
#include "display/quillon.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive/trace.h"
#include "drive/transfers.h"
#include "format/id_block.h"
#include "format/signatures.h"
#include "format/status.h"
#include "hpfs/bitmaps.h"
#include "hpfs/repair.h"
#include "hpfs/serial_mask.h"
#include "platform/doscalls.h"

namespace format {

uint32_t CapacityByDeviceType(uint8_t deviceType) {
    switch (deviceType) {
    case 0: return 360;
    case 1: return 1200;
    case 2: return 720;
    case 7: return 1440;
    case 9: return 2880;
    default: return 0;
    }
}

void JazAdjust(const DriveRecord* drive, hpfs::DeviceParams* params) {
    if (drive->mbr.Signature != hpfs::kBootSignature) return;
    for (const auto& e : drive->mbr.Entries) {
        if (e.FirstSector == params->HiddenSectors) {
            params->TotalSectors32 = e.SectorCount.get();
            return;
        }
    }
}

namespace {

constexpr char kFatName[] = "FAT     ";
constexpr uint32_t kAccessDenied = 5;  // the system's number: the partition is refused
constexpr char kHpfsName[] = "HPFS    ";
constexpr uint32_t kRootBlockSectors = 17;   // small layout: dnode, dir bitmap, user IDs, fnode
constexpr uint32_t kSmallLayoutSearch = 20;
constexpr uint32_t kLargeLayoutSearch = 8;

Outcome Fail(int status, uint32_t code = 0) { return Outcome{status, code, false}; }
Outcome Declined() { return Outcome{0, 0, true}; }
Outcome Done() { return Outcome{}; }

class FormatRun {
public:
    FormatRun(DriveRecord* drive, const Options& options, const Hooks& hooks)
        : d_(drive), o_(options), hooks_(hooks), letter_(options.drive[0]) {}

    Outcome Run() {
        Outcome r = Open();
        if (r.status || r.declined) return r;
        if ((r = DeviceParameters()).status || r.declined) return r;
        if (LockDrive(d_)) return Fail(kStatusInUse);
        if (!Ask("   Warning: All data on drive %c: will be lost.\n   Do you want to continue?\n"))
            return Declined();
        RememberOldRoot();
        PrepareBootRecords();
        // A test that writes nothing (the count of a quick format's old
        // list, a verify) runs before the first write: an unpartitioned
        // medium with bad sectors is then refused untouched.
        const bool testFirst = !mediaSize_ && !wipe_;
        if (testFirst) {
            if ((r = BadSectors()).status) return r;
            if (!d_->partitioned && badCount_) return Fail(kStatusDiskBad);
        }
        if ((r = WriteFatBootRecord()).status) return r;
        if (!testFirst && (r = BadSectors()).status) return r;
        ClearOldRoot();
        if (!d_->partitioned && badCount_) return Fail(kStatusDiskBad);
        if ((r = Build()).status) return r;
        if ((r = WriteFixedSectors()).status) return r;
        BeginFormat(d_, kHpfsName);
        d_->isHPFS = 1;
        d_->isFAT = 0;
        if (!d_->removable) {
            FixPartTable(d_);
            WritePartTable(d_);
        }
        // Transfers are not synchronous: the volume is on the disk once the
        // drive has been flushed, which unlocking it does. A device that
        // reports its write errors only then must not see "Format
        // complete"; the boot record, the last sector written, is named.
        if (UnlockDrive(d_) != 0) return Fail(kStatusWriteFailed, 0);
        std::printf("   Format complete                       \n");
        std::fflush(stdout);
        CloseDrive(d_);
        Reopen();
        return Done();
    }

private:
    bool Ask(const char* question) {
        char text[200];
        std::snprintf(text, sizeof text, question, letter_);
        return hooks_.ask(text);
    }

    void Fill() {
        ClearDriveRecord(d_);
        d_->debugFlags = hooks_.debugWord;
        d_->openMode = kOpenModeExclusive;
        d_->letter = letter_;
    }


    // Steps 2 to 4: a local drive, opened (once more the other way), and a
    // size switch only for a removable medium.
    Outcome Open() {
        if (DosQueryFSAttach(letter_) != 0) return Fail(kStatusDriveNotFound);
        Fill();
        uint32_t rc = OpenDrive(d_);
        if (rc) {
            Fill();
            d_->debugFlags |= kDebugAltOpen;
            rc = OpenDrive(d_);
            d_->debugFlags &= ~kDebugAltOpen;
            if (rc) return Fail(kStatusCannotAccess, rc);
        }
        // A partition that shares sectors with another one, or with a
        // partition sector, is not formatted: the format would write over
        // the other partition's data or the table.
        ruddock::DriveFacts facts;
        if (ruddock::GetDriveFacts(d_, &facts) && facts.overlaps) {
            for (const auto& fault : facts.faults)
                std::fprintf(stderr, "   Partition %d %s: it is not formatted\n", facts.partition, fault.c_str());
            return Fail(kStatusCannotAccess, kAccessDenied);
        }
        if (mediaSize_ && !d_->removable) return Fail(kStatusInvalidFormat);
        // A size switch low-level formats a diskette: on any other removable
        // medium it is refused here, before anything is written.
        if (mediaSize_ && CheckDisketteDrive(d_, nullptr) != 0) return Fail(kStatusInvalidFormat);
        return Done();
    }

    uint32_t SetFromDeviceBPB() {
        const hpfs::DeviceParams p = d_->deviceBPB;
        return SetDeviceParams(d_, &p, kParamsSetMedium);
    }
    uint32_t SetFromDeviceBPBJaz() {
        hpfs::DeviceParams p = d_->deviceBPB;
        if (o_.jaz) JazAdjust(d_, &p);
        return SetDeviceParams(d_, &p, kParamsSetMedium);
    }
    uint32_t SetFromLocalJaz() {
        if (o_.jaz) JazAdjust(d_, &local_);
        return SetDeviceParams(d_, &local_, kParamsSetMedium);
    }

    // Step 5: settle the device parameters the volume is built for.
    Outcome DeviceParameters() {
        bool noMedium = GetDeviceParams(d_, &local_, kParamsMedium) != 0;
        d_->isHPFS = 1;
        d_->isFAT = 0;
        uint32_t rc = 0;
        if (noMedium && mediaSize_) {
            if (SetMediaSize(d_, mediaSize_) == 0) return Fail(kStatusInvalidFormat);
            rc = SetFromDeviceBPB();
        } else if (noMedium) {
            GetDeviceParams(d_, &local_, kParamsRecommended);
            if (d_->removable && CheckDisketteDrive(d_, &local_) == 0) {
                mediaSize_ = CapacityByDeviceType(local_.DeviceType);
                if (SetMediaSize(d_, mediaSize_) == 0) return Fail(kStatusInvalidFormat);
                std::printf("   Floppy is not formatted, Pelmark will format to drive capacity\n");
                wipe_ = 1;
                rc = SetFromDeviceBPBJaz();
            } else {
                if (d_->removable && letter_ < 'C') return Fail(kStatusInvalidFormat);
                rc = SetFromLocalJaz();
            }
        } else if (d_->partitioned) {
            GetDeviceParams(d_, &local_, kParamsRecommended);
            rc = SetFromLocalJaz();
        } else if (CheckDisketteDrive(d_, &local_) == 0) {
            if (mediaSize_) {
                if (SetMediaSize(d_, mediaSize_) == 0) return Fail(kStatusInvalidFormat);
                rc = SetFromDeviceBPB();
            } else {
                mediaSize_ = CapacityByDeviceType(local_.DeviceType);
                if (SetMediaSize(d_, mediaSize_) == 0) return Fail(kStatusInvalidFormat);
                if (d_->obr.FormatMark == hpfs::kFormatMark) {
                    mediaSize_ = 0;
                } else {
                    if (!Ask("   Floppy disk in drive %c: will be reformatted to improve speed\n"
                             "   Do you want to continue?\n"))
                        return Declined();
                    wipe_ = 1;
                }
                rc = SetFromDeviceBPBJaz();
            }
        } else {
            if (letter_ < 'C') return Fail(kStatusInvalidFormat);
            GetDeviceParams(d_, &local_, kParamsRecommended);
            rc = SetFromLocalJaz();
        }
        if (rc) {
            TraceLine(d_, kDebugFailures, "setparms returns %d\n", int(rc));
            return Fail(kStatusDeviceParams, rc);
        }
        TraceLine(d_, kDebugStructures, "bpb OK\n");
        return Done();
    }

    // Step 8: the old root fnode, so that it can be made unrecognisable.
    void RememberOldRoot() {
        if (wipe_) return;
        CheckHPFS(d_);
        uint32_t root = d_->superblock.RootFnode;
        if (root && ruddock::ReadSectors(d_, int32_t(root), sector_, 1) == 0 && GetLe32(sector_) == hpfs::kFnodeSig)
            oldRoot_ = root;
    }

    void ClearOldRoot() {
        if (!oldRoot_) return;
        if (ruddock::ReadSectors(d_, int32_t(oldRoot_), sector_, 1) == 0 && GetLe32(sector_) == hpfs::kFnodeSig) {
            PutLe32(sector_, 0);
            ruddock::WriteSectors(d_, int32_t(oldRoot_), sector_, 1);
        }
    }

    // Steps 9 to 12, in memory: the boot record in its FAT form, for the
    // disk while the volume is built, and in its HPFS form.
    void PrepareBootRecords() {
        flags_ = (o_.verify ? kFindBadVerify : 0) | (wipe_ ? kFindBadWipe : 0);
        formatMark_ = d_->obr.FormatMark == hpfs::kFormatMark;
        d_->isHPFS = 1;
        if (wipe_) std::memset(&d_->obr, 0, sizeof d_->obr);
        if (CheckBootRecord(d_) != 0) std::memset(&d_->obr, 0, sizeof d_->obr);
        d_->isHPFS = 0;
        d_->isFAT = 1;
        FixOBR(d_);
        fatObr_ = d_->obr;
        d_->isHPFS = 1;
        d_->isFAT = 0;
        FixOBR(d_);
        if (formatMark_) d_->obr.FormatMark = hpfs::kFormatMark;
        d_->isHPFS = 0;
    }

    // Step 11 on disk: other file systems' signatures go, the FAT-form boot
    // record is written and the format announced.
    Outcome WriteFatBootRecord() {
        EraseForeignSignatures(d_);
        // The first write of the run: a medium that takes no writes (write
        // protected) is reported here, before anything else is tried.
        if (ruddock::WriteSectors(d_, 0, &fatObr_, 1) != 0) return Fail(kStatusWriteFailed, 0);
        if (BeginFormat(d_, kFatName) != 0) return Fail(kStatusCannotFormat);
        return Done();
    }

    // Step 13. Whatever the list held behind the sectors found (an old list
    // longer than the new one, a link to a further list) is not part of the
    // new volume's list.
    Outcome BadSectors() {
        badCount_ = 0;
        if (mediaSize_) {
            if (FormatFloppy(d_) != 0) return Fail(kStatusCannotFormat);
        } else if (d_->partitioned || !formatMark_) {
            int found = FindBad(d_, kBadListSlots, flags_);
            if (found == kFindBadDamaged) {
                std::printf("   HPFS structures not reliable, assuming no bad sectors\n");
                found = 0;
            } else if (found < 0) {
                TraceLine(d_, kDebugFailures, "findbad returned %d\n", found);
                return Fail(kStatusIncomplete, kStepSurfaceTest);
            }
            badCount_ = uint32_t(found);
        }
        d_->badList[0] = 0;
        std::fill(std::begin(d_->badList) + 1 + std::min<uint32_t>(badCount_, kBadListSlots - 1),
                  std::end(d_->badList), 0u);
        return Done();
    }

    uint32_t BadListSectors() const { return hpfs::BadListSectorsFor(badCount_); }

    uint32_t WriteBadList() {
        uint32_t at = d_->superblock.BadList;
        uint32_t n = BadListSectors();
        uint32_t rc = ruddock::WriteSectors(d_, int32_t(at), d_->badList, n);
        if (rc) std::printf("sector  %d  count  %d\n", int(at), int(n));
        return rc;
    }

    // Steps 16 to 29: every system structure, each claimed in the bitmaps.
    Outcome Build() {
        std::memset(&d_->superblock, 0, sizeof d_->superblock);
        std::memset(&d_->spareblock, 0, sizeof d_->spareblock);
        MakeSuper(d_);
        d_->superblock.BadSectors = badCount_;
        if (WriteBadList()) return Fail(kStatusIncomplete, kStepBadList);
        uint32_t listAt = d_->superblock.BadList;
        if (uint32_t rc = MakeFSBitmaps(d_)) {
            std::fprintf(stderr, "makefsbitmaps returned %d\n", int(rc));
            return Fail(kStatusIncomplete, kStepBitmaps);
        }
        // Band 0's bitmap may have moved off bad sectors and the list with
        // it: the list belongs where the superblock now says.
        if (d_->superblock.BadList != listAt && WriteBadList()) return Fail(kStatusIncomplete, kStepBadList);
        if (MarkUsed(d_, d_->superblock.BadList + BadListSectors(), 0))
            return Fail(kStatusIncomplete, kStepMarkStart);
        std::printf("   Initializing system areas, please wait\r");
        std::fflush(stdout);
        Outcome r;
        if ((r = HotFix()).status) return r;
        if ((r = CodePageDirectory()).status) return r;
        if ((r = DirectoryBand()).status) return r;
        if (MakeAccess(d_) != 0) return Fail(kStatusIncomplete, kStepStructures);
        r = d_->superblock.DirBandStart < hpfs::kBandSectors ? SmallLayout() : LargeLayout();
        if (r.status) return r;
        if (MakeDirBitmap(d_) != 0 || MakeZeros(d_) != 0) return Fail(kStatusIncomplete, kStepStructures);
        MakeRootFnode(d_, sector_);
        TraceLine(d_, kDebugStructures, "writing root fnode  sector %d\n", int(d_->rootFnode));
        if (ruddock::WriteSectors(d_, int32_t(d_->rootFnode), sector_, 1)) return Fail(kStatusIncomplete, kStepRootFnode);
        DosQuerySysInfo(QSV_TIME_LOW, QSV_TIME_LOW, &time_, sizeof time_);
        if (MakeRootDir(d_, time_) != 0) return Fail(kStatusIncomplete, kStepStructures);
        return Done();
    }

    // Step 21. The hot-fix list and its spares are what a failing sector is
    // later moved to: a volume without them is not one we call complete.
    Outcome HotFix() {
        MakeSpare(d_);
        std::memset(hotFix_, 0, sizeof hotFix_);
        uint32_t rc = MakeHotFix(d_, hotFix_);
        uint32_t list = d_->spareblock.HotFixList;
        uint32_t n = std::min<uint32_t>(d_->spareblock.MaxHotFixes, hpfs::kMaxHotFixes);
        if (rc || list == 0 || n == 0) return Fail(kStatusIncomplete, kStepHotFix);
        rc = MarkUsed(d_, hpfs::kBlockSectors, int32_t(list));
        if (!rc) rc = MarkUsed(d_, n, int32_t(hotFix_[n]));
        TraceLine(d_, kDebugStructures, "writing hot-fix map  sector %d\n", int(list));
        if (!rc) rc = ruddock::WriteSectors(d_, int32_t(list), hotFix_, hpfs::kBlockSectors);
        if (rc) return Fail(kStatusIncomplete, kStepHotFix);
        return Done();
    }

    // Step 22.
    Outcome CodePageDirectory() {
        uint32_t len = 1, at = 0;
        if (FindFree(d_, &len, &at) != 0 || MarkUsed(d_, 1, int32_t(at)) != 0)
            return Fail(kStatusIncomplete, kStepCodePageDir);
        d_->spareblock.CodePageDir = at;
        return Done();
    }

    // Steps 23 and 24.
    Outcome DirectoryBand() {
        if (MakeDirArea(d_) != 0 ||
            MarkUsed(d_, d_->superblock.DirBandSectors, int32_t(d_->superblock.DirBandStart.get())) != 0)
            return Fail(kStatusIncomplete, kStepDirBand);
        if (MakeDEFBList(d_) != 0) return Fail(kStatusIncomplete, kStepSpareDnodes);
        uint32_t n = std::min<uint32_t>(d_->spareblock.MaxSpareDnodes, hpfs::kMaxSpareDnodeSlots);
        for (uint32_t i = 0; i < n; ++i) {
            if (MarkUsed(d_, hpfs::kBlockSectors, int32_t(d_->spareblock.SpareDnodes[i].get())) != 0)
                return Fail(kStatusIncomplete, kStepSpareDnodes);
        }
        return Done();
    }

    // Step 26, small volumes: the 17 sectors in one place at the middle.
    Outcome SmallLayout() {
        uint32_t candidate = (d_->superblock.TotalSectors / 2) & ~7u;
        uint32_t len = kSmallLayoutSearch, at = candidate;
        if (FindFree(d_, &len, &at) != 0) return Fail(kStatusIncomplete, kStepSmallSearch);
        while (at != candidate) {
            candidate += 8;
            len = kSmallLayoutSearch;
            at = candidate;
            if (FindFree(d_, &len, &at) != 0) return Fail(kStatusIncomplete, kStepSmallSearchAgain);
        }
        d_->rootDnode = candidate;
        d_->superblock.DirBitMap = candidate + 4;
        d_->superblock.UserIdTable = candidate + 8;
        d_->rootFnode = candidate + 16;
        d_->superblock.RootFnode = candidate + 16;
        if (MarkUsed(d_, kRootBlockSectors, int32_t(candidate)) != 0)
            return Fail(kStatusIncomplete, kStepSmallMark);
        return Done();
    }

    // Step 26, large volumes: the directory band bitmap and the root dnode
    // just below the directory band, the user ID table behind the spare
    // dnodes, the root fnode behind the root dnode. The downward search
    // for the first pair goes at most one band below its first candidate
    // and never below the sectors the start of the volume holds.
    Outcome LargeLayout() {
        const int64_t first = int64_t(d_->superblock.DirBandStart & ~15u) - 12;
        const int64_t lowest = std::max<int64_t>(first - hpfs::kBandSectors, d_->superblock.BadList + BadListSectors());
        int64_t candidate = first;
        for (;;) {
            if (candidate < lowest) return Fail(kStatusIncomplete, kStepLargeMark);
            uint32_t len = kLargeLayoutSearch, at = uint32_t(candidate);
            if (FindFree(d_, &len, &at) == 0 && at == uint32_t(candidate)) break;
            candidate -= 4;
        }
        d_->superblock.DirBitMap = uint32_t(candidate);
        d_->rootDnode = uint32_t(candidate) + 4;
        if (MarkUsed(d_, kLargeLayoutSearch, int32_t(candidate)) != 0)
            return Fail(kStatusIncomplete, kStepLargeMark);

        uint32_t spares = std::min<uint32_t>(d_->spareblock.MaxSpareDnodes, hpfs::kMaxSpareDnodeSlots);
        uint32_t behind = spares ? d_->spareblock.SpareDnodes[spares - 1] + 4 : d_->superblock.DirBandEnd + 1;
        uint32_t len = hpfs::kUserIdTableSectors, at = behind;
        if (FindFree(d_, &len, &at) != 0 || MarkUsed(d_, hpfs::kUserIdTableSectors, int32_t(at)) != 0)
            return Fail(kStatusIncomplete, kStepUserIdTable);
        d_->superblock.UserIdTable = at;

        len = 1;
        at = d_->rootDnode;
        if (FindFree(d_, &len, &at) != 0 || MarkUsed(d_, 1, int32_t(at)) != 0)
            return Fail(kStatusIncomplete, kStepLargeRootFnode);
        d_->rootFnode = at;
        d_->superblock.RootFnode = at;
        return Done();
    }

    // Steps 30 and 31: boot record, superblock and spareblock, last.
    Outcome WriteFixedSectors() {
        d_->obr.SerialNumber = hpfs::MakeSerialNumber(time_);
        auto id = ScrambledIdBlock();
        std::memcpy(reinterpret_cast<uint8_t*>(&d_->obr) + kIdBlockOffset, id.data(), id.size());
        // A given label is padded with blanks, as a boot record label is:
        // zero padding would count as unprintable bytes, and the boot
        // record repair would then clear the whole label.
        std::memset(d_->obr.VolumeLabel, 0, sizeof d_->obr.VolumeLabel);
        if (o_.label[0]) {
            std::memset(d_->obr.VolumeLabel, ' ', sizeof d_->obr.VolumeLabel);
            std::memcpy(d_->obr.VolumeLabel, o_.label,
                        strnlen(o_.label, sizeof d_->obr.VolumeLabel));
        }
        struct {
            int32_t sector;
            const void* data;
            const char* trace;
        } const writes[] = {
            {0, &d_->obr, "   writing obr  sector %d\n"},
            {16, &d_->superblock, "   writing superblock  sector %d\n"},
            {17, &d_->spareblock, "   writing spareblock  sector %d\n"},
        };
        for (const auto& w : writes) {
            TraceLine(d_, kDebugStructures, w.trace, int(w.sector));
            if (ruddock::WriteSectors(d_, w.sector, w.data, 1)) return Fail(kStatusWriteFailed, uint32_t(w.sector));
        }
        return Done();
    }

    // Step 34: open the volume afresh so the system sees what was built.
    void Reopen() {
        Fill();
        OpenDrive(d_);
        hpfs::DeviceParams p = d_->deviceBPB;
        if (o_.jaz) JazAdjust(d_, &p);
        SetDeviceParams(d_, &p, kParamsRecommended);
        CheckHPFS(d_);
        CheckBootRecord(d_);
        CloseDrive(d_);
    }

    DriveRecord* d_;
    const Options& o_;
    const Hooks& hooks_;
    char letter_;
    uint32_t mediaSize_ = o_.mediaSize;
    uint32_t wipe_ = o_.wipe;
    uint32_t flags_ = 0;
    bool formatMark_ = false;
    uint32_t oldRoot_ = 0;
    uint32_t badCount_ = 0;
    uint32_t time_ = 0;
    hpfs::DeviceParams local_{};
    hpfs::BootRecord fatObr_{};
    uint32_t hotFix_[512] = {};
    alignas(4) uint8_t sector_[512] = {};
};

}  // namespace

Outcome RunFormat(DriveRecord* drive, const Options& options, const Hooks& hooks) {
    return FormatRun(drive, options, hooks).Run();
}

}  // namespace format
