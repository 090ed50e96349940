#include "format/procedure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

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
#include "ondisk/label.h"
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
        if (e.FirstSector == params->Bpb.HiddenSectors) {
            params->Bpb.TotalSectors32 = e.SectorCount.get();
            return;
        }
    }
}

namespace {

constexpr char kFatName[] = "FAT     ";
constexpr char kHpfsName[] = "HPFS    ";

Outcome Fail(int status, uint32_t code = 0) { return Outcome{status, code, false}; }
Outcome Declined() { return Outcome{0, 0, true}; }
Outcome Done() { return Outcome{}; }

class FormatRun {
public:
    FormatRun(DriveRecord* drive, const Options& options, const Hooks& hooks)
        : d_(drive), o_(options), hooks_(hooks), letter_(options.drive[0]) {}

    Outcome Run() {
        // A label the boot record repair would clear is refused before
        // anything is opened: the volume would lose it at the next repair.
        if (long at = hpfs::LabelTextFault(o_.label); at >= 0) return Fail(kStatusInvalidLabel, uint32_t(at + 1));
        Outcome r = Open();
        if (r.status || r.declined) return r;
        if ((r = DeviceParameters()).status || r.declined) return r;
        if ((r = GivenBadSectors()).status) return r;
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
        if (hooks_.made) hooks_.made(*d_);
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
            return Fail(kStatusCannotAccess, ERROR_ACCESS_DENIED);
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

    // The bad sectors the caller names are judged once the volume's size
    // is settled and before anything is written: one that cannot be
    // recorded ends the run with the medium as it was. A medium without a
    // partition table takes no bad sector list at all.
    Outcome GivenBadSectors() {
        if (o_.knownBad.empty()) return Done();
        const uint32_t total = hpfs::VolumeSectors(d_->deviceBPB);
        const uint32_t usable = total & ~3u;  // the superblock's count
        for (uint32_t s : o_.knownBad)
            if (s < FixedSectors(total) || s >= usable) return Fail(kStatusUnusableBad, s);
        std::vector<uint32_t> distinct = o_.knownBad;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        if (distinct.size() > kMaxGivenBad) return Fail(kStatusTooManyBad, uint32_t(distinct.size()));
        if (!d_->partitioned) return Fail(kStatusDiskBad);
        return Done();
    }

    // The sectors the caller names join those found, in ascending order and
    // each once; false when together they do not fit the list.
    bool JoinGivenBad() {
        std::vector<uint32_t> all(d_->badList + 1, d_->badList + 1 + std::min<uint32_t>(badCount_, kMaxGivenBad));
        all.insert(all.end(), o_.knownBad.begin(), o_.knownBad.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        if (all.size() > kMaxGivenBad) return false;
        std::copy(all.begin(), all.end(), d_->badList + 1);
        badCount_ = uint32_t(all.size());
        return true;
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
        if (!o_.knownBad.empty() && !JoinGivenBad()) return Fail(kStatusIncomplete, kStepSurfaceTest);
        d_->badList[0] = 0;
        std::fill(std::begin(d_->badList) + 1 + std::min<uint32_t>(badCount_, kBadListSlots - 1),
                  std::end(d_->badList), 0u);
        return Done();
    }

    // Steps 16 to 29: every system structure, each claimed in the bitmaps.
    Outcome Build() {
        CorvaneBuild build{};
        build.badSectors = badCount_;
        build.systemAreas = [](void*) {
            std::printf("   Initializing system areas, please wait\r");
            std::fflush(stdout);
        };
        if (BuildSystemAreas(d_, &build) == kBuildComplete) {
            time_ = build.usedTimeStamp;
            return Done();
        }
        switch (build.failed) {
        case kBuildBadList:
            std::printf("sector  %d  count  %d\n", int(d_->superblock.BadList.get()),
                        int(hpfs::BadListSectorsFor(d_->superblock.BadSectors)));
            return Fail(kStatusIncomplete, kStepBadList);
        case kBuildBitmaps:
            std::fprintf(stderr, "makefsbitmaps returned %d\n", build.status);
            return Fail(kStatusIncomplete, kStepBitmaps);
        case kBuildMarkStart: return Fail(kStatusIncomplete, kStepMarkStart);
        case kBuildHotFix: return Fail(kStatusIncomplete, kStepHotFix);
        case kBuildCodePageDir: return Fail(kStatusIncomplete, kStepCodePageDir);
        case kBuildDirBand: return Fail(kStatusIncomplete, kStepDirBand);
        case kBuildSpareDnodes: return Fail(kStatusIncomplete, kStepSpareDnodes);
        case kBuildSmallSearch: return Fail(kStatusIncomplete, kStepSmallSearch);
        case kBuildSmallSearchAgain: return Fail(kStatusIncomplete, kStepSmallSearchAgain);
        case kBuildSmallMark: return Fail(kStatusIncomplete, kStepSmallMark);
        case kBuildLargeMark: return Fail(kStatusIncomplete, kStepLargeMark);
        case kBuildUserIdTable: return Fail(kStatusIncomplete, kStepUserIdTable);
        case kBuildRootFnodePlace: return Fail(kStatusIncomplete, kStepLargeRootFnode);
        case kBuildRootFnode: return Fail(kStatusIncomplete, kStepRootFnode);
        default: return Fail(kStatusIncomplete, kStepStructures);  // code pages, dir bitmap, user IDs, root dnode
        }
    }

    // Steps 30 and 31: boot record, superblock and spareblock, last.
    Outcome WriteFixedSectors() {
        d_->obr.SerialNumber = o_.serialGiven ? o_.serial : hpfs::NewSerialNumber();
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
        int32_t failed = 0;
        if (WriteSystemSectors(d_, &failed)) return Fail(kStatusWriteFailed, uint32_t(failed));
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
    alignas(4) uint8_t sector_[512] = {};
};

}  // namespace

Outcome RunFormat(DriveRecord* drive, const Options& options, const Hooks& hooks) {
    return FormatRun(drive, options, hooks).Run();
}

}  // namespace format
