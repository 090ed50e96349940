// CheckFAT and ReadFAT on FAT volumes made by mkfs.fat and then damaged
// one field at a time: the check's bits, the type it finds, and a FAT
// library that refuses what it cannot read and stays inside what it read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "drive/check_findings.h"
#include "drive/ruddock.h"
#include "fat/mallow.h"
#include "platform/drivetable.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Makes volumes with mkfs.fat, changes bytes of them in memory, and checks what CheckFAT and
// ReadFAT make of the result. Fresh keeps the sound images; a test alters a copy, and Open writes
// it to a scratch file, binds that as a drive and opens it. CheckFAT is judged by its bits and by
// isFAT, ReadFAT by its status and the table it leaves. The drive and FAT records belong to the
// fixture and are used again by each Open, which therefore releases and closes them first.
Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The stream is opened at its end, so tellg gives the size; a file that cannot be opened gives
    // an empty vector.
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void Spit(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Files of one test, named after it: ctest may run tests side by side in
// the same directory.
std::string Scratch(const std::string& suffix) {
    // current_test_info is null outside a running test, so names can be made only from within one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would point into directories that do
    // not exist.
    for (char& c : name)
        if (c == '/') c = '_';
    return name + "." + suffix;
}

// A fresh volume from mkfs.fat, made once per kind and test.
const Bytes& Fresh(const std::string& args, const std::string& kind, const std::string& kilobytes) {
    // Only kind is the key: a call with other arguments but the same kind gets the volume made
    // first. References stay valid when more volumes are added, as std::map does not move its
    // elements.
    static std::map<std::string, Bytes> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    const std::string name = Scratch(kind);
    // mkfs.fat -C refuses to write over an existing file, so one left by an earlier run must go
    // first.
    std::remove(name.c_str());
    std::string cmd = "mkfs.fat " + args + " " + name + " " + kilobytes + " >/dev/null 2>&1";
    // A failure is kept as an empty image, so callers must check the size before they use it.
    if (std::system(cmd.c_str()) != 0) return made[kind];
    return made[kind] = Slurp(name);
}

// Points into the vector's own storage: the image must hold at least a whole boot record, and the
// pointer is lost if the vector grows.
hpfs::BootRecord* Obr(Bytes& image) { return reinterpret_cast<hpfs::BootRecord*>(image.data()); }

class FatCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v mkfs.fat >/dev/null") != 0) GTEST_SKIP() << "mkfs.fat missing";
        floppy_ = Fresh("-C", "fresh12", "1440");
        // 1440 KiB are 2880 sectors of 512 bytes. An empty image from a failed mkfs.fat stops here
        // too.
        ASSERT_EQ(floppy_.size(), 1474560u);
    }
    void TearDown() override {
        // Runs after a skipped SetUp as well, when both records are still zeroed. The drive is
        // closed before its binding is cleared.
        ReleaseFAT(&fat_);
        CloseDrive(&drive_);
        platform::ClearDrives();
    }

    // Binds the image as drive F: and opens it.
    void Open(const Bytes& image, std::vector<platform::FaultRule> faults = {}) {
        ReleaseFAT(&fat_);
        CloseDrive(&drive_);
        const std::string path = Scratch("img");
        Spit(path, image);
        platform::DriveBinding b;
        b.letter = 'F';
        b.path = path;
        b.removable = true;
        b.faults = std::move(faults);
        platform::BindDrive(b);
        // Letter and mode are set after the record is cleared. A test that opens several images
        // also needs isFAT back at 0 here, since CheckFAT does not clear it.
        ClearDriveRecord(&drive_);
        drive_.letter = 'F';
        drive_.openMode = kOpenModeExclusive;
        ASSERT_EQ(OpenDrive(&drive_), 0u);
    }

    // Stays sound; each damage is done to a copy.
    Bytes floppy_;
    DriveRecord drive_{};
    FatTable fat_{};
};

// One change to a sound diskette and the two results expected of it. They are given separately
// because neither follows from the other: a wrong media byte sets kFatCheckFATRead, yet ReadFAT
// returns 0.
struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
    uint32_t check;       // CheckFAT's result
    uint32_t readStatus;  // ReadFAT's
};

TEST_F(FatCheck, BitsForEachDamage) {
    // The diskette has 1 reserved sector, two FATs of 9 and 14 sectors of root directory, so data
    // begins at sector 33 and a cluster is one sector. Hence 33 + 4085 total sectors give 4085
    // clusters, the first count that is 16-bit, and 33 + 4084 stay 12-bit. Byte 512 is the first
    // byte of the first FAT.
    const Damage cases[] = {
        {"sound", [](Bytes&) {}, kFatCheck12Bit, 0},
        {"another file system named", [](Bytes& b) { std::memcpy(Obr(b)->FileSystem, "NTFS    ", 8); },
         kFatCheck12Bit | kFatCheckNotFAT, 0},
        {"HPFS signature 28h", [](Bytes& b) { Obr(b)->ExtSignature = 0x28; },
         kFatCheck12Bit | kFatCheckExtSignature, 0},
        {"no extended parameter block", [](Bytes& b) { Obr(b)->ExtSignature = 0; },
         kFatCheck12Bit | kFatCheckNotFAT | kFatCheckExtSignature, 0},
        {"1024-byte sectors", [](Bytes& b) { Obr(b)->Bpb.BytesPerSector = 1024; },
         kFatCheck12Bit | kFatCheckSectorSize | kFatCheckFATRead, 87},
        {"odd sector size", [](Bytes& b) { Obr(b)->Bpb.BytesPerSector = 500; }, kFatCheckSectorSize | kFatCheckFATRead, 87},
        {"FAT without the media byte", [](Bytes& b) { b[512] = 0xF8; }, kFatCheck12Bit | kFatCheckFATRead, 0},
        {"FAT not beginning with FF", [](Bytes& b) { b[513] = 0x00; }, kFatCheck12Bit | kFatCheckFATRead, 0},
        {"no sectors per FAT", [](Bytes& b) { Obr(b)->Bpb.SectorsPerFAT = 0; }, kFatCheckFATRead, 87},
        {"no FAT copies", [](Bytes& b) { Obr(b)->Bpb.NumberOfFATs = 0; }, 0, 87},
        {"no root directory", [](Bytes& b) { Obr(b)->Bpb.RootEntries = 0; }, 0, 87},
        {"root beyond the volume", [](Bytes& b) { Obr(b)->Bpb.RootEntries = 0xFFFF; }, 0, 87},
        {"FAT beyond the volume", [](Bytes& b) { Obr(b)->Bpb.ReservedSectors = 3000; }, kFatCheckFATRead, 87},
        {"cluster size 3", [](Bytes& b) { Obr(b)->Bpb.SectorsPerCluster = 3; }, 0, 87},
        {"too many clusters for 16 bits",
         [](Bytes& b) { Obr(b)->Bpb.TotalSectors16 = 0; Obr(b)->Bpb.TotalSectors32 = 200000; }, 0, 87},
        {"4085 clusters make it 16-bit", [](Bytes& b) { Obr(b)->Bpb.TotalSectors16 = 33 + 4085; }, kFatCheck16Bit, 0},
        {"4084 clusters stay 12-bit", [](Bytes& b) { Obr(b)->Bpb.TotalSectors16 = 33 + 4084; }, kFatCheck12Bit, 0},
        {"HPFS boot record", [](Bytes& b) {
             // With the FAT fields at 0 there is no layout to count clusters from, so no type bit
             // is expected, whatever the name says.
             hpfs::BootRecord* r = Obr(b);
             r->Bpb.NumberOfFATs = 0;
             r->Bpb.SectorsPerFAT = 0;
             r->Bpb.RootEntries = 0;
             r->ExtSignature = 0x28;
             std::memcpy(r->FileSystem, "HPFS    ", 8);
         }, kFatCheckNotFAT | kFatCheckFATRead | kFatCheckExtSignature, 87},
        {"blank boot record", [](Bytes& b) { std::memset(b.data(), 0, 512); },
         kFatCheckNotFAT | kFatCheckSectorSize | kFatCheckFATRead | kFatCheckExtSignature, 87},
        // The FAT parameters alone do not make a FAT volume: it must name
        // FAT or have a FAT where they say.
        {"names no FAT and has none", [](Bytes& b) {
             // Both together cost the volume its type and make ReadFAT refuse; the next two cases
             // do one each, and there the 12-bit type stands and ReadFAT returns 0.
             std::memcpy(Obr(b)->FileSystem, "HPFS    ", 8);
             b[512] = 0;
         }, kFatCheckNotFAT | kFatCheckFATRead, 87},
        {"names FAT, FAT damaged", [](Bytes& b) { b[512] = 0; }, kFatCheck12Bit | kFatCheckFATRead, 0},
        {"names another, FAT sound", [](Bytes& b) { std::memcpy(Obr(b)->FileSystem, "HPFS    ", 8); },
         kFatCheck12Bit | kFatCheckNotFAT, 0},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        Bytes image = floppy_;
        d.apply(image);
        Open(image);
        // A value CheckFAT would not produce by chance, to show that it leaves the field alone.
        drive_.checkResult = 0x1234;
        EXPECT_EQ(CheckFAT(&drive_), d.check);
        EXPECT_EQ(drive_.isFAT, (d.check & kFatCheckTypes) ? 1u : 0u);
        EXPECT_EQ(drive_.checkResult, 0x1234u) << "the HPFS result is not CheckFAT's";
        EXPECT_EQ(ReadFAT(&drive_, &fat_), d.readStatus);
        // The table is not checked when ReadFAT fails on a volume that has a type: a zeroed copy
        // may be left then, as the test of the unreadable FAT shows.
        if (d.readStatus == 0) {
            EXPECT_EQ(fat_.fatBits, (d.check & kFatCheck12Bit) ? 12 : 16);
            EXPECT_NE(fat_.table, nullptr);
        } else if (!(d.check & kFatCheckTypes)) {
            EXPECT_EQ(fat_.table, nullptr);
        }
    }
}

TEST_F(FatCheck, TypesOfFreshVolumes) {
    const Bytes& sixteen = Fresh("-F 16 -C", "fresh16", "65536");
    // 34000 KiB at one sector per cluster are 68000 sectors, which leaves more than the 65525
    // clusters a 32-bit FAT needs.
    const Bytes& thirtyTwo = Fresh("-F 32 -s 1 -C", "fresh32", "34000");
    ASSERT_FALSE(sixteen.empty());
    ASSERT_FALSE(thirtyTwo.empty());
    Open(sixteen);
    EXPECT_EQ(CheckFAT(&drive_), kFatCheck16Bit);
    ASSERT_EQ(ReadFAT(&drive_, &fat_), 0u);
    EXPECT_EQ(fat_.fatBits, 16);

    // A 32-bit FAT is no volume of ours; neither bit, and isFAT stays clear.
    Open(thirtyTwo);
    // Only the type bits are looked at; the others are left open for this volume.
    EXPECT_EQ(CheckFAT(&drive_) & kFatCheckTypes, 0u);
    EXPECT_EQ(drive_.isFAT, 0u);
    EXPECT_EQ(ReadFAT(&drive_, &fat_), 87u);
    EXPECT_EQ(fat_.table, nullptr);
}

TEST_F(FatCheck, HpfsVolumeMadeByTheFormatterIsNoFatVolume) {
    const std::string mkfs = std::string(HPFS_BINARY_DIR) + "/bin/mkfs.hpfs";
    if (std::system(("test -x " + mkfs).c_str()) != 0) GTEST_SKIP() << "formatter not built";
    const std::string image = Scratch("hpfs");
    ASSERT_EQ(std::system(("truncate -s 20M " + image + " && " + mkfs + " -q " + image + " >/dev/null").c_str()), 0);
    Open(Slurp(image));
    // The mask demands that the not-FAT bit is set and both type bits are clear, and ignores the
    // rest.
    EXPECT_EQ(CheckFAT(&drive_) & (kFatCheckTypes | kFatCheckNotFAT), kFatCheckNotFAT) << "names HPFS, and no FAT type";
    EXPECT_EQ(drive_.isFAT, 0u);
    EXPECT_EQ(ReadFAT(&drive_, &fat_), 87u);
    EXPECT_EQ(fat_.table, nullptr);
}

// A caller that wants a new verdict in isFAT must clear it before the call, since a check that
// finds no type leaves an earlier 1 standing.
TEST_F(FatCheck, IsFATIsSetButNeverCleared) {
    Bytes blank = floppy_;
    std::memset(blank.data(), 0, 512);
    Open(blank);
    drive_.isFAT = 1;  // the user said FAT
    EXPECT_EQ(CheckFAT(&drive_) & kFatCheckTypes, 0u);
    EXPECT_EQ(drive_.isFAT, 1u);
}

TEST_F(FatCheck, UnreadableFatIsReportedAndReadFATLeavesAZeroedCopy) {
    // Sector 5 lies within the first FAT, sectors 1 to 9, so the boot record still reads and gives
    // the type.
    Open(floppy_, {{5, 5, true, false, false, 23}});
    EXPECT_EQ(CheckFAT(&drive_), kFatCheck12Bit | kFatCheckFATRead);
    EXPECT_EQ(ReadFAT(&drive_, &fat_), 87u);
    // The table is there although ReadFAT failed, so a caller must go by the status and not by the
    // pointer.
    ASSERT_NE(fat_.table, nullptr);
    EXPECT_EQ(fat_.tableBytes, 9u * 512);
    EXPECT_EQ(fat_.fatBits, 12);
    // Sectors 1 to 4 could be read, but nothing of them may remain: all 4608 bytes are zero.
    for (uint32_t i = 0; i < fat_.tableBytes; ++i) ASSERT_EQ(fat_.table[i], 0) << i;
    // A later good read replaces the copy; releasing clears the record.
    platform::ClearDrives();
    Open(floppy_);
    ASSERT_EQ(ReadFAT(&drive_, &fat_), 0u);
    // The media byte of a 1.44 MB diskette, with which its FAT begins.
    EXPECT_EQ(fat_.table[0], 0xF0);
    ReleaseFAT(&fat_);
    EXPECT_EQ(fat_.table, nullptr);
    EXPECT_EQ(fat_.fatEntries, 0);
    // Releasing an already cleared record must do no harm; TearDown does it once more.
    ReleaseFAT(&fat_);
}

TEST_F(FatCheck, TruncatedImageHasNoReadableFat) {
    // The boot record still describes the diskette, but the image ends
    // after sector 3: the type stands, the FAT cannot be read.
    Bytes image(floppy_.begin(), floppy_.begin() + 4 * 512);
    Open(image);
    // The type comes from the boot record's figures alone. Of the nine FAT sectors only the first
    // three are in the image.
    EXPECT_EQ(CheckFAT(&drive_), kFatCheck12Bit | kFatCheckFATRead);
    EXPECT_EQ(ReadFAT(&drive_, &fat_), 87u);
}

TEST_F(FatCheck, FatTooShortForTheVolumeLimitsTheClusters) {
    // One sector per FAT holds entries 0 to 340; the boot record describes
    // 2863 clusters. Only those with an entry exist.
    Bytes image = floppy_;
    // 512 bytes hold 341 whole entries of 12 bits, and data now begins at 1 + 2 * 1 + 14 = 17.
    Obr(image)->Bpb.SectorsPerFAT = 1;
    Open(image);
    EXPECT_EQ(CheckFAT(&drive_), kFatCheck12Bit);
    ASSERT_EQ(ReadFAT(&drive_, &fat_), 0u);
    EXPECT_EQ(fat_.tableBytes, 512u);
    EXPECT_EQ(fat_.dataStart, 17u);
    EXPECT_EQ(fat_.fatEntries, 341);
    EXPECT_EQ(GetFATEntry(&fat_, 340), 0);
    // Cluster 341 is the first without an entry, and from here on each call must refuse it in its
    // own way: kFatError, sector 0 or kDeleteOutOfRange.
    EXPECT_EQ(GetFATEntry(&fat_, 341), kFatError);
    EXPECT_EQ(SetFATEntry(&fat_, 341, 1), kFatError);
    EXPECT_EQ(FindLastFreeClus(&fat_), 340);
    // Clusters are numbered from 2, so cluster 340 lies 338 sectors after the start of the data,
    // at sector 355.
    EXPECT_EQ(SectorFromClus(&fat_, 340), 17u + 338);
    EXPECT_EQ(SectorFromClus(&fat_, 341), 0u);
    EXPECT_EQ(ClusterFromSec(&fat_, 17 + 338), 340);
    // Sector 356 is on the diskette but would be cluster 341, which has no entry.
    EXPECT_EQ(ClusterFromSec(&fat_, 17 + 339), kFatError);
    EXPECT_EQ(FATDelete(&fat_, 341), kDeleteOutOfRange);
}

TEST_F(FatCheck, ClosedDriveAndTrace) {
    DriveRecord closed{};
    FatTable fat{};
    // A record never opened and a null pointer both give 87, the status for an unusable volume.
    EXPECT_EQ(ReadFAT(&closed, &fat), 87u);
    EXPECT_EQ(ReadFAT(nullptr, &fat), 87u);
    EXPECT_EQ(CheckFAT(&closed) & (kFatCheckTypes | kFatCheckFATRead), kFatCheckFATRead) << "nothing to read, no type";

    Open(floppy_);
    // The flag sits in the drive record and must give exactly one line. The second ReadFAT, with
    // the flag off, also shows that a table already loaded can be read again without a release.
    drive_.debugFlags = kDebugFat;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadFAT(&drive_, &fat_), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ExamineFAT\n");
    drive_.debugFlags = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadFAT(&drive_, &fat_), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
