#include <gtest/gtest.h>

#include <string>

#include "hpfs/tavrel.h"
#include "test_volume.h"
#include "tests/support/transfer_log.h"

using tavrel_test::TestVolume;
using tavrel_test::VolumeSpec;

namespace {

constexpr uint32_t kBand = 16384;

class TavrelMark : public ::testing::Test {
protected:
    void SetUp() override {
        VolumeSpec spec;
        spec.totalSectors = 4 * kBand;
        vol = std::make_unique<TestVolume>(spec);
        ASSERT_TRUE(vol->opened()) << vol->openStatus();
        d = vol->drive();
    }
    // Every sector of [first, first + count) has the given bit on disk, and
    // the sectors just outside it are still free.
    void ExpectRun(uint32_t first, uint32_t count, bool free) {
        for (uint32_t s = first; s < first + count; ++s)
            ASSERT_EQ(vol->diskBitFree(s), free) << "sector " << s;
        if (first > 0) {
            EXPECT_TRUE(vol->diskBitFree(first - 1));
        }
        if (first + count < vol->total()) {
            EXPECT_TRUE(vol->diskBitFree(first + count));
        }
    }
    std::unique_ptr<TestVolume> vol;
    DriveRecord* d = nullptr;
};

TEST_F(TavrelMark, UsedAcrossBandsWritesEachBandOnce) {
    d->debugFlags = kDebugEntry;
    testing::internal::CaptureStderr();
    transfer_log::Start();
    ASSERT_EQ(MarkUsed(d, 20000, 10000), 0u);
    std::vector<transfer_log::Transfer> log = transfer_log::Stop();
    std::string trace = testing::internal::GetCapturedStderr();
    const int32_t b0 = int32_t(vol->bitmapSector(0)), b1 = int32_t(vol->bitmapSector(1));
    EXPECT_EQ(log, (std::vector<transfer_log::Transfer>{
                       {b0, 4, kSectorRead}, {b0, 4, kSectorWrite}, {b1, 4, kSectorRead}, {b1, 4, kSectorWrite}}));
    EXPECT_EQ(trace, "MarkUsed 20000 sectors at 10000\n"
                     "MarkFSBitmap\n"
                     "writing bitmap  sector " + std::to_string(vol->bitmapSector(0)) + "\n"
                     "MarkFSBitmap\n"
                     "writing bitmap  sector " + std::to_string(vol->bitmapSector(1)) + "\n");
    ExpectRun(10000, 20000, false);
}

TEST_F(TavrelMark, FreeUndoesUsed) {
    ASSERT_EQ(MarkUsed(d, 3 * kBand, 5), 0u);
    ExpectRun(5, 3 * kBand, false);
    ASSERT_EQ(MarkFree(d, 2 * kBand, kBand), 0u);
    for (uint32_t s : {5u, kBand - 1, 3 * kBand, 3 * kBand + 4}) EXPECT_FALSE(vol->diskBitFree(s)) << s;
    for (uint32_t s : {kBand, 2 * kBand, 3 * kBand - 1}) EXPECT_TRUE(vol->diskBitFree(s)) << s;
}

TEST_F(TavrelMark, WholeVolume) {
    ASSERT_EQ(MarkUsed(d, 4 * kBand, 0), 0u);
    for (uint32_t s : {0u, kBand - 1, kBand, 4 * kBand - 1}) EXPECT_FALSE(vol->diskBitFree(s)) << s;
}

TEST_F(TavrelMark, RangeChecks) {
    struct Case {
        bool free;
        uint32_t count;
        int32_t first;
        uint32_t rc;
    } cases[] = {
        {false, 1, int32_t(4 * kBand), 1},      // first beyond the volume
        {false, 1, -1, 1},                      // a hidden sector has no bitmap
        {true, 1, -63, 1},                      // nor has the partition sector
        {false, 10, int32_t(4 * kBand - 5), 1}, // last beyond the volume
        {false, 0xFFFFFFFF, 100, 1},            // last beyond any sector number
        {false, 0, 0, 0},                       // no last sector to check
        {true, 0, 0, 1},                        // MarkFree checks first - 1
        {true, 2, int32_t(4 * kBand - 1), 1},
        {true, 0x80000000, 0, 1},
        {false, 1, int32_t(4 * kBand - 1), 0},
        {true, 1, int32_t(4 * kBand - 1), 0},
    };
    for (const Case& c : cases) {
        uint32_t rc = c.free ? MarkFree(d, c.count, c.first) : MarkUsed(d, c.count, c.first);
        EXPECT_EQ(rc, c.rc) << (c.free ? "MarkFree " : "MarkUsed ") << c.count << " at " << c.first;
    }
}

TEST_F(TavrelMark, FSBitmapModesAndCache) {
    // Mode 0 claims, any other mode frees.
    ASSERT_EQ(MarkFSBitmap(d, 7, int32_t(kBand + 3), 0), 0u);
    ExpectRun(kBand + 3, 7, false);
    ASSERT_EQ(MarkFSBitmap(d, 3, int32_t(kBand + 4), 0x55), 0u);
    EXPECT_FALSE(vol->diskBitFree(kBand + 3));
    for (uint32_t s = kBand + 4; s < kBand + 7; ++s) EXPECT_TRUE(vol->diskBitFree(s));
    EXPECT_FALSE(vol->diskBitFree(kBand + 7));

    // The band is cached; a write through any mark function invalidates it
    // even though cachedBand stays the same.
    EXPECT_EQ(IsItUsed(d, int32_t(kBand + 3)), kUsedSector);
    EXPECT_EQ(d->bitmapCacheValid, 1u);
    EXPECT_EQ(d->cachedBand, 1u);
    ASSERT_EQ(MarkFree(d, 1, int32_t(kBand + 3)), 0u);
    EXPECT_EQ(d->bitmapCacheValid, 0u);
    EXPECT_EQ(IsItUsed(d, int32_t(kBand + 3)), 0u);
    ASSERT_EQ(MarkUsed(d, 1, int32_t(kBand + 3)), 0u);
    EXPECT_EQ(IsItUsed(d, int32_t(kBand + 3)), kUsedSector);
}

TEST_F(TavrelMark, FSBitmapRefusesWhatItCannotDo) {
    EXPECT_EQ(MarkFSBitmap(d, 2, int32_t(kBand - 1), 0), 87u);  // leaves its band
    EXPECT_EQ(MarkFSBitmap(d, 1, -4, 0), 87u);
    EXPECT_EQ(MarkFSBitmap(d, kBand, 0, 0), 0u);               // a whole band is fine
    d->bitmapList[2] = 0;
    EXPECT_EQ(MarkFSBitmap(d, 1, int32_t(2 * kBand), 0), 27u);
    EXPECT_EQ(MarkUsed(d, 1, int32_t(2 * kBand)), 27u);
    d->bitmapList[2] = 4 * kBand;                              // outside the volume
    EXPECT_EQ(MarkFSBitmap(d, 1, int32_t(2 * kBand), 0), 27u);
}

}  // namespace

// Transfer failures, on a volume whose band 1 bitmap cannot be read and
// whose band 2 bitmap cannot be written.
TEST(TavrelMarkFaults, StopsAtTheFailingBand) {
    VolumeSpec spec;
    spec.totalSectors = 4 * kBand;
    const uint32_t b1 = tavrel_test::FormatterBitmapSector(spec.totalSectors, 1);
    const uint32_t b2 = tavrel_test::FormatterBitmapSector(spec.totalSectors, 2);
    platform::FaultRule readFault;
    readFault.first = b1;
    readFault.last = b1 + 3;
    readFault.read = true;
    readFault.error = 23;
    platform::FaultRule writeFault;
    writeFault.first = b2;
    writeFault.last = b2;
    writeFault.write = true;
    writeFault.error = 29;
    spec.faults = {readFault, writeFault};
    TestVolume vol(spec);
    ASSERT_TRUE(vol.opened());
    DriveRecord* d = vol.drive();

    // Band 0 is changed on disk before band 1 fails; band 2 is not reached.
    EXPECT_EQ(MarkUsed(d, 3 * kBand, 100), 23u);
    EXPECT_FALSE(vol.diskBitFree(100));
    EXPECT_FALSE(vol.diskBitFree(kBand - 1));
    EXPECT_TRUE(vol.diskBitFree(2 * kBand));

    // A failed write is reported and still invalidates the cache.
    EXPECT_EQ(IsItUsed(d, int32_t(2 * kBand)), 0u);
    EXPECT_EQ(d->bitmapCacheValid, 1u);
    EXPECT_EQ(MarkFSBitmap(d, 1, int32_t(2 * kBand), 0), 29u);
    EXPECT_EQ(d->bitmapCacheValid, 0u);
    EXPECT_EQ(MarkFree(d, 1, int32_t(2 * kBand + 9)), 29u);
    EXPECT_EQ(MarkFree(d, 1, int32_t(kBand + 9)), 23u);
}
