// Rules shared by the volume checks.
#include "drive/volume_check.h"

#include <cstring>

#include "drive/check_findings.h"
#include "drive/ruddock.h"

namespace volcheck {
namespace {

// Only with one of these signatures does the parameter block run on to the type field; otherwise
// the bytes there may be boot code, so the FAT and other-system tests ask this first.
bool HasExtendedBlock(const hpfs::BootRecord& obr) {
    return obr.ExtSignature == hpfs::kExtSigHPFS || obr.ExtSignature == hpfs::kExtSigFAT;
}

// Blank or zero padding after a name of `used` characters.
bool PaddedFrom(const char* field, size_t used, size_t size) {
    for (size_t i = used; i < size; ++i)
        if (field[i] != ' ' && field[i] != '\0') return false;
    return true;
}

}  // namespace

bool NamesHPFS(const hpfs::BootRecord& obr) {
    // The signature is not asked for here, unlike in NamesFAT, so the name alone decides: "HPFS"
    // and blanks pass, "HPFS386" fails at the '3'.
    return std::memcmp(obr.FileSystem, "HPFS", 4) == 0 &&
           PaddedFrom(obr.FileSystem, 4, sizeof obr.FileSystem);
}

bool NamesFAT(const hpfs::BootRecord& obr) {
    return HasExtendedBlock(obr) && std::memcmp(obr.FileSystem, "FAT", 3) == 0;
}

bool NamesOtherFileSystem(const hpfs::BootRecord& obr) {
    if (!HasExtendedBlock(obr) || NamesHPFS(obr)) return false;
    bool blank = true;
    for (char c : obr.FileSystem) {
        auto u = static_cast<unsigned char>(c);
        // A zero byte ends the test here too, so this accepts blanks as padding but not the zeros
        // that PaddedFrom allows.
        if (u < 0x20 || u > 0x7E) return false;  // not a name at all
        if (c != ' ') blank = false;
    }
    return !blank;
}

uint32_t DeviceSize(const DriveRecord& drive) { return hpfs::VolumeSectors(drive.deviceBPB); }

uint32_t VolumeSize(const DriveRecord& drive) {
    if (uint32_t device = DeviceSize(drive)) return device;
    return hpfs::VolumeSectors(drive.obr);
}

const hpfs::PartitionEntry* VolumeEntry(const DriveRecord& drive) {
    if (drive.removable || drive.partTableSector == 0) return nullptr;
    if (drive.mbr.Signature != hpfs::kBootSignature) return nullptr;
    // Hidden sectors count what lies before the volume, so they equal the first sector in the
    // entry of a primary partition.
    uint32_t hidden = drive.deviceBPB.Bpb.HiddenSectors;
    for (const auto& entry : drive.mbr.Entries)
        if (entry.FirstSector == hidden) return &entry;
    return nullptr;
}

uint8_t WantedPartitionType(const DriveRecord& drive) {
    if (drive.isFAT) return hpfs::kPartTypeBigFAT;
    if (drive.isHPFS) return hpfs::kPartTypeHPFS;
    return 0;
}

uint32_t ClassifyVolume(DriveRecord* drive) {
    const uint32_t check = CheckHPFS(drive);
    drive->checkResult = check;
    drive->isHPFS = (check & kCheckNotHPFS) ? 0 : 1;
    if (!drive->isHPFS) {
        const uint32_t fat = CheckFAT(drive);
        // The absence of failure bits is not enough: a type bit must be set too, so a volume for
        // which CheckFAT names no type is not taken for FAT.
        drive->isFAT = (fat & kFatCheckFailures) == 0 && (fat & kFatCheckTypes) != 0;
    }
    return check;
}

}  // namespace volcheck
