// FixPartTable: which entry describes the volume and what it becomes.
// It works on the copies alone, so a bare drive record serves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "hpfs/repair.h"

namespace {

struct PartCase {
    const char* name;
    bool removable;
    bool signature;
    int32_t partTableSector;
    uint32_t hidden;             // device hidden sectors
    uint32_t size16, size32;     // device counts
    bool isHPFS, isFAT;
    int32_t result;
    int entry;                   // entry expected to change, -1 none
    uint8_t type;                // its new system indicator
};

// The table every case starts from: entries at 63 (8000 sectors), 8063
// (4000) and 12063 (4000 twice: only the first of equal starts counts).
std::unique_ptr<DriveRecord> Record(const PartCase& c) {
    auto d = std::make_unique<DriveRecord>();
    ClearDriveRecord(d.get());
    d->removable = c.removable;
    d->partitioned = !c.removable;
    d->partTableSector = c.partTableSector;
    d->isHPFS = c.isHPFS;
    d->isFAT = c.isFAT;
    const uint32_t starts[4] = {63, 8063, 12063, 12063};
    const uint32_t counts[4] = {8000, 4000, 4000, 4000};
    for (int i = 0; i < 4; ++i) {
        d->mbr.Entries[i].SystemType = 0x17;
        d->mbr.Entries[i].FirstSector = starts[i];
        d->mbr.Entries[i].SectorCount = counts[i];
    }
    if (c.signature) d->mbr.Signature = 0xAA55;
    d->deviceBPB.Bpb.HiddenSectors = c.hidden;
    d->deviceBPB.Bpb.TotalSectors16 = uint16_t(c.size16);
    d->deviceBPB.Bpb.TotalSectors32 = c.size32;
    return d;
}

class FixPartTableCases : public testing::TestWithParam<PartCase> {};

TEST_P(FixPartTableCases, ResultAndEntry) {
    const PartCase& c = GetParam();
    auto d = Record(c);
    const hpfs::PartitionSector before = d->mbr;

    EXPECT_EQ(FixPartTable(d.get()), c.result);

    for (int i = 0; i < 4; ++i) {
        const uint8_t want = i == c.entry ? c.type : before.Entries[i].SystemType;
        EXPECT_EQ(d->mbr.Entries[i].SystemType, want) << "entry " << i;
    }
    // Nothing but a system indicator ever changes.
    hpfs::PartitionSector masked = d->mbr;
    for (int i = 0; i < 4; ++i) masked.Entries[i].SystemType = before.Entries[i].SystemType;
    EXPECT_EQ(0, std::memcmp(&masked, &before, sizeof before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixPartTableCases,
    testing::Values(
        //        name               rem    sig   pts  hidden 16    32    hpfs fat  rc ent type
        PartCase{"hpfs_first",       false, true, -63, 63,    0,    8000, true, false, 0, 0, 7},
        PartCase{"fat_first",        false, true, -63, 63,    0,    8000, false, true, 0, 0, 6},
        PartCase{"fat_small_gets_6", false, true, -63, 8063,  4000, 0,    false, true, 0, 1, 6},
        // A set 16-bit count is the size, as the check reads it: 1234
        // disagrees with the entry, which is left alone.
        PartCase{"short_count_wins", false, true, -63, 63,    1234, 8000, true, false, 2, -1, 0},
        PartCase{"short_count_used", false, true, -63, 8063,  4000, 0,    true, false, 0, 1, 7},
        PartCase{"first_of_equal",   false, true, -63, 12063, 0,    4000, true, false, 0, 2, 7},
        PartCase{"neither_fs",       false, true, -63, 63,    0,    8000, false, false, 0, -1, 0},
        PartCase{"both_fat_wins",    false, true, -63, 63,    0,    8000, true, true, 0, 0, 6},
        PartCase{"size_differs",     false, true, -63, 63,    0,    7999, true, false, 2, -1, 0},
        PartCase{"no_entry",         false, true, -63, 64,    0,    8000, true, false, 3, -1, 0},
        PartCase{"no_signature",     false, false, -63, 63,   0,    8000, true, false, 1, -1, 0},
        PartCase{"no_table_sector",  false, true, 0,   63,    0,    8000, true, false, 1, -1, 0},
        PartCase{"removable",        true,  true, -63, 63,    0,    8000, true, false, 0, -1, 0},
        PartCase{"removable_no_sig", true,  false, 0,  63,    0,    8000, true, false, 0, -1, 0}),
    [](const testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(RepairFunctions, NullRecordIsAnInvalidParameter) {
    EXPECT_EQ(FixOBR(nullptr), 87);
    EXPECT_EQ(FixPartTable(nullptr), 87);
    EXPECT_EQ(WriteOBR(nullptr, 1), 87);
    EXPECT_EQ(WritePartTable(nullptr), 87);
    EXPECT_EQ(CleanSpare(nullptr), 87);
}

}  // namespace
