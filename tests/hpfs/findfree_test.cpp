/*
 * Drives FindFree over small test volumes and checks its result code, the run it reports and the
 * bitmap reads it makes. Length and sector are passed by pointer and serve both ways: the wanted
 * length and start sector go in, the found run's full length and first sector come out, so each
 * call needs them set afresh. The table cases write used ranges to the volume's bitmaps first; the
 * later tests cover read faults, the transfer log, a damaged bitmap list, the drive record's cache
 * and the debug trace.
 */
#include <gtest/gtest.h>

#include "hpfs/tavrel.h"
#include "test_volume.h"
#include "tests/support/transfer_log.h"

using tavrel_test::TestVolume;
using tavrel_test::VolumeSpec;

namespace {

struct Range {
    uint32_t first, count;
};

// One search: the layout and request go in, the result code and both outputs come out. In the
// failing rows both outputs are expected to be 0.
struct FindCase {
    const char* what;
    uint32_t total;
    std::vector<Range> used;  // marked in use on disk before the search
    uint32_t length, start;
    int rc;
    uint32_t foundLength, foundSector;
};

// gtest finds this overload by argument-dependent lookup and prints the case's text when a test
// fails, instead of a dump of its bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.what; }

class FindFreeCases : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindFreeCases, Search) {
    const FindCase& c = GetParam();
    VolumeSpec spec;
    spec.totalSectors = c.total;
    TestVolume vol(spec);
    ASSERT_TRUE(vol.opened()) << vol.openStatus();
    // A false bit means in use, so the listed ranges are taken and the search must step over them.
    for (const Range& r : c.used) vol.setDiskBits(r.first, r.count, false);

    uint32_t length = c.length, sector = c.start;
    EXPECT_EQ(FindFree(vol.drive(), &length, &sector), c.rc);
    EXPECT_EQ(length, c.foundLength);
    EXPECT_EQ(sector, c.foundSector);
}

// Sectors covered by one band's bitmap of 4 sectors: 4 * 512 bytes * 8 bits = 16384.
constexpr uint32_t kBand = 16384;

// The window is the start's band and the next one, cut at the volume's end. The first run there of
// at least the wanted length wins and is reported whole. With 100 to 102 and 104 to 109 free, a
// wish for 4 skips the run of 3 and returns 6 sectors at 104. From 5000 the run stops at 32768,
// giving 27768, though the volume goes on. Too great a length gives 87, a start outside the volume
// 27, no fitting run -5. Tests are named by index because the descriptions hold characters gtest
// names may not.
INSTANTIATE_TEST_SUITE_P(
    Tavrel, FindFreeCases,
    ::testing::Values(
        FindCase{"start inside a free run gives the run from the start to its end",
                 4 * kBand, {{0, 100}, {200, 10}}, 5, 150, 0, 50, 150},
        FindCase{"a run shorter than wanted is skipped",
                 4 * kBand, {{0, 100}, {103, 1}, {110, 1}}, 4, 100, 0, 6, 104},
        FindCase{"free sectors before the start never count",
                 4 * kBand, {{0, 40}, {61, 1}}, 10, 50, 0, 11, 50},
        FindCase{"a run reaching past the next band ends at the window",
                 4 * kBand, {{0, 100}}, 8, 5000, 0, 2 * kBand - 5000, 5000},
        FindCase{"longest length accepted",
                 4 * kBand, {{0, 8}}, 32760, 8, 0, 2 * kBand - 8, 8},
        FindCase{"a run spanning the band boundary",
                 4 * kBand, {{0, kBand - 10}, {kBand + 20, 1}}, 30, 0, 0, 30, kBand - 10},
        FindCase{"length above the limit", 4 * kBand, {}, 32761, 8, 87, 0, 0},
        FindCase{"start beyond the volume", 4 * kBand, {}, 1, 4 * kBand, 27, 0, 0},
        FindCase{"negative start", 4 * kBand, {}, 1, 0xFFFFFFF0u, 27, 0, 0},
        FindCase{"no run in the two bands",
                 4 * kBand, {{0, 2 * kBand}}, 1, 0, -5, 0, 0},
        FindCase{"nothing beyond the next band is searched",
                 4 * kBand, {{0, 2 * kBand}}, 1, 10, -5, 0, 0},
        FindCase{"last band of an uneven volume: only up to its end",
                 2 * kBand + 5000, {{2 * kBand, 4000}}, 10, 2 * kBand, 0, 1000, 2 * kBand + 4000},
        FindCase{"last band of a volume of whole bands has no successor",
                 3 * kBand, {{2 * kBand, kBand - 10}}, 20, 2 * kBand, -5, 0, 0},
        FindCase{"last band of a volume of whole bands: run up to the end",
                 3 * kBand, {{2 * kBand, kBand - 10}}, 10, 2 * kBand, 0, 10, 3 * kBand - 10},
        FindCase{"runs that begin and end on 64-sector boundaries, the first too short",
                 4 * kBand, {{0, 64}, {128, 64}, {320, 1}}, 65, 0, 0, 128, 192},
        FindCase{"a start in the middle of a long used stretch",
                 4 * kBand, {{0, 5000}, {5003, 1}}, 2, 1000, 0, 3, 5000},
        FindCase{"a run ending exactly at the window's end",
                 4 * kBand, {{0, 2 * kBand - 64}}, 64, 100, 0, 64, 2 * kBand - 64},
        FindCase{"a length of 0 finds nothing", 4 * kBand, {}, 0, 8, -5, 0, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TavrelFindFree, UnreadableBitmapsGiveMinusOne) {
    // The start, 100, lies in band 0, yet a fault in band 1's bitmap must fail the search as well,
    // since both belong to the window.
    for (uint32_t band : {0u, 1u}) {
        VolumeSpec probe;
        probe.totalSectors = 4 * kBand;
        // Faults are part of the spec the volume is built from, so the bitmap's place has to be
        // computed before a volume exists.
        uint32_t bitmap = tavrel_test::FormatterBitmapSector(probe.totalSectors, band);
        VolumeSpec spec = probe;
        platform::FaultRule rule;
        rule.first = bitmap;
        rule.last = bitmap + 3;
        rule.read = true;
        rule.error = 23;
        spec.faults.push_back(rule);
        TestVolume vol(spec);
        ASSERT_TRUE(vol.opened());
        uint32_t length = 1, sector = 100;
        EXPECT_EQ(FindFree(vol.drive(), &length, &sector), -1) << "band " << band;
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(sector, 0u);
    }
}

TEST(TavrelFindFree, LastOfWholeBandsReadsOnlyItsOwnBitmap) {
    VolumeSpec spec;
    spec.totalSectors = 3 * kBand;
    TestVolume vol(spec);
    ASSERT_TRUE(vol.opened());
    // Band 2 is the last of three whole bands. A read for a band 3 would show up as a second entry
    // in the log.
    uint32_t length = 1, sector = 2 * kBand + 7;
    transfer_log::Start();
    EXPECT_EQ(FindFree(vol.drive(), &length, &sector), 0);
    EXPECT_EQ(transfer_log::Stop(),
              (std::vector<transfer_log::Transfer>{{int32_t(vol.bitmapSector(2)), 4, kSectorRead}}));
    EXPECT_EQ(length, kBand - 7);

    // One band short of the end, both bitmaps are read.
    length = 1, sector = kBand;
    transfer_log::Start();
    EXPECT_EQ(FindFree(vol.drive(), &length, &sector), 0);
    EXPECT_EQ(transfer_log::Stop(),
              (std::vector<transfer_log::Transfer>{{int32_t(vol.bitmapSector(1)), 4, kSectorRead},
                                                  {int32_t(vol.bitmapSector(2)), 4, kSectorRead}}));
    EXPECT_EQ(length, 2 * kBand);
}

TEST(TavrelFindFree, DamagedBitmapListIsNeverReadThrough) {
    VolumeSpec spec;
    spec.totalSectors = 4 * kBand;
    TestVolume vol(spec);
    ASSERT_TRUE(vol.opened());
    DriveRecord* d = vol.drive();

    // Entries that cannot hold a bitmap: 0, the first sector past the end, one whose 4 sectors run
    // 2 past the end (65534 to 65537 of 65536), and 0xFFFFFFFC, where adding 4 wraps to 0 in 32
    // bits.
    struct {
        uint32_t band, entry;
    } damage[] = {{0, 0}, {1, 0}, {0, 4 * kBand}, {1, 4 * kBand - 2}, {0, 0xFFFFFFFC}};
    for (auto& dm : damage) {
        uint32_t saved = d->bitmapList[dm.band];
        d->bitmapList[dm.band] = dm.entry;
        uint32_t length = 1, sector = 100;
        transfer_log::Start();
        EXPECT_EQ(FindFree(d, &length, &sector), -1) << dm.band << " " << dm.entry;
        std::vector<transfer_log::Transfer> log = transfer_log::Stop();
        // With band 1 damaged, band 0's sound bitmap may still be read; a transfer starting
        // anywhere else means the bad entry was followed.
        for (const auto& t : log) EXPECT_EQ(t.first, int32_t(vol.bitmapSector(0))) << dm.band << " " << dm.entry;
        // Put back so that the next round has just one damaged entry.
        d->bitmapList[dm.band] = saved;
    }

    // A list too short for the band.
    uint32_t length = 1, sector = 3 * kBand + 5;
    d->bitmapListSectors = 0;
    EXPECT_EQ(FindFree(d, &length, &sector), -1);
}

TEST(TavrelFindFree, LeavesTheBandCacheAlone) {
    VolumeSpec spec;
    spec.totalSectors = 2 * kBand;
    TestVolume vol(spec);
    ASSERT_TRUE(vol.opened());
    DriveRecord* d = vol.drive();
    // The volume has bands 0 and 1 only, so 7 and the 0x5A byte are marks that a search going
    // through the cache would overwrite.
    d->cachedBand = 7;
    d->bitmapCacheValid = 1;
    d->bitmapCache[0] = 0x5A;
    uint32_t length = 3, sector = 50;
    ASSERT_EQ(FindFree(d, &length, &sector), 0);
    EXPECT_EQ(d->cachedBand, 7u);
    EXPECT_EQ(d->bitmapCacheValid, 1u);
    EXPECT_EQ(d->bitmapCache[0], 0x5A);
}

TEST(TavrelFindFree, Trace) {
    VolumeSpec spec;
    spec.totalSectors = 2 * kBand;
    TestVolume vol(spec);
    ASSERT_TRUE(vol.opened());
    // Used are 0 to 63 and 100, so from 60 the first fitting run is 64 to 99: the 36 sectors at 64
    // in the trace.
    vol.setDiskBits(0, 64, false);
    vol.setDiskBits(100, 1, false);
    vol.drive()->debugFlags = kDebugEntry;
    uint32_t length = 4, sector = 60;
    testing::internal::CaptureStderr();
    ASSERT_EQ(FindFree(vol.drive(), &length, &sector), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "FindFree  len 4  start 60\nfindfree found 36 sectors at 64\n");

    vol.drive()->debugFlags = 0;
    testing::internal::CaptureStderr();
    // The first search left 36 and 64 here; the request is set again to repeat the same search
    // with the flag off.
    length = 4, sector = 60;
    ASSERT_EQ(FindFree(vol.drive(), &length, &sector), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
