// OpenDrive on the media users bind: unpartitioned images, diskettes,
// disks partitioned by sfdisk with primary and logical partitions, and
// damaged or missing ones.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive_fixture.h"
#include "platform/drivetable.h"

using namespace testsupport;

namespace {

// Sizes here count 512-byte sectors: 131072 * 512 = 67108864 bytes. The layout below ends at 22528
// + 100000 = 122528 and so fits, and the test of an oversized entry derives its clamped volume
// size from this figure.
constexpr uint64_t kDisk = 131072;  // 64 MiB

// Partition 1 ends at 2048 + 20480 = 22528, where the extended partition and its first table
// sector begin. The first logical drive follows 2048 sectors later at 24576 and ends at 45056;
// there sits the table of the second one, again 2048 sectors ahead of its data at 47104. Slots 3
// and 4 stay empty and logical drives are numbered from 5. The tests below hard-code these
// sectors, so a change here must be carried into them.
const char* kLayout =
    "label: dos\n"
    "start=2048, size=20480, type=7\n"
    "start=22528, size=100000, type=5\n"
    "start=24576, size=20480, type=7\n"
    "start=47104, size=20480, type=6\n";

class OpenDriveTest : public DriveTest {
protected:
    // Returns void because gtest's skip and fatal assertion macros leave a function with a bare
    // return.
    void Partitioned(const std::string& path) {
        if (!HaveSfdisk()) GTEST_SKIP() << "sfdisk not installed";
        ASSERT_TRUE(MakeImage(path, kDisk));
        ASSERT_TRUE(Sfdisk(path, kLayout));
    }
};

// Puts a recognisable boot record (a FAT-style BPB) at a medium sector.
void PutBootRecord(const std::string& path, uint64_t sector, uint32_t total, uint32_t hidden) {
    // Value-initialised, so what is not set below stays zero. TotalSectors16 is among those
    // fields, which leaves TotalSectors32 to carry the size.
    hpfs::BootRecord b{};
    b.Jump[0] = 0xEB;
    b.Jump[1] = 0x3C;
    b.Jump[2] = 0x90;
    std::memcpy(b.OemName, "TESTOEM ", 8);
    b.Bpb.BytesPerSector = uint16_t(512);
    b.Bpb.SectorsPerCluster = 4;
    b.Bpb.ReservedSectors = uint16_t(1);
    b.Bpb.NumberOfFATs = 2;
    b.Bpb.RootEntries = uint16_t(512);
    b.Bpb.MediaDescriptor = 0xF8;
    b.Bpb.SectorsPerFAT = uint16_t(20);
    // 32 sectors per track and 64 heads differ from the 63 and 255 of the recommended fixed-disk
    // block, so a test can tell which source a parameter block came from.
    b.Bpb.SectorsPerTrack = uint16_t(32);
    b.Bpb.Heads = uint16_t(64);
    // Taken from the caller unchecked, so a test can plant a value that contradicts the partition
    // table.
    b.Bpb.HiddenSectors = hidden;
    b.Bpb.TotalSectors32 = total;
    b.ExtSignature = 0x28;
    std::memcpy(b.FileSystem, "HPFS    ", 8);
    // Stored low byte first, this puts 55 AA at the end of the sector, just as a partition table
    // has it.
    b.BootSignature = uint16_t(0xAA55);
    ASSERT_TRUE(WriteImageSectors(path, sector, &b, 1));
}

TEST_F(OpenDriveTest, UnpartitionedImage) {
    ASSERT_TRUE(MakeImage("plain.img", 4096));
    // 4096 sectors match none of the diskette sizes tested further down, so without the removable
    // option the image opens as a fixed disk.
    ASSERT_EQ(BindAndOpen(&d, 'X', "plain.img"), 0u);
    EXPECT_NE(d.handle, 0u);
    EXPECT_EQ(d.partitioned, 0u);
    EXPECT_EQ(d.removable, 0u);
    EXPECT_EQ(d.partTableSector, 0);
    // No boot record: the recommended block of a fixed disk.
    EXPECT_EQ(d.deviceBPB.Bpb.TotalSectors32.get(), 4096u);
    EXPECT_EQ(d.deviceBPB.Bpb.TotalSectors16.get(), 0u);
    EXPECT_EQ(d.deviceBPB.Bpb.HiddenSectors.get(), 0u);
    EXPECT_EQ(d.deviceBPB.Bpb.Heads.get(), 255u);
    EXPECT_EQ(d.deviceBPB.Bpb.SectorsPerTrack.get(), 63u);
    EXPECT_EQ(d.deviceBPB.DeviceType, 5);
    hpfs::DeviceParams p{};
    // The medium's own block can't be had without a boot record, even though the recommended one
    // was filled into deviceBPB on opening.
    EXPECT_NE(GetDeviceParams(&d, &p, kParamsMedium), 0u);
    EXPECT_EQ(CheckSectorRange(&d, 0), 0u);
    // Valid sectors run from 0 to size - 1. With no partition there is no table sector in front of
    // the volume, so -1 is refused as well.
    EXPECT_EQ(CheckSectorRange(&d, 4095), 0u);
    EXPECT_NE(CheckSectorRange(&d, 4096), 0u);
    EXPECT_NE(CheckSectorRange(&d, -1), 0u);
}

TEST_F(OpenDriveTest, VolumeBootRecordIsNotTakenForAPartitionTable) {
    // A boot record ends in 55 AA too; its BPB marks it as a volume.
    ASSERT_TRUE(MakeImage("vbr.img", 8192));
    PutBootRecord("vbr.img", 0, 8192, 0);
    // Make the bytes where entries would be look like one valid entry.
    auto s = ReadImageSectors("vbr.img", 0, 1);
    // A partition entry holds its type at offset 4, its start at 8 and its length at 12; the first
    // entry is at byte 446. Sectors 63 to 1062 lie inside the 8192 of the image, so the range
    // alone gives no reason to reject the entry.
    s[446 + 4] = 7;
    PutLe32(&s[446 + 8], 63);
    PutLe32(&s[446 + 12], 1000);
    ASSERT_TRUE(WriteImageSectors("vbr.img", 0, s.data(), 1));
    ASSERT_EQ(BindAndOpen(&d, 'X', "vbr.img"), 0u);
    EXPECT_EQ(d.partitioned, 0u);
    EXPECT_EQ(std::memcmp(d.obr.OemName, "TESTOEM ", 8), 0);
    // The medium's block comes from the boot record, the size from the medium.
    hpfs::DeviceParams p{};
    ASSERT_EQ(GetDeviceParams(&d, &p, kParamsMedium), 0u);
    EXPECT_EQ(p.Bpb.SectorsPerCluster, 4);
    EXPECT_EQ(p.Bpb.SectorsPerTrack.get(), 32u);
    EXPECT_EQ(p.Bpb.Heads.get(), 64u);
    EXPECT_EQ(p.Bpb.TotalSectors32.get(), 8192u);
    // Opening has already stored the medium's block in the record, so asking for it again must
    // give the same bytes throughout the structure.
    EXPECT_EQ(std::memcmp(&d.deviceBPB, &p, sizeof p), 0);
}

TEST_F(OpenDriveTest, DisketteImagesAreDiskettesInADisketteDrive) {
    struct Case { uint32_t kb; uint8_t type; uint16_t total, spt; };
    // Sizes are in KB and one KB is two sectors: 1440 gives 2880, which is 80 cylinders of 2 heads
    // and 18 sectors. The totals all fit in 16 bits and are expected in TotalSectors16, unlike
    // those of the fixed disks.
    const Case cases[] = {{360, 0, 720, 9}, {720, 2, 1440, 9}, {1200, 1, 2400, 15}, {1440, 7, 2880, 18}, {2880, 9, 5760, 36}};
    for (const auto& c : cases) {
        ASSERT_TRUE(MakeImage("floppy.img", c.kb * 2));
        ASSERT_EQ(BindAndOpen(&d, 'A', "floppy.img"), 0u) << c.kb;
        EXPECT_EQ(d.removable, 1u) << c.kb;
        EXPECT_EQ(d.partitioned, 0u) << c.kb;
        EXPECT_EQ(d.partTableSector, 0) << c.kb;
        hpfs::DeviceParams p{};
        ASSERT_EQ(GetDeviceParams(&d, &p, kParamsRecommended), 0u);
        EXPECT_EQ(p.DeviceType, c.type) << c.kb;
        EXPECT_EQ(p.Bpb.TotalSectors16.get(), c.total) << c.kb;
        EXPECT_EQ(p.Bpb.SectorsPerTrack.get(), c.spt) << c.kb;
        EXPECT_EQ(p.Bpb.Heads.get(), 2u);
        EXPECT_EQ(CheckDisketteDrive(&d, &p), 0u) << c.kb;
        // The next pass rebuilds the same image file at another size, so the drive is closed
        // first.
        CloseDrive(&d);
    }
}

TEST_F(OpenDriveTest, OtherSizesAreFixedUnlessBoundRemovable) {
    // 2000 sectors match no diskette format, so the outcome depends on the binding's option alone:
    // fixed without it, removable with it.
    ASSERT_TRUE(MakeImage("odd.img", 2000));
    ASSERT_EQ(BindAndOpen(&d, 'X', "odd.img"), 0u);
    EXPECT_EQ(d.removable, 0u);
    EXPECT_NE(CheckDisketteDrive(&d, &d.deviceBPB), 0u);
    CloseDrive(&d);
    ASSERT_EQ(BindAndOpen(&d, 'X', "odd.img", "removable"), 0u);
    EXPECT_EQ(d.removable, 1u);
    EXPECT_EQ(CheckDisketteDrive(&d, &d.deviceBPB), 0u);  // in a 1.44 MB drive
    EXPECT_EQ(d.deviceBPB.DeviceType, 7);
    CloseDrive(&d);
    // A large removable medium is a removable disk, not a diskette.
    ASSERT_TRUE(MakeImage("zip.img", 200000));
    ASSERT_EQ(BindAndOpen(&d, 'X', "zip.img", "removable"), 0u);
    EXPECT_EQ(d.removable, 1u);
    EXPECT_NE(CheckDisketteDrive(&d, &d.deviceBPB), 0u);
    // 200000 does not fit in 16 bits, so the size has to appear in the 32-bit field.
    EXPECT_EQ(d.deviceBPB.Bpb.TotalSectors32.get(), 200000u);
}

struct PartCase {
    std::string option;
    int number;
    uint64_t start;
    // Relative to the start of the volume, hence negative: start + partTableSector gives
    // tableSector. For partition 5 that is 24576 - 2048 = 22528.
    int32_t partTableSector;
    // Distance from the partition's own table sector. For a logical drive this is not its distance
    // from the start of the disk: partition 6 starts at 47104 but has 2048 here.
    uint32_t hidden;
    uint32_t sectors;
    uint8_t type;
    uint64_t tableSector;  // where the partition sector copy comes from
};

TEST_F(OpenDriveTest, PartitionsOfAnSfdiskImage) {
    Partitioned("disk.img");
    const PartCase cases[] = {
        {"", 1, 2048, -2048, 2048, 20480, 7, 0},          // first type 7
        {"part=1", 1, 2048, -2048, 2048, 20480, 7, 0},
        {"part=5", 5, 24576, -2048, 2048, 20480, 7, 22528},  // first logical
        {"part=6", 6, 47104, -2048, 2048, 20480, 6, 45056},  // second logical
    };
    for (const auto& c : cases) {
        // An empty option string leaves the choice to OpenDrive; the first case expects the same
        // partition as part=1.
        ASSERT_EQ(BindAndOpen(&d, 'C', "disk.img", c.option), 0u) << c.option << ": " << ruddock::LastOpenFailure();
        EXPECT_EQ(d.partitioned, 1u) << c.option;
        EXPECT_EQ(d.removable, 0u) << c.option;
        EXPECT_EQ(d.partTableSector, c.partTableSector) << c.option;
        EXPECT_EQ(d.deviceBPB.Bpb.HiddenSectors.get(), c.hidden) << c.option;
        EXPECT_EQ(d.deviceBPB.Bpb.TotalSectors32.get(), c.sectors) << c.option;
        // Read from the image file directly, not through the drive, so the comparison does not
        // depend on the code under test.
        auto table = ReadImageSectors("disk.img", c.tableSector, 1);
        ASSERT_EQ(table.size(), 512u);
        // For a logical drive d.mbr holds the table sector of that drive in the extended chain,
        // not sector 0 of the disk.
        EXPECT_EQ(std::memcmp(&d.mbr, table.data(), 512), 0) << c.option;
        ruddock::DriveFacts f;
        ASSERT_TRUE(ruddock::GetDriveFacts(&d, &f));
        EXPECT_EQ(f.partition, c.number);
        EXPECT_EQ(f.partitionType, c.type);
        EXPECT_EQ(f.volumeStart, c.start);
        EXPECT_EQ(f.volumeSectors, c.sectors);
        // The partition sector is reachable at partTableSector, and it is
        // the copy OpenDrive made.
        int32_t s = d.partTableSector;
        uint8_t buf[512];
        ASSERT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 0u);
        EXPECT_EQ(std::memcmp(buf, &d.mbr, 512), 0);
        EXPECT_EQ(CheckSectorRange(&d, c.partTableSector), 0u);
        // The range is closed at both ends. With a table at -2048 and 20480 sectors, -2048 and
        // 20479 pass while -2049 and 20480 are refused.
        EXPECT_NE(CheckSectorRange(&d, c.partTableSector - 1), 0u);
        EXPECT_EQ(CheckSectorRange(&d, int32_t(c.sectors) - 1), 0u);
        EXPECT_NE(CheckSectorRange(&d, int32_t(c.sectors)), 0u);
        CloseDrive(&d);
    }
}

TEST_F(OpenDriveTest, BootRecordOfAPartitionIsCopied) {
    Partitioned("disk.img");
    // 24576 is counted from the start of the disk and is the first sector of partition 5.
    PutBootRecord("disk.img", 24576, 20480, 999);  // hidden field deliberately wrong
    ASSERT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=5"), 0u);
    EXPECT_EQ(std::memcmp(d.obr.OemName, "TESTOEM ", 8), 0);
    // The device knows where the partition is, whatever the boot record says.
    EXPECT_EQ(d.deviceBPB.Bpb.HiddenSectors.get(), 2048u);
    EXPECT_EQ(d.deviceBPB.Bpb.TotalSectors32.get(), 20480u);
    // The cluster size is found only in the boot record, so a 4 here shows that its block was
    // used, with the location and size replaced by what the partition table says.
    EXPECT_EQ(d.deviceBPB.Bpb.SectorsPerCluster, 4);
}

TEST_F(OpenDriveTest, RefusedBindings) {
    Partitioned("disk.img");
    ASSERT_TRUE(MakeImage("plain.img", 4096));
    struct Case { std::string path, options; uint32_t code; };
    const Case cases[] = {
        {"missing.img", "", 21},          // no such image
        {"disk.img", "part=3", 15},       // empty slot
        {"disk.img", "part=7", 15},       // no such logical drive
        {"plain.img", "part=1", 15},      // no partition table
        {".", "", 87},                    // a directory is no medium
    };
    // Whatever the cause, a failed open must leave no handle and no drive pointer, and a text for
    // LastOpenFailure. Closing such a record is allowed.
    for (const auto& c : cases) {
        EXPECT_EQ(BindAndOpen(&d, 'C', c.path, c.options), c.code) << c.path << " " << c.options;
        EXPECT_EQ(d.handle, 0u);
        EXPECT_EQ(d.ruddock, nullptr);
        EXPECT_STRNE(ruddock::LastOpenFailure(), "");
        CloseDrive(&d);
    }
    // OpenDrive is called directly here, so nothing binds the letter on the way. The record is
    // cleared first and then given the two fields an open needs from its caller.
    ClearDriveRecord(&d);
    d.letter = 'Q';  // never bound
    d.openMode = kOpenModeExclusive;
    EXPECT_EQ(OpenDrive(&d), 15u);
}

TEST_F(OpenDriveTest, NoHpfsPartitionWithoutPartIsRefused) {
    if (!HaveSfdisk()) GTEST_SKIP();
    ASSERT_TRUE(MakeImage("fat.img", kDisk));
    ASSERT_TRUE(Sfdisk("fat.img", "label: dos\nstart=2048, size=20480, type=6\n"));
    // Without a part option only a type 7 partition will do, and the single one here has type 6.
    // Naming it with part=1 lifts the type condition.
    EXPECT_EQ(BindAndOpen(&d, 'C', "fat.img"), 15u);
    EXPECT_EQ(BindAndOpen(&d, 'C', "fat.img", "part=1"), 0u);
}

TEST_F(OpenDriveTest, EntryRunningPastTheEndIsRefusedOrClampedForRepairs) {
    Partitioned("disk.img");
    auto mbr = ReadImageSectors("disk.img", 0, 1);
    // Offset 12 of the first entry is its length. 2048 + 200000 = 202048 lies beyond the 131072
    // sectors of the disk.
    PutLe32(&mbr[446 + 12], 200000);  // partition 1 now claims more than the disk
    ASSERT_TRUE(WriteImageSectors("disk.img", 0, mbr.data(), 1));
    EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=1"), 27u);
    EXPECT_NE(std::string(ruddock::LastOpenFailure()).find("past the end"), std::string::npos);
    // The repair programs' way opens what exists.
    ASSERT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=1", kOpenModeExclusive, kDebugAltOpen), 0u);
    ruddock::DriveFacts f;
    ASSERT_TRUE(ruddock::GetDriveFacts(&d, &f));
    EXPECT_TRUE(f.truncated);
    // Clamping leaves 131072 - 2048 = 129024 sectors, while entrySectors keeps the 200000 the
    // table claims, so a caller can report both.
    EXPECT_EQ(f.volumeSectors, kDisk - 2048);
    EXPECT_EQ(f.entrySectors, 200000u);
    // The first sector behind the clamped volume. The table entry still covers it, but the read
    // must fail because the disk ends there.
    int32_t s = int32_t(kDisk - 2048);
    uint8_t buf[512] = {};
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 27u);
}

TEST_F(OpenDriveTest, DamagedExtendedChains) {
    Partitioned("disk.img");
    // Second EBR's link points back to the first: a loop.
    auto ebr2 = ReadImageSectors("disk.img", 45056, 1);
    // The second entry of an EBR links to the next one, and its start counts from the beginning of
    // the extended partition. A start of 0 therefore means sector 22528, the first EBR.
    ebr2[446 + 16 + 4] = 5;
    PutLe32(&ebr2[446 + 16 + 8], 0);
    PutLe32(&ebr2[446 + 16 + 12], 24576);
    ASSERT_TRUE(WriteImageSectors("disk.img", 45056, ebr2.data(), 1));
    // Partition 6 is described in the first entry of this EBR and is reached before the bad link,
    // so it still opens; the loop is reported as a table problem, not as a failure.
    ASSERT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=6"), 0u);
    ruddock::DriveFacts f;
    ASSERT_TRUE(ruddock::GetDriveFacts(&d, &f));
    ASSERT_FALSE(f.tableProblems.empty());
    EXPECT_NE(f.tableProblems[0].find("loops"), std::string::npos);
    EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=7"), 15u);

    // A wild link far beyond the disk ends the chain after partition 5.
    PutLe32(&ebr2[446 + 16 + 8], 0x7FFFFFF0);
    auto ebr1 = ReadImageSectors("disk.img", 22528, 1);
    // The link is in the second entry. The first one, which describes partition 5, stays intact,
    // so partition 5 opens and the chain breaks only for partition 6.
    PutLe32(&ebr1[446 + 16 + 8], 0x7FFFFFF0);
    ASSERT_TRUE(WriteImageSectors("disk.img", 22528, ebr1.data(), 1));
    EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=5"), 0u);
    EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=6"), 15u);
    EXPECT_NE(std::string(ruddock::LastOpenFailure()).find("outside"), std::string::npos);

    // A logical entry whose start lies past the disk.
    PutLe32(&ebr1[446 + 8], 0x10000000);
    // The start of a logical drive counts from its own EBR, so this one would lie at 22528 +
    // 268435456. The entry is found, so the code is that of an entry past the end of the disk, not
    // that of a missing partition.
    ASSERT_TRUE(WriteImageSectors("disk.img", 22528, ebr1.data(), 1));
    EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=5"), 27u);
}

TEST_F(OpenDriveTest, PartitionBeyondSignedSectorNumbersOpensWithoutItsTable) {
    // A sparse 1.2 TB disk whose partition starts past 2^31 sectors.
    const uint64_t sectors = 1200ull * 1024 * 1024 * 2;
    // Empties an image left by an earlier run; a file that does not exist yet is fine.
    if (truncate("huge.img", 0) != 0 && errno != ENOENT) GTEST_SKIP();
    std::FILE* f = std::fopen("huge.img", "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    if (truncate("huge.img", off_t(sectors * 512)) != 0) GTEST_SKIP() << "no sparse files here";
    uint8_t mbr[512] = {};
    mbr[446 + 4] = 7;
    // 0x90000000 is 2415919104, above 2^31 = 2147483648. The partition ends at 2416019104, still
    // inside the disk's 2516582400 sectors.
    PutLe32(&mbr[446 + 8], 0x90000000u);
    PutLe32(&mbr[446 + 12], 100000u);
    PutLe16(&mbr[510], 0xAA55);
    ASSERT_TRUE(WriteImageSectors("huge.img", 0, mbr, 1));
    ASSERT_EQ(BindAndOpen(&d, 'C', "huge.img"), 0u) << ruddock::LastOpenFailure();
    EXPECT_EQ(d.partitioned, 1u);
    // The table would be at volume sector -2415919104, which an int32_t can't hold. It is reported
    // as 0 and no negative sector is accepted.
    EXPECT_EQ(d.partTableSector, 0);
    EXPECT_EQ(d.deviceBPB.Bpb.HiddenSectors.get(), 0x90000000u);
    EXPECT_NE(CheckSectorRange(&d, -1), 0u);
    uint8_t buf[512];
    std::memset(buf, 0x77, sizeof buf);
    int32_t s = 0;
    // Volume sector 0 must land at disk sector 0x90000000. A byte offset computed in 32 bits would
    // put the data elsewhere, which the direct read below would show.
    ASSERT_EQ(SectorIO(&d, &s, buf, 1, kSectorWrite), 0u);
    CloseDrive(&d);
    EXPECT_EQ(ReadImageSectors("huge.img", 0x90000000u, 1)[0], 0x77);
    std::remove("huge.img");
}

TEST_F(OpenDriveTest, CopiedOrUnclearedRecordsAreNotFollowed) {
    ASSERT_TRUE(MakeImage("plain.img", 100));
    ASSERT_EQ(BindAndOpen(&d, 'X', "plain.img"), 0u);
    // The copy names the same open drive as the original, so closing either one closes it for
    // both.
    DriveRecord copy = d;
    EXPECT_EQ(CloseDrive(&copy), 0u);
    // The original now names a closed drive: refused, never followed.
    uint8_t buf[512];
    int32_t s = 0;
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 6u);
    // Closing a record whose drive is already gone succeeds and clears its pointer.
    EXPECT_EQ(CloseDrive(&d), 0u);
    EXPECT_EQ(d.ruddock, nullptr);

    DriveRecord junk;
    std::memset(&junk, 0xA5, sizeof junk);  // a record nobody cleared
    // Letter and mode are what OpenDrive needs from the caller, so they are set after the fill.
    // The letter still has its binding from the BindAndOpen above.
    junk.letter = 'X';
    junk.openMode = kOpenModeExclusive;
    EXPECT_EQ(LockDrive(&junk), 6u);
    EXPECT_EQ(OpenDrive(&junk), 0u);
    EXPECT_EQ(CloseDrive(&junk), 0u);
}

// At namespace scope because the exit handler uses it after the test function's own variables are
// out of reach.
DriveRecord exitDrive;
void CloseAtExit() { CloseDrive(&exitDrive); }

// Programs register their exit handler before the drive is first opened,
// so it runs after the library's own statics would have been destroyed.
TEST_F(OpenDriveTest, ExitHandlerClosesTheDriveAfterStaticDestruction) {
    ASSERT_TRUE(MakeImage("exit.img", 100));
    pid_t pid = fork();
    if (pid == 0) {
        // Exit handlers and destructors of statics run in reverse order of registration, so a
        // static first built during the open below is destroyed before CloseAtExit runs.
        std::atexit(CloseAtExit);
        int rc = BindAndOpen(&exitDrive, 'X', "exit.img") == 0 && LockDrive(&exitDrive) == 0 ? 0 : 3;
        // std::exit runs the handlers and keeps the child from going on into the remaining tests.
        // Code 3 means the open or the lock failed.
        std::exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A crash inside the exit handler ends the child by a signal, so this check comes before the
    // exit code is looked at.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(OpenDriveTest, CloseIsHarmlessTwiceAndReopenWorks) {
    ASSERT_TRUE(MakeImage("plain.img", 100));
    ASSERT_EQ(BindAndOpen(&d, 'X', "plain.img"), 0u);
    EXPECT_EQ(CloseDrive(&d), 0u);
    EXPECT_EQ(CloseDrive(&d), 0u);
    EXPECT_EQ(d.handle, 0u);
    int32_t s = 0;
    uint8_t buf[512];
    EXPECT_NE(SectorIO(&d, &s, buf, 1, kSectorRead), 0u);
    // Closing leaves the letter, the mode and the binding in place, so the same record can be
    // opened again without binding it anew.
    EXPECT_EQ(OpenDrive(&d), 0u);
    EXPECT_EQ(OpenDrive(&d), 0u);  // open again: the old one is closed first
}

TEST_F(OpenDriveTest, ReadOnlyImageOpensOnlyTheAlternativeWay) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
    ASSERT_TRUE(MakeImage("ro.img", 100));
    ASSERT_EQ(chmod("ro.img", 0444), 0);
    // File permissions refuse the open with 5; the next test gets 19 for a medium that itself
    // takes no writes. In both, the alternative open succeeds and a later write returns 19.
    EXPECT_EQ(BindAndOpen(&d, 'X', "ro.img"), 5u);
    ASSERT_EQ(BindAndOpen(&d, 'X', "ro.img", "", kOpenModeExclusive, kDebugAltOpen), 0u);
    int32_t s = 0;
    uint8_t buf[512] = {};
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorWrite), 19u);
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 0u);
}

TEST_F(OpenDriveTest, ReadOnlyMediumOpensOnlyTheAlternativeWay) {
    // The second argument is the medium's writable flag.
    auto m = std::make_shared<ruddock::MemoryMedium>(100 * 512, false);
    ruddock::RegisterMemoryMedium("ro", m);
    EXPECT_EQ(BindAndOpen(&d, 'X', "mem:ro"), 19u);
    EXPECT_EQ(BindAndOpen(&d, 'X', "mem:ro", "", kOpenModeReadOnly), 0u);
    ASSERT_EQ(BindAndOpen(&d, 'X', "mem:ro", "", kOpenModeExclusive, kDebugAltOpen), 0u);
    int32_t s = 0;
    uint8_t buf[512] = {};
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorWrite), 19u);
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 0u);
    EXPECT_NE(BeginFormat(&d, "HPFS    "), 0u);
    CloseDrive(&d);
    ruddock::RegisterMemoryMedium("ro", nullptr);
}

TEST_F(OpenDriveTest, MemoryMedium) {
    auto m = MakeMemoryImage("vol", 1440 * 2);
    ASSERT_EQ(BindAndOpen(&d, 'A', "mem:vol"), 0u);
    EXPECT_EQ(d.removable, 1u);
    uint8_t buf[512];
    std::memset(buf, 0x5A, sizeof buf);
    int32_t s = 10;
    ASSERT_EQ(SectorIO(&d, &s, buf, 1, kSectorWrite), 0u);
    // The shared pointer shows the medium's bytes while the drive is still open: sector 10 begins
    // at byte 5120, and the write is there before any close.
    EXPECT_EQ(m->Bytes()[10 * 512], 0x5A);
    ruddock::RegisterMemoryMedium("vol", nullptr);
}

}  // namespace
