// CheckFAT: does the boot record copy describe a 12-bit or 16-bit FAT
// volume, and can its first FAT be read?
//
// The bits, and the rule behind each, are the rows of kFatCheckFindings
// (drive/check_findings.h). Either piece of evidence for a type bit is
// enough, so a FAT volume whose boot record was rewritten in another form,
// or whose FAT has a damaged first sector, is still known for one. The
// cluster counts and what a usable FAT boot record is are the standard
// rules of ondisk/fat_geometry.h.
//
// isFAT is set (never cleared) when a type bit is: the volume holds a FAT
// file system, however damaged. checkResult, the HPFS check's word, is left
// alone.
#include <cstdio>
#include <cstdlib>

#include "drive/check_findings.h"
#include "drive/ruddock.h"
#include "drive/trace.h"
#include "drive/volume_check.h"
#include "ondisk/fat_geometry.h"

namespace {

// The FAT's first two bytes: the media descriptor, then 0xFF (the rest of
// entry 0 for either type, and for 12-bit FATs the start of entry 1).
bool BeginsLikeFAT(const uint8_t* fat, uint8_t media) { return fat[0] == media && fat[1] == 0xFF; }

bool FirstFatReadable(DriveRecord* drive, const fatgeo::Geometry& g) {
    if (drive->handle == 0) return false;
    if (g.reservedSectors == 0 || g.fatSectors == 0 || g.bytesPerSector != hpfs::kSectorSize)
        return false;
    if (uint64_t(g.reservedSectors) + g.fatSectors > g.volumeSectors) return false;
    auto* buffer = static_cast<uint8_t*>(std::malloc(size_t(g.fatSectors) * hpfs::kSectorSize));
    if (!buffer) return false;
    int32_t sector = int32_t(g.reservedSectors);
    uint32_t rc = SectorIO(drive, &sector, buffer, g.fatSectors, kSectorRead);
    bool ok = rc == 0 && BeginsLikeFAT(buffer, drive->obr.Bpb.MediaDescriptor);
    if (!ok) TraceLine(drive, kDebugFailures, "checkfat: FAT at %u rc %u\n", g.reservedSectors, rc);
    std::free(buffer);
    return ok;
}

}  // namespace

extern "C" uint32_t CheckFAT(DriveRecord* drive) {
    if (!drive) return kFatCheckFailures;
    TraceLine(drive, kDebugEntry, "checkfat\n");
    const hpfs::BootRecord& obr = drive->obr;
    const fatgeo::Geometry g = fatgeo::Describe(obr);

    uint32_t result = 0;
    if (!volcheck::NamesFAT(obr)) result |= kFatCheckNotFAT;
    uint32_t deviceSectorSize = drive->deviceBPB.Bpb.BytesPerSector;
    if (g.bytesPerSector != hpfs::kSectorSize || (deviceSectorSize && deviceSectorSize != g.bytesPerSector))
        result |= kFatCheckSectorSize;
    const bool fatSeen = FirstFatReadable(drive, g);
    if (!fatSeen) result |= kFatCheckFATRead;
    if (obr.ExtSignature != hpfs::kExtSigFAT) result |= kFatCheckExtSignature;

    if (g.usable && (fatSeen || volcheck::NamesFAT(obr))) {
        if (g.fatBits == 12) result |= kFatCheck12Bit;
        if (g.fatBits == 16) result |= kFatCheck16Bit;
    }
    if (result & kFatCheckTypes) drive->isFAT = 1;

    if (result & kFatCheckFailures) TraceLine(drive, kDebugFailures, "checkfat %X\n", result);
    return result;
}
