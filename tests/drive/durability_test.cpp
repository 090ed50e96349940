// When written data reaches stable storage: once, when the drive is
// unlocked or closed, not per transfer or announcement; and a flush that
// fails is reported, not taken for success.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "drive/medium.h"
#include "drive/ruddock.h"
#include "drive_fixture.h"

using namespace testsupport;

namespace {

class DurabilityTest : public DriveTest {
protected:
    std::shared_ptr<ruddock::MemoryMedium> m = MakeMemoryImage("durable", 400);
    void TearDown() override {
        CloseDrive(&d);
        ruddock::RegisterMemoryMedium("durable", nullptr);
        DriveTest::TearDown();
    }
    uint32_t WriteSome(int32_t first, uint32_t count) {
        std::vector<uint8_t> data(size_t(count) * 512, 0x5A);
        return SectorIO(&d, &first, data.data(), count, kSectorWrite);
    }
};

TEST_F(DurabilityTest, FlushedOnceWhenUnlockedAndOnceWhenClosed) {
    ASSERT_EQ(BindAndOpen(&d, 'X', "mem:durable"), 0u);
    ASSERT_EQ(LockDrive(&d), 0u);
    for (int32_t s = 0; s < 300; s += 4) ASSERT_EQ(WriteSome(s, 4), 0u);
    EXPECT_EQ(BeginFormat(&d, "FAT     "), 0u);
    EXPECT_EQ(BeginFormat(&d, "HPFS    "), 0u);
    EXPECT_EQ(m->FlushCount(), 0u);  // neither the transfers nor the announcements flushed
    EXPECT_EQ(UnlockDrive(&d), 0u);
    EXPECT_EQ(m->FlushCount(), 1u);
    EXPECT_EQ(UnlockDrive(&d), 0u);  // not locked: nothing to do
    EXPECT_EQ(m->FlushCount(), 1u);
    EXPECT_EQ(RedetermineMedia(&d), 0u);
    EXPECT_EQ(m->FlushCount(), 2u);
    EXPECT_EQ(CloseDrive(&d), 0u);
    EXPECT_EQ(m->FlushCount(), 3u);
}

TEST_F(DurabilityTest, AFlushThatFailsIsReportedAndTheDriveStillLetGo) {
    ASSERT_EQ(BindAndOpen(&d, 'X', "mem:durable"), 0u);
    ASSERT_EQ(LockDrive(&d), 0u);
    ASSERT_EQ(WriteSome(10, 1), 0u);
    m->FailFlushes(true);
    EXPECT_EQ(UnlockDrive(&d), 29u);  // unlocked all the same
    EXPECT_EQ(RedetermineMedia(&d), 31u);
    EXPECT_EQ(CloseDrive(&d), 29u);
    EXPECT_EQ(d.handle, 0u);
    int32_t s = 10;
    uint8_t buf[512];
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 6u);  // closed
    m->FailFlushes(false);
    // Nothing of the failed record is left behind: the drive opens and
    // locks afresh.
    ASSERT_EQ(BindAndOpen(&d, 'X', "mem:durable"), 0u);
    EXPECT_EQ(LockDrive(&d), 0u);
    EXPECT_EQ(CloseDrive(&d), 0u);
}

TEST_F(DurabilityTest, FlushDriveFlushesWithoutLettingTheDriveGo) {
    ASSERT_EQ(BindAndOpen(&d, 'X', "mem:durable"), 0u);
    ASSERT_EQ(LockDrive(&d), 0u);
    ASSERT_EQ(WriteSome(10, 1), 0u);
    EXPECT_EQ(FlushDrive(&d), 0u);
    EXPECT_EQ(m->FlushCount(), 1u);
    m->FailFlushes(true);
    EXPECT_EQ(FlushDrive(&d), 29u);
    m->FailFlushes(false);
    // Still open and locked: transfers go on.
    EXPECT_EQ(WriteSome(11, 1), 0u);
    EXPECT_EQ(FlushDrive(&d), 0u);
    EXPECT_EQ(FlushDrive(nullptr), 87u);
    DriveRecord closed{};
    EXPECT_EQ(FlushDrive(&closed), 6u);
}

// A flush rule fails the flush after a write reached its range, once, and
// only then: a read of the range or a write elsewhere owes nothing.
TEST_F(DurabilityTest, AFlushRuleFailsTheFlushAfterAWriteToItsRange) {
    {
        std::ofstream rules("flush.faults");
        rules << "20-29 flush 31\n";
    }
    ASSERT_EQ(BindAndOpen(&d, 'X', "mem:durable", "faults=flush.faults"), 0u);
    ASSERT_EQ(WriteSome(0, 20), 0u);
    uint8_t buf[512];
    int32_t s = 25;
    ASSERT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 0u);
    EXPECT_EQ(FlushDrive(&d), 0u);
    ASSERT_EQ(WriteSome(29, 2), 0u);  // the write itself succeeds
    EXPECT_EQ(FlushDrive(&d), 31u);
    EXPECT_EQ(FlushDrive(&d), 0u);    // reported once
    ASSERT_EQ(WriteSome(20, 1), 0u);
    EXPECT_EQ(CloseDrive(&d), 31u);
}

}  // namespace
