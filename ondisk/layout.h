// On-disk layouts of an HPFS volume, its boot record, the partition sector
// and the device parameter block the system reports for a drive.
//
// Every structure here is packed, built from little-endian integer types
// (endian.h) and checked against the documented offsets and sizes at compile
// time. Nothing in this header trusts the values it describes: code that
// follows a count or a sector number read from disk must bound it first
// (see the validity helpers at the end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ondisk/endian.h"

namespace hpfs {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kBandSectors = 16384;       // sectors per band
constexpr uint32_t kBlockSectors = 4;          // dnodes, bitmaps, lists
constexpr uint32_t kBlockBytes = kSectorSize * kBlockSectors;
constexpr uint32_t kBitmapListUnit = 0x800000; // sectors per four list sectors

// First 32-bit words of the structures.
constexpr uint32_t kSuperSig1 = 0xF995E849;
constexpr uint32_t kSuperSig2 = 0xFA53E9C5;
constexpr uint32_t kSpareSig1 = 0xF9911849;
constexpr uint32_t kSpareSig2 = 0xFA5229C5;
constexpr uint32_t kFnodeSig = 0xF7E40AAE;
constexpr uint32_t kDnodeSig = 0x77E40AAE;
constexpr uint32_t kAllocSig = 0x37E40AAE;
constexpr uint32_t kCodePageDirSig = 0x494521F7;
constexpr uint32_t kCodePageDataSig = 0x894521F7;

constexpr uint16_t kBootSignature = 0xAA55;
constexpr uint16_t kFormatMark = 0x4C4A;   // tracks laid down by our floppy formatter
constexpr uint8_t kExtSigHPFS = 0x28;
constexpr uint8_t kExtSigFAT = 0x29;
constexpr uint8_t kPartTypeHPFS = 7;
constexpr uint8_t kPartTypeBigFAT = 6;
constexpr uint8_t kFreedDnodeFill = 0xF6;  // freed dnodes and spare sectors

// Fixed places of the volume.
constexpr uint32_t kBootRecordSector = 0;
constexpr uint32_t kSuperblockSector = 16;
constexpr uint32_t kSpareblockSector = 17;
constexpr uint32_t kBitmapListSector = 20;  // where the formatter puts it

// ---------------------------------------------------------------- partitions

struct HPFS_PACKED PartitionEntry {
    uint8_t BootIndicator;
    uint8_t StartCHS[3];
    uint8_t SystemType;
    uint8_t EndCHS[3];
    le32 FirstSector;   // relative to the partition sector's reference point
    le32 SectorCount;
};
static_assert(sizeof(PartitionEntry) == 16);
static_assert(offsetof(PartitionEntry, SystemType) == 4);
static_assert(offsetof(PartitionEntry, EndCHS) == 5);
static_assert(offsetof(PartitionEntry, FirstSector) == 8);
static_assert(offsetof(PartitionEntry, SectorCount) == 12);

struct HPFS_PACKED PartitionSector {
    uint8_t BootCode[446];
    PartitionEntry Entries[4];
    le16 Signature;   // 0xAA55
};
static_assert(sizeof(PartitionSector) == 512);
static_assert(offsetof(PartitionSector, Entries) == 446);
static_assert(offsetof(PartitionSector, Signature) == 510);

// ------------------------------------------------------ boot record and BPBs

// The BIOS parameter block: bytes 11 to 35 of a boot record, and the first
// 25 bytes of the device parameter block the system reports for a drive,
// which is why both hold this one structure.
struct HPFS_PACKED BiosParameterBlock {
    le16 BytesPerSector;
    uint8_t SectorsPerCluster;
    le16 ReservedSectors;
    uint8_t NumberOfFATs;
    le16 RootEntries;
    le16 TotalSectors16;
    uint8_t MediaDescriptor;
    le16 SectorsPerFAT;
    le16 SectorsPerTrack;
    le16 Heads;
    le32 HiddenSectors;
    le32 TotalSectors32;
};
static_assert(sizeof(BiosParameterBlock) == 25);
static_assert(offsetof(BiosParameterBlock, SectorsPerCluster) == 2);
static_assert(offsetof(BiosParameterBlock, ReservedSectors) == 3);
static_assert(offsetof(BiosParameterBlock, NumberOfFATs) == 5);
static_assert(offsetof(BiosParameterBlock, RootEntries) == 6);
static_assert(offsetof(BiosParameterBlock, TotalSectors16) == 8);
static_assert(offsetof(BiosParameterBlock, MediaDescriptor) == 10);
static_assert(offsetof(BiosParameterBlock, SectorsPerFAT) == 11);
static_assert(offsetof(BiosParameterBlock, SectorsPerTrack) == 13);
static_assert(offsetof(BiosParameterBlock, Heads) == 15);
static_assert(offsetof(BiosParameterBlock, HiddenSectors) == 17);
static_assert(offsetof(BiosParameterBlock, TotalSectors32) == 21);

struct HPFS_PACKED BootRecord {
    uint8_t Jump[3];
    char OemName[8];
    BiosParameterBlock Bpb;
    uint8_t DriveNumber;
    uint8_t Reserved37;
    uint8_t ExtSignature;
    le32 SerialNumber;
    char VolumeLabel[11];
    char FileSystem[8];
    uint8_t BootCode[446];
    le16 FormatMark;
    le16 BootSignature;
};
static_assert(sizeof(BootRecord) == 512);
static_assert(offsetof(BootRecord, OemName) == 3);
static_assert(offsetof(BootRecord, Bpb.BytesPerSector) == 11);
static_assert(offsetof(BootRecord, Bpb.SectorsPerCluster) == 13);
static_assert(offsetof(BootRecord, Bpb.ReservedSectors) == 14);
static_assert(offsetof(BootRecord, Bpb.NumberOfFATs) == 16);
static_assert(offsetof(BootRecord, Bpb.RootEntries) == 17);
static_assert(offsetof(BootRecord, Bpb.TotalSectors16) == 19);
static_assert(offsetof(BootRecord, Bpb.MediaDescriptor) == 21);
static_assert(offsetof(BootRecord, Bpb.SectorsPerFAT) == 22);
static_assert(offsetof(BootRecord, Bpb.SectorsPerTrack) == 24);
static_assert(offsetof(BootRecord, Bpb.Heads) == 26);
static_assert(offsetof(BootRecord, Bpb.HiddenSectors) == 28);
static_assert(offsetof(BootRecord, Bpb.TotalSectors32) == 32);
static_assert(offsetof(BootRecord, DriveNumber) == 36);
static_assert(offsetof(BootRecord, ExtSignature) == 38);
static_assert(offsetof(BootRecord, SerialNumber) == 39);
static_assert(offsetof(BootRecord, VolumeLabel) == 43);
static_assert(offsetof(BootRecord, FileSystem) == 54);
static_assert(offsetof(BootRecord, BootCode) == 62);
static_assert(offsetof(BootRecord, FormatMark) == 508);
static_assert(offsetof(BootRecord, BootSignature) == 510);

// The boot record carries boot code when it starts with a short forward
// jump, EB xx, that lands past the extended parameter block (xx 3C..7F): the
// test both the check and the repair make before they keep a bootstrap.
inline bool CarriesBootCode(const BootRecord& b) {
    return b.Jump[0] == 0xEB && b.Jump[1] >= 0x3C && b.Jump[1] <= 0x7F;
}

constexpr uint32_t kBpbOffset = 11;   // BIOS parameter block: bytes 11 to 35
constexpr uint32_t kBpbLength = 25;   // the device parameter block's first 25
static_assert(offsetof(BootRecord, Bpb) == kBpbOffset && sizeof(BiosParameterBlock) == kBpbLength);

// The device parameter block the system returns for a drive.
struct HPFS_PACKED DeviceParams {
    BiosParameterBlock Bpb;
    uint8_t Reserved[6];
    le16 Cylinders;
    uint8_t DeviceType;
    le16 DeviceAttributes;
};
static_assert(sizeof(DeviceParams) == 36);
static_assert(offsetof(DeviceParams, Bpb) == 0);
static_assert(offsetof(DeviceParams, Bpb.SectorsPerCluster) == 2);
static_assert(offsetof(DeviceParams, Bpb.ReservedSectors) == 3);
static_assert(offsetof(DeviceParams, Bpb.NumberOfFATs) == 5);
static_assert(offsetof(DeviceParams, Bpb.RootEntries) == 6);
static_assert(offsetof(DeviceParams, Bpb.TotalSectors16) == 8);
static_assert(offsetof(DeviceParams, Bpb.MediaDescriptor) == 10);
static_assert(offsetof(DeviceParams, Bpb.SectorsPerFAT) == 11);
static_assert(offsetof(DeviceParams, Bpb.SectorsPerTrack) == 13);
static_assert(offsetof(DeviceParams, Bpb.Heads) == 15);
static_assert(offsetof(DeviceParams, Bpb.HiddenSectors) == 17);
static_assert(offsetof(DeviceParams, Bpb.TotalSectors32) == 21);
static_assert(offsetof(DeviceParams, Cylinders) == 31);
static_assert(offsetof(DeviceParams, DeviceType) == 33);
static_assert(offsetof(DeviceParams, DeviceAttributes) == 34);

// Sectors of a volume as a device parameter block or BPB gives them.
inline uint32_t VolumeSectors(const BiosParameterBlock& p) {
    return p.TotalSectors16 ? uint32_t(p.TotalSectors16) : uint32_t(p.TotalSectors32);
}
inline uint32_t VolumeSectors(const DeviceParams& p) { return VolumeSectors(p.Bpb); }
inline uint32_t VolumeSectors(const BootRecord& b) { return VolumeSectors(b.Bpb); }

// --------------------------------------------------- superblock, spareblock

struct HPFS_PACKED Superblock {
    le32 Signature1;
    le32 Signature2;
    uint8_t Version;
    uint8_t FuncVersion;
    le16 Reserved10;
    le32 RootFnode;
    le32 TotalSectors;
    le32 BadSectors;
    le32 BitmapList;
    le32 Reserved28;
    le32 BadList;
    le32 Reserved36;
    uint8_t Reserved40[8];
    le32 DirBandSectors;
    le32 DirBandStart;
    le32 DirBandEnd;
    le32 DirBitMap;
    uint8_t Reserved64[32];
    le32 UserIdTable;
    uint8_t Reserved100[412];
};
static_assert(sizeof(Superblock) == 512);
static_assert(offsetof(Superblock, Version) == 8);
static_assert(offsetof(Superblock, FuncVersion) == 9);
static_assert(offsetof(Superblock, RootFnode) == 12);
static_assert(offsetof(Superblock, TotalSectors) == 16);
static_assert(offsetof(Superblock, BadSectors) == 20);
static_assert(offsetof(Superblock, BitmapList) == 24);
static_assert(offsetof(Superblock, BadList) == 32);
static_assert(offsetof(Superblock, Reserved40) == 40);
static_assert(offsetof(Superblock, DirBandSectors) == 48);
static_assert(offsetof(Superblock, DirBandStart) == 52);
static_assert(offsetof(Superblock, DirBandEnd) == 56);
static_assert(offsetof(Superblock, DirBitMap) == 60);
static_assert(offsetof(Superblock, UserIdTable) == 96);

constexpr uint8_t kSuperVersion = 2;
constexpr uint8_t kSuperFuncVersion = 2;
constexpr uint8_t kSuperFuncVersionLarge = 3;     // TotalSectors > 0x3FFFFF
constexpr uint32_t kLargeVolumeSectors = 0x3FFFFF;
constexpr uint32_t kUserIdTableSectors = 8;
constexpr uint32_t kMaxBadSectors = 2040;         // more: kCheckTooManyBadSectors

struct HPFS_PACKED Spareblock {
    le32 Signature1;
    le32 Signature2;
    le32 Status;           // 0 clean, any set bit dirty
    le32 HotFixList;
    le32 HotFixesUsed;
    le32 MaxHotFixes;      // 1 to 100
    le32 FreeSpareDnodes;
    le32 MaxSpareDnodes;
    le32 CodePageDir;
    le32 CodePages;
    uint8_t Reserved40[68];
    le32 SpareDnodes[101];
};
static_assert(sizeof(Spareblock) == 512);
static_assert(offsetof(Spareblock, Status) == 8);
static_assert(offsetof(Spareblock, HotFixList) == 12);
static_assert(offsetof(Spareblock, HotFixesUsed) == 16);
static_assert(offsetof(Spareblock, MaxHotFixes) == 20);
static_assert(offsetof(Spareblock, FreeSpareDnodes) == 24);
static_assert(offsetof(Spareblock, MaxSpareDnodes) == 28);
static_assert(offsetof(Spareblock, CodePageDir) == 32);
static_assert(offsetof(Spareblock, CodePages) == 36);
static_assert(offsetof(Spareblock, Reserved40) == 40);
static_assert(offsetof(Spareblock, SpareDnodes) == 108);

constexpr uint32_t kSpareStatusFormatted = 0x20;  // what the formatter writes
constexpr uint32_t kMaxHotFixes = 100;
constexpr uint32_t kSpareDnodeCount = 20;         // on volumes we format
constexpr uint32_t kMaxSpareDnodeSlots = 101;     // room in the sector

// ---------------------------------------------------------------- fnodes

struct HPFS_PACKED AllocHeader {
    uint8_t Flags;          // 0x80: internal node
    uint8_t Reserved[3];
    uint8_t FreeEntries;
    uint8_t UsedEntries;
    le16 FirstFree;         // 8 + used * entry size
};
static_assert(sizeof(AllocHeader) == 8);
static_assert(offsetof(AllocHeader, FreeEntries) == 4);
static_assert(offsetof(AllocHeader, UsedEntries) == 5);
static_assert(offsetof(AllocHeader, FirstFree) == 6);

constexpr uint8_t kAllocInternal = 0x80;

struct HPFS_PACKED AllocLeaf {      // a run of the file
    le32 LogicalSector;
    le32 RunLength;
    le32 PhysicalSector;
};
static_assert(sizeof(AllocLeaf) == 12);

struct HPFS_PACKED AllocInternal {  // a child allocation sector
    le32 LogicalSector;
    le32 ChildSector;
};
static_assert(sizeof(AllocInternal) == 8);

constexpr uint32_t kFnodeLeaves = 8;
constexpr uint32_t kFnodeInternals = 12;
constexpr uint32_t kAllocSectorLeaves = 40;
constexpr uint32_t kAllocSectorInternals = 60;

struct HPFS_PACKED Fnode {
    le32 Signature;
    uint8_t History[8];
    uint8_t NameLength;
    char Name[15];
    le32 Parent;
    uint8_t Acl[12];
    le32 EaSize;
    le32 EaSector;
    le16 EaInline;
    uint8_t Reserved54;
    uint8_t DirFlag;
    AllocHeader Alloc;
    union HPFS_PACKED {
        AllocLeaf Leaves[kFnodeLeaves];
        AllocInternal Internals[kFnodeInternals];
        uint8_t Raw[96];
    } Runs;
    le32 FileSize;
    uint8_t Reserved164[20];
    le16 EaOffset;
    uint8_t Reserved186[10];
    uint8_t EaArea[316];
};
static_assert(sizeof(Fnode) == 512);
static_assert(offsetof(Fnode, History) == 4);
static_assert(offsetof(Fnode, NameLength) == 12);
static_assert(offsetof(Fnode, Name) == 13);
static_assert(offsetof(Fnode, Parent) == 28);
static_assert(offsetof(Fnode, EaSize) == 44);
static_assert(offsetof(Fnode, EaSector) == 48);
static_assert(offsetof(Fnode, EaInline) == 52);
static_assert(offsetof(Fnode, DirFlag) == 55);
static_assert(offsetof(Fnode, Alloc) == 56);
static_assert(offsetof(Fnode, Runs) == 64);
static_assert(offsetof(Fnode, FileSize) == 160);
static_assert(offsetof(Fnode, EaOffset) == 184);
static_assert(offsetof(Fnode, EaArea) == 196);

constexpr uint16_t kFnodeEaOffset = 196;

struct HPFS_PACKED AllocSector {
    le32 Signature;
    le32 Self;
    le32 Parent;
    AllocHeader Alloc;
    union HPFS_PACKED {
        AllocLeaf Leaves[kAllocSectorLeaves];
        AllocInternal Internals[kAllocSectorInternals];
        uint8_t Raw[480];
    } Runs;
    uint8_t Reserved500[12];
};
static_assert(sizeof(AllocSector) == 512);
static_assert(offsetof(AllocSector, Self) == 4);
static_assert(offsetof(AllocSector, Parent) == 8);
static_assert(offsetof(AllocSector, Alloc) == 12);
static_assert(offsetof(AllocSector, Runs) == 20);

// ------------------------------------------------------ dnodes and entries

struct HPFS_PACKED DirEntry {
    le16 Length;
    uint8_t Flags;
    uint8_t Attributes;
    le32 Fnode;
    le32 WriteTime;
    le32 FileSize;
    le32 AccessTime;
    le32 CreateTime;
    le32 EaSize;
    uint8_t Reserved28;
    uint8_t CodePage;
    uint8_t NameLength;
    char Name[1];          // NameLength bytes; Down pointer at Length - 4
};
static_assert(offsetof(DirEntry, Flags) == 2);
static_assert(offsetof(DirEntry, Attributes) == 3);
static_assert(offsetof(DirEntry, Fnode) == 4);
static_assert(offsetof(DirEntry, WriteTime) == 8);
static_assert(offsetof(DirEntry, FileSize) == 12);
static_assert(offsetof(DirEntry, AccessTime) == 16);
static_assert(offsetof(DirEntry, CreateTime) == 20);
static_assert(offsetof(DirEntry, EaSize) == 24);
static_assert(offsetof(DirEntry, CodePage) == 29);
static_assert(offsetof(DirEntry, NameLength) == 30);
static_assert(offsetof(DirEntry, Name) == 31);

constexpr uint32_t kDirEntryFixed = 31;       // bytes before the name
constexpr uint32_t kDirEntryMaxLength = 292;
constexpr uint8_t kEntryFirst = 0x01;         // the special ".." entry
constexpr uint8_t kEntryDown = 0x04;          // carries a down pointer
constexpr uint8_t kEntryEnd = 0x08;           // end entry of a dnode

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrLongName = 0x40;

// Length of an entry with a name of n bytes.
constexpr uint32_t DirEntryLength(uint32_t nameLength, bool down) {
    return ((nameLength + kDirEntryFixed + 3) & ~3u) + (down ? 4u : 0u);
}
static_assert(DirEntryLength(2, false) == 36);   // the special first entry
static_assert(DirEntryLength(1, false) == 32);   // the end entry
static_assert(DirEntryLength(1, true) == 36);

struct HPFS_PACKED Dnode {
    le32 Signature;
    le32 FirstFree;   // 20 + sum of entry lengths
    le32 Flags;       // 0x1: top dnode of its directory
    le32 Parent;
    le32 Self;
    uint8_t Entries[2028];
};
static_assert(sizeof(Dnode) == 2048);
static_assert(offsetof(Dnode, FirstFree) == 4);
static_assert(offsetof(Dnode, Flags) == 8);
static_assert(offsetof(Dnode, Parent) == 12);
static_assert(offsetof(Dnode, Self) == 16);
static_assert(offsetof(Dnode, Entries) == 20);

constexpr uint32_t kDnodeHeader = 20;
constexpr uint32_t kDnodeTop = 0x1;

// Down pointer of an entry that carries one (flag 0x04).
inline uint32_t DirEntryDown(const DirEntry& e) {
    return GetLe32(reinterpret_cast<const uint8_t*>(&e) + e.Length.get() - 4);
}

// A valid entry starting at `offset` of a dnode: name length below 255, a
// length of at most 292 and at least 31 + name length, and it ends within
// the dnode. Always check this before looking past the fixed fields.
inline bool DirEntryValidAt(const Dnode& d, uint32_t offset) {
    if (offset < kDnodeHeader || offset + kDirEntryFixed > sizeof(Dnode)) return false;
    const auto* e = reinterpret_cast<const DirEntry*>(reinterpret_cast<const uint8_t*>(&d) + offset);
    uint32_t len = e->Length;
    uint32_t nl = e->NameLength;
    if (nl >= 255) return false;
    if (len > kDirEntryMaxLength || len < kDirEntryFixed + nl) return false;
    return offset + len <= sizeof(Dnode);
}

// ------------------------------------------------------- extended attributes

struct HPFS_PACKED EaEntry {
    uint8_t Flags;         // 0 value inline; 1 value in sectors (length, sector)
    uint8_t NameLength;
    le16 ValueLength;
    char Name[1];          // NameLength bytes, a 0, then the value
};
static_assert(offsetof(EaEntry, NameLength) == 1);
static_assert(offsetof(EaEntry, ValueLength) == 2);
static_assert(offsetof(EaEntry, Name) == 4);

constexpr uint8_t kEaInSectors = 1;
constexpr uint16_t kEaTypeAscii = 0xFFFD;
constexpr uint16_t kEaTypeBinary = 0xFFFE;
constexpr uint16_t kEaTypeIcon = 0xFFF9;

constexpr uint32_t EaEntrySize(uint32_t nameLength, uint32_t valueLength) {
    return nameLength + valueLength + 5;
}

// ---------------------------------------------------------------- code pages

struct HPFS_PACKED CodePageDirEntry {
    le16 Country;
    le16 CodePage;
    le32 Checksum;
    le32 DataSector;
    le16 Index;
    le16 DbcsRanges;
};
static_assert(sizeof(CodePageDirEntry) == 16);

constexpr uint32_t kMaxCodePages = 31;

struct HPFS_PACKED CodePageDir {
    le32 Signature;
    le32 CodePages;
    le32 FirstIndex;
    le32 NextDir;
    CodePageDirEntry Entries[kMaxCodePages];
};
static_assert(sizeof(CodePageDir) == 512);
static_assert(offsetof(CodePageDir, CodePages) == 4);
static_assert(offsetof(CodePageDir, FirstIndex) == 8);
static_assert(offsetof(CodePageDir, NextDir) == 12);
static_assert(offsetof(CodePageDir, Entries) == 16);

struct HPFS_PACKED CodePageDataEntry {
    le16 Country;
    le16 CodePage;
    le16 DbcsRanges;
    uint8_t CaseMap[128];   // upper case of 0x80 to 0xFF
    uint8_t Pad[2];
};
static_assert(sizeof(CodePageDataEntry) == 136);

struct HPFS_PACKED CodePageData {
    le32 Signature;
    le16 CodePages;
    le16 FirstIndex;
    le32 Checksums[3];
    le16 Offsets[3];
    uint8_t Body[486];      // entries at Offsets[i] from the sector start
};
static_assert(sizeof(CodePageData) == 512);
static_assert(offsetof(CodePageData, CodePages) == 4);
static_assert(offsetof(CodePageData, FirstIndex) == 6);
static_assert(offsetof(CodePageData, Checksums) == 8);
static_assert(offsetof(CodePageData, Offsets) == 20);
static_assert(offsetof(CodePageData, Body) == 26);

constexpr uint32_t kCodePageDataPerSector = 3;

// ------------------------------------------------------------ band helpers

constexpr uint32_t BandOf(uint32_t sector) { return sector / kBandSectors; }
constexpr uint32_t BandCount(uint32_t totalSectors) {
    return uint32_t((uint64_t(totalSectors) + kBandSectors - 1) / kBandSectors);
}
// Sectors of the bitmap list: four per started 0x800000 sectors, at least 4.
constexpr uint32_t BitmapListSectorsFor(uint32_t totalSectors) {
    uint32_t units = uint32_t((uint64_t(totalSectors) + kBitmapListUnit - 1) / kBitmapListUnit);
    return (units ? units : 1) * kBlockSectors;
}
constexpr uint32_t BlockStart(uint32_t sector) { return sector & ~3u; }

// Sectors of the bad sector list that holds `badSectors` entries. Word 0 is
// the forward link, so a run of k four-sector units holds 512k - 1 entries;
// the formatter writes the list this long and the checks read it so.
constexpr uint32_t BadListSectorsFor(uint32_t badSectors) {
    return kBlockSectors * (badSectors / (kBlockBytes / 4) + 1);
}
static_assert(BadListSectorsFor(0) == 4 && BadListSectorsFor(511) == 4 && BadListSectorsFor(512) == 8);

}  // namespace hpfs
