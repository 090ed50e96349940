// The functions that only fill the drive record's copies or a caller's
// buffer: superblock, spareblock, root fnode, directory band bitmap, and
// the ordinal table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "assemble/corvane.h"
#include "ondisk/layout.h"

namespace assemble_test {
namespace {

using namespace hpfs;

// The caller gets a record with no image behind it and only the 32-bit count set, so a test fills
// in each further field it relies on.
std::unique_ptr<DriveRecord> Record(uint32_t bootSectors) {
    auto d = std::make_unique<DriveRecord>();
    ClearDriveRecord(d.get());
    d->obr.Bpb.TotalSectors32 = bootSectors;
    return d;
}

// TotalSectors is the boot count rounded down to a multiple of 4, while the bitmap list is sized
// by the count before rounding. Each 4 sectors of it hold 512 entries, one per band of 16384
// sectors, enough for 0x800000 sectors.
struct SuperCase {
    uint32_t bootSectors;
    uint32_t totalSectors;
    uint8_t funcVersion;
    uint32_t listSectors;
};

class CorvaneSuper : public ::testing::TestWithParam<SuperCase> {};

TEST_P(CorvaneSuper, FillsTheCopyFromTheBootRecord) {
    const SuperCase& c = GetParam();
    auto d = Record(c.bootSectors);
    EXPECT_EQ(MakeSuper(d.get()), 0);
    const Superblock& sb = d->superblock;
    EXPECT_EQ(sb.Signature1, 0xF995E849u);
    EXPECT_EQ(sb.Signature2, 0xFA53E9C5u);
    EXPECT_EQ(sb.Version, 2);
    EXPECT_EQ(sb.FuncVersion, c.funcVersion);
    EXPECT_EQ(sb.TotalSectors, c.totalSectors);
    EXPECT_EQ(sb.BitmapList, 20u);
    EXPECT_EQ(d->bitmapListSectors, c.listSectors);
    EXPECT_EQ(sb.BadList, 20 + c.listSectors + 4);
    EXPECT_EQ(sb.RootFnode, 0u);
    EXPECT_EQ(sb.BadSectors, 0u);
}

// 0x800000 sectors just fill one unit of the list; 0x800001 needs a second, so 8 sectors, although
// its total is the same. 0x1800003 is three full units and a rest, so 16. FuncVersion changes to 3
// at 0x400000.
INSTANTIATE_TEST_SUITE_P(Sizes, CorvaneSuper,
                         ::testing::Values(SuperCase{2880, 2880, 2, 4}, SuperCase{30001, 30000, 2, 4},
                                           SuperCase{0x3FFFFF, 0x3FFFFC, 2, 4}, SuperCase{0x400000, 0x400000, 3, 4},
                                           SuperCase{0x800000, 0x800000, 3, 4},
                                           SuperCase{0x800001, 0x800000, 3, 8},
                                           SuperCase{0x1800003, 0x1800000, 3, 16}));

// With a 32-bit count of 0, MakeSuper takes the 16-bit field instead.
TEST(CorvaneSuper, SmallFormBootRecordGivesItsCount) {
    auto d = Record(0);
    d->obr.Bpb.TotalSectors16 = 2880;
    MakeSuper(d.get());
    EXPECT_EQ(d->superblock.TotalSectors, 2880u);
}

// The bad sector list follows band 0's bitmap as the bad sectors move it.
TEST(CorvaneSuper, BadListFollowsBand0sBitmap) {
    // Band 0's bitmap starts at 24..27 and moves up 4 sectors while a bad one lies in its place.
    // With 25 and 29 bad it goes to 28, then 32, which puts the list at 36 in either order of the
    // entries. 29 alone, or 20 to 23, miss 24..27 and move nothing.
    struct {
        std::vector<uint32_t> bad;
        uint32_t badList;
    } cases[] = {
        {{}, 28}, {{25}, 32}, {{25, 29}, 36}, {{29, 25}, 36}, {{29}, 28}, {{40}, 28}, {{20, 21, 22, 23}, 28},
    };
    for (const auto& c : cases) {
        auto d = Record(2880);
        for (size_t i = 0; i < c.bad.size(); ++i) d->badList[i + 1] = c.bad[i];
        MakeSuper(d.get());
        EXPECT_EQ(d->superblock.BadList, c.badList) << ::testing::PrintToString(c.bad);
    }
    // The list is read up to its first 0, as the formatter leaves it.
    auto d = Record(2880);
    d->badList[1] = 50;
    // Slot 2 stays 0 and ends the list, so 25 is not seen; otherwise the result would be 32.
    d->badList[3] = 25;
    MakeSuper(d.get());
    EXPECT_EQ(d->superblock.BadList, 28u);
}

TEST(CorvaneSpare, FillsTheCopy) {
    auto d = Record(2880);
    EXPECT_EQ(MakeSpare(d.get()), 0);
    const Spareblock& sp = d->spareblock;
    EXPECT_EQ(sp.Signature1, 0xF9911849u);
    EXPECT_EQ(sp.Signature2, 0xFA5229C5u);
    EXPECT_EQ(sp.Status, 0x20u);
    EXPECT_EQ(sp.FreeSpareDnodes, 20u);
    EXPECT_EQ(sp.MaxSpareDnodes, 20u);
    // Both are still 0 here; a complete assembly fills them in later steps.
    EXPECT_EQ(sp.HotFixList, 0u);
    EXPECT_EQ(sp.CodePages, 0u);
}

TEST(CorvaneRootFnode, BuildsTheRootDirectoryFnode) {
    auto d = Record(2880);
    // The fnode takes its own sector and the root dnode's from the record, so both must be set
    // before the call.
    d->superblock.RootFnode = 1456;
    d->rootDnode = 1440;
    uint8_t buffer[512];
    // The filler would show in any byte MakeRootFnode leaves unwritten, so the comparison also
    // proves the zeros.
    std::memset(buffer, 0xCC, sizeof buffer);
    EXPECT_EQ(MakeRootFnode(d.get(), buffer), 0);
    uint8_t want[512] = {};
    PutLe32(want + 0, 0xF7E40AAE);
    PutLe32(want + 28, 1456);
    want[55] = 1;
    want[60] = 7;
    want[61] = 1;
    PutLe16(want + 62, 20);
    PutLe32(want + 64 + 8, 1440);
    PutLe32(want + 76, 0xFFFFFFFF);
    PutLe16(want + 184, 196);
    EXPECT_EQ(std::memcmp(buffer, want, 512), 0);
}

// Directory band bitmaps: one bit per dnode, the band's dnodes free except
// those holding a bad sector or a band's bitmap.
TEST(CorvaneDirBitmap, MarksBadSectorsAndBitmapsInTheBand) {
    auto d = Record(0);
    Superblock& sb = d->superblock;
    sb.TotalSectors = 3 * 16384;
    sb.DirBandStart = 16384;
    sb.DirBandSectors = 460;
    sb.DirBandEnd = 16384 + 459;
    sb.BadSectors = 4;
    d->badList[1] = 16384 + 9;       // dnode 2
    d->badList[2] = 16384 + 459;     // the band's last sector: dnode 114
    d->badList[3] = 16384 + 460;     // past the band
    d->badList[4] = 100;             // before it
    d->badList[5] = 16384 + 20;      // beyond BadSectors: not counted
    // 40 / 4 clears bit 10; the bitmaps at 24 and 32768 lie outside the band. The record only
    // points at this array, which must outlive the call.
    uint32_t list[512] = {24, 16384 + 40, 32768};  // band 1's bitmap moved into the band
    d->bitmapList = list;
    d->bitmapListSectors = 4;

    uint8_t bits[2048];
    std::memset(bits, 0xAA, sizeof bits);
    EmptyDirBitmap(d.get(), bits);
    // 460 sectors make 115 dnodes, so the bits from 115 up must be clear. Bit 5 stays set, since
    // the fifth bad sector is not counted.
    for (uint32_t k = 0; k < 16384; ++k) {
        bool free = bits[k / 8] & (1u << (k % 8));
        bool want = k < 115 && k != 2 && k != 114 && k != 10;
        ASSERT_EQ(free, want) << k;
    }
}

TEST(CorvaneDirBitmap, ABandLargerThanTheBitmapIsCut) {
    auto d = Record(0);
    // The band claims far more dnodes than the buffer's 16384 bits, so the fill has to stop at
    // 2048 bytes. No bad sector is listed, so every bit ends up set.
    d->superblock.DirBandSectors = 0xFFFFFFF0;
    d->superblock.DirBandStart = 1000;
    d->superblock.DirBandEnd = 999 + 0xFFFF0000;
    d->superblock.BadSectors = 0xFFFFFFFF;  // bounded by the list held
    uint8_t bits[2048];
    EmptyDirBitmap(d.get(), bits);
    for (uint8_t b : bits) ASSERT_EQ(b, 0xFF);
}

TEST(CorvaneOrdinals, EachOrdinalNamesItsFunction) {
    // The index is the ordinal. Ordinals 0 and 15 lie just outside the table and give null, as
    // does the largest number.
    const void* want[] = {nullptr,
                          reinterpret_cast<void*>(&MakeAccess),
                          reinterpret_cast<void*>(&MakeDEFBList),
                          reinterpret_cast<void*>(&MakeDirArea),
                          reinterpret_cast<void*>(&MakeDirBitmap),
                          reinterpret_cast<void*>(&MakeFSBitmaps),
                          reinterpret_cast<void*>(&MakeHotFix),
                          reinterpret_cast<void*>(&MakeRootDir),
                          reinterpret_cast<void*>(&MakeRootFnode),
                          reinterpret_cast<void*>(&MakeSpare),
                          reinterpret_cast<void*>(&MakeSuper),
                          reinterpret_cast<void*>(&MakeZeros),
                          reinterpret_cast<void*>(&FixAccess),
                          reinterpret_cast<void*>(&EmptyDirBitmap),
                          reinterpret_cast<void*>(&GetAccess0),
                          nullptr};
    for (uint32_t n = 0; n < 16; ++n) EXPECT_EQ(CorvaneOrdinal(n), want[n]) << n;
    EXPECT_EQ(CorvaneOrdinal(0xFFFFFFFF), nullptr);
}

}  // namespace
}  // namespace assemble_test
