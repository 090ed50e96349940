// Boot record and partition table repair (contract in repair.h).
#include "hpfs/repair.h"

#include <cstdio>
#include <cstring>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "drive/transfers.h"
#include "hpfs/boot/bootstraps.h"
#include "hpfs/serial_mask.h"
#include "ondisk/id_block.h"
#include "ondisk/label.h"
#include "platform/doscalls.h"

namespace {

using hpfs::BootRecord;

constexpr char kHpfsName[] = "HPFS    ";
constexpr char kFatName[] = "FAT     ";
constexpr char kHpfsOem[] = "OS2 20.0";
constexpr char kFatOem[] = "        ";
constexpr char kNoName[] = "NO NAME    ";

// Bytes of deviceBPB that take over boot record bytes 11..35: the parameter
// block. The three bytes after it in the device block are reserved (zero);
// they stand in for the drive number, reserved byte and extended signature
// only when the boot record holds no extended block of its own.
constexpr size_t kBpbLength = 25;
constexpr size_t kExtendedFieldsLength = 3;
static_assert(hpfs::kBpbOffset + kBpbLength == offsetof(BootRecord, DriveNumber));
static_assert(hpfs::kBpbOffset + kBpbLength + kExtendedFieldsLength == offsetof(BootRecord, SerialNumber));
static_assert(kBpbLength + kExtendedFieldsLength <= sizeof(hpfs::DeviceParams));

// Printable characters, and zero bytes as padding (the editor pads with
// them): the rule the boot record check applies, so a label the check
// passes is one the repair keeps.
bool LabelIsPrintable(const BootRecord& obr) {
    for (char c : obr.VolumeLabel)
        if (!hpfs::LabelFieldByteKept(static_cast<uint8_t>(c))) return false;
    return true;
}

bool HasExtendedBlock(const BootRecord& obr) {
    return obr.ExtSignature == hpfs::kExtSigHPFS || obr.ExtSignature == hpfs::kExtSigFAT;
}

// A FAT type name as the FAT formatters write it.
bool NamesFatType(const BootRecord& obr) {
    static const char* const kNames[] = {"FAT     ", "FAT12   ", "FAT16   "};
    for (const char* name : kNames)
        if (std::memcmp(obr.FileSystem, name, sizeof obr.FileSystem) == 0) return true;
    return false;
}

// Lays a bootstrap into the boot record. The formatter's identification
// block at 448..507 lies in the bootstrap's zero fill but is no part of
// the code: it stays where it is, or the sector could read as an empty
// partition table.
void Install(BootRecord& obr, hpfs::boot::Bootstrap which) {
    auto* sector = reinterpret_cast<uint8_t*>(&obr);
    const bool keepId = hpfs::HoldsIdBlock(sector);
    hpfs::boot::InstallBootstrap(&obr, which);
    if (keepId) {
        const auto block = hpfs::ScrambledIdBlock();
        std::memcpy(sector + hpfs::kIdBlockOffset, block.data(), block.size());
    }
}

template <size_t N, size_t M>
void SetText(char (&field)[N], const char (&text)[M]) {
    static_assert(M == N + 1, "field text must fill the field exactly");
    std::memcpy(field, text, N);
}

void ToHpfsForm(BootRecord& obr, uint32_t size) {
    obr.Bpb.TotalSectors16 = 0;
    obr.Bpb.TotalSectors32 = size;
    SetText(obr.OemName, kHpfsOem);
    SetText(obr.FileSystem, kHpfsName);
    if (obr.ExtSignature == hpfs::kExtSigHPFS) {
        if (!LabelIsPrintable(obr)) std::memset(obr.VolumeLabel, 0, sizeof obr.VolumeLabel);
    } else {
        obr.ExtSignature = hpfs::kExtSigHPFS;
        std::memset(obr.VolumeLabel, 0, sizeof obr.VolumeLabel);
    }
}

void ToFatForm(BootRecord& obr, uint32_t size) {
    obr.Bpb.NumberOfFATs = 2;
    obr.Bpb.TotalSectors16 = 0;
    obr.Bpb.TotalSectors32 = 0;
    // The 16-bit count serves only a volume that ends below sector 65535.
    if (uint64_t(obr.Bpb.HiddenSectors) + size < 0xFFFF)
        obr.Bpb.TotalSectors16 = static_cast<uint16_t>(size);
    else
        obr.Bpb.TotalSectors32 = size;
    SetText(obr.OemName, kFatOem);
    // Only a jump past offset 0x4F leaves room for the extended fields. A
    // FAT extended block already there keeps its label and type name when
    // they are sound: they are the volume's, as blkid and the system show it.
    if (obr.Jump[0] == 0xEB && obr.Jump[1] >= 0x4D) {
        const bool had = obr.ExtSignature == hpfs::kExtSigFAT;
        obr.ExtSignature = hpfs::kExtSigFAT;
        if (!had || !LabelIsPrintable(obr)) SetText(obr.VolumeLabel, kNoName);
        if (!had || !NamesFatType(obr)) SetText(obr.FileSystem, kFatName);
    }
}

}  // namespace

extern "C" {

int32_t FixOBR(DriveRecord* drive) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "fixobr\n");
    BootRecord& obr = drive->obr;
    const bool keep = drive->debugFlags & kDebugKeepBootCode;
    int32_t result = 0;

    const uint32_t serial = hpfs::NewSerialNumber();
    auto* sector = reinterpret_cast<uint8_t*>(&obr);
    const auto* device = reinterpret_cast<const uint8_t*>(&drive->deviceBPB);
    // The drive number, reserved byte and signature of an extended block
    // already there are kept: the device block has only reserved zeros for
    // them, and taking those would clear the label on every repair.
    const size_t fromDevice = HasExtendedBlock(obr) ? kBpbLength : kBpbLength + kExtendedFieldsLength;
    std::memcpy(sector + hpfs::kBpbOffset, device, fromDevice);
    // The size the device block just gave, read by the one rule every
    // reader of a boot record uses.
    const uint32_t size = hpfs::VolumeSectors(obr);
    obr.SerialNumber = serial;
    obr.BootSignature = hpfs::kBootSignature;

    if (!hpfs::CarriesBootCode(obr)) {
        if (keep) {
            result = kFixOBRKeptCorrupt;
        } else {
            Install(obr, drive->partitioned ? hpfs::boot::Bootstrap::SysinstxStub
                                            : hpfs::boot::Bootstrap::BootThrough);
            result = kFixOBRReplaced;
        }
    }
    // A diskette always gets the code that boots the hard disk through it.
    if (!keep && CheckDisketteDrive(drive, &drive->deviceBPB) == 0) {
        Install(obr, hpfs::boot::Bootstrap::BootThrough);
        result = kFixOBRReplaced;
    }

    if (drive->isHPFS) ToHpfsForm(obr, size);
    if (drive->isFAT) ToFatForm(obr, size);
    return result;
}

int32_t FixPartTable(DriveRecord* drive) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "fixparttable\n");
    if (drive->removable) return kFixPartOk;
    if (drive->mbr.Signature != hpfs::kBootSignature || drive->partTableSector == 0)
        return kFixPartNoTable;

    const hpfs::DeviceParams& device = drive->deviceBPB;
    // As the check of the partition entry reads it (volcheck::DeviceSize).
    const uint32_t size = hpfs::VolumeSectors(device);
    for (hpfs::PartitionEntry& entry : drive->mbr.Entries) {
        if (entry.FirstSector != device.Bpb.HiddenSectors) continue;
        if (entry.SectorCount != size) return kFixPartSizeDiffers;
        if (drive->isHPFS) entry.SystemType = hpfs::kPartTypeHPFS;
        if (drive->isFAT) entry.SystemType = hpfs::kPartTypeBigFAT;
        return kFixPartOk;
    }
    return kFixPartNoEntry;
}

int32_t WriteOBR(DriveRecord* drive, int force) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "writeobr\n");
    uint32_t announced = 0;
    if (drive->isHPFS) announced = BeginFormat(drive, kHpfsName);
    if (drive->isFAT) announced = BeginFormat(drive, kFatName);
    if (announced != 0 && force == 0) return kWriteOBRRefused;
    TraceLine(drive, kDebugStructures, "   writing obr  sector %d\n", int(hpfs::kBootRecordSector));
    return int32_t(ruddock::WriteSectors(drive, hpfs::kBootRecordSector, &drive->obr, 1));
}

int32_t WritePartTable(DriveRecord* drive) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "writeparttable\n");
    if (drive->removable) return 0;
    if (drive->partTableSector == 0) return kWritePartNoTable;
    // A copy without the signature is no partition sector (a failed read
    // leaves zeros): writing it would take the disk's partitioning with it.
    if (drive->mbr.Signature != hpfs::kBootSignature) return kWritePartNoTable;
    return int32_t(ruddock::WriteSectors(drive, drive->partTableSector, &drive->mbr, 1));
}

int32_t CleanSpare(DriveRecord* drive) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "cleanspare\n");
    hpfs::Spareblock& spare = drive->spareblock;
    if (!drive->isHPFS || spare.Status == 0) return kCleanSpareNothing;
    // Only a copy that is a spareblock goes back to sector 17; anything else
    // there (a volume taken for HPFS by mistake) must not be overwritten.
    if (spare.Signature1 != hpfs::kSpareSig1 || spare.Signature2 != hpfs::kSpareSig2)
        return kCleanSpareNothing;
    hpfs::Spareblock cleaned = spare;
    cleaned.Status = 0;
    const int32_t rc = int32_t(ruddock::WriteSectors(drive, hpfs::kSpareblockSector, &cleaned, 1));
    if (rc == 0) spare.Status = 0;
    return rc;
}

}  // extern "C"
