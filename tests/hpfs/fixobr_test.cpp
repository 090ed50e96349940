// FixOBR: which bootstrap a boot record gets, and what happens to its fields.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>

#include "hpfs/repair.h"
#include "hpfs/serial_mask.h"
#include "ondisk/id_block.h"
#include "platform/doscalls.h"
#include "repair_fixture.h"

namespace repair_test {
namespace {

constexpr std::string_view kMessageA =
    "       You must run SYSINSTX to make this a bootable partition  ";
constexpr std::string_view kMessageB =
    "                 No bootable partition could be found           ";
constexpr std::string_view kMessageC =
    "            Your system will now boot from your hard drive      ";

std::vector<uint8_t> Piece(const char* name) {
    return ReadFile(std::string(HPFS_BOOT_BINARY_DIR) + "/" + name + ".bin");
}

std::string_view Text(const hpfs::BootRecord& obr, uint32_t offset, uint32_t length) {
    return {reinterpret_cast<const char*>(Bytes(obr)) + offset, length};
}

bool AllZero(const hpfs::BootRecord& obr, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
        if (Bytes(obr)[i] != 0) return false;
    return true;
}

enum class Boot { Untouched, BootThrough, Stub };

// Checks the bootstrap area of `now` against what `before` held.
void ExpectBootstrap(const hpfs::BootRecord& now, const hpfs::BootRecord& before, Boot expected) {
    const uint8_t* n = Bytes(now);
    const uint8_t* b = Bytes(before);
    // The format mark is never part of a bootstrap.
    EXPECT_EQ(0, std::memcmp(n + 0x1FC, b + 0x1FC, 2)) << "bytes 0x1FC..0x1FD changed";
    if (expected == Boot::Untouched) {
        EXPECT_EQ(0, std::memcmp(n, b, 3)) << "jump changed";
        EXPECT_EQ(0, std::memcmp(n + 0x50, b + 0x50, 0x1FC - 0x50)) << "bootstrap area changed";
        return;
    }
    const uint8_t jump[3] = {0xEB, 0x4E, 0x90};
    EXPECT_EQ(0, std::memcmp(n, jump, 3));
    const auto code = Piece(expected == Boot::BootThrough ? "boot_through" : "sysinstx_stub");
    ASSERT_EQ(code.size(), 176u);
    EXPECT_EQ(0, std::memcmp(n + 0x50, code.data(), 176)) << "code differs from the assembled piece";
    if (expected == Boot::BootThrough) {
        EXPECT_EQ(Text(now, 0x100, 64), kMessageB);
        EXPECT_EQ(Text(now, 0x140, 64), kMessageC);
    } else {
        EXPECT_EQ(Text(now, 0x100, 64), kMessageA);
        EXPECT_TRUE(AllZero(now, 0x140, 0x180));
    }
    EXPECT_TRUE(AllZero(now, 0x180, 0x1FC));
}

// ------------------------------------------------------------- bootstrap

struct BootCase {
    const char* name;
    Kind kind;
    uint8_t jump[3];
    bool keep;
    int32_t result;
    Boot boot;
};

class FixOBRBootstrap : public testing::TestWithParam<BootCase> {};

TEST_P(FixOBRBootstrap, ReplacesOrKeepsTheCode) {
    const BootCase& c = GetParam();
    Medium medium(c.kind, std::string("boot_") + c.name + ".img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* drive = medium.drive();
    std::memcpy(drive->obr.Jump, c.jump, 3);
    drive->obr.FormatMark = hpfs::kFormatMark;
    if (c.keep) drive->debugFlags |= kDebugKeepBootCode;
    drive->isHPFS = 1;
    const hpfs::BootRecord before = drive->obr;

    EXPECT_EQ(FixOBR(drive), c.result);
    ExpectBootstrap(drive->obr, before, c.boot);
    // Whatever happened to the code, the file-system fields are rewritten.
    EXPECT_EQ(Text(drive->obr, 54, 8), "HPFS    ");
    EXPECT_EQ(drive->obr.BootSignature, hpfs::kBootSignature);
}

// Partitions are fixed disks: CheckDisketteDrive says no. Diskettes say yes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixOBRBootstrap,
    testing::Values(
        BootCase{"lowest_valid_jump", Kind::Partition, {0xEB, 0x3C, 0x90}, false, 0, Boot::Untouched},
        BootCase{"highest_valid_jump", Kind::Partition, {0xEB, 0x7F, 0x90}, false, 0, Boot::Untouched},
        BootCase{"jump_into_parameters", Kind::Partition, {0xEB, 0x3B, 0x90}, false, 1, Boot::Stub},
        BootCase{"backward_jump", Kind::Partition, {0xEB, 0x80, 0x90}, false, 1, Boot::Stub},
        BootCase{"near_jump", Kind::Partition, {0xE9, 0x4D, 0x00}, false, 1, Boot::Stub},
        BootCase{"zeroed", Kind::Partition, {0x00, 0x00, 0x00}, false, 1, Boot::Stub},
        BootCase{"kept_corrupt", Kind::Partition, {0xEB, 0x3B, 0x90}, true, 2, Boot::Untouched},
        BootCase{"kept_sound", Kind::Partition, {0xEB, 0x3C, 0x90}, true, 0, Boot::Untouched},
        BootCase{"diskette_sound", Kind::Diskette, {0xEB, 0x3C, 0x90}, false, 1, Boot::BootThrough},
        BootCase{"diskette_corrupt", Kind::Diskette, {0xE9, 0x00, 0x00}, false, 1, Boot::BootThrough},
        BootCase{"diskette_kept_sound", Kind::Diskette, {0xEB, 0x3C, 0x90}, true, 0, Boot::Untouched},
        BootCase{"diskette_kept_corrupt", Kind::Diskette, {0xEB, 0x00, 0x90}, true, 2, Boot::Untouched}),
    [](const testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------ parameter block, serial

class FixOBRFields : public testing::Test {
protected:
    FixOBRFields() : medium_(Kind::Partition, "fields.img") {}
    void SetUp() override { ASSERT_EQ(medium_.openStatus(), 0u); }
    DriveRecord* drive() { return medium_.drive(); }
    Medium medium_;
};

TEST_F(FixOBRFields, DeviceParametersSerialAndSignature) {
    DriveRecord* d = drive();
    d->isHPFS = d->isFAT = 0;
    auto* device = reinterpret_cast<uint8_t*>(&d->deviceBPB);
    for (int i = 0; i < 28; ++i) device[i] = uint8_t(0x40 + i);
    d->obr.BootSignature = 0;
    d->obr.ExtSignature = 0;  // no extended block of its own
    hpfs::BootRecord before = d->obr;

    FixOBR(d);

    // Neither file system and no extended block: bytes 11..38 are the
    // device's, the rest of the fields before the code are as they were.
    EXPECT_EQ(0, std::memcmp(Bytes(d->obr) + 11, device, 28));
    EXPECT_EQ(0, std::memcmp(Bytes(d->obr) + 3, Bytes(before) + 3, 8)) << "OEM name changed";
    EXPECT_EQ(0, std::memcmp(Bytes(d->obr) + 43, Bytes(before) + 43, 0x50 - 43));
    EXPECT_NE(d->obr.SerialNumber.get(), 0u);
    EXPECT_EQ(d->obr.BootSignature, hpfs::kBootSignature);
}

// The drive number, reserved byte and signature of an extended block the
// boot record holds are its own: only the parameter block (11..35) comes
// from the device, whose next three bytes are reserved.
TEST_F(FixOBRFields, AnExtendedBlockKeepsItsDriveNumberAndSignature) {
    for (uint8_t sig : {uint8_t(0x28), uint8_t(0x29)}) {
        DriveRecord* d = drive();
        d->isHPFS = d->isFAT = 0;
        auto* device = reinterpret_cast<uint8_t*>(&d->deviceBPB);
        for (int i = 0; i < 28; ++i) device[i] = uint8_t(0x40 + i);
        d->obr.DriveNumber = 0x80;
        Bytes(d->obr)[37] = 0x01;
        d->obr.ExtSignature = sig;
        FixOBR(d);
        EXPECT_EQ(0, std::memcmp(Bytes(d->obr) + 11, device, 25)) << int(sig);
        EXPECT_EQ(d->obr.DriveNumber, 0x80) << int(sig);
        EXPECT_EQ(Bytes(d->obr)[37], 0x01) << int(sig);
        EXPECT_EQ(d->obr.ExtSignature, sig);
    }
}

// Repairs (and formats) within one second must not hand out one number
// twice: tools tell volumes apart by it.
TEST_F(FixOBRFields, SerialNumbersDifferWithinOneSecond) {
    DriveRecord* d = drive();
    d->isHPFS = 1;
    d->isFAT = 0;
    std::set<uint32_t> seen;
    for (int i = 0; i < 64; ++i) {
        FixOBR(d);
        EXPECT_TRUE(seen.insert(d->obr.SerialNumber.get()).second) << "serial repeated at call " << i;
    }
}

struct HpfsCase {
    const char* name;
    uint8_t diskExtSig;       // what the boot record holds at offset 38
    const char label[12];     // 11 bytes
    uint8_t labelByte;        // replaces label[3] when nonzero
    bool labelKept;
};

class FixOBRHpfsForm : public testing::TestWithParam<HpfsCase> {};

TEST_P(FixOBRHpfsForm, LabelSignatureAndTotals) {
    const HpfsCase& c = GetParam();
    Medium medium(Kind::Partition, std::string("hpfs_") + c.name + ".img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    d->isHPFS = 1;
    d->isFAT = 0;
    d->obr.ExtSignature = c.diskExtSig;
    d->deviceBPB.Reserved[2] = 0;         // the device's reserved byte
    d->deviceBPB.Bpb.TotalSectors16 = 0;      // as the binding builds the block
    d->deviceBPB.Bpb.TotalSectors32 = 70000;
    std::memcpy(d->obr.VolumeLabel, c.label, 11);
    if (c.labelByte) d->obr.VolumeLabel[3] = char(c.labelByte);
    char label[11];
    std::memcpy(label, d->obr.VolumeLabel, 11);

    FixOBR(d);

    EXPECT_EQ(d->obr.ExtSignature, 0x28);
    if (c.labelKept)
        EXPECT_EQ(0, std::memcmp(d->obr.VolumeLabel, label, 11));
    else
        EXPECT_TRUE(AllZero(d->obr, 43, 54)) << "label not cleared";
    EXPECT_EQ(d->obr.Bpb.TotalSectors16.get(), 0u);
    EXPECT_EQ(d->obr.Bpb.TotalSectors32.get(), 70000u);
    EXPECT_EQ(Text(d->obr, 3, 8), "OS2 20.0");
    EXPECT_EQ(Text(d->obr, 54, 8), "HPFS    ");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixOBRHpfsForm,
    testing::Values(HpfsCase{"printable_kept", 0x28, "MY VOLUME  ", 0, true},
                    HpfsCase{"byte_7f_cleared", 0x28, "MY VOLUME  ", 0x7F, false},
                    HpfsCase{"byte_1f_cleared", 0x28, "MY VOLUME  ", 0x1F, false},
                    HpfsCase{"tilde_and_blank_kept", 0x28, "~          ", 0, true},
                    HpfsCase{"zero_padded_kept", 0x28, "MY\0\0\0\0\0\0\0\0\0", 0, true},
                    HpfsCase{"fat_signature_cleared", 0x29, "MY VOLUME  ", 0, false},
                    HpfsCase{"no_signature_cleared", 0x00, "MY VOLUME  ", 0, false}),
    [](const testing::TestParamInfo<HpfsCase>& info) { return std::string(info.param.name); });

// A device block holding two counts (SetDeviceParams with a boot record's
// parameters) is read as a boot record is: the set 16-bit count wins.
TEST(FixOBRHpfsSize, ASetSixteenBitCountWins) {
    Medium medium(Kind::Partition, "hpfs_both.img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    d->isHPFS = 1;
    d->deviceBPB.Bpb.TotalSectors16 = 1000;
    d->deviceBPB.Bpb.TotalSectors32 = 70000;
    FixOBR(d);
    EXPECT_EQ(d->obr.Bpb.TotalSectors16.get(), 0u);
    EXPECT_EQ(d->obr.Bpb.TotalSectors32.get(), 1000u);
}

TEST(FixOBRHpfsSize, SixteenBitCountWhenNoLongCount) {
    Medium medium(Kind::Partition, "hpfs_short.img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    d->isHPFS = 1;
    d->deviceBPB.Bpb.TotalSectors16 = 4000;
    d->deviceBPB.Bpb.TotalSectors32 = 0;
    FixOBR(d);
    EXPECT_EQ(d->obr.Bpb.TotalSectors16.get(), 0u);
    EXPECT_EQ(d->obr.Bpb.TotalSectors32.get(), 4000u);
}

struct FatCase {
    const char* name;
    uint32_t hidden;
    uint32_t size;
    uint8_t jump1;          // second jump byte; 0 keeps EB 3C
    bool isHPFSToo;
    uint32_t expect16, expect32;
    uint8_t diskExtSig;     // the boot record's own signature at offset 38
    const char* type;       // its file-system type
    // What offset 38, the label and the type are afterwards (null: not
    // checked, the HPFS form's).
    uint8_t expectSig;
    const char* expectLabel;
    const char* expectType;
};

class FixOBRFatForm : public testing::TestWithParam<FatCase> {};

TEST_P(FixOBRFatForm, TotalsAndExtendedFields) {
    const FatCase& c = GetParam();
    Medium medium(Kind::Partition, std::string("fat_") + c.name + ".img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    d->isFAT = 1;
    d->isHPFS = c.isHPFSToo;
    d->obr.Jump[1] = c.jump1 ? c.jump1 : 0x3C;
    d->obr.ExtSignature = c.diskExtSig;
    d->deviceBPB.Bpb.HiddenSectors = c.hidden;
    d->deviceBPB.Bpb.TotalSectors16 = 0;
    d->deviceBPB.Bpb.TotalSectors32 = c.size;
    d->deviceBPB.Bpb.NumberOfFATs = 1;
    d->deviceBPB.Reserved[2] = 0x27;
    std::memcpy(d->obr.VolumeLabel, "OLD LABEL  ", 11);
    std::memcpy(d->obr.FileSystem, c.type, 8);

    FixOBR(d);

    EXPECT_EQ(d->obr.Bpb.NumberOfFATs, 2);
    EXPECT_EQ(d->obr.Bpb.TotalSectors16.get(), c.expect16);
    EXPECT_EQ(d->obr.Bpb.TotalSectors32.get(), c.expect32);
    EXPECT_EQ(Text(d->obr, 3, 8), "        ");
    if (c.expectLabel) {
        EXPECT_EQ(d->obr.ExtSignature, c.expectSig);
        EXPECT_EQ(Text(d->obr, 43, 11), c.expectLabel);
        EXPECT_EQ(Text(d->obr, 54, 8), c.expectType);
    }
}

// Without a jump past 0x4F the extended fields stay as the device block
// (signature 0x27 here, when the record had no block) and the old record
// left them; with one a FAT block of the record's own keeps its sound label
// and type name, and anything else gets NO NAME and FAT.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixOBRFatForm,
    testing::Values(
        FatCase{"fits_16_bit", 63, 65471, 0, false, 65471, 0, 0, "OLDTYPE ", 0x27, "OLD LABEL  ", "OLDTYPE "},
        FatCase{"needs_32_bit", 63, 65472, 0, false, 0, 65472, 0, "OLDTYPE ", 0x27, "OLD LABEL  ", "OLDTYPE "},
        FatCase{"far_partition", 70000, 100, 0, false, 0, 100, 0, "OLDTYPE ", 0x27, "OLD LABEL  ", "OLDTYPE "},
        FatCase{"short_jump_keeps_own_block", 63, 1000, 0, false, 1000, 0, 0x29, "FAT16   ", 0x29, "OLD LABEL  ", "FAT16   "},
        FatCase{"first_extended_jump", 63, 1000, 0x4D, false, 1000, 0, 0, "OLDTYPE ", 0x29, "NO NAME    ", "FAT     "},
        FatCase{"formatter_jump", 63, 1000, 0x4E, false, 1000, 0, 0, "OLDTYPE ", 0x29, "NO NAME    ", "FAT     "},
        FatCase{"short_jump", 63, 1000, 0x4C, false, 1000, 0, 0, "OLDTYPE ", 0x27, "OLD LABEL  ", "OLDTYPE "},
        FatCase{"fat_block_kept", 63, 1000, 0x4E, false, 1000, 0, 0x29, "FAT12   ", 0x29, "OLD LABEL  ", "FAT12   "},
        FatCase{"fat_block_blank_type_kept", 63, 1000, 0x4E, false, 1000, 0, 0x29, "FAT     ", 0x29, "OLD LABEL  ", "FAT     "},
        FatCase{"fat_block_odd_type_renamed", 63, 1000, 0x4E, false, 1000, 0, 0x29, "OLDTYPE ", 0x29, "OLD LABEL  ", "FAT     "},
        FatCase{"hpfs_block_renamed", 63, 1000, 0x4E, false, 1000, 0, 0x28, "HPFS    ", 0x29, "NO NAME    ", "FAT     "},
        FatCase{"both_file_systems", 63, 1000, 0x4E, true, 1000, 0, 0, "OLDTYPE ", 0x29, "NO NAME    ", "FAT     "}),
    [](const testing::TestParamInfo<FatCase>& info) { return std::string(info.param.name); });

TEST(FixOBRFatLabel, AnUnprintableLabelOfAFatBlockBecomesNoName) {
    Medium medium(Kind::Partition, "fat_unprintable.img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    d->isFAT = 1;
    d->obr.Jump[1] = 0x4E;
    d->obr.ExtSignature = 0x29;
    std::memcpy(d->obr.VolumeLabel, "OLD\x07LABEL  ", 11);
    FixOBR(d);
    EXPECT_EQ(Text(d->obr, 43, 11), "NO NAME    ");
}

// The formatter's identification block (448..507) lies in the zero fill of
// a replaced bootstrap: it is kept, so the sector never reads as an empty
// partition table; any other bytes there are cleared as the layout says.
TEST(FixOBRIdBlock, KeptUnderANewBootstrapOtherBytesCleared) {
    for (bool formatted : {true, false}) {
        for (Kind kind : {Kind::Diskette, Kind::Partition}) {
            Medium medium(kind, std::string("id_") + (formatted ? "kept" : "other") +
                                    (kind == Kind::Diskette ? "_diskette.img" : "_partition.img"));
            ASSERT_EQ(medium.openStatus(), 0u);
            DriveRecord* d = medium.drive();
            d->isHPFS = 1;
            d->obr.Jump[0] = 0xE9;  // corrupt: replaced on a partition too
            uint8_t* sector = Bytes(d->obr);
            const auto block = hpfs::ScrambledIdBlock();
            for (uint32_t i = 0; i < hpfs::kIdBlockSize; ++i)
                sector[hpfs::kIdBlockOffset + i] = formatted ? block[i] : uint8_t(0x11 + i);
            std::memset(sector + 0x180, 0x5A, hpfs::kIdBlockOffset - 0x180);
            ASSERT_EQ(FixOBR(d) & kFixOBRReplaced, kFixOBRReplaced);
            EXPECT_TRUE(AllZero(d->obr, 0x180, hpfs::kIdBlockOffset));
            if (formatted)
                EXPECT_TRUE(hpfs::HoldsIdBlock(sector));
            else
                EXPECT_TRUE(AllZero(d->obr, hpfs::kIdBlockOffset, 0x1FC));
        }
    }
}

// With both set the FAT form runs last: the HPFS names do not survive.
TEST(FixOBRBoth, FatFormWins) {
    Medium medium(Kind::Partition, "both.img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    d->isHPFS = d->isFAT = 1;
    d->obr.Jump[1] = 0x3C;   // no extended fields from the FAT form
    FixOBR(d);
    EXPECT_EQ(Text(d->obr, 3, 8), "        ");
    EXPECT_EQ(Text(d->obr, 54, 8), "HPFS    ");  // left by the HPFS form
    EXPECT_EQ(d->obr.Bpb.NumberOfFATs, 2);
}

}  // namespace
}  // namespace repair_test
