// The boot records the repair writes, in both forms, on the media they are
// written for, are the ones CheckBootRecord calls sound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "drive_fixture.h"
#include "hpfs/repair.h"
#include "test_files.h"

using namespace checktest;

namespace {

struct FormCase {
    std::string name;
    uint64_t sectors;       // of the image
    std::string options;    // drive options
    bool partition;         // image carries a partition table (sfdisk)
    bool fat;               // FAT form, else HPFS
    bool diskette;          // a diskette drive: the repair always installs its bootstrap
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

const FormCase kForms[] = {
    {"DisketteHPFS", 2880, "", false, false, true},
    {"DisketteFAT", 2880, "", false, true, true},
    {"SmallDisketteFAT", 720, "", false, true, true},
    {"PartitionHPFS", 100000, "part=1", true, false, false},
    {"PartitionFAT", 100000, "part=1", true, true, false},
    {"RemovableDiskHPFS", 50000, "removable", false, false, false},
    {"LargePartitionFAT", 300000, "part=1", true, true, false},
};

class BootForms : public testing::TestWithParam<FormCase> {};

TEST_P(BootForms, RepairedRecordIsSound) {
    const FormCase& c = GetParam();
    std::string path = TestFile("img");
    ASSERT_TRUE(testsupport::MakeImage(path, c.sectors));
    if (c.partition) {
        if (!testsupport::HaveSfdisk()) GTEST_SKIP() << "sfdisk not available";
        ASSERT_TRUE(testsupport::Sfdisk(path, "start=2048, size=" + std::to_string(c.sectors - 4096) + ", type=7\n"));
    }
    DriveRecord d{};
    ASSERT_EQ(testsupport::BindAndOpen(&d, 'B', path, c.options), 0u);

    // Cleared first, as the formatter does before it rebuilds the record.
    std::memset(&d.obr, 0, sizeof d.obr);
    EXPECT_NE(CheckBootRecord(&d), 0u);
    d.isHPFS = !c.fat;
    d.isFAT = c.fat;
    FixOBR(&d);
    EXPECT_EQ(CheckBootRecord(&d), 0u) << "boot record judged unsound after repair";
    // A sound record repaired again keeps its bootstrap, except on a diskette.
    EXPECT_EQ(FixOBR(&d) & kFixOBRReplaced, c.diskette ? kFixOBRReplaced : 0);
    EXPECT_EQ(CheckBootRecord(&d), 0u);
    EXPECT_EQ(volcheck::NamesHPFS(d.obr), !c.fat);
    EXPECT_EQ(volcheck::NamesFAT(d.obr), c.fat);
    CloseDrive(&d);
}

INSTANTIATE_TEST_SUITE_P(Media, BootForms, testing::ValuesIn(kForms),
                         [](const auto& info) { return info.param.name; });

}  // namespace
