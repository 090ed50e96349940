// CheckHPFS on complete volumes assembled as the formatter builds them: they
// pass every check, and each system structure zeroed or garbled in turn
// gives its bits and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "drive_fixture.h"
#include "garble.h"
#include "ondisk/layout.h"
#include "tests/support/random_bytes.h"
#include "tests/support/transfer_log.h"
#include "test_files.h"
#include "volume_fixture.h"

using namespace checktest;

namespace {

// Creates an image file for each kind of volume, assembles an HPFS volume in it and runs CheckHPFS
// on it through a drive record. One test expects a clean result and filled copies. The next takes
// the places of the structures from a clean check, then damages them row by row, with Damage
// restoring the image between rows. The last writes randomly garbled system sectors over and over
// and looks at the result bits and the logged transfers. SetUp builds the volume anew for each
// test, so none depends on what another left behind.
constexpr char kLetter = 'V';

struct VolumeKind {
    std::string name;
    uint32_t sectors;
    bool partitioned;
    std::vector<uint32_t> badSectors;
};

void PrintTo(const VolumeKind& k, std::ostream* os) { *os << k.name; }

// A band is 16384 sectors and has one 4-byte word in the bitmap list. 0x880000 sectors make 544
// bands, so 2176 bytes, which no longer fit in four sectors (2048 bytes); 70000 sectors make 5
// bands.
const VolumeKind kKinds[] = {
    {"Diskette", 2880, false, {}},
    {"SmallPartition", 30000, true, {}},
    {"PartitionWithBadSectors", 70000, true, {1000, 1001, 40000, 65000}},
    // Bitmaps moved off bad sectors: band 0's, band 1's (down) and band 2's (up).
    {"BitmapsMovedOffBadSectors", 70000, true, {25, 32765, 32769}},
    // Past 0x800000 sectors the bitmap list takes eight sectors.
    {"VolumeOverFourGigabytes", 0x880000, true, {}},
};

// Where the assembled volume put its structures, as the check found them.
struct Places {
    // Sector numbers relative to the volume, except listSectors, which is the length of the bitmap
    // list.
    uint32_t rootFnode, rootDnode, bitmapList, listSectors, badList, hotFixList, dirBitmap;
    uint32_t bands;
    uint32_t badSectors;
};

// The assembled image, damaged in place: every sector written through it is
// put back as it was when the case ends (images may be large and sparse,
// so no copy is made).
class Damage {
public:
    Damage(std::string path, uint64_t offset) : path_(std::move(path)), offset_(offset) {}
    // Restores in reverse order: where two writes overlap, the later one saved sectors that were
    // already damaged, so the earliest copy has to go back last.
    ~Damage() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            testsupport::WriteImageSectors(path_, offset_ + it->first, it->second.data(),
                                           uint32_t(it->second.size() / 512));
    }
    std::vector<uint8_t> Read(uint32_t sector, uint32_t count) const {
        return testsupport::ReadImageSectors(path_, offset_ + sector, count);
    }
    // Takes whole sectors only, as the count is the size divided by 512. The old content is saved
    // before the write, so even a failed write is followed by a restore.
    void Write(uint32_t sector, const std::vector<uint8_t>& data) {
        uint32_t count = uint32_t(data.size() / 512);
        saved_.emplace_back(sector, Read(sector, count));
        // A failed ASSERT leaves only this function; the calling test records the failure and
        // carries on with its check.
        ASSERT_TRUE(testsupport::WriteImageSectors(path_, offset_ + sector, data.data(), count));
    }

private:
    std::string path_;
    uint64_t offset_;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> saved_;
};

struct DamageCase {
    std::string name;
    std::function<void(const Places&, Damage&)> damage;
    uint32_t expected;
    // Whether isHPFS is still set after the check. A ruined boot record alone does not clear it; a
    // ruined superblock or spareblock does.
    bool hpfs;
    uint32_t moreWithBadSectors = 0;  // further bits when the volume lists bad sectors
};


std::vector<uint8_t> Zeros(uint32_t count) { return std::vector<uint8_t>(size_t(count) * 512, 0); }
std::vector<uint8_t> Garbage(uint32_t count, uint32_t seed) { return testsupport::RandomBytes(size_t(count) * 512, seed); }

// Bits that come along with a bad superblock, since the root fnode, the bitmap list and the bad
// sector list are found through its fields. The hot fix list hangs off the spareblock and is not
// among them.
constexpr uint32_t kNoSuper = kCheckNoRootDirectory | kCheckBitmapListRead | kCheckBadListRead;

const DamageCase kDamage[] = {
    {"BootRecordZeroed", [](const Places&, Damage& c) { c.Write(0, Zeros(1)); },
     kCheckNotHPFS | kCheckSectorSize, true},
    {"BootRecordGarbled", [](const Places&, Damage& c) { c.Write(0, Garbage(1, 1)); },
     kCheckNotHPFS | kCheckSectorSize, true},
    {"SuperblockZeroed", [](const Places&, Damage& c) { c.Write(16, Zeros(1)); },
     kCheckSuperSignature | kNoSuper, false},
    {"SuperblockGarbled", [](const Places&, Damage& c) { c.Write(16, Garbage(1, 2)); },
     kCheckSuperSignature | kNoSuper, false},
    {"SpareblockZeroed", [](const Places&, Damage& c) { c.Write(17, Zeros(1)); },
     kCheckSpareSignature | kCheckHotFixReadFailed, false},
    {"SpareblockGarbled", [](const Places&, Damage& c) { c.Write(17, Garbage(1, 3)); },
     kCheckSpareSignature | kCheckHotFixReadFailed, false},
    {"BitmapListZeroed", [](const Places& p, Damage& c) { c.Write(p.bitmapList, Zeros(p.listSectors)); },
     kCheckBitmapListEntry, true},
    {"BitmapListGarbled", [](const Places& p, Damage& c) { c.Write(p.bitmapList, Garbage(p.listSectors, 4)); },
     kCheckBitmapListEntry, true},
    {"LastBandsBitmapEntryGarbled",
     [](const Places& p, Damage& c) {
         auto list = c.Read(p.bitmapList, p.listSectors);
         // With 5 bands this is word 4, at byte 16. The value is sector 74565: past the end of the
         // volumes of up to 70000 sectors, and in the largest one inside band 4, far from its last
         // band, 543.
         PutLe32(list.data() + 4 * (p.bands - 1), 0x00012345);
         c.Write(p.bitmapList, list);
     },
     kCheckBitmapListEntry, true},
    // Words past the count are no longer 0; counted ones are garbage too.
    {"BadSectorListGarbled", [](const Places& p, Damage& c) { c.Write(p.badList, Garbage(4, 5)); },
     kCheckBadListOverfull, true, kCheckBadListInvalid},
    {"HotFixListZeroed", [](const Places& p, Damage& c) { c.Write(p.hotFixList, Zeros(4)); },
     kCheckHotFixInvalid, true},
    {"HotFixListGarbled", [](const Places& p, Damage& c) { c.Write(p.hotFixList, Garbage(4, 6)); },
     kCheckHotFixInvalid, true},
    {"RootFnodeZeroed", [](const Places& p, Damage& c) { c.Write(p.rootFnode, Zeros(1)); },
     kCheckNoRootDirectory, true},
    {"RootFnodeGarbled", [](const Places& p, Damage& c) { c.Write(p.rootFnode, Garbage(1, 7)); },
     kCheckNoRootDirectory, true},
    {"RootDnodeZeroed", [](const Places& p, Damage& c) { c.Write(p.rootDnode, Zeros(4)); },
     kCheckNoRootDirectory, true},
    // The directory band bitmap has no bit of its own.
    {"DirectoryBitmapGarbled", [](const Places& p, Damage& c) { c.Write(p.dirBitmap, Garbage(4, 8)); }, 0,
     true},
};

class AssembledVolume : public testing::TestWithParam<VolumeKind> {
protected:
    void SetUp() override {
        const VolumeKind& k = GetParam();
        path_ = TestFile("img");
        volume_fixture::ImageShape shape;
        shape.path = path_;
        shape.volumeSectors = k.sectors;
        shape.partitioned = k.partitioned;
        std::string why = volume_fixture::CreateImage(shape);
        // Comes before the assertion on why, so that a machine without sfdisk skips the
        // partitioned kinds instead of failing them. Either exit keeps the test body from running.
        if (k.partitioned && !testsupport::HaveSfdisk()) GTEST_SKIP() << "sfdisk not available";
        ASSERT_EQ(why, "");
        volume_fixture::AssembleOptions options;
        options.badSectors = k.badSectors;
        options.timeStamp = 0x60000000;
        auto r = volume_fixture::AssembleImage(kLetter, path_, options);
        ASSERT_TRUE(r.ok()) << "step " << r.step << " " << r.what << " status " << r.status;
        offset_ = k.partitioned ? shape.partitionStart : 0;
    }

    uint32_t Open(DriveRecord* d, const std::string& path) {
        return volume_fixture::OpenImage(kLetter, path, d);
    }

    std::string path_;
    uint64_t offset_ = 0;  // medium sector of volume sector 0
};

TEST_P(AssembledVolume, PassesEveryCheckAndFillsTheCopies) {
    const VolumeKind& k = GetParam();
    DriveRecord d{};
    ASSERT_EQ(Open(&d, path_), 0u);
    EXPECT_EQ(CheckHPFS(&d), 0u);
    EXPECT_EQ(d.checkResult, 0u);
    EXPECT_EQ(d.isHPFS, 1u);
    EXPECT_EQ(CheckBootRecord(&d), 0u);
    EXPECT_EQ(CheckPartTable(&d), 0u);

    EXPECT_EQ(d.rootFnode, d.superblock.RootFnode.get());
    EXPECT_NE(d.rootDnode, 0u);
    EXPECT_EQ(d.bitmapListSectors, hpfs::BitmapListSectorsFor(k.sectors));
    ASSERT_NE(d.bitmapList, nullptr);
    for (uint32_t b = 0; b < hpfs::BandCount(d.superblock.TotalSectors); ++b) EXPECT_NE(d.bitmapList[b], 0u);
    EXPECT_EQ(d.superblock.BadSectors.get(), k.badSectors.size());
    // Word 0 of the list is not a bad sector number, so the numbers start at word 1: badList[1] is
    // 1000 for the first partition with bad sectors.
    for (size_t i = 0; i < k.badSectors.size(); ++i) EXPECT_EQ(d.badList[i + 1], k.badSectors[i]);
    uint32_t n = d.spareblock.MaxHotFixes;
    // The list holds n words for replaced sectors, then n words for their spares. Word n is thus
    // the first spare, which is set even when no hot fix is in use.
    EXPECT_NE(d.hotFixCache[n], 0u);
    CloseDrive(&d);
}

TEST_P(AssembledVolume, EachStructureDamagedGivesItsBits) {
    DriveRecord clean{};
    ASSERT_EQ(Open(&clean, path_), 0u);
    ASSERT_EQ(CheckHPFS(&clean), 0u);
    // Copied by value, because the record is closed before the damage starts.
    Places p{clean.rootFnode, clean.rootDnode, clean.superblock.BitmapList, clean.bitmapListSectors,
             clean.superblock.BadList,
             clean.spareblock.HotFixList, clean.superblock.DirBitMap,
             hpfs::BandCount(clean.superblock.TotalSectors), clean.superblock.BadSectors};
    uint32_t size = clean.superblock.TotalSectors;
    CloseDrive(&clean);

    for (const DamageCase& c : kDamage) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop and is declared before the record, so the image is
        // restored after the drive is closed, also when an ASSERT ends the test early.
        Damage damage(path_, offset_);
        c.damage(p, damage);

        DriveRecord d{};
        ASSERT_EQ(Open(&d, path_), 0u);
        transfer_log::Start();
        uint32_t result = CheckHPFS(&d);
        std::vector<transfer_log::Transfer> transfers = transfer_log::Stop();
        // For example, the garbled bad sector list gives only the overfull bit on the diskette,
        // but the invalid bit too where the superblock counts four bad sectors.
        uint32_t expected = c.expected | (p.badSectors ? c.moreWithBadSectors : 0);
        EXPECT_EQ(result, expected) << std::hex << "got 0x" << result << " want 0x" << expected;
        EXPECT_EQ(d.isHPFS != 0, c.hpfs);
        for (const transfer_log::Transfer& t : transfers) {
            EXPECT_GE(t.first, 0);
            // Damaged sector numbers must not be followed out of the volume. Equality is allowed:
            // a read may end exactly at the last sector.
            EXPECT_LE(t.first + t.count, int64_t(size)) << "read at " << t.first;
        }
        CloseDrive(&d);
    }
}

TEST_P(AssembledVolume, GarbledSystemSectorsNeverCrashOrLeaveTheVolume) {
    constexpr uint32_t kGarbled = 41;  // sectors 0 to 40
    constexpr int kIterations = 300;
    const uint32_t size = GetParam().sectors;
    const std::vector<uint8_t> clean = testsupport::ReadImageSectors(path_, offset_, kGarbled);
    ASSERT_EQ(clean.size(), size_t(kGarbled) * 512);
    // A fixed seed makes a failing iteration repeatable; adding the size varies the sequence
    // between volumes of different size.
    std::mt19937 rng(0xC0FFEE + size);
    int hpfsSeen = 0;

    for (int it = 0; it < kIterations; ++it) {
        SCOPED_TRACE("iteration " + std::to_string(it));
        // Starts from the clean sectors each time, so damage does not pile up over the iterations.
        std::vector<uint8_t> sectors = clean;
        for (uint32_t i = 1 + rng() % 8; i > 0; --i) Garble(rng, sectors.data() + size_t(rng() % kGarbled) * 512, size);
        ASSERT_TRUE(testsupport::WriteImageSectors(path_, offset_, sectors.data(), kGarbled));

        DriveRecord d{};
        ASSERT_EQ(Open(&d, path_), 0u);
        transfer_log::Start();
        uint32_t result = CheckHPFS(&d);
        // The second run on the same record must give the same bits, so nothing the first run left
        // in the record may sway it.
        uint32_t again = CheckHPFS(&d);
        CheckBootRecord(&d);
        CheckPartTable(&d);
        std::vector<transfer_log::Transfer> transfers = transfer_log::Stop();
        if (d.isHPFS) ++hpfsSeen;
        CloseDrive(&d);

        EXPECT_EQ(result & ~kCheckAllBits, 0u);
        EXPECT_EQ(result, again);
        for (const transfer_log::Transfer& t : transfers) {
            ASSERT_EQ(t.function, kSectorRead);
            ASSERT_GE(t.first, 0);
            ASSERT_LE(t.first + t.count, int64_t(size)) << "read at " << t.first;
        }
    }
    // At least 31 of the 300 volumes must still pass as HPFS. Otherwise most runs would have ended
    // at the signatures and hardly tested the bounds behind them.
    EXPECT_GT(hpfsSeen, kIterations / 10);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AssembledVolume, testing::ValuesIn(kKinds),
                         [](const auto& info) { return info.param.name; });

}  // namespace
