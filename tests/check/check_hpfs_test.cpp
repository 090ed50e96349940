// CheckHPFS on a hand-built volume bound as a drive: every bit on its own,
// the copies it fills, and its bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "hand_volume.h"
#include "platform/drivetable.h"
#include "tests/support/transfer_log.h"
#include "test_files.h"

using namespace checktest;

namespace {

// Writes a hand-built HPFS volume to an image, opens it as a drive and checks that CheckHPFS
// returns exactly the bits the damage calls for. A table row can damage the volume before it is
// saved, make sectors unreadable, or alter the copies OpenDrive loaded; Mounted saves, binds and
// opens in between. The table test also records the transfers of the check, to hold it to reads
// inside the volume. The other tests look at the drive record afterwards: copies filled or
// cleared, isHPFS kept, and the results for a null or unopened record.
constexpr char kLetter = 'M';

// Both ends belong to the range, so ReadFault(16, 16) fails one sector. Sectors count from the
// start of the volume, not of the image: 16 is the superblock.
platform::FaultRule ReadFault(int64_t first, int64_t last) {
    platform::FaultRule r;
    r.first = first;
    r.last = last;
    r.read = true;
    r.error = 23;
    return r;
}

// The hand volume written to an image file, bound and opened.
class Mounted {
public:
    // A fatal gtest assertion cannot be used in a constructor, so the status of the open is kept
    // and each test has to look at OpenStatus before it uses the drive. The image must be saved
    // before OpenDrive runs, and ClearDrives drops bindings left from an earlier mount.
    explicit Mounted(const HandVolume& volume, std::vector<platform::FaultRule> faults = {},
                     const std::string& path = TestFile("img")) {
        volume.Save(path);
        platform::DriveBinding b;
        b.letter = kLetter;
        b.path = path;
        b.partition = 1;
        // The faults are part of the binding and so are there before the drive is opened. The rows
        // that use them still expect OpenDrive to succeed; only the check is to meet the bad
        // sector.
        b.faults = std::move(faults);
        platform::ClearDrives();
        platform::BindDrive(b);
        drive_ = std::make_unique<DriveRecord>();
        drive_->letter = kLetter;
        drive_->openMode = kOpenModeExclusive;
        opened_ = OpenDrive(drive_.get());
    }
    // Undoes the constructor in reverse: the record is closed while its letter is still bound. The
    // close runs whatever OpenStatus says.
    ~Mounted() {
        CloseDrive(drive_.get());
        platform::ClearDrives();
    }
    DriveRecord& Drive() { return *drive_; }
    uint32_t OpenStatus() const { return opened_; }

private:
    std::unique_ptr<DriveRecord> drive_;
    uint32_t opened_ = 0;
};

struct HpfsCase {
    std::string name;
    std::function<void(HandVolume&)> damage;          // on the disk
    std::vector<platform::FaultRule> faults;
    std::function<void(DriveRecord&)> afterOpen;       // on the opened record's copies
    // The whole mask, compared for equality, so a bit too many fails the row just like a missing
    // one.
    uint32_t expected;
    // The rows expect true when superblock and spareblock are both readable and signed and the
    // boot record does not name FAT. A zeroed or garbled boot record is no obstacle, and neither
    // are bad lists or a bad root directory.
    bool hpfs;                                         // isHPFS afterwards
};

void PrintTo(const HpfsCase& c, std::ostream* os) { *os << c.name; }

// Stand for "no damage" in a row. An empty std::function would throw when the test calls it, so
// each row needs a real function in both places.
void Nothing(HandVolume&) {}
void Untouched(DriveRecord&) {}

// The pointers to the root directory, the bitmap list and the bad sector list are in the
// superblock, so losing it fails these three as well. The total sectors bit is not among them, and
// the hot-fix list is found through the spareblock, whose rows add kCheckHotFixReadFailed in the
// same way.
constexpr uint32_t kNoSuperblock = kCheckNoRootDirectory | kCheckBitmapListRead | kCheckBadListRead;

using V = HandVolume;

// BadListRunPastTheEnd depends on the list being read in units of four sectors. 600 entries and
// word 0, which is no entry, make 601 words; that is five sectors of 128 words and would fit in
// the last six, but two whole units take eight. BadListPointerOutside uses 0xFFFFFFFE because
// adding four sectors to it in 32 bits wraps to 2, which a plain comparison with the volume's size
// would let through. In the hot-fix rows the replacement words are judged even where no row raises
// HotFixesUsed.
const HpfsCase kCases[] = {
    {"IntactVolume", Nothing, {}, Untouched, 0, true},

    // Boot record.
    {"ZeroedBootRecordStillLeavesHPFS", [](V& v) { v.Zero(0); }, {}, Untouched,
     kCheckNotHPFS | kCheckSectorSize, true},
    {"BootRecordNamesFAT",
     [](V& v) { std::memcpy(v.Boot().FileSystem, "FAT     ", 8); v.Boot().ExtSignature = 0x29; }, {}, Untouched,
     kCheckNotHPFS, false},
    {"BootRecordTypeGarbled", [](V& v) { std::memcpy(v.Boot().FileSystem, "\x01\x02PFS   ", 8); }, {}, Untouched,
     kCheckNotHPFS, true},
    {"BootRecordLargeSectors", [](V& v) { v.Boot().Bpb.BytesPerSector = 2048; }, {}, Untouched, kCheckSectorSize, true},

    // Superblock and spareblock.
    {"SuperblockZeroed", [](V& v) { v.Zero(16); }, {}, Untouched, kCheckSuperSignature | kNoSuperblock, false},
    {"SuperblockSecondSignature", [](V& v) { v.Super().Signature2 = 0; }, {}, Untouched,
     kCheckSuperSignature | kNoSuperblock, false},
    {"SuperblockUnreadable", Nothing, {ReadFault(16, 16)}, Untouched, kCheckSuperRead | kNoSuperblock, false},
    {"SpareblockZeroed", [](V& v) { v.Zero(17); }, {}, Untouched, kCheckSpareSignature | kCheckHotFixReadFailed,
     false},
    {"SpareblockFirstSignature", [](V& v) { v.Spare().Signature1 = 0xF9911848; }, {}, Untouched,
     kCheckSpareSignature | kCheckHotFixReadFailed, false},
    {"SpareblockUnreadable", Nothing, {ReadFault(17, 17)}, Untouched, kCheckSpareRead | kCheckHotFixReadFailed,
     false},

    // Partition entry (the copies OpenDrive loaded).
    {"PartitionEntrySizeDisagrees", Nothing, {}, [](DriveRecord& d) { d.mbr.Entries[0].SectorCount = 19999; },
     kCheckNoPartitionEntry, true},
    {"PartitionEntryElsewhere", Nothing, {}, [](DriveRecord& d) { d.mbr.Entries[0].FirstSector = 64; },
     kCheckNoPartitionEntry, true},
    {"PartitionSectorUnsigned", Nothing, {}, [](DriveRecord& d) { d.mbr.Signature = 0; }, kCheckNoPartitionEntry,
     true},
    {"PartitionSectorUnknown", Nothing, {}, [](DriveRecord& d) { d.partTableSector = 0; }, kCheckNoPartitionEntry,
     true},
    {"PartitionTypeIsNotThisCheck", Nothing, {}, [](DriveRecord& d) { d.mbr.Entries[0].SystemType = 6; }, 0, true},

    // Total sectors.
    {"TotalSectorsShort", [](V& v) { v.Super().TotalSectors = V::kSize - 4; }, {}, Untouched, kCheckTotalSectors,
     true},
    {"TotalSectorsBeyondTheVolume", [](V& v) { v.Super().TotalSectors = V::kSize + 4; }, {}, Untouched,
     kCheckTotalSectors, true},
    {"TotalSectorsGarbage", [](V& v) { v.Super().TotalSectors = 0xFFFFFFFF; }, {}, Untouched, kCheckTotalSectors,
     true},

    // Root directory.
    {"RootFnodeZero", [](V& v) { v.Super().RootFnode = 0; }, {}, Untouched, kCheckNoRootDirectory, true},
    {"RootFnodeInTheBootBlock", [](V& v) { v.Super().RootFnode = 3; }, {}, Untouched, kCheckNoRootDirectory, true},
    {"RootFnodeOutsideTheVolume", [](V& v) { v.Super().RootFnode = V::kSize + 10; }, {}, Untouched,
     kCheckNoRootDirectory, true},
    {"RootFnodeZeroed", [](V& v) { v.Zero(V::kRootFnode); }, {}, Untouched, kCheckNoRootDirectory, true},
    {"RootFnodeOfAFile", [](V& v) { v.RootFnode().DirFlag = 0; }, {}, Untouched, kCheckNoRootDirectory, true},
    {"RootFnodeUnreadable", Nothing, {ReadFault(V::kRootFnode, V::kRootFnode)}, Untouched, kCheckNoRootDirectory,
     true},
    {"RootDnodePointerOutside", [](V& v) { v.RootFnode().Runs.Leaves[0].PhysicalSector = 0x7FFFFFF0; }, {},
     Untouched, kCheckNoRootDirectory, true},
    {"RootDnodeZeroed", [](V& v) { v.Zero(V::kRootDnode, 4); }, {}, Untouched, kCheckNoRootDirectory, true},
    {"RootDnodeNamesAnotherSector", [](V& v) { v.RootDnode().Self = V::kRootDnode + 4; }, {}, Untouched,
     kCheckNoRootDirectory, true},
    {"RootDnodeNotATopDnode", [](V& v) { v.RootDnode().Flags = 2; }, {}, Untouched, kCheckNoRootDirectory, true},
    {"RootDnodeOfAnotherDirectory", [](V& v) { v.RootDnode().Parent = 12345; }, {}, Untouched,
     kCheckNoRootDirectory, true},
    {"RootDnodeLastSectorUnreadable", Nothing, {ReadFault(V::kRootDnode + 3, V::kRootDnode + 3)}, Untouched,
     kCheckNoRootDirectory, true},

    // Bitmap list.
    {"BitmapListPointerZero", [](V& v) { v.Super().BitmapList = 0; }, {}, Untouched, kCheckBitmapListRead, true},
    {"BitmapListRunsPastTheEnd", [](V& v) { v.Super().BitmapList = V::kSize - 2; }, {}, Untouched,
     kCheckBitmapListRead, true},
    {"BitmapListUnreadable", Nothing, {ReadFault(V::kBitmapList + 1, V::kBitmapList + 1)}, Untouched,
     kCheckBitmapListRead, true},
    {"BitmapListZeroed", [](V& v) { v.Zero(V::kBitmapList, 4); }, {}, Untouched, kCheckBitmapListEntry, true},
    {"BitmapEntryZero", [](V& v) { v.Word(V::kBitmapList, 1) = 0; }, {}, Untouched, kCheckBitmapListEntry, true},
    {"BitmapEntryUnaligned", [](V& v) { v.Word(V::kBitmapList, 1) = V::kBand1Bitmap - 1; }, {}, Untouched,
     kCheckBitmapListEntry, true},
    {"BitmapEntryReachesPastTheEnd", [](V& v) { v.Word(V::kBitmapList, 1) = V::kSize; }, {}, Untouched,
     kCheckBitmapListEntry, true},
    {"BitmapEntryInTheBootBlock", [](V& v) { v.Word(V::kBitmapList, 0) = 4; }, {}, Untouched, kCheckBitmapListEntry,
     true},
    {"BitmapEntryOnTheListItself", [](V& v) { v.Word(V::kBitmapList, 0) = V::kBitmapList; }, {}, Untouched,
     kCheckBitmapListEntry, true},
    {"TwoBandsShareABitmap", [](V& v) { v.Word(V::kBitmapList, 1) = V::kBand0Bitmap; }, {}, Untouched,
     kCheckBitmapListEntry, true},
    {"WordsAfterTheLastBandAreNotEntries", [](V& v) { v.Word(V::kBitmapList, 2) = 0xDEADBEEF; }, {}, Untouched, 0,
     true},

    // Bad sector list.
    {"TwoBadSectorsListed",
     [](V& v) { v.Super().BadSectors = 2; v.Word(V::kBadList, 1) = 5000; v.Word(V::kBadList, 2) = 5001; }, {},
     Untouched, 0, true},
    {"BadSectorCountAbove2040", [](V& v) { v.Super().BadSectors = 2041; }, {}, Untouched,
     kCheckTooManyBadSectors | kCheckBadListInvalid | kCheckBadListOverfull, true},
    {"BadSectorCountGarbage", [](V& v) { v.Super().BadSectors = 0xFFFFFFFF; }, {}, Untouched,
     kCheckTooManyBadSectors | kCheckBadListInvalid, true},
    {"BadListOfFourUnitsElsewhere",
     [](V& v) {
         // The largest count the check accepts; one more, in BadSectorCountAbove2040, sets three
         // bits.
         v.Super().BadSectors = 2040;
         // The list needs 16 sectors here, so it moves away from kBadList: word 2040 is in sector
         // 12015, as 2040 / 128 is 15.
         v.Super().BadList = 12000;
         // Entries start at word 1 and name sectors 14001 to 16040, without repeats and clear of
         // the list itself. They run straight on across the units, so word 512, the first of the
         // second unit, is an entry like its neighbours.
         for (uint32_t i = 1; i <= 2040; ++i) v.Word(12000, i) = 14000 + i;
     },
     {}, Untouched, 0, true},
    {"BadListRunPastTheEnd", [](V& v) { v.Super().BadSectors = 600; v.Super().BadList = V::kSize - 6; }, {},
     Untouched, kCheckBadListRead, true},
    {"BadListPointerZero", [](V& v) { v.Super().BadList = 0; }, {}, Untouched, kCheckBadListRead, true},
    {"BadListPointerOutside", [](V& v) { v.Super().BadList = 0xFFFFFFFE; }, {}, Untouched, kCheckBadListRead, true},
    {"BadListUnreadable", Nothing, {ReadFault(V::kBadList + 2, V::kBadList + 2)}, Untouched, kCheckBadListRead,
     true},
    {"BadSectorOutsideTheVolume",
     [](V& v) { v.Super().BadSectors = 1; v.Word(V::kBadList, 1) = V::kSize; }, {}, Untouched,
     kCheckBadListInvalid, true},
    {"BadListShorterThanCounted",
     [](V& v) { v.Super().BadSectors = 2; v.Word(V::kBadList, 1) = 5000; }, {}, Untouched, kCheckBadListInvalid,
     true},
    {"BadListLongerThanCounted",
     [](V& v) { v.Super().BadSectors = 1; v.Word(V::kBadList, 1) = 5000; v.Word(V::kBadList, 2) = 5001; }, {},
     Untouched, kCheckBadListOverfull, true},
    {"BadListGarbageAtItsEnd", [](V& v) { v.Word(V::kBadList, 511) = 1; }, {}, Untouched, kCheckBadListOverfull,
     true},

    // Hot-fix list.
    {"OneSectorHotFixed",
     [](V& v) { v.Spare().HotFixesUsed = 1; v.Word(V::kHotFixList, 0) = 7000; }, {}, Untouched, 0, true},
    {"HotFixMaximumZero", [](V& v) { v.Spare().MaxHotFixes = 0; }, {}, Untouched,
     kCheckHotFixReadFailed | kCheckHotFixInvalid, true},
    {"HotFixMaximumAbove100", [](V& v) { v.Spare().MaxHotFixes = 101; }, {}, Untouched,
     kCheckHotFixReadFailed | kCheckHotFixInvalid, true},
    {"HotFixListPointerZero", [](V& v) { v.Spare().HotFixList = 0; }, {}, Untouched, kCheckHotFixReadFailed, true},
    {"HotFixListPointerOutside", [](V& v) { v.Spare().HotFixList = V::kSize - 3; }, {}, Untouched,
     kCheckHotFixReadFailed, true},
    {"HotFixListUnreadable", Nothing, {ReadFault(V::kHotFixList + 3, V::kHotFixList + 3)}, Untouched,
     kCheckHotFixReadFailed, true},
    {"HotFixListZeroed", [](V& v) { v.Zero(V::kHotFixList, 4); }, {}, Untouched, kCheckHotFixInvalid, true},
    {"HotFixesUsedAboveMaximum", [](V& v) { v.Spare().HotFixesUsed = V::kMaxHotFixes + 1; }, {}, Untouched,
     kCheckHotFixInvalid, true},
    {"ReplacementOutsideTheVolume", [](V& v) { v.Word(V::kHotFixList, V::kMaxHotFixes + 7) = V::kSize; }, {},
     Untouched, kCheckHotFixInvalid, true},
    {"ReplacementInTheFixedSectors", [](V& v) { v.Word(V::kHotFixList, V::kMaxHotFixes) = 16; }, {}, Untouched,
     kCheckHotFixInvalid, true},
    {"ReplacementUsedTwice",
     [](V& v) { v.Word(V::kHotFixList, 2 * V::kMaxHotFixes - 1) = V::kFirstSpare; }, {}, Untouched,
     kCheckHotFixInvalid, true},
    {"ReplacedSectorOutsideTheVolume",
     [](V& v) { v.Spare().HotFixesUsed = 1; v.Word(V::kHotFixList, 0) = 0x80000000; }, {}, Untouched,
     kCheckHotFixInvalid, true},
    {"SectorReplacedTwice",
     [](V& v) {
         // The count covers both words below. Sector 7000 listed once passes in OneSectorHotFixed,
         // so it is the repetition that sets the bit.
         v.Spare().HotFixesUsed = 2;
         v.Word(V::kHotFixList, 0) = 7000;
         v.Word(V::kHotFixList, 1) = 7000;
     },
     {}, Untouched, kCheckHotFixInvalid, true},

    // Several at once: every bit its own.
    {"SeveralStructuresDamaged",
     [](V& v) {
         v.Boot().Bpb.BytesPerSector = 0;
         // Measured against a size of 1, the pointers to the root directory and the lists would
         // all be outside, yet none of their read bits is expected. The check takes its bounds
         // from the volume's real size, not from this field.
         v.Super().TotalSectors = 1;
         // 3 is in the boot block and also unaligned; either way there is a single bit for a bad
         // entry.
         v.Word(V::kBitmapList, 0) = 3;
         // Sets two bits, as 0 and 101 do in the rows above, so the four damages give five bits.
         v.Spare().MaxHotFixes = 1000;
     },
     {}, Untouched, kCheckSectorSize | kCheckTotalSectors | kCheckBitmapListEntry | kCheckHotFixReadFailed |
     kCheckHotFixInvalid, true},
};

class CheckHPFSCase : public testing::TestWithParam<HpfsCase> {};

// The order matters: damage goes into the volume before Mounted saves it, while afterOpen has to
// wait until OpenDrive has loaded the copies it changes. CheckHPFS must use those copies as they
// are, or the partition entry rows would see the undamaged table.
TEST_P(CheckHPFSCase, SetsExactlyTheBitsOfTheDamage) {
    const HpfsCase& c = GetParam();
    HandVolume volume;
    c.damage(volume);
    Mounted m(volume, c.faults);
    ASSERT_EQ(m.OpenStatus(), 0u);
    c.afterOpen(m.Drive());
    // Started only now, so that the reads OpenDrive made are not held against the check.
    transfer_log::Start();
    uint32_t result = CheckHPFS(&m.Drive());
    std::vector<transfer_log::Transfer> transfers = transfer_log::Stop();
    EXPECT_EQ(result, c.expected) << std::hex << "got 0x" << result << " want 0x" << c.expected;
    EXPECT_EQ(m.Drive().checkResult, result);
    EXPECT_EQ(m.Drive().isHPFS != 0, c.hpfs);
    ASSERT_FALSE(transfers.empty());  // the recorder sees the check's reads
    for (const transfer_log::Transfer& t : transfers) {
        // Any other function, a write above all, would mean that the check touches the disk it is
        // judging.
        EXPECT_EQ(t.function, kSectorRead);
        // Positions are signed and relative to the volume, so a read of the sectors before the
        // partition would show as negative.
        EXPECT_GE(t.first, 0);
        // first + count is the sector after the last one read; it may equal kSize, as the last
        // sector is kSize - 1.
        EXPECT_LE(t.first + t.count, int64_t(HandVolume::kSize)) << "read at " << t.first;
    }
}

// The names become part of the gtest test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Damage, CheckHPFSCase, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// One bad sector and one hot fix are properly listed, so the result is still 0 while both lists
// hold something other than zeros to compare.
TEST(CheckHPFS, FillsTheCopiesFromTheVolume) {
    HandVolume volume;
    volume.Super().BadSectors = 1;
    volume.Word(HandVolume::kBadList, 1) = 5000;
    volume.Spare().HotFixesUsed = 1;
    volume.Word(HandVolume::kHotFixList, 0) = 7000;
    Mounted m(volume);
    ASSERT_EQ(m.OpenStatus(), 0u);
    DriveRecord& d = m.Drive();
    ASSERT_EQ(CheckHPFS(&d), 0u);

    EXPECT_EQ(std::memcmp(&d.superblock, volume.Sector(16), 512), 0);
    EXPECT_EQ(std::memcmp(&d.spareblock, volume.Sector(17), 512), 0);
    EXPECT_EQ(d.rootFnode, HandVolume::kRootFnode);
    EXPECT_EQ(d.rootDnode, HandVolume::kRootDnode);
    EXPECT_EQ(d.bitmapListSectors, 4u);
    // Unlike the other copies, which are arrays in the record, this one is a pointer and has to be
    // checked before it is read.
    ASSERT_NE(d.bitmapList, nullptr);
    // 2048 bytes are the four sectors that bitmapListSectors gives.
    EXPECT_EQ(std::memcmp(d.bitmapList, volume.Sector(HandVolume::kBitmapList), 2048), 0);
    EXPECT_EQ(std::memcmp(d.badList, volume.Sector(HandVolume::kBadList), 2048), 0);
    EXPECT_EQ(std::memcmp(d.hotFixCache, volume.Sector(HandVolume::kHotFixList), 2048), 0);
    EXPECT_EQ(std::memcmp(d.dirBitmapCache, volume.Sector(HandVolume::kDirBitmap), 2048), 0);
    EXPECT_EQ(d.badList[1], 5000u);
    // The hot-fix list holds kMaxHotFixes replaced sectors first and their replacements after
    // them, so this index is the first replacement.
    EXPECT_EQ(d.hotFixCache[HandVolume::kMaxHotFixes], HandVolume::kFirstSpare);
}

// Checks one record twice, first on a sound volume and then on one with bad pointers. The first
// pass fills the copies, so the zeros found at the end must come from the second.
TEST(CheckHPFS, ClearsWhatItCouldNotLoad) {
    HandVolume volume;
    Mounted m(volume);
    ASSERT_EQ(m.OpenStatus(), 0u);
    DriveRecord& d = m.Drive();
    ASSERT_EQ(CheckHPFS(&d), 0u);  // first every copy is full

    // The same record checked again after the superblock's pointers went bad.
    d.isHPFS = 0;
    // Set by hand so that the 0 expected below can only come from the check.
    d.bitmapCacheValid = 1;
    // Signatures stay intact and only pointers go bad. All of them but the last superblock one
    // point into the boot block, so the lists are refused for their place and not for an
    // unreadable sector.
    HandVolume broken;
    broken.Super().RootFnode = 0;
    broken.Super().BitmapList = 1;
    broken.Super().BadList = 2;
    // Adding four sectors to this in 32 bits wraps to 3. The result expected below has no bit for
    // the directory bitmap, so the cleared dirBitmapCache is the only sign that it was not loaded.
    broken.Super().DirBitMap = 0xFFFFFFFF;
    broken.Spare().HotFixList = 5;
    // Overwrites the image while the drive is still open. This works because TestFile gives the
    // same path as Mounted's default argument, so the next check reads the new sectors.
    broken.Save(TestFile("img"));
    EXPECT_EQ(CheckHPFS(&d), kCheckNoRootDirectory | kCheckBitmapListRead | kCheckBadListRead |
                                 kCheckHotFixReadFailed);
    EXPECT_EQ(d.rootFnode, 0u);
    EXPECT_EQ(d.rootDnode, 0u);
    // The buffer is kept after the failed load and holds zeros, so code that follows the pointer
    // finds no entries.
    ASSERT_NE(d.bitmapList, nullptr);
    // A sector holds 128 words of 4 bytes, so four sectors make 512 words to look at.
    for (uint32_t i = 0; i < d.bitmapListSectors * 128; ++i) ASSERT_EQ(d.bitmapList[i], 0u);
    for (uint32_t w : d.badList) ASSERT_EQ(w, 0u);
    for (uint32_t w : d.hotFixCache) ASSERT_EQ(w, 0u);
    for (uint8_t b : d.dirBitmapCache) ASSERT_EQ(b, 0u);
    EXPECT_EQ(d.bitmapCacheValid, 0u);
    // Bad pointers do not keep the volume from being recognised: the flag cleared above is set
    // again.
    EXPECT_NE(d.isHPFS, 0u);
}

// With the superblock zeroed the check does not set isHPFS, as the SuperblockZeroed row shows.
// Here the caller has set it beforehand, and the failing check must not clear it.
TEST(CheckHPFS, LeavesIsHPFSAsTheCallerSetIt) {
    HandVolume volume;
    volume.Zero(16);
    Mounted m(volume);
    ASSERT_EQ(m.OpenStatus(), 0u);
    m.Drive().isHPFS = 1;
    EXPECT_NE(CheckHPFS(&m.Drive()), 0u);
    EXPECT_EQ(m.Drive().isHPFS, 1u);
}

// With no record there is nothing to judge, so every bit is set, unlike the record below that
// exists but was never opened.
TEST(CheckHPFS, NullRecordFailsEveryCheck) { EXPECT_EQ(CheckHPFS(nullptr), kCheckAllBits); }

// Whatever has to be read from the drive counts as failed. The bits for the partition entry and
// the total sectors stay clear, and so do those for the contents of lists that were not loaded.
TEST(CheckHPFS, RecordNotOpenReadsNothing) {
    auto d = std::make_unique<DriveRecord>();
    EXPECT_EQ(CheckHPFS(d.get()), kCheckNotHPFS | kCheckSectorSize | kCheckSuperRead | kCheckSpareRead |
                                      kCheckNoRootDirectory | kCheckBitmapListRead | kCheckBadListRead |
                                      kCheckHotFixReadFailed);
    EXPECT_EQ(d->isHPFS, 0u);
}

}  // namespace
