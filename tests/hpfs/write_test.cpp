// WriteOBR, WritePartTable and CleanSpare on real image files: what reaches
// the disk, and that a failed write passes its status through and leaves
// the copies for a retry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hpfs/repair.h"
#include "repair_fixture.h"

namespace repair_test {
namespace {

bool SameAs(const std::vector<uint8_t>& disk, const void* copy) {
    return disk.size() == 512 && std::memcmp(disk.data(), copy, 512) == 0;
}

// ---------------------------------------------------------------- WriteOBR

TEST(WriteOBR, WritesTheCopyToSectorZero) {
    for (Kind kind : {Kind::Partition, Kind::Diskette}) {
        Medium medium(kind, "writeobr.img");
        ASSERT_EQ(medium.openStatus(), 0u);
        DriveRecord* d = medium.drive();
        d->isHPFS = 1;
        FixOBR(d);
        ASSERT_FALSE(SameAs(medium.ReadSector(0), &d->obr));
        EXPECT_EQ(WriteOBR(d, 1), 0);
        EXPECT_TRUE(SameAs(medium.ReadSector(0), &d->obr));
        if (kind == Kind::Partition) {
            // The partition sector before the volume is not touched.
            EXPECT_TRUE(SameAs(medium.ReadSector(-63), &medium.opened().mbr));
        }
    }
}

TEST(WriteOBR, NeitherFileSystemStillWrites) {
    Medium medium(Kind::Partition, "writeobr_none.img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    std::memcpy(d->obr.OemName, "CHANGED ", 8);
    EXPECT_EQ(WriteOBR(d, 0), 0);
    EXPECT_TRUE(SameAs(medium.ReadSector(0), &d->obr));
}

// A drive opened read-only: the system refuses the announcement (and the
// write). Without force nothing is even tried; with force the write's own
// status comes back.
TEST(WriteOBR, RefusedAnnouncement) {
    Medium medium(Kind::Partition, "writeobr_ro.img", "", kOpenModeReadOnly);
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    const auto disk = medium.ReadSector(0);
    for (int fs = 0; fs < 2; ++fs) {
        d->isHPFS = fs == 0;
        d->isFAT = fs == 1;
        FixOBR(d);
        const hpfs::BootRecord copy = d->obr;
        EXPECT_EQ(WriteOBR(d, 0), 1);
        EXPECT_EQ(WriteOBR(d, 1), 19);
        EXPECT_EQ(0, std::memcmp(&d->obr, &copy, 512));
    }
    // Nothing announced: the write itself is tried and fails.
    d->isHPFS = d->isFAT = 0;
    EXPECT_EQ(WriteOBR(d, 0), 19);
    EXPECT_EQ(medium.ReadSector(0), disk);
}

struct WriteFailure {
    const char* name;
    uint32_t error;
};

class WriteFailures : public testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailures, StatusPassesThroughAndCopiesStay) {
    const WriteFailure& c = GetParam();
    const std::string rule = " write " + std::to_string(c.error) + "\n";
    Medium medium(Kind::Partition, std::string("fail_") + c.name + ".img",
                  "0" + rule + "17" + rule + "-63" + rule);
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    d->isHPFS = 1;
    FixOBR(d);
    const hpfs::BootRecord obr = d->obr;
    const auto diskBefore = medium.ReadSector(0);

    EXPECT_EQ(WriteOBR(d, 1), int32_t(c.error));
    EXPECT_EQ(0, std::memcmp(&d->obr, &obr, 512));
    EXPECT_EQ(medium.ReadSector(0), diskBefore);

    d->mbr.Entries[0].SystemType = 7;
    const hpfs::PartitionSector mbr = d->mbr;
    EXPECT_EQ(WritePartTable(d), int32_t(c.error));
    EXPECT_EQ(0, std::memcmp(&d->mbr, &mbr, 512));
    EXPECT_EQ(medium.ReadSector(-63)[446 + 4], 0x06);

    d->spareblock.Signature1 = hpfs::kSpareSig1;
    d->spareblock.Signature2 = hpfs::kSpareSig2;
    d->spareblock.Status = 0x21;
    EXPECT_EQ(CleanSpare(d), int32_t(c.error));
    EXPECT_EQ(d->spareblock.Status.get(), 0x21u) << "a retry must still find it dirty";
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailures,
                         testing::Values(WriteFailure{"write_protected", 19},
                                         WriteFailure{"sector_not_found", 27},
                                         WriteFailure{"write_fault", 29}),
                         [](const testing::TestParamInfo<WriteFailure>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------- WritePartTable

TEST(WritePartTable, WritesTheCopyToThePartitionSector) {
    Medium medium(Kind::Partition, "writepart.img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    ASSERT_EQ(d->partTableSector, -63);
    d->isHPFS = 1;
    ASSERT_EQ(FixPartTable(d), 0);
    EXPECT_EQ(WritePartTable(d), 0);
    const auto disk = medium.ReadSector(-63);
    EXPECT_TRUE(SameAs(disk, &d->mbr));
    EXPECT_EQ(disk[446 + 4], 7);
    // The volume's own first sector is not touched.
    EXPECT_TRUE(SameAs(medium.ReadSector(0), &medium.opened().obr));
}

TEST(WritePartTable, DisketteWritesNothingAndSucceeds) {
    Medium medium(Kind::Diskette, "writepart_floppy.img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    ASSERT_TRUE(d->removable);
    // Even a copy that looks like a partition sector bound somewhere.
    d->partTableSector = -1;
    std::memset(&d->mbr, 0x5A, sizeof d->mbr);
    d->mbr.Signature = hpfs::kBootSignature;
    const auto sector0 = medium.ReadSector(0);
    EXPECT_EQ(WritePartTable(d), 0);
    EXPECT_EQ(medium.ReadSector(0), sector0);
}

TEST(WritePartTable, NoPartitionSectorOrNoSignature) {
    Medium medium(Kind::Partition, "writepart_none.img");
    ASSERT_EQ(medium.openStatus(), 0u);
    DriveRecord* d = medium.drive();
    const auto table = medium.ReadSector(-63);

    d->partTableSector = 0;
    EXPECT_EQ(WritePartTable(d), 1);
    EXPECT_TRUE(SameAs(medium.ReadSector(0), &medium.opened().obr));

    // A copy without the signature (a failed read leaves zeros) would wipe
    // the disk's partitioning: refused like a missing partition sector.
    medium.Reset();
    std::memset(&d->mbr, 0, sizeof d->mbr);
    EXPECT_EQ(WritePartTable(d), 1);
    EXPECT_EQ(medium.ReadSector(-63), table);
}

// -------------------------------------------------------------- CleanSpare

class CleanSpareTest : public testing::Test {
protected:
    CleanSpareTest() : medium_(Kind::Partition, "cleanspare.img") {}
    void SetUp() override {
        ASSERT_EQ(medium_.openStatus(), 0u);
        hpfs::Spareblock& s = medium_.drive()->spareblock;
        std::memset(&s, 0, sizeof s);
        s.Signature1 = hpfs::kSpareSig1;
        s.Signature2 = hpfs::kSpareSig2;
        s.HotFixList = 40;
        s.MaxHotFixes = 100;
        s.SpareDnodes[0] = 1234;
        // What is on disk before: a different, recognisable sector.
        std::vector<uint8_t> marker(512, 0xC3);
        medium_.WriteSectorBytes(17, marker.data());
        medium_.drive()->isHPFS = 1;
    }
    Medium medium_;
};

TEST_F(CleanSpareTest, ClearsStatusAndWritesSector17) {
    DriveRecord* d = medium_.drive();
    d->spareblock.Status = 0x21;
    EXPECT_EQ(CleanSpare(d), 0);
    EXPECT_EQ(d->spareblock.Status.get(), 0u);
    EXPECT_TRUE(SameAs(medium_.ReadSector(17), &d->spareblock));
}

TEST_F(CleanSpareTest, NothingToCleanWritesNothing) {
    DriveRecord* d = medium_.drive();
    const std::vector<uint8_t> marker(512, 0xC3);

    d->spareblock.Status = 0;
    EXPECT_EQ(CleanSpare(d), 1) << "already clean";

    d->spareblock.Status = 0x21;
    d->isHPFS = 0;
    EXPECT_EQ(CleanSpare(d), 1) << "not HPFS";

    // A copy that is no spareblock (the volume was taken for HPFS by
    // mistake) must not be written over whatever sector 17 holds.
    d->isHPFS = 1;
    d->spareblock.Signature1 = 0;
    EXPECT_EQ(CleanSpare(d), 1) << "not a spareblock";

    EXPECT_EQ(medium_.ReadSector(17), marker);
}

}  // namespace
}  // namespace repair_test
