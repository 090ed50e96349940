// A small HPFS volume laid out by hand, sector by sector, as the formatter
// places its structures: 20000 sectors (two bands) in partition 1 of a
// whole-disk image, starting at sector 63. Tests damage one field or one
// sector at a time and write the image to a file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ondisk/layout.h"

namespace checktest {

// Keeps a whole disk in one byte vector and fills it in the constructor, so that a new object is
// already a complete volume. The builders write the partition sector, boot record, superblock,
// spareblock and root directory through typed references into that vector, while the constructor
// itself fills in the bitmaps and the hot fix list. A test changes the bytes through the same
// references or Zero, then calls Save, which writes whatever the vector holds at that moment. The
// place constants tie the structures together, so a moved one must not run into its neighbour.
class HandVolume {
public:
    static constexpr uint32_t kHidden = 63;
    static constexpr uint32_t kSize = 20000;
    static constexpr uint32_t kTail = 100;  // disk sectors after the partition

    // Where the structures lie (volume-relative).
    static constexpr uint32_t kBitmapList = 20;
    static constexpr uint32_t kBand0Bitmap = 24;
    static constexpr uint32_t kBadList = 28;
    static constexpr uint32_t kHotFixList = 32;
    static constexpr uint32_t kMaxHotFixes = kSize / 400;  // 50
    // The 50 spares take sectors 36 to 85, right up to the code page directory at 86. A larger
    // kMaxHotFixes would overrun it.
    static constexpr uint32_t kFirstSpare = 36;
    static constexpr uint32_t kCodePageDir = 86;
    static constexpr uint32_t kDirBandStart = 88;
    static constexpr uint32_t kDirBandSectors = 200;
    // Directly after the directory band, at 288; 20 dnodes of four sectors reach to 367.
    static constexpr uint32_t kSpareDnodes = kDirBandStart + kDirBandSectors;
    static constexpr uint32_t kRootDnode = 10000;
    static constexpr uint32_t kDirBitmap = 10004;
    static constexpr uint32_t kUserIdTable = 10008;
    static constexpr uint32_t kRootFnode = 10016;
    // Band 1 runs from 16384 to 19999. An odd band has its bitmap at its end, here sectors 19996
    // to 19999.
    static constexpr uint32_t kBand1Bitmap = kSize - 4;  // last band, odd

    // The disk starts out zeroed, so a field that no builder sets reads as 0.
    HandVolume() : disk_(size_t(kHidden + kSize + kTail) * 512, 0) {
        BuildPartitionSector();
        BuildBootRecord();
        BuildSuperblock();
        BuildSpareblock();
        Word(kBitmapList, 0) = kBand0Bitmap;
        Word(kBitmapList, 1) = kBand1Bitmap;
        // 2048 bytes are 16384 bits, one for each sector of a band; a set bit means free.
        std::memset(Sector(kBand0Bitmap), 0xFF, 2048);
        std::memset(Sector(kBand1Bitmap), 0xFF, 2048);
        for (uint32_t k = 0; k < kMaxHotFixes; ++k) {
            // Words 0 to 49 stay 0, as no hot fix is in use. The spares follow in words 50 to 99,
            // holding 36 to 85.
            Word(kHotFixList, kMaxHotFixes + k) = kFirstSpare + k;
            std::memset(Sector(kFirstSpare + k), 0xF6, 512);
        }
        std::memset(Sector(kDirBitmap), 0xFF, kDirBandSectors / 4 / 8);
        BuildRootDnode();
        BuildRootFnode();
    }

    // Volume-relative sector (the partition sector is -kHidden).
    uint8_t* Sector(int64_t s) { return disk_.data() + (s + kHidden) * 512; }
    // 32-bit word i of the structure starting at sector s.
    le32& Word(int64_t s, uint32_t i) { return reinterpret_cast<le32*>(Sector(s))[i]; }

    hpfs::BootRecord& Boot() { return *reinterpret_cast<hpfs::BootRecord*>(Sector(0)); }
    hpfs::Superblock& Super() { return *reinterpret_cast<hpfs::Superblock*>(Sector(16)); }
    hpfs::Spareblock& Spare() { return *reinterpret_cast<hpfs::Spareblock*>(Sector(17)); }
    hpfs::Fnode& RootFnode() { return *reinterpret_cast<hpfs::Fnode*>(Sector(kRootFnode)); }
    hpfs::Dnode& RootDnode() { return *reinterpret_cast<hpfs::Dnode*>(Sector(kRootDnode)); }
    // The cast comes before the minus: negating the unsigned 63 would wrap to 4294967233 instead
    // of giving sector -63, the first of the disk.
    hpfs::PartitionSector& Mbr() { return *reinterpret_cast<hpfs::PartitionSector*>(Sector(-int64_t(kHidden))); }

    // The range must lie within the disk, from sector -63 to sector 20099.
    void Zero(int64_t s, uint32_t count = 1) { std::memset(Sector(s), 0, size_t(count) * 512); }

    const std::vector<uint8_t>& Disk() const { return disk_; }

    // The file begins with the partition sector, so volume sector 0 lies at byte 32256 (63 * 512).
    void Save(const std::string& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(disk_.data()), std::streamsize(disk_.size()));
    }

private:
    void BuildPartitionSector() {
        hpfs::PartitionSector& m = Mbr();
        m.Signature = hpfs::kBootSignature;
        hpfs::PartitionEntry& e = m.Entries[0];
        e.BootIndicator = 0x80;
        e.SystemType = hpfs::kPartTypeHPFS;
        e.FirstSector = kHidden;
        e.SectorCount = kSize;
        e.StartCHS[0] = 1; e.StartCHS[1] = 1;
        e.EndCHS[0] = 0xFE; e.EndCHS[1] = 0xFF; e.EndCHS[2] = 0xFF;
    }

    void BuildBootRecord() {
        hpfs::BootRecord& b = Boot();
        // A short jump counts from the byte after it: 2 + 0x4E leads to offset 0x50.
        b.Jump[0] = 0xEB; b.Jump[1] = 0x4E; b.Jump[2] = 0x90;
        std::memcpy(b.OemName, "OS2 20.0", 8);
        b.Bpb.BytesPerSector = 512;
        b.Bpb.SectorsPerCluster = 4;
        b.Bpb.ReservedSectors = 1;
        b.Bpb.NumberOfFATs = 2;
        b.Bpb.RootEntries = 512;
        b.Bpb.MediaDescriptor = 0xF8;
        b.Bpb.SectorsPerFAT = 20;
        b.Bpb.SectorsPerTrack = 63;
        b.Bpb.Heads = 16;
        b.Bpb.HiddenSectors = kHidden;
        // The 16-bit count stays 0, which leaves this one to give the size.
        b.Bpb.TotalSectors32 = kSize;
        b.DriveNumber = 0x80;
        b.ExtSignature = hpfs::kExtSigHPFS;
        b.SerialNumber = 0x2A2A2A2A;
        std::memcpy(b.FileSystem, "HPFS    ", 8);
        b.BootSignature = hpfs::kBootSignature;
    }

    void BuildSuperblock() {
        hpfs::Superblock& s = Super();
        s.Signature1 = hpfs::kSuperSig1;
        s.Signature2 = hpfs::kSuperSig2;
        s.Version = 2;
        s.FuncVersion = 2;
        s.RootFnode = kRootFnode;
        s.TotalSectors = kSize;
        s.BadSectors = 0;
        s.BitmapList = kBitmapList;
        s.BadList = kBadList;
        s.DirBandSectors = kDirBandSectors;
        s.DirBandStart = kDirBandStart;
        // The end is inclusive: 88 + 200 - 1 = 287.
        s.DirBandEnd = kDirBandStart + kDirBandSectors - 1;
        s.DirBitMap = kDirBitmap;
        s.UserIdTable = kUserIdTable;
    }

    void BuildSpareblock() {
        hpfs::Spareblock& p = Spare();
        p.Signature1 = hpfs::kSpareSig1;
        p.Signature2 = hpfs::kSpareSig2;
        p.Status = hpfs::kSpareStatusFormatted;
        p.HotFixList = kHotFixList;
        p.HotFixesUsed = 0;
        p.MaxHotFixes = kMaxHotFixes;
        p.FreeSpareDnodes = 20;
        p.MaxSpareDnodes = 20;
        p.CodePageDir = kCodePageDir;
        p.CodePages = 2;
        for (uint32_t i = 0; i < 20; ++i) p.SpareDnodes[i] = kSpareDnodes + 4 * i;
    }

    void BuildRootDnode() {
        hpfs::Dnode& d = RootDnode();
        d.Signature = hpfs::kDnodeSig;
        // Offset of the first free byte: 20 bytes of header, 36 of the first entry and 32 of the
        // end entry. It must change along with the entry lengths.
        d.FirstFree = 88;
        d.Flags = 1;
        d.Parent = kRootFnode;
        d.Self = kRootDnode;
        uint8_t* first = d.Entries;
        // The name starts at byte 31, so two name bytes end at 33, rounded up to a multiple of
        // four: 36. The end entry's single byte gives 32.
        PutLe16(first, 36);
        first[2] = hpfs::kEntryFirst;
        first[3] = hpfs::kAttrDirectory;
        PutLe32(first + 4, kRootFnode);
        first[30] = 2;
        first[31] = 1; first[32] = 1;
        uint8_t* end = first + 36;
        PutLe16(end, 32);
        end[2] = hpfs::kEntryEnd;
        end[30] = 1;
        end[31] = 0xFF;
    }

    void BuildRootFnode() {
        hpfs::Fnode& f = RootFnode();
        f.Signature = hpfs::kFnodeSig;
        // The root directory has no directory above it, so it names itself as parent.
        f.Parent = kRootFnode;
        f.DirFlag = 1;
        f.Alloc.FreeEntries = 7;
        f.Alloc.UsedEntries = 1;
        // Eight bytes of header plus one 12-byte leaf; used and free entries add up to the eight
        // leaves an fnode holds.
        f.Alloc.FirstFree = 20;
        f.Runs.Leaves[0].PhysicalSector = kRootDnode;
        // Byte 12 is where the second leaf starts; all ones there mark the end of the used leaves.
        PutLe32(f.Runs.Raw + 12, 0xFFFFFFFF);
        f.EaOffset = hpfs::kFnodeEaOffset;
    }

    std::vector<uint8_t> disk_;
};

}  // namespace checktest
