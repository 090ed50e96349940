// Device parameters, diskette sizes, low-level formatting, announcements,
// the bitmap list and the ordinal table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "drive/ruddock.h"
#include "drive_fixture.h"
#include "platform/drivetable.h"

using namespace testsupport;

namespace {

// Returns 0 for a missing file as well as for an empty one.
uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

class ParamsTest : public DriveTest {};

TEST_F(ParamsTest, BlankDisketteGetsItsSizeFromSetMediaSize) {
    ASSERT_TRUE(MakeImage("a.img", 2880));
    ASSERT_EQ(BindAndOpen(&d, 'A', "a.img"), 0u);
    hpfs::DeviceParams p{};
    EXPECT_NE(GetDeviceParams(&d, &p, kParamsMedium), 0u);  // nothing on it yet
    ASSERT_EQ(GetDeviceParams(&d, &p, kParamsRecommended), 0u);
    EXPECT_EQ(p.DeviceType, 7);
    EXPECT_EQ(CheckDisketteDrive(&d, &p), 0u);

    // SetMediaSize returns nonzero on success and 0 on failure, the reverse of most calls here.
    // 720 KB are 1440 sectors.
    ASSERT_NE(SetMediaSize(&d, 720), 0u);
    EXPECT_EQ(d.deviceBPB.Bpb.TotalSectors16.get(), 1440u);
    EXPECT_EQ(d.deviceBPB.Bpb.SectorsPerTrack.get(), 9u);
    EXPECT_EQ(d.deviceBPB.Bpb.MediaDescriptor, 0xF9);
    EXPECT_EQ(d.deviceBPB.DeviceType, 7);  // still a 1.44 MB drive
    // The volume now ends at 720 KB; the image is not cut.
    EXPECT_NE(CheckSectorRange(&d, 1440), 0u);
    uint8_t buf[512];
    int32_t s = 1440;
    // Sector 1440 still exists in the image file, but it lies behind the smaller volume, so the
    // read is refused.
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 27u);
    EXPECT_EQ(FileSize("a.img"), 1440u * 1024);

    EXPECT_EQ(SetMediaSize(&d, 1000), 0u);  // no such diskette
    // 2880 KB exceed what the image holds, so the file is extended and the drive type goes from 7
    // to 9. Sector 5759, read below, is the last of the 5760.
    ASSERT_NE(SetMediaSize(&d, 2880), 0u);  // grows the image
    EXPECT_EQ(FileSize("a.img"), 2880u * 1024);
    EXPECT_EQ(d.deviceBPB.DeviceType, 9);
    s = 5759;
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 0u);
}

TEST_F(ParamsTest, EmptyRemovableDriveCreatesItsImage) {
    // Removes an image left by an earlier run, as the test depends on the file being absent.
    std::remove("new.img");
    // With the removable option a missing image is an empty drive: the open succeeds and the lack
    // of a medium shows only when a sector is read.
    ASSERT_EQ(BindAndOpen(&d, 'B', "new.img", "removable", kOpenModeReadOnly), 0u);
    EXPECT_EQ(FileSize("new.img"), 0u);  // a read-only look creates nothing
    uint8_t buf[512];
    int32_t s = 0;
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 21u);  // not ready
    CloseDrive(&d);

    ASSERT_EQ(BindAndOpen(&d, 'B', "new.img", "removable"), 0u);
    EXPECT_EQ(d.removable, 1u);
    hpfs::DeviceParams p{};
    EXPECT_NE(GetDeviceParams(&d, &p, kParamsMedium), 0u);
    ASSERT_EQ(GetDeviceParams(&d, &p, kParamsRecommended), 0u);
    EXPECT_EQ(p.DeviceType, 7);
    EXPECT_EQ(CheckDisketteDrive(&d, &p), 0u);
    // The open for writing has made an image of length zero. A medium is now present but has no
    // sectors, hence 27 and not the 21 of the empty drive.
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 27u);
    ASSERT_NE(SetMediaSize(&d, 1440), 0u);
    EXPECT_EQ(FileSize("new.img"), 1440u * 1024);
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 0u);
}

TEST_F(ParamsTest, FixedDisksTakeNoMediaSize) {
    ASSERT_TRUE(MakeImage("fixed.img", 50000));
    ASSERT_EQ(BindAndOpen(&d, 'X', "fixed.img"), 0u);
    // 0 means refused: the size of a fixed disk can't be chosen.
    EXPECT_EQ(SetMediaSize(&d, 1440), 0u);
    EXPECT_NE(CheckDisketteDrive(&d, &d.deviceBPB), 0u);
    hpfs::DeviceParams p{};
    ASSERT_EQ(GetDeviceParams(&d, &p, kParamsRecommended), 0u);
    EXPECT_EQ(p.DeviceType, 5);
    EXPECT_EQ(p.DeviceAttributes.get() & 1, 1);
    // Whole cylinders only: 50000 / 16065 gives 3, and the rest is dropped.
    EXPECT_EQ(p.Cylinders.get(), 50000u / (255 * 63));
    EXPECT_EQ(p.Bpb.MediaDescriptor, 0xF8);
}

TEST_F(ParamsTest, PartitionRecommendedBlock) {
    if (!HaveSfdisk()) GTEST_SKIP();
    ASSERT_TRUE(MakeImage("disk.img", 131072));
    ASSERT_TRUE(Sfdisk("disk.img", "label: dos\nstart=63, size=100000, type=7\n"));
    ASSERT_EQ(BindAndOpen(&d, 'C', "disk.img"), 0u);
    hpfs::DeviceParams p{};
    ASSERT_EQ(GetDeviceParams(&d, &p, kParamsRecommended), 0u);
    EXPECT_EQ(p.Bpb.HiddenSectors.get(), 63u);
    EXPECT_EQ(p.Bpb.TotalSectors32.get(), 100000u);
    EXPECT_EQ(p.Bpb.TotalSectors16.get(), 0u);
    // The sectors in front of the partition are counted in: 100063 / 16065 gives 6.
    EXPECT_EQ(p.Cylinders.get(), (63u + 100000u) / (255 * 63));
    EXPECT_EQ(d.partTableSector, -63);
    EXPECT_EQ(FormatCylinder(&d, 0), 87u);  // no low-level format of a partition
}

TEST_F(ParamsTest, SetDeviceParamsOverridesTheMediumUntilReset) {
    ASSERT_TRUE(MakeImage("fixed.img", 50000));
    ASSERT_EQ(BindAndOpen(&d, 'X', "fixed.img"), 0u);
    hpfs::DeviceParams p{};
    ASSERT_EQ(GetDeviceParams(&d, &p, kParamsRecommended), 0u);
    p.Bpb.TotalSectors32 = 40000u;
    p.Bpb.SectorsPerTrack = uint16_t(32);
    // The image has no boot record, so from here on the medium's block is the one set by this
    // call.
    ASSERT_EQ(SetDeviceParams(&d, &p, kParamsSetMedium), 0u);
    EXPECT_EQ(std::memcmp(&d.deviceBPB, &p, sizeof p), 0);
    hpfs::DeviceParams m{};
    ASSERT_EQ(GetDeviceParams(&d, &m, kParamsMedium), 0u);
    EXPECT_EQ(m.Bpb.SectorsPerTrack.get(), 32u);
    // The block changes no bound: the volume is as large as before.
    EXPECT_EQ(CheckSectorRange(&d, 45000), 0u);
    // Drops the block set above. The medium's block is then unavailable again, since there is no
    // boot record to take it from.
    ASSERT_EQ(SetDeviceParams(&d, nullptr, 0), 0u);
    EXPECT_NE(GetDeviceParams(&d, &m, kParamsMedium), 0u);
    EXPECT_EQ(d.deviceBPB.Bpb.SectorsPerTrack.get(), 32u);  // the record keeps its copy

    // Only 512-byte sectors are accepted. The calls after it use 7, which is no known selector,
    // and a null block.
    p.Bpb.BytesPerSector = uint16_t(1024);
    EXPECT_EQ(SetDeviceParams(&d, &p, kParamsSetMedium), 87u);
    EXPECT_EQ(SetDeviceParams(&d, &p, 7), 87u);
    EXPECT_EQ(GetDeviceParams(&d, &p, 7), 87u);
    EXPECT_EQ(GetDeviceParams(&d, nullptr, 0), 87u);
    // Source and destination are the same memory here. That it succeeds also shows that the
    // refused calls left the record's block, with its 512-byte sectors, untouched.
    EXPECT_EQ(SetDeviceParams(&d, &d.deviceBPB, kParamsSetMedium), 0u);  // its own copy
}

TEST_F(ParamsTest, FormatCylinderFillsATrackSetAndStopsAtFaults) {
    ASSERT_TRUE(MakeImage("f.img", 2880));
    {
        // The inner scope closes the stream, so the fault list is completely written before the
        // drive is opened with it. The line makes writes to sector 40 fail with code 19.
        std::ofstream f("faults");
        f << "40 write 19\n";
    }
    ASSERT_EQ(BindAndOpen(&d, 'A', "f.img", "faults=faults"), 0u);
    ASSERT_NE(SetMediaSize(&d, 1440), 0u);
    // The second argument is the first sector of the cylinder, not its number. One cylinder has 2
    // heads * 18 sectors = 36 sectors.
    ASSERT_EQ(FormatCylinder(&d, 0), 0u);
    // One sector more than the cylinder holds is read, so the check on sector 36 shows that the
    // fill stops in time.
    auto cyl = ReadImageSectors("f.img", 0, 37);
    for (size_t i = 0; i < 36 * 512; ++i) ASSERT_EQ(cyl[i], 0xF6) << i;
    EXPECT_EQ(cyl[36 * 512], 0);
    // Covers sectors 36 to 71 and so meets the fault at 40, whose code is passed on.
    EXPECT_EQ(FormatCylinder(&d, 36), 19u);
    // The last cylinder, sectors 2844 to 2879; the one after it starts past the end.
    EXPECT_EQ(FormatCylinder(&d, 2880 - 36), 0u);
    EXPECT_EQ(FormatCylinder(&d, 2880), 27u);
    // The cylinder length comes from the record's block, and a track of zero sectors gives none.
    d.deviceBPB.Bpb.SectorsPerTrack = uint16_t(0);
    EXPECT_EQ(FormatCylinder(&d, 0), 87u);
}

TEST_F(ParamsTest, BeginFormatAndRedetermine) {
    ASSERT_TRUE(MakeImage("b.img", 100));
    ASSERT_EQ(BindAndOpen(&d, 'X', "b.img"), 0u);
    EXPECT_EQ(BeginFormat(&d, "HPFS    "), 0u);
    // A name shorter than eight characters is accepted, while a blank or null one is refused.
    EXPECT_EQ(BeginFormat(&d, "FAT"), 0u);
    EXPECT_EQ(BeginFormat(&d, "        "), 87u);
    EXPECT_EQ(BeginFormat(&d, nullptr), 87u);
    EXPECT_EQ(RedetermineMedia(&d), 0u);
    CloseDrive(&d);
    EXPECT_NE(BeginFormat(&d, "HPFS"), 0u);  // not open
    ASSERT_EQ(BindAndOpen(&d, 'X', "b.img", "", kOpenModeReadOnly), 0u);
    EXPECT_EQ(BeginFormat(&d, "HPFS    "), 19u);
}

TEST_F(ParamsTest, BitmapListIsOwnedAndReleased) {
    ASSERT_TRUE(MakeImage("m.img", 100000));
    ASSERT_EQ(BindAndOpen(&d, 'X', "m.img"), 0u);
    d.bitmapListSectors = 0;  // derived from the volume's size
    ASSERT_NE(AllocBitmapList(&d), 0u);
    // Each sector of the list holds 128 four-byte entries, so 4 sectors make the 512 entries
    // checked below, and they must start out as zero.
    EXPECT_EQ(d.bitmapListSectors, 4u);
    for (uint32_t i = 0; i < 4 * 128; ++i) ASSERT_EQ(d.bitmapList[i], 0u);
    d.bitmapList[5] = 77;
    d.bitmapListSectors = 8;
    ASSERT_NE(AllocBitmapList(&d), 0u);  // replaces the list
    EXPECT_EQ(d.bitmapList[5], 0u);
    d.bitmapListSectors = 0x100000;  // more than any volume needs
    // A refused size leaves the existing list in place, so the record's pointer stays usable.
    EXPECT_EQ(AllocBitmapList(&d), 0u);
    EXPECT_NE(d.bitmapList, nullptr);
    CloseDrive(&d);
    EXPECT_EQ(d.bitmapList, nullptr);

    // A list the caller owns is never freed.
    std::vector<uint32_t> mine(512);
    // The drive is already closed here. CloseDrive must tell a list it allocated from one the
    // caller put in, and leave the latter and its pointer alone.
    d.bitmapList = mine.data();
    EXPECT_EQ(CloseDrive(&d), 0u);
    EXPECT_EQ(d.bitmapList, mine.data());
}

TEST(RuddockOrdinals, NameTheExportedFunctions) {
    EXPECT_EQ(RuddockOrdinal(16), reinterpret_cast<void*>(&OpenDrive));
    EXPECT_EQ(RuddockOrdinal(18), reinterpret_cast<void*>(&SectorIO));
    EXPECT_EQ(RuddockOrdinal(5), reinterpret_cast<void*>(&CheckHPFS));
    EXPECT_EQ(RuddockOrdinal(26), reinterpret_cast<void*>(&AllocBitmapList));
    EXPECT_EQ(RuddockOrdinal(27), reinterpret_cast<void*>(&FlushDrive));
    // The numbers 9 to 11 are a gap in the table, and 0 and those above 27 lie outside it; all of
    // them give null.
    for (uint32_t n : {0u, 9u, 10u, 11u, 28u, 1000u}) EXPECT_EQ(RuddockOrdinal(n), nullptr) << n;
    for (uint32_t n = 1; n <= 27; ++n) {
        if (n < 9 || n > 11) {
            EXPECT_NE(RuddockOrdinal(n), nullptr) << n;
        }
    }
}

}  // namespace
