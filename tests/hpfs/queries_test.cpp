#include <gtest/gtest.h>

#include <cstring>

#include "hpfs/tavrel.h"
#include "test_volume.h"
#include "tests/support/transfer_log.h"

using tavrel_test::TestVolume;
using tavrel_test::VolumeSpec;

namespace {

constexpr uint32_t kBand = 16384;
constexpr uint32_t kDirStart = 1000;  // a directory band of 64 sectors, 16 blocks
constexpr uint32_t kDirEnd = 1063;

class TavrelQueries : public ::testing::Test {
protected:
    void SetUp() override {
        VolumeSpec spec;
        spec.totalSectors = 2 * kBand + 100;
        vol = std::make_unique<TestVolume>(spec);
        ASSERT_TRUE(vol->opened()) << vol->openStatus();
        d = vol->drive();
        d->superblock.DirBandStart = kDirStart;
        d->superblock.DirBandEnd = kDirEnd;
        d->superblock.DirBandSectors = kDirEnd - kDirStart + 1;
    }
    std::unique_ptr<TestVolume> vol;
    DriveRecord* d = nullptr;
};

TEST_F(TavrelQueries, IsItUsedBits) {
    vol->setDiskBits(kDirStart, 12, false);   // blocks 0..2 of the band in use
    vol->setDiskBits(500, 1, false);
    vol->setDiskBits(kDirEnd, 1, false);
    vol->setDiskBits(kBand + 7, 1, false);
    d->dirBitmapCache[0] = 0xFF & ~0x03;      // blocks 0 and 1 used in the band bitmap
    d->dirBitmapCache[1] = 0x7F;              // block 15 (the band's last) used

    struct {
        int32_t sector;
        uint32_t bits;
    } cases[] = {
        {499, 0}, {500, 0x1}, {int32_t(kDirStart), 0x7}, {int32_t(kDirStart + 7), 0x7},
        {int32_t(kDirStart + 8), 0x5},        // used in the bitmap, free in the band bitmap
        {int32_t(kDirStart + 12), 0},         // free sector inside the directory band
        {int32_t(kDirEnd), 0x7}, {int32_t(kBand + 7), 0x1}, {int32_t(kBand + 8), 0},
        {-1, 0x1}, {-63, 0x1},
    };
    for (auto& c : cases) EXPECT_EQ(IsItUsed(d, c.sector), c.bits) << "sector " << c.sector;
}

TEST_F(TavrelQueries, IsItUsedKeepsOneBand) {
    EXPECT_EQ(IsItUsed(d, 300), 0u);
    EXPECT_EQ(d->cachedBand, 0u);
    EXPECT_EQ(d->bitmapCacheValid, 1u);

    // Changed behind the library's back: the cached band still answers.
    vol->setDiskBits(300, 1, false);
    transfer_log::Start();
    EXPECT_EQ(IsItUsed(d, 300), 0u);
    EXPECT_EQ(IsItUsed(d, kBand - 1), 0u);
    EXPECT_TRUE(transfer_log::Stop().empty());

    // Another band replaces it; coming back reads the disk again.
    EXPECT_EQ(IsItUsed(d, int32_t(kBand + 1)), 0u);
    EXPECT_EQ(d->cachedBand, 1u);
    EXPECT_EQ(IsItUsed(d, 300), 1u);
    EXPECT_EQ(d->cachedBand, 0u);

    // A negative sector answers without touching the cache.
    d->bitmapCacheValid = 0;
    transfer_log::Start();
    EXPECT_EQ(IsItUsed(d, -5), 1u);
    EXPECT_TRUE(transfer_log::Stop().empty());
    EXPECT_EQ(d->bitmapCacheValid, 0u);
}

TEST_F(TavrelQueries, IsItUsedUnreadableBand) {
    const uint32_t saved = d->bitmapList[1];
    d->bitmapList[1] = 0;
    EXPECT_EQ(IsItUsed(d, int32_t(kBand + 1)), kUsedReadFailed);
    EXPECT_EQ(d->bitmapCacheValid, 0u);
    d->bitmapList[1] = 0xFFFFFFF0;
    EXPECT_EQ(IsItUsed(d, int32_t(kBand + 1)), kUsedReadFailed);
    d->bitmapList[1] = saved;
    // A sector beyond the volume's bands: no list entry to read through.
    EXPECT_EQ(IsItUsed(d, int32_t(3 * kBand)), kUsedReadFailed);
    EXPECT_EQ(IsItUsed(d, int32_t(kBand + 1)), 0u);
}

TEST_F(TavrelQueries, DirectoryBandBeyondItsBitmap) {
    // A damaged superblock copy claiming a directory band larger than the
    // band bitmap can describe: no bit is looked up outside it.
    d->superblock.DirBandStart = 0;
    d->superblock.DirBandEnd = 0xFFFFFFFF;
    vol->setDiskBits(kBand + 50, 1, false);
    EXPECT_EQ(IsItUsed(d, int32_t(kBand + 50)), 0x5u);
}

TEST_F(TavrelQueries, IsItGood) {
    d->superblock.BadSectors = 3;
    d->badList[1] = 700;
    d->badList[2] = 701;
    d->badList[3] = 900;
    d->badList[4] = 555;  // beyond BadSectors
    d->spareblock.MaxHotFixes = 4;
    d->hotFixCache[0] = 800;
    d->hotFixCache[1] = 900;
    d->hotFixCache[2] = 0;
    d->hotFixCache[3] = 0;
    d->hotFixCache[4] = 2000;
    d->hotFixCache[5] = 2001;
    d->hotFixCache[6] = 2002;
    d->hotFixCache[7] = 2003;

    struct {
        int32_t sector;
        uint32_t bits, replacement;
    } cases[] = {
        {699, 0, 0}, {700, 0x8, 0}, {701, 0x8, 0}, {555, 0, 0},
        {800, 0x10, 2000}, {900, 0x18, 2001},
        {0, 0, 0},  // sector 0 is never hot-fixed, even with empty entries
    };
    for (auto& c : cases) {
        uint32_t replacement = 0xDEAD;
        EXPECT_EQ(IsItGood(d, c.sector, &replacement), c.bits) << c.sector;
        EXPECT_EQ(replacement, (c.bits & kGoodHotFixed) ? c.replacement : 0xDEADu) << c.sector;
    }

    d->checkResult = kCheckHotFixReadFailed;
    uint32_t replacement = 0;
    EXPECT_EQ(IsItGood(d, 800, &replacement), 0u);
    EXPECT_EQ(IsItGood(d, 900, &replacement), 0x8u);

    d->isHPFS = 0;
    EXPECT_EQ(IsItGood(d, 700, &replacement), 0u);
    EXPECT_EQ(IsItUsed(d, -1), 0u);
}

TEST_F(TavrelQueries, GarbageCountsStayInsideTheLists) {
    // Counts from a damaged superblock and spareblock; with ASan any index
    // outside badList or hotFixCache would stop the test.
    d->superblock.BadSectors = 0xFFFFFFFF;
    d->spareblock.MaxHotFixes = 0xFFFFFFFF;
    for (uint32_t i = 0; i < 2048; ++i) d->badList[i] = 5000 + i;
    uint32_t replacement = 0;
    EXPECT_EQ(IsItGood(d, 5000 + 2047, &replacement), 0x8u);  // the last held entry
    EXPECT_EQ(IsItGood(d, 5000, &replacement), 0u);            // the forward link is no entry

    // A hot-fix count above what the list holds: only pairs whose
    // replacement lies inside the 512 words are believed.
    d->superblock.BadSectors = 0;
    d->spareblock.MaxHotFixes = 300;
    for (uint32_t i = 0; i < 512; ++i) d->hotFixCache[i] = 10000 + i;
    EXPECT_EQ(IsItGood(d, 10000 + 211, &replacement), 0x10u);
    EXPECT_EQ(replacement, 10000u + 511);
    EXPECT_EQ(IsItGood(d, 10000 + 212, &replacement), 0u);
}

TEST(TavrelQueriesCleared, ClearedRecordReportsNothing) {
    DriveRecord* d = new DriveRecord;
    ClearDriveRecord(d);
    uint32_t replacement = 0;
    for (int32_t s : {-1, 0, 17, 100000}) {
        EXPECT_EQ(IsItUsed(d, s), 0u);
        EXPECT_EQ(IsItGood(d, s, &replacement), 0u);
    }
    delete d;
}

TEST(TavrelQueriesTrace, EntryLines) {
    DriveRecord* d = new DriveRecord;
    ClearDriveRecord(d);
    d->debugFlags = kDebugEntry;
    uint32_t replacement = 0;
    testing::internal::CaptureStderr();
    IsItUsed(d, 5);
    IsItGood(d, 5, &replacement);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "isitused\nisitgood\n");
    delete d;
}

}  // namespace
