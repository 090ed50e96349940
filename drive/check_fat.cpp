// CheckFAT: does the boot record copy describe a 12-bit or 16-bit FAT
// volume, and can its first FAT be read?
//
// The bits (named in drive/volume_check.h):
//
// 0x1   The boot record does not name FAT: no extended parameter block
//       (signature 0x28 or 0x29) whose type field begins with "FAT".
// 0x2   Bytes per sector is not 512, the unit every transfer moves, or the
//       device reports a sector size of its own that differs.
// 0x4   The first FAT could not be read: the boot record does not place it
//       (see below), it is not 512-byte sectors, the transfer failed, or
//       what was read does not begin as every FAT does, with the media
//       descriptor byte followed by 0xFF.
// 0x8   The extended boot record signature is not 0x29.
// 0x10  12-bit FAT / 0x20 16-bit FAT: the boot record describes a FAT
//       volume whose count of clusters is below 4085 / 65525 (the standard
//       rule, ondisk/fat_geometry.h), and the volume shows that it holds one:
//       the boot record names FAT, or the first FAT begins as a FAT does.
//       Neither bit for a boot record that cannot describe a FAT volume
//       (cluster size not a power of two up to 128, no reserved sector, no
//       FAT, no root directory, no room for a cluster), for a cluster count
//       that needs a 32-bit FAT, or without that evidence: an HPFS boot
//       record carries the device's FAT parameters too, and its volume has
//       no FAT where they place one. Either piece of evidence is enough, so
//       a FAT volume whose boot record was rewritten in another form, or
//       whose FAT has a damaged first sector, is still known for one.
//
// isFAT is set (never cleared) when a type bit is: the volume holds a FAT
// file system, however damaged. checkResult, the HPFS check's word, is left
// alone.
#include <cstdio>
#include <cstdlib>

#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "ondisk/fat_geometry.h"

namespace {

constexpr uint32_t kAllFailures = kFatCheckNotFAT | kFatCheckSectorSize | kFatCheckFATRead | kFatCheckExtSignature;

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
    bool ok = rc == 0 && BeginsLikeFAT(buffer, drive->obr.MediaDescriptor);
    if (!ok && (drive->debugFlags & kDebugFailures))
        std::fprintf(stderr, "checkfat: FAT at %u rc %u\n", g.reservedSectors, rc);
    std::free(buffer);
    return ok;
}

}  // namespace

extern "C" uint32_t CheckFAT(DriveRecord* drive) {
    if (!drive) return kAllFailures;
    if (drive->debugFlags & kDebugEntry) std::fputs("checkfat\n", stderr);
    const hpfs::BootRecord& obr = drive->obr;
    const fatgeo::Geometry g = fatgeo::Describe(obr);

    uint32_t result = 0;
    if (!volcheck::NamesFAT(obr)) result |= kFatCheckNotFAT;
    uint32_t deviceSectorSize = drive->deviceBPB.BytesPerSector;
    if (g.bytesPerSector != hpfs::kSectorSize || (deviceSectorSize && deviceSectorSize != g.bytesPerSector))
        result |= kFatCheckSectorSize;
    const bool fatSeen = FirstFatReadable(drive, g);
    if (!fatSeen) result |= kFatCheckFATRead;
    if (obr.ExtSignature != hpfs::kExtSigFAT) result |= kFatCheckExtSignature;

    if (g.usable && (fatSeen || volcheck::NamesFAT(obr))) {
        if (g.fatBits == 12) result |= kFatCheck12Bit;
        if (g.fatBits == 16) result |= kFatCheck16Bit;
    }
    if (result & (kFatCheck12Bit | kFatCheck16Bit)) drive->isFAT = 1;

    if ((result & kAllFailures) && (drive->debugFlags & kDebugFailures))
        std::fprintf(stderr, "checkfat %X\n", result);
    return result;
}
