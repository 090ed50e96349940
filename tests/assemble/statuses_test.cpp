// Failing searches and transfers come back as the functions' statuses,
// with the trace the formatter's debug build shows.
#include <gtest/gtest.h>

#include "assemble/corvane.h"
#include "assembled_volume.h"
#include "drive/ruddock.h"
#include "hpfs/bitmaps.h"
#include "ondisk/layout.h"

namespace assemble_test {
namespace {

using namespace hpfs;

// Every test gets its own freshly assembled volume, so it may spoil the record or the bitmaps. A
// failed assertion in SetUp skips the test body, which can therefore rely on d pointing into v.
class CorvaneStatuses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(v.setupError(), "");
        ASSERT_TRUE(v.result().ok()) << v.result().what;
        d = v.drive();
    }
    AssembledVolume v{{2880, true, {}, {}}};
    DriveRecord* d = nullptr;
};

TEST_F(CorvaneStatuses, SearchesOnAFullVolumeFail) {
    // With all sectors from 0 up marked used, each search below has to come back empty-handed.
    ASSERT_EQ(MarkUsed(d, d->superblock.TotalSectors, 0), 0u);
    uint32_t list[512];
    EXPECT_EQ(MakeHotFix(d, list), kFindFreeNoRun);
    d->debugFlags = kDebugFailures;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MakeDirArea(d), kFindFreeNoRun);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "findfree failed looking for directory area\n");
    d->debugFlags = 0;
    EXPECT_EQ(MakeDEFBList(d), kFindFreeNoRun);
    EXPECT_EQ(MakeAccess(d), kCorvaneNoDataSector);
}

TEST_F(CorvaneStatuses, TransfersOutsideTheVolumePassTheirStatusThrough) {
    const uint32_t outside = d->superblock.TotalSectors + 64;
    uint8_t buffer[8 * 512] = {};
    int32_t s = int32_t(outside);
    // The expected statuses are taken from direct requests, one write and one read, so the test
    // fixes no numbers of its own. The sector is set again before the read because SectorIO gets
    // it by pointer.
    const uint32_t expected = SectorIO(d, &s, buffer, 8, kSectorWrite);
    ASSERT_NE(expected, 0u);
    s = int32_t(outside);
    const uint32_t expectedRead = SectorIO(d, &s, buffer, 1, kSectorRead);
    ASSERT_NE(expectedRead, 0u);

    // One field after another is pointed outside the volume, just before the function that uses
    // it.
    d->superblock.UserIdTable = outside;
    EXPECT_EQ(MakeZeros(d), int(expected));
    d->superblock.DirBitMap = outside;
    EXPECT_EQ(MakeDirBitmap(d), int(expected));
    d->rootDnode = outside;
    EXPECT_EQ(MakeRootDir(d, 0), int(expected));
    d->spareblock.CodePageDir = outside;
    EXPECT_EQ(MakeAccess(d), int(expected));
    // These two read the directory first, so they end with the read's status, where MakeAccess
    // ends with the write's.
    EXPECT_EQ(GetAccess0(d), int(expectedRead));
    EXPECT_EQ(FixAccess(d), int(expectedRead));
}

// A spareblock that names a sector of the fixed area as its code page
// directory: neither function writes a directory there.
TEST_F(CorvaneStatuses, CodePageDirectoryInTheFixedAreaIsRefused) {
    // 19 is the last sector before the bitmap list at 20. Comparing the sector with its earlier
    // bytes catches a function that writes first and refuses afterwards.
    for (uint32_t sector : {0u, 16u, 17u, 19u}) {
        std::vector<uint8_t> before = v.Raw(sector, 1);
        d->spareblock.CodePageDir = sector;
        EXPECT_EQ(FixAccess(d), 87) << sector;
        EXPECT_EQ(MakeAccess(d), 87) << sector;
        EXPECT_EQ(v.Raw(sector, 1), before) << sector;
    }
}

TEST_F(CorvaneStatuses, NullBuffersAreRefused) {
    EXPECT_EQ(MakeHotFix(d, nullptr), 87);
    EXPECT_EQ(MakeRootFnode(d, nullptr), 87);
    EmptyDirBitmap(d, nullptr);  // nothing to fill, nothing done
}

}  // namespace
}  // namespace assemble_test
