// Hand-built drive records for the checks that look only at the copies.
#pragma once

#include <cstring>
#include <memory>

#include "drive/drive.h"
#include "ondisk/layout.h"

namespace checktest {

inline std::unique_ptr<DriveRecord> NewRecord() { return std::make_unique<DriveRecord>(); }

// The parameters a device reports for a partition of `size` sectors
// starting `hidden` sectors after its partition sector.
inline void SetDevice(DriveRecord& d, uint32_t hidden, uint32_t size) {
    hpfs::DeviceParams& p = d.deviceBPB;
    p = hpfs::DeviceParams{};
    p.Bpb.BytesPerSector = 512;
    p.Bpb.SectorsPerCluster = 4;
    p.Bpb.ReservedSectors = 1;
    p.Bpb.NumberOfFATs = 2;
    p.Bpb.RootEntries = 512;
    p.Bpb.MediaDescriptor = 0xF8;
    p.Bpb.SectorsPerFAT = 40;
    p.Bpb.SectorsPerTrack = 63;
    p.Bpb.Heads = 16;
    p.Bpb.HiddenSectors = hidden;
    if (size < 65536 && hidden == 0)
        p.Bpb.TotalSectors16 = uint16_t(size);
    else
        p.Bpb.TotalSectors32 = size;
}

// What the repair writes for HPFS: the device's parameter block, HPFS
// names, extended signature 0x28, a short jump to the boot code.
inline void SetHPFSBootRecord(DriveRecord& d) {
    hpfs::BootRecord& b = d.obr;
    b = hpfs::BootRecord{};
    b.Jump[0] = 0xEB; b.Jump[1] = 0x4E; b.Jump[2] = 0x90;
    std::memcpy(b.OemName, "OS2 20.0", 8);
    b.Bpb = d.deviceBPB.Bpb;
    uint32_t size = d.deviceBPB.Bpb.TotalSectors32 ? uint32_t(d.deviceBPB.Bpb.TotalSectors32)
                                               : uint32_t(d.deviceBPB.Bpb.TotalSectors16);
    b.Bpb.TotalSectors16 = 0;
    b.Bpb.TotalSectors32 = size;
    b.DriveNumber = 0x80;
    b.ExtSignature = hpfs::kExtSigHPFS;
    b.SerialNumber = 0x12345678;
    std::memcpy(b.FileSystem, "HPFS    ", 8);
    b.BootSignature = hpfs::kBootSignature;
}

// The FAT form: two FATs, the size in the 16-bit count when hidden + size
// stays below 65535, "NO NAME" and "FAT" under signature 0x29.
inline void SetFATBootRecord(DriveRecord& d) {
    SetHPFSBootRecord(d);
    hpfs::BootRecord& b = d.obr;
    uint32_t size = b.Bpb.TotalSectors32;
    std::memcpy(b.OemName, "        ", 8);
    b.Bpb.NumberOfFATs = 2;
    b.Bpb.TotalSectors16 = 0;
    b.Bpb.TotalSectors32 = 0;
    if (uint64_t(b.Bpb.HiddenSectors) + size < 0xFFFF)
        b.Bpb.TotalSectors16 = uint16_t(size);
    else
        b.Bpb.TotalSectors32 = size;
    b.ExtSignature = hpfs::kExtSigFAT;
    std::memcpy(b.VolumeLabel, "NO NAME    ", 11);
    std::memcpy(b.FileSystem, "FAT     ", 8);
}

// A partition sector whose entry `slot` describes the device's volume.
inline void SetPartitionTable(DriveRecord& d, int slot, uint8_t type) {
    d.mbr = hpfs::PartitionSector{};
    d.mbr.Signature = hpfs::kBootSignature;
    hpfs::PartitionEntry& e = d.mbr.Entries[slot];
    e.SystemType = type;
    e.FirstSector = d.deviceBPB.Bpb.HiddenSectors;
    e.SectorCount = d.deviceBPB.Bpb.TotalSectors32 ? uint32_t(d.deviceBPB.Bpb.TotalSectors32)
                                               : uint32_t(d.deviceBPB.Bpb.TotalSectors16);
    d.partTableSector = -int32_t(d.deviceBPB.Bpb.HiddenSectors.get());
    d.partitioned = 1;
}

}  // namespace checktest
