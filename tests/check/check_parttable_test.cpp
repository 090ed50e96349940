// CheckPartTable on hand-built partition sectors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "drive/ruddock.h"
#include "hpfs/repair.h"
#include "records.h"

using namespace checktest;

namespace {

// Builds a drive record in memory for each row, a volume of 40000 sectors starting at 63 with its
// partition entry in slot 0, lets the row alter it and compares CheckPartTable's answer with the
// expected one. FixPartTable then runs on the same record, and whether it alters the partition
// sector must match that answer, which ties check and repair together. A separate test covers an
// unpartitioned record and a null pointer.
struct PartCase {
    std::string name;
    uint8_t type;         // system type of the volume's entry
    bool hpfs, fat;       // the file system aimed at
    std::function<void(DriveRecord&)> change;
    uint32_t expected;    // nonzero: FixPartTable would change the entry
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

const PartCase kCases[] = {
    {"HPFSEntryOfTypeSeven", 7, true, false, [](DriveRecord&) {}, 0},
    {"HPFSEntryOfTypeSix", 6, true, false, [](DriveRecord&) {}, 1},
    {"HPFSEntryUnused", 0, true, false, [](DriveRecord&) {}, 1},
    {"FATEntryOfTypeSix", 6, false, true, [](DriveRecord&) {}, 0},
    {"FATEntryOfTypeSeven", 7, false, true, [](DriveRecord&) {}, 1},
    {"SmallFATStillWantsSix", 4, false, true, [](DriveRecord& d) { SetDevice(d, 63, 20000); SetPartitionTable(d, 0, 4); }, 1},
    {"BothSetFATWins", 7, true, true, [](DriveRecord&) {}, 1},
    {"BothSetTypeSix", 6, true, true, [](DriveRecord&) {}, 0},
    {"NeitherFileSystem", 6, false, false, [](DriveRecord&) {}, 0},
    {"RemovableMedium", 6, true, false, [](DriveRecord& d) { d.removable = 1; }, 0},
    {"NoPartitionSector", 6, true, false, [](DriveRecord& d) { d.partTableSector = 0; }, 0},
    {"PartitionSectorUnsigned", 6, true, false, [](DriveRecord& d) { d.mbr.Signature = 0; }, 0},
    {"NoEntryStartsAtTheVolume", 6, true, false, [](DriveRecord& d) { d.mbr.Entries[0].FirstSector = 64; }, 0},
    {"EntrySizeDisagreesWithDevice", 6, true, false, [](DriveRecord& d) { d.mbr.Entries[0].SectorCount = 40001; }, 0},
    {"EntryInLastSlot", 6, true, false, [](DriveRecord& d) { SetPartitionTable(d, 3, 6); }, 1},
    {"FirstMatchingEntryDecides", 7, true, false,
     [](DriveRecord& d) {
         // The copy in slot 2 matches the volume's start and size just as slot 0 does, but gets
         // type 6. Slot 0 has type 7 and comes first, so the answer stays 0.
         d.mbr.Entries[2] = d.mbr.Entries[0];
         d.mbr.Entries[2].SystemType = 6;
     },
     0},
    {"DeviceSizeInSixteenBits", 6, true, false,
     [](DriveRecord& d) {
         // SetDevice used the 32-bit count, as the volume starts at 63. It must be 0 for the
         // 16-bit count to apply, and the entry takes the same 30000 because a differing size
         // gives 0.
         d.deviceBPB.Bpb.TotalSectors32 = 0;
         d.deviceBPB.Bpb.TotalSectors16 = 30000;
         d.mbr.Entries[0].SectorCount = 30000;
     },
     1},
};

class CheckPartTableCase : public testing::TestWithParam<PartCase> {};

TEST_P(CheckPartTableCase, NonzeroExactlyWhenTheEntryWouldChange) {
    const PartCase& c = GetParam();
    auto d = NewRecord();
    SetDevice(*d, 63, 40000);
    SetPartitionTable(*d, 0, c.type);
    d->isHPFS = c.hpfs;
    d->isFAT = c.fat;
    c.change(*d);
    // Copied after the row's change, so a difference found below comes from the check or the
    // repair.
    hpfs::PartitionSector before = d->mbr;
    EXPECT_EQ(CheckPartTable(d.get()), c.expected);
    EXPECT_EQ(std::memcmp(&before, &d->mbr, sizeof before), 0);

    // The repair itself agrees: it changes the entry exactly when asked to.
    FixPartTable(d.get());
    bool changed = std::memcmp(&before, &d->mbr, sizeof before) != 0;
    EXPECT_EQ(changed, c.expected != 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, CheckPartTableCase, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(CheckPartTable, UnpartitionedMediumNeedsNothing) {
    auto d = NewRecord();
    SetDevice(*d, 0, 2880);
    // Set so that the 0 comes from the missing partition table, not from having no file system to
    // aim at.
    d->isHPFS = 1;
    EXPECT_EQ(CheckPartTable(d.get()), 0u);
    EXPECT_EQ(CheckPartTable(nullptr), 0u);
}

}  // namespace
