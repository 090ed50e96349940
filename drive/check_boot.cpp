// CheckBootRecord: is the boot record copy (obr) sound?
//
// A sound boot record is one the system can boot from and mount with, and
// one the repairs would leave in its place. The rules, tested in order;
// the result is the number of the first one broken (BootRecordFault):
//
//  1. It ends in the BIOS signature 55 AA.
//  2. It carries boot code: a short jump EB xx with xx in 3C..7F, the test
//     FixOBR makes before it keeps a bootstrap.
//  3. Bytes per sector is 512, the only sector size of the suite.
//  4. It gives the volume a size: the 16-bit count, or the 32-bit one when
//     that is 0, the way the size of a volume is read from its boot record.
//     A stray 16-bit count beside a sound 32-bit one is a wrong size.
//  5. Its geometry can be used by a boot loader: 1 to 63 sectors per track
//     and 1 to 256 heads.
//  6. When it names FAT, the FAT fields describe one: a power-of-two
//     cluster size up to 128 sectors, at least one reserved sector, one or
//     two FATs, a nonzero FAT size and a nonzero root directory.
//  7. Under the HPFS signature 0x28, every label byte is 0 or printable
//     (0x20..0x7E); FixOBR would clear any other label.
//  8. When the device reports its parameters (nonzero size), the hidden
//     sectors equal the device's: a boot record copied from another place
//     on the disk boots the wrong sectors.
//  9. Likewise its size equals the device's.
//
// The geometry itself is not compared with the device: for image files it
// is the binding's guess, and a volume made elsewhere must not be judged
// broken for a guess. Nothing in the copy is changed.
#include <cstdio>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "drive/volume_check.h"
#include "ondisk/label.h"

namespace {

bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

bool FatFieldsSound(const hpfs::BootRecord& obr) {
    return PowerOfTwo(obr.Bpb.SectorsPerCluster) && obr.Bpb.SectorsPerCluster <= 128 &&
           obr.Bpb.ReservedSectors >= 1 && obr.Bpb.NumberOfFATs >= 1 && obr.Bpb.NumberOfFATs <= 2 &&
           obr.Bpb.SectorsPerFAT >= 1 && obr.Bpb.RootEntries >= 1;
}

bool LabelPrintable(const hpfs::BootRecord& obr) {
    for (char c : obr.VolumeLabel) {
        auto u = static_cast<unsigned char>(c);
        if (!hpfs::LabelFieldByteKept(u)) return false;
    }
    return true;
}

uint32_t Judge(const DriveRecord& drive) {
    const hpfs::BootRecord& obr = drive.obr;
    if (obr.BootSignature != hpfs::kBootSignature) return kBootNoSignature;
    if (!hpfs::CarriesBootCode(obr)) return kBootBadJump;
    if (obr.Bpb.BytesPerSector != volcheck::kUsableSectorSize) return kBootBadSectorSize;
    uint32_t size = hpfs::VolumeSectors(obr);
    if (size == 0) return kBootNoSize;
    if (obr.Bpb.SectorsPerTrack < 1 || obr.Bpb.SectorsPerTrack > 63 || obr.Bpb.Heads < 1 || obr.Bpb.Heads > 256)
        return kBootBadGeometry;
    if (volcheck::NamesFAT(obr) && !FatFieldsSound(obr)) return kBootBadFatFields;
    if (obr.ExtSignature == hpfs::kExtSigHPFS && !LabelPrintable(obr)) return kBootBadLabel;
    if (uint32_t device = volcheck::DeviceSize(drive)) {
        if (obr.Bpb.HiddenSectors != drive.deviceBPB.Bpb.HiddenSectors) return kBootWrongHidden;
        if (size != device) return kBootWrongSize;
    }
    return kBootSound;
}

}  // namespace

extern "C" uint32_t CheckBootRecord(DriveRecord* drive) {
    if (!drive) return kBootNoSignature;
    TraceLine(drive, kDebugEntry, "checkbootrecord\n");
    uint32_t fault = Judge(*drive);
    if (fault) TraceLine(drive, kDebugFailures, "checkbootrecord rule %u\n", fault);
    return fault;
}
