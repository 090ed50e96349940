// A partition bound by its own block device node: the record still gets
// the partition sector and hidden sectors from the whole disk. The nodes
// are loop devices over one image (the whole disk, and the partition by
// offset), and sysfs is a tree of the test's own that joins them the way
// the kernel does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "drive/block_partition.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive_fixture.h"
#include "platform/drivetable.h"

using namespace testsupport;

namespace {

std::string Loop(const std::string& args) {
    std::string path;
    if (std::FILE* p = ::popen(("losetup -f --show " + args + " 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, p)) path = line;
        ::pclose(p);
    }
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    return path;
}

void Detach(const std::string& dev) {
    if (!dev.empty()) {
        int rc = std::system(("losetup -d '" + dev + "' 2>/dev/null").c_str());
        (void)rc;
    }
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class PartitionNodeTest : public ::testing::Test {
protected:
    DriveRecord d{};
    std::string disk, part, root;
    void SetUp() override {
        EnterTestDirectory();
        platform::ClearDrives();
        if (!HaveSfdisk()) GTEST_SKIP() << "sfdisk not installed";
        ASSERT_TRUE(MakeImage("disk.img", 131072));
        ASSERT_TRUE(Sfdisk("disk.img", "label: dos\nstart=2048, size=40960, type=7\n"));
        disk = Loop("disk.img");
        part = Loop("-o " + std::to_string(2048 * 512) + " --sizelimit " + std::to_string(40960 * 512) + " disk.img");
        if (disk.empty() || part.empty()) GTEST_SKIP() << "no loop devices here";
        char* cwd = ::getcwd(nullptr, 0);
        root = std::string(cwd) + "/sys";
        std::free(cwd);
        struct stat st {};
        ASSERT_EQ(::stat(part.c_str(), &st), 0);
        std::string diskDir = root + "/devices/virtual/block/wholedisk";
        ASSERT_EQ(std::system(("mkdir -p '" + diskDir + "/wholedisk1' '" + root + "/dev/block'").c_str()), 0);
        Put(diskDir + "/uevent", "MAJOR=7\nDEVNAME=" + disk.substr(5) + "\nDEVTYPE=disk\n");
        Put(diskDir + "/wholedisk1/partition", "1\n");
        Put(diskDir + "/wholedisk1/start", "2048\n");
        std::string link = root + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink((diskDir + "/wholedisk1").c_str(), link.c_str()), 0);
        ruddock::SetSysfsRoot(root);
    }
    void TearDown() override {
        CloseDrive(&d);
        ruddock::SetSysfsRoot("/sys");
        Detach(part);
        Detach(disk);
        platform::ClearDrives();
    }
};

TEST_F(PartitionNodeTest, GetsItsPartitionSectorFromTheDisk) {
    ASSERT_EQ(BindAndOpen(&d, 'C', part), 0u) << ruddock::LastOpenFailure();
    EXPECT_EQ(d.partitioned, 1u);
    EXPECT_EQ(d.partTableSector, -2048);
    EXPECT_EQ(d.deviceBPB.Bpb.HiddenSectors.get(), 2048u);
    EXPECT_EQ(d.deviceBPB.Bpb.TotalSectors32.get(), 40960u);
    EXPECT_EQ(std::memcmp(&d.mbr, ReadImageSectors("disk.img", 0, 1).data(), 512), 0);
    ruddock::DriveFacts f;
    ASSERT_TRUE(ruddock::GetDriveFacts(&d, &f));
    EXPECT_EQ(f.diskPath, disk);
    EXPECT_EQ(f.partition, 1);

    // The partition sector and the volume's first sector, in one run that
    // crosses from the disk to the partition node.
    uint8_t buf[2049 * 512];
    std::memset(buf, 0x3C, sizeof buf);
    int32_t s = -2048;
    ASSERT_EQ(SectorIO(&d, &s, buf, 2049, kSectorRead), 0u);
    EXPECT_EQ(std::memcmp(buf, &d.mbr, 512), 0);
    d.mbr.Entries[0].SystemType = 0x17;
    s = d.partTableSector;
    ASSERT_EQ(SectorIO(&d, &s, &d.mbr, 1, kSectorWrite), 0u);
    uint8_t mark[512];
    std::memset(mark, 0x5E, sizeof mark);
    s = 0;
    ASSERT_EQ(SectorIO(&d, &s, mark, 1, kSectorWrite), 0u);
    s = -2049;
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 27u);
    CloseDrive(&d);
    EXPECT_EQ(ReadImageSectors("disk.img", 0, 1)[446 + 4], 0x17);
    EXPECT_EQ(ReadImageSectors("disk.img", 2048, 1)[0], 0x5E);
}

TEST_F(PartitionNodeTest, WithoutItsEntryItIsAnUnpartitionedMedium) {
    Put(root + "/devices/virtual/block/wholedisk/wholedisk1/start", "4096\n");  // no entry starts there
    ASSERT_EQ(BindAndOpen(&d, 'C', part), 0u);
    EXPECT_EQ(d.partitioned, 0u);
    EXPECT_EQ(d.partTableSector, 0);
    ruddock::DriveFacts f;
    ASSERT_TRUE(ruddock::GetDriveFacts(&d, &f));
    ASSERT_FALSE(f.tableProblems.empty());
    EXPECT_NE(f.tableProblems[0].find("not in the disk's partition table"), std::string::npos);
    int32_t s = -1;
    uint8_t buf[512];
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 27u);
}

// A node whose disk does not list it, and whose first sector holds a
// partition table: looked at, but never opened for writing as one volume.
TEST_F(PartitionNodeTest, WithoutItsEntryATableInItIsNotOpenedForWriting) {
    Put(root + "/devices/virtual/block/wholedisk/wholedisk1/start", "4096\n");  // no entry starts there
    uint8_t table[512] = {};
    table[446 + 4] = 0x07;
    table[446 + 8] = 63;      // one entry from sector 63, 1000 sectors
    table[446 + 12] = 0xE8;
    table[446 + 13] = 0x03;
    table[510] = 0x55;
    table[511] = 0xAA;
    ASSERT_TRUE(WriteImageSectors("disk.img", 2048, table, 1));
    ASSERT_EQ(::system(("dd if=disk.img of=" + part + " bs=512 skip=2048 seek=0 count=1 conv=notrunc status=none").c_str()), 0);
    EXPECT_EQ(BindAndOpen(&d, 'C', part), 5u);
    EXPECT_NE(std::string(ruddock::LastOpenFailure()).find("begins with a partition table"), std::string::npos);
    ASSERT_EQ(BindAndOpen(&d, 'C', part, "", kOpenModeReadOnly), 0u) << ruddock::LastOpenFailure();
    EXPECT_EQ(d.partitioned, 0u);
    EXPECT_FALSE(ruddock::HoldsPartitionTable(part));  // a partition node is its own volume
}

}  // namespace
