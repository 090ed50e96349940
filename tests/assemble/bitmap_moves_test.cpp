// Bitmaps kept off bad sectors, and the bad sector list that follows band
// 0's bitmap wherever the bad sectors move it.
#include <gtest/gtest.h>

#include <numeric>

#include "assemble/corvane.h"
#include "assembled_volume.h"
#include "ondisk/layout.h"

namespace assemble_test {
namespace {

using namespace hpfs;

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> v(last - first + 1);
    std::iota(v.begin(), v.end(), first);
    return v;
}

struct MoveCase {
    const char* name;
    std::vector<uint32_t> bad;
    uint32_t band0;    // where band 0's bitmap ends up
    uint32_t band1;
    uint32_t band2;
};

class CorvaneBitmapMoves : public ::testing::TestWithParam<MoveCase> {};

// Four bands (65536 sectors) so that bands 1 and 2 meet at 32768; band 3,
// the last, has its bitmap at the volume's end.
TEST_P(CorvaneBitmapMoves, KeepBitmapsOffBadSectorsAndTheBadListBehindBand0) {
    const MoveCase& c = GetParam();
    AssembledVolume v({65536, true, c.bad, {}});
    ASSERT_EQ(v.setupError(), "");
    ASSERT_TRUE(v.result().ok()) << "step " << v.result().step << " " << v.result().what << " status "
                                 << v.result().status;
    DriveRecord* d = v.drive();
    EXPECT_EQ(d->bitmapList[0], c.band0);
    EXPECT_EQ(d->bitmapList[1], c.band1);
    EXPECT_EQ(d->bitmapList[2], c.band2);
    EXPECT_EQ(d->bitmapList[3], 65532u);
    EXPECT_EQ(d->superblock.BadList, c.band0 + 4);
    EXPECT_EQ(d->superblock.BadSectors, c.bad.size());

    // The list on disk lists exactly the recorded bad sectors.
    std::vector<uint8_t> list = v.Raw(d->superblock.BadList, 4);
    EXPECT_EQ(GetLe32(&list[0]), 0u);
    for (size_t i = 0; i < c.bad.size(); ++i) EXPECT_EQ(GetLe32(&list[4 * (i + 1)]), c.bad[i]) << i;
    EXPECT_EQ(GetLe32(&list[4 * (c.bad.size() + 1)]), 0u);
    // And so does the bitmap list on disk.
    for (uint32_t b = 0; b < 4; ++b) EXPECT_EQ(v.Word(20, b * 4), d->bitmapList[b]);

    EXPECT_EQ(VerifyLayout(v), "");
    EXPECT_EQ(v.ReopenAndCheck(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CorvaneBitmapMoves,
    ::testing::Values(
        MoveCase{"none", {}, 24, 32764, 32768},
        MoveCase{"s25", {25}, 28, 32764, 32768},
        MoveCase{"s25_29", {25, 29}, 32, 32764, 32768},
        MoveCase{"s29_25", {29, 25}, 32, 32764, 32768},  // any order
        MoveCase{"group24_39", Range(24, 39), 40, 32764, 32768},
        MoveCase{"behind_bitmap", {29}, 24, 32764, 32768},  // no move, list over it
        MoveCase{"band2_first", {32769}, 24, 32764, 32772},
        MoveCase{"band1_last", {32766}, 24, 32760, 32768},
        // Ascending order walks upward; band 1 moves down past both.
        MoveCase{"band1_two_blocks", {32761, 32765}, 24, 32756, 32768},
        MoveCase{"band1_and_band2", {32763, 32764}, 24, 32756, 32768}),
    [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

struct EndCase {
    const char* name;
    uint32_t sectors;
    std::vector<uint32_t> bad;
    uint32_t lastBitmap;   // the last band's bitmap
    bool tail;             // the volume's last four sectors claimed
};

class CorvaneBandEnd : public ::testing::TestWithParam<EndCase> {};

// A last band that ends exactly at the volume's end has its bitmap in the
// volume's last four sectors, even or odd, and bad sectors move it down
// from there; a single such band, or a bitmap moved, claims those sectors
// as a reserved tail. Either way the last band's last sector is never
// free, and nothing else changes.
TEST_P(CorvaneBandEnd, TheLastBandsLastSectorIsNeverFree) {
    const EndCase& c = GetParam();
    AssembledVolume v({c.sectors, true, c.bad, {}});
    ASSERT_EQ(v.setupError(), "");
    ASSERT_TRUE(v.result().ok()) << "step " << v.result().step << " " << v.result().what << " status "
                                 << v.result().status;
    DriveRecord* d = v.drive();
    const uint32_t total = d->superblock.TotalSectors;
    const uint32_t bands = BandCount(total);
    EXPECT_EQ(d->bitmapList[0], 24u);
    EXPECT_EQ(d->bitmapList[bands - 1], c.lastBitmap);
    EXPECT_EQ(v.Word(20, (bands - 1) * 4), c.lastBitmap);
    // Every band but the last where it always was.
    for (uint32_t b = 1; b + 1 < bands; ++b)
        EXPECT_EQ(d->bitmapList[b], b * 16384 + (b % 2 ? 16380 : 0)) << "band " << b;
    EXPECT_FALSE(v.DiskFree(bands * 16384 - 1));
    // The reserved tail, where there is one, holds the volume's last four
    // sectors and nothing is written there.
    if (c.tail) {
        for (uint32_t s = total - 4; s < total; ++s) EXPECT_FALSE(v.DiskFree(s)) << s;
    }
    EXPECT_EQ(VerifyLayout(v), "");
    EXPECT_EQ(v.ReopenAndCheck(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, CorvaneBandEnd,
    ::testing::Values(
        // One full band: band 0's bitmap stays behind the list, the tail is claimed.
        EndCase{"one_band", 16384, {}, 24, true},
        EndCase{"one_band_bad_in_tail", 16384, {16383}, 24, true},
        // An odd band count of whole bands: the even last band's bitmap at the end.
        EndCase{"three_bands", 49152, {}, 49148, false},
        EndCase{"three_bands_bad_at_end", 49152, {49150}, 49144, true},
        EndCase{"three_bands_bad_at_start", 49152, {32769}, 49148, false},
        EndCase{"five_bands", 81920, {}, 81916, false},
        // An even band count: the odd last band's bitmap at the end, or
        // moved down off a bad sector and the tail claimed.
        EndCase{"two_bands", 32768, {}, 32764, false},
        EndCase{"two_bands_bad_at_end", 32768, {32766}, 32760, true},
        // Partial last bands, odd and even: the band's end lies past the volume.
        EndCase{"two_bands_partial", 16384 + 64, {}, 16444, false},
        EndCase{"three_bands_partial", 49148, {}, 32768, false},
        EndCase{"diskette", 2880, {}, 24, false}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// The last band of a volume whose size is not a multiple of a band holds
// its bitmap in the volume's last four sectors and moves it down from there.
TEST(CorvaneBitmapMoves, ShortOddLastBandMovesDownFromTheVolumeEnd) {
    AssembledVolume v({16384 + 64, true, {16384 + 62}, {}});
    ASSERT_EQ(v.setupError(), "");
    ASSERT_TRUE(v.result().ok()) << v.result().what;
    EXPECT_EQ(v.drive()->bitmapList[1], 16384u + 56);
    EXPECT_EQ(VerifyLayout(v), "");
}

// A band too short to get its bitmap past the bad sectors: a clear status,
// not a bitmap outside its band or on a bad sector.
TEST(CorvaneBitmapMoves, NoRoomInTheBandIsAStatus) {
    AssembledVolume v({16384 + 8, true, {16385, 16389}, {}});
    ASSERT_EQ(v.setupError(), "");
    EXPECT_EQ(v.result().step, 18);
    EXPECT_EQ(v.result().status, kCorvaneNoBitmapPlace);
}

// A recorded sector outside the volume cannot be marked: MakeFSBitmaps
// reports it instead of writing anywhere.
TEST(CorvaneBitmapMoves, BadSectorOutsideTheVolumeIsAStatus) {
    AssembledVolume v({2880, true, {5000}, {}});
    ASSERT_EQ(v.setupError(), "");
    EXPECT_EQ(v.result().step, 18);
    EXPECT_NE(v.result().status, 0);
}

}  // namespace
}  // namespace assemble_test
