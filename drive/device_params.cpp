// Device parameter blocks: what the medium says, what is recommended for
// it, and the parameters a caller sets for a format.
//
// The medium's block (GetDeviceParams mode 1) is the BIOS parameter block
// of its boot record when that is usable (55 AA, 512 bytes per sector, a
// cluster size and a sector count). On a diskette drive it is taken as it
// stands, as a diskette carries its format in it. Anywhere else the
// device knows better where the volume lies: the hidden sectors and the
// sector count come from the partition (or the whole medium), so a boot
// record copied from elsewhere shows up as a mismatch. Geometry missing
// from the boot record is the recommended one. A medium without a usable
// boot record gives 21 and the recommended block.
//
// The recommended block (mode 0) follows the medium: a standard diskette
// format for a diskette drive (by its capacity), else 255 heads and 63
// sectors per track, the volume's size in the 32-bit count and the
// partition's start relative to its partition sector as hidden sectors;
// device type 5 with the non-removable attribute for a fixed disk, type 7
// with the change-line attribute for a large removable medium.
//
// SetDeviceParams mode 2 makes a block the medium's (mode 1 returns it
// until mode 0 drops it). It changes no bound: transfers still end where
// the volume ends.
#include <cstdio>
#include <cstring>

#include "drive/geometry.h"
#include "drive/ruddock.h"
#include "drive/state.h"
#include "drive/trace.h"
#include "platform/doscalls.h"

namespace ruddock {

void RecommendedParams(DriveRecord* drive, hpfs::DeviceParams* p) {
    RuddockState* st = drive->ruddock;
    if (st->disketteDrive) {
        FillDisketteParams(*DisketteFormatFor(st->disketteKB), p);
        return;
    }
    FillFixedParams(st->volumeSectors, st->relativeStart, drive->removable, p);
}

bool MediumParams(DriveRecord* drive, hpfs::DeviceParams* p) {
    RuddockState* st = drive->ruddock;
    if (st->paramsOverride) {
        *p = st->overrideParams;
        return true;
    }
    RecommendedParams(drive, p);
    const hpfs::BootRecord& b = drive->obr;
    if (!st->medium || st->volumeSectors == 0 || b.BootSignature != hpfs::kBootSignature ||
        b.Bpb.BytesPerSector != hpfs::kSectorSize || b.Bpb.SectorsPerCluster == 0 || hpfs::VolumeSectors(b) == 0)
        return false;
    hpfs::DeviceParams rec = *p;
    p->Bpb = b.Bpb;
    if (p->Bpb.SectorsPerTrack == 0 || p->Bpb.SectorsPerTrack > 63) p->Bpb.SectorsPerTrack = rec.Bpb.SectorsPerTrack;
    if (p->Bpb.Heads == 0 || p->Bpb.Heads > 256) p->Bpb.Heads = rec.Bpb.Heads;
    uint64_t total;
    if (st->disketteDrive) {
        total = hpfs::VolumeSectors(*p);
    } else {
        p->Bpb.HiddenSectors = st->relativeStart;
        p->Bpb.TotalSectors16 = uint16_t(0);
        p->Bpb.TotalSectors32 = uint32_t(st->volumeSectors);
        total = st->volumeSectors + st->relativeStart;
    }
    uint64_t cyl = total / (uint64_t(p->Bpb.SectorsPerTrack) * p->Bpb.Heads);
    p->Cylinders = uint16_t(cyl > 0xFFFF ? 0xFFFF : cyl);
    p->DeviceType = rec.DeviceType;
    p->DeviceAttributes = rec.DeviceAttributes;
    return true;
}

}  // namespace ruddock

using namespace ruddock;

extern "C" uint32_t GetDeviceParams(DriveRecord* drive, hpfs::DeviceParams* params, uint32_t mode) {
    if (!drive || !params) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "getdeviceparams %u\n", mode);
    if (!StateOf(drive)) return ERROR_INVALID_HANDLE;
    if (mode == kParamsRecommended) {
        RecommendedParams(drive, params);
        return 0;
    }
    if (mode == kParamsMedium) return MediumParams(drive, params) ? NO_ERROR : ERROR_NOT_READY;
    return ERROR_INVALID_PARAMETER;
}

extern "C" uint32_t SetDeviceParams(DriveRecord* drive, const hpfs::DeviceParams* params, uint32_t mode) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "setdeviceparams %u\n", mode);
    RuddockState* st = StateOf(drive);
    if (!st) return ERROR_INVALID_HANDLE;
    if (mode == 0) {
        // The medium's own parameters again; the record keeps its copy.
        st->paramsOverride = false;
        return 0;
    }
    if (mode != kParamsSetMedium || !params) return ERROR_INVALID_PARAMETER;
    if (params->Bpb.BytesPerSector != hpfs::kSectorSize) return ERROR_INVALID_PARAMETER;
    hpfs::DeviceParams copy = *params;  // the caller may pass &drive->deviceBPB
    st->overrideParams = copy;
    st->paramsOverride = true;
    drive->deviceBPB = copy;
    return 0;
}

// A diskette drive takes a diskette of any standard capacity. The image is
// grown to the capacity when it is smaller and never cut: bytes past the
// capacity are left alone, the volume simply ends at the capacity.
extern "C" uint32_t SetMediaSize(DriveRecord* drive, uint32_t kilobytes) {
    if (!drive) return 0;
    TraceLine(drive, kDebugEntry, "setmediasize %u\n", kilobytes);
    RuddockState* st = StateOf(drive);
    const DisketteFormat* f = DisketteFormatFor(kilobytes);
    if (!st || !f || !st->disketteDrive || !st->medium) return 0;
    uint64_t bytes = uint64_t(kilobytes) * 1024;
    if (st->medium->Size() < bytes) {
        if (!st->writable || st->medium->Extend(bytes) != IoStatus::Ok) {
            TraceLine(drive, kDebugFailures, "SetMediaSize: cannot give %s %u KB\n", st->binding.path.c_str(), kilobytes);
            return 0;
        }
    }
    if (kilobytes > st->disketteKB) st->disketteKB = kilobytes;
    st->mediumSectors = st->medium->Size() / hpfs::kSectorSize;
    st->volumeSectors = f->totalSectors;
    hpfs::DeviceParams p;
    FillDisketteParams(*f, &p);
    p.DeviceType = DisketteFormatFor(st->disketteKB)->deviceType;
    drive->deviceBPB = p;
    return 1;
}

// 0 for a diskette drive: a removable drive of diskette capacity, asked
// about a block of a diskette type (0, 1, 2, 7, 9) for at most 2880 KB
// that does not claim a fixed medium.
extern "C" uint32_t CheckDisketteDrive(DriveRecord* drive, const hpfs::DeviceParams* params) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    RuddockState* st = StateOf(drive);
    if (!st || !st->disketteDrive || !drive->removable || drive->partitioned) return 1;
    if (!params) return 0;
    switch (params->DeviceType) {
        case kDevType360: case kDevType1200: case kDevType720: case kDevType1440: case kDevType2880: break;
        default: return 1;
    }
    if (params->DeviceAttributes & kDevAttrNonRemovable) return 1;
    return hpfs::VolumeSectors(*params) <= 5760 ? 0 : 1;
}
