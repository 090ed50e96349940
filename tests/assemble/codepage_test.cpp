// The code page sectors: as written for a new volume, found, checked and
// repaired.
#include <gtest/gtest.h>

#include <cstring>

#include "assemble/corvane.h"
#include "assembled_volume.h"
#include "drive/ruddock.h"
#include "hpfs/bitmaps.h"
#include "ondisk/layout.h"

namespace assemble_test {
namespace {

using namespace hpfs;

// Expected upper-case forms for characters 0x80 to 0x8F in code page 437: 0x81 maps to 0x9A, 0x82
// to 0x45, a plain E.
const uint8_t k437Row80[16] = {0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80,
                               0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F};
// The same for characters 0xD0 to 0xDF in code page 850, found at CaseMap + 0x50 because the map
// starts at character 0x80.
const uint8_t k850RowD0[16] = {0xD1, 0xD1, 0xD2, 0xD3, 0xD4, 0x49, 0xD6, 0xD7,
                               0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};

// Gives each test a freshly assembled 2880-sector volume. Tests take copies of the two code page
// sectors with Dir and Data, alter them and write them back to the image behind the open drive; a
// count or address the drive keeps in its spareblock has to be changed through d separately.
class CorvaneCodePages : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests may rely on d and both
    // sector numbers.
    void SetUp() override {
        ASSERT_EQ(v.setupError(), "");
        ASSERT_TRUE(v.result().ok()) << v.result().what;
        d = v.drive();
        dirSector = d->spareblock.CodePageDir;
        // The data sector comes from the first directory entry: a 16-byte header, then byte 8 of
        // the entry.
        dataSector = v.Word(dirSector, 16 + 8);
    }
    CodePageDir Dir() {
        CodePageDir dir;
        std::memcpy(&dir, v.Raw(dirSector, 1).data(), 512);
        return dir;
    }
    CodePageData Data() {
        CodePageData data;
        std::memcpy(&data, v.Raw(dataSector, 1).data(), 512);
        return data;
    }
    // Resolves the slot through the sector's own offset table, so Offsets[slot] must be set first.
    // The reference points into the caller's copy and lives no longer than it.
    CodePageDataEntry& Entry(CodePageData& data, uint32_t slot) {
        return *reinterpret_cast<CodePageDataEntry*>(reinterpret_cast<uint8_t*>(&data) + data.Offsets[slot]);
    }
    // Makes directory entry i and data slot i%3 say `cp` (a copy of the
    // built-in at data slot `from`, with its case map).
    void CopyEntry(CodePageDir& dir, CodePageData& data, uint32_t i, uint32_t from) {
        CodePageDirEntry e = dir.Entries[from];
        e.Index = uint16_t(i);
        dir.Entries[i] = e;
        data.Checksums[i % 3] = data.Checksums[from];
        // Slot 2 is unset on a new volume, where offset 0 would put the entry over the sector's
        // header. Entries are 136 bytes apart: 26, 162, 298.
        if (i % 3 == 2) data.Offsets[2] = 298;
        Entry(data, i % 3) = Entry(data, from);
    }
    void Put(const CodePageDir& dir, const CodePageData& data) {
        v.WriteRaw(dirSector, &dir, 1);
        v.WriteRaw(dataSector, &data, 1);
    }

    AssembledVolume v{{2880, true, {}, {}}};
    DriveRecord* d = nullptr;
    uint32_t dirSector = 0;
    uint32_t dataSector = 0;
};

TEST_F(CorvaneCodePages, NewVolumeCarries437And850) {
    CodePageDir dir = Dir();
    EXPECT_EQ(dir.Signature, kCodePageDirSig);
    EXPECT_EQ(dir.CodePages, 2u);
    EXPECT_EQ(dir.FirstIndex, 0u);
    EXPECT_EQ(dir.NextDir, 0u);
    const uint16_t countries[2] = {1, 0}, pages[2] = {437, 850};
    const uint32_t sums[2] = {0xD09DFFE3, 0xEF58E182};
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(dir.Entries[i].Country, countries[i]);
        EXPECT_EQ(dir.Entries[i].CodePage, pages[i]);
        EXPECT_EQ(dir.Entries[i].Checksum, sums[i]);
        EXPECT_EQ(dir.Entries[i].DataSector, dataSector);
        EXPECT_EQ(dir.Entries[i].Index, i);
        EXPECT_EQ(dir.Entries[i].DbcsRanges, 0u);
    }
    std::vector<uint8_t> raw = v.Raw(dirSector, 1);
    // Two 16-byte entries after the 16-byte header end at byte 48; the rest must be zero.
    for (uint32_t b = 48; b < 512; ++b) ASSERT_EQ(raw[b], 0) << b;

    CodePageData data = Data();
    EXPECT_EQ(data.Signature, kCodePageDataSig);
    EXPECT_EQ(data.CodePages, 2u);
    EXPECT_EQ(data.FirstIndex, 0u);
    EXPECT_EQ(data.Checksums[0], sums[0]);
    EXPECT_EQ(data.Checksums[1], sums[1]);
    EXPECT_EQ(data.Checksums[2], 0u);
    EXPECT_EQ(data.Offsets[0], 26u);
    EXPECT_EQ(data.Offsets[1], 162u);
    EXPECT_EQ(data.Offsets[2], 0u);
    EXPECT_EQ(Entry(data, 0).Country, 1u);
    EXPECT_EQ(Entry(data, 0).CodePage, 437u);
    EXPECT_EQ(Entry(data, 1).CodePage, 850u);
    EXPECT_EQ(std::memcmp(Entry(data, 0).CaseMap, k437Row80, 16), 0);
    EXPECT_EQ(Entry(data, 0).CaseMap[0x30], 0xB0);  // 0xB0 on maps to itself
    EXPECT_EQ(Entry(data, 0).CaseMap[0x7F], 0xFF);
    EXPECT_EQ(std::memcmp(Entry(data, 1).CaseMap + 0x50, k850RowD0, 16), 0);
    EXPECT_EQ(Entry(data, 1).CaseMap[0x30], 0xB0);
    EXPECT_EQ(Entry(data, 1).CaseMap[0x75], 0xF5);
    raw = v.Raw(dataSector, 1);
    for (uint32_t b = 298; b < 512; ++b) ASSERT_EQ(raw[b], 0) << b;

    // The data sector is claimed; the directory sector too.
    EXPECT_FALSE(v.DiskFree(dataSector));
    EXPECT_FALSE(v.DiskFree(dirSector));
}

TEST_F(CorvaneCodePages, FreshVolumeIsFoundAndCheckedUnchanged) {
    std::vector<uint8_t> dir0 = v.Raw(dirSector, 1), data0 = v.Raw(dataSector, 1);
    // A value that is not the right answer, so the check below proves that the call sets the
    // index.
    d->codePageIndex = 7;
    EXPECT_EQ(GetAccess0(d), 0);
    EXPECT_EQ(d->codePageIndex, 0u);
    EXPECT_EQ(d->codePageCount, 2u);
    d->codePageIndex = 7;
    EXPECT_EQ(FixAccess(d), 0);
    EXPECT_EQ(d->codePageIndex, 0u);
    EXPECT_EQ(v.Raw(dirSector, 1), dir0);
    EXPECT_EQ(v.Raw(dataSector, 1), data0);
}

TEST_F(CorvaneCodePages, Second437BecomesThe850ThatIsMissing) {
    CodePageDir dir = Dir();
    CodePageData data = Data();
    // Both the directory entry and the data slot now say 437, with matching checksums, so the
    // sectors agree with each other and only the duplicate is wrong.
    CopyEntry(dir, data, 1, 0);  // 437, 437
    Put(dir, data);
    EXPECT_EQ(FixAccess(d), 0);
    dir = Dir();
    data = Data();
    EXPECT_EQ(dir.Entries[1].CodePage, 850u);
    EXPECT_EQ(dir.Entries[1].Checksum, 0xEF58E182u);
    EXPECT_EQ(Entry(data, 1).CodePage, 850u);
    EXPECT_EQ(Entry(data, 1).Country, 0u);
    EXPECT_EQ(data.Checksums[1], 0xEF58E182u);
    EXPECT_EQ(std::memcmp(Entry(data, 1).CaseMap + 0x50, k850RowD0, 16), 0);
    EXPECT_EQ(d->codePageIndex, 0u);
}

TEST_F(CorvaneCodePages, Third437After850And437IsLeftUnset) {
    CodePageDir dir = Dir();
    CodePageData data = Data();
    // 850, 437, 437
    CodePageDirEntry e437 = dir.Entries[0];
    // Saved before slot 0 is overwritten with 850, since the later steps need the 437.
    CodePageDataEntry d437 = Entry(data, 0);
    CopyEntry(dir, data, 0, 1);
    dir.Entries[0].Index = 0;
    dir.Entries[1] = e437;
    dir.Entries[1].Index = 1;
    Entry(data, 1) = d437;
    data.Checksums[1] = 0xD09DFFE3;
    // Copies from slot 1, which holds 437 only after the lines above.
    CopyEntry(dir, data, 2, 1);
    dir.CodePages = 3;
    data.CodePages = 3;
    Put(dir, data);
    // The count stands in three places that have to agree; Put writes two, and this is the drive's
    // copy in memory. A disagreement would take the rebuild path instead of the one tested here.
    d->spareblock.CodePages = 3;

    EXPECT_EQ(FixAccess(d), 0);
    EXPECT_EQ(d->codePageIndex, 1u);
    EXPECT_EQ(d->codePageCount, 3u);
    dir = Dir();
    data = Data();
    EXPECT_EQ(dir.Entries[0].CodePage, 850u);
    EXPECT_EQ(dir.Entries[1].CodePage, 437u);
    // Four bytes from Country on cover CodePage as well, so both are 0xFFFF.
    EXPECT_EQ(GetLe32(&dir.Entries[2].Country), 0xFFFFFFFFu);
    EXPECT_EQ(dir.Entries[2].Checksum, 0xFFFFFFFFu);
    EXPECT_EQ(GetLe32(&Entry(data, 2).Country), 0xFFFFFFFFu);
    EXPECT_EQ(data.Checksums[2], 0xFFFFFFFFu);
    EXPECT_EQ(GetAccess0(d), 0);
    EXPECT_EQ(d->codePageIndex, 1u);
}

// apply edits the two sector copies, which the test then writes out, and may also change the open
// drive's spareblock in memory. As a plain function pointer it takes only lambdas without
// captures.
struct Damage {
    const char* name;
    void (*apply)(CodePageDir&, CodePageData&, DriveRecord*);
};

class CorvaneCodePageRebuild : public CorvaneCodePages, public ::testing::WithParamInterface<Damage> {};

// Damage that makes the sectors unusable: both are written afresh, in
// place, and the volume then reads as new.
TEST_P(CorvaneCodePageRebuild, RebuildsBothSectorsWithTwoCodePages) {
    CodePageDir dir = Dir();
    CodePageData data = Data();
    std::vector<uint8_t> dir0 = v.Raw(dirSector, 1), data0 = v.Raw(dataSector, 1);
    GetParam().apply(dir, data, d);
    Put(dir, data);
    d->codePageIndex = 5;
    EXPECT_EQ(FixAccess(d), 0);
    // count_32 and no_850 changed this count, so the rebuild has to reset it.
    EXPECT_EQ(d->spareblock.CodePages, 2u);
    EXPECT_EQ(d->codePageCount, 2u);
    EXPECT_EQ(d->codePageIndex, 0u);
    EXPECT_EQ(v.Raw(dirSector, 1), dir0);
    EXPECT_EQ(v.Raw(dataSector, 1), data0);
    EXPECT_EQ(GetAccess0(d), 0);
}

// offset_outside places a 136-byte entry at 400, which would end at 536, past the 512-byte sector.
// no_850 lowers all three counts to 1 together, so the missing code page is what it tests.
INSTANTIATE_TEST_SUITE_P(
    Damages, CorvaneCodePageRebuild,
    ::testing::Values(
        Damage{"bad_signature", [](CodePageDir& dir, CodePageData&, DriveRecord*) { dir.Signature = 0x12345678; }},
        Damage{"count_32", [](CodePageDir& dir, CodePageData&, DriveRecord* d) {
                   dir.CodePages = 32;
                   // Changed along with the directory's count, so that this case does not fail on
                   // a disagreement between the two, which the next case tests.
                   d->spareblock.CodePages = 32;
               }},
        Damage{"count_not_the_spareblocks", [](CodePageDir& dir, CodePageData&, DriveRecord*) { dir.CodePages = 3; }},
        Damage{"index_wrong", [](CodePageDir& dir, CodePageData&, DriveRecord*) { dir.Entries[1].Index = 4; }},
        Damage{"data_signature", [](CodePageDir&, CodePageData& data, DriveRecord*) { data.Signature = 0; }},
        Damage{"data_count_4", [](CodePageDir&, CodePageData& data, DriveRecord*) { data.CodePages = 4; }},
        Damage{"checksum_differs", [](CodePageDir&, CodePageData& data, DriveRecord*) { data.Checksums[1] = 1; }},
        Damage{"offset_outside", [](CodePageDir&, CodePageData& data, DriveRecord*) { data.Offsets[1] = 400; }},
        Damage{"no_850", [](CodePageDir& dir, CodePageData& data, DriveRecord* d) {
                   dir.CodePages = 1;
                   data.CodePages = 1;
                   d->spareblock.CodePages = 1;
               }}),
    [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST_F(CorvaneCodePages, Get437WithAnotherCaseMapIsNotFound) {
    CodePageData data = Data();
    // Changes the mapping of character 0x85 but leaves the stored checksums alone, so the
    // directory and data checksums still agree.
    Entry(data, 0).CaseMap[5] ^= 1;
    v.WriteRaw(dataSector, &data, 1);
    EXPECT_EQ(GetAccess0(d), 1);
    // FixAccess puts the built-in map back.
    EXPECT_EQ(FixAccess(d), 0);
    EXPECT_EQ(GetAccess0(d), 0);
}

TEST_F(CorvaneCodePages, GetAccess0OnUnusableSectors) {
    CodePageDir dir = Dir();
    dir.Signature = 0;
    v.WriteRaw(dirSector, &dir, 1);
    EXPECT_EQ(GetAccess0(d), 1);
    // Changed in memory only, and past the volume's end, so the directory sector cannot be read.
    // The result must differ from 1, which GetAccess0 returned above for a sector it could read
    // but not use.
    d->spareblock.CodePageDir = d->superblock.TotalSectors + 10;  // not there
    EXPECT_NE(GetAccess0(d), 0);
    EXPECT_NE(GetAccess0(d), 1);
    EXPECT_NE(FixAccess(d), 0);
}

// Both sectors wrecked and the sector the rebuild would take holding
// something else: the rebuild claims a free sector rather than write over
// it.
TEST_F(CorvaneCodePages, RebuildNeverWritesOverAForeignSector) {
    // The rebuild's first choice on this layout is the sector after the
    // twentieth spare dnode (the band begins right after the directory
    // sector) or the one after the directory sector.
    uint32_t candidate = dirSector + 1;
    if (candidate == d->superblock.DirBandStart) candidate = d->spareblock.SpareDnodes[19] + 4;
    // Without this match the junk would not lie on the rebuild's first choice and the test would
    // prove nothing.
    ASSERT_EQ(candidate, dataSector);
    std::vector<uint8_t> junk(512, 0x5A);
    v.WriteRaw(dirSector, junk.data(), 1);
    v.WriteRaw(dataSector, junk.data(), 1);
    EXPECT_EQ(FixAccess(d), 0);
    EXPECT_EQ(v.Raw(dataSector, 1), junk);  // untouched
    uint32_t moved = v.Word(dirSector, 16 + 8);
    EXPECT_NE(moved, dataSector);
    EXPECT_FALSE(v.DiskFree(moved));
    EXPECT_EQ(v.Word(moved, 0), kCodePageDataSig);
    EXPECT_EQ(GetAccess0(d), 0);
}

// The directory naming a data sector elsewhere that still carries the
// signature: the rebuild keeps using that one and leaves the sector where
// a new volume has it alone.
TEST_F(CorvaneCodePages, RebuildKeepsTheDataSectorTheDirectoryNames) {
    uint32_t length = 1, elsewhere = 0;
    ASSERT_EQ(FindFree(d, &length, &elsewhere), 0);
    ASSERT_EQ(MarkUsed(d, 1, int32_t(elsewhere)), 0u);
    // The copy has to be made before the junk overwrites its source just below.
    v.WriteRaw(elsewhere, v.Raw(dataSector, 1).data(), 1);
    std::vector<uint8_t> junk(512, 0x5A);
    v.WriteRaw(dataSector, junk.data(), 1);
    CodePageDir dir = Dir();
    dir.Entries[0].DataSector = elsewhere;
    dir.Entries[1].DataSector = elsewhere;
    dir.Entries[1].Index = 9;  // unusable, so rebuilt
    v.WriteRaw(dirSector, &dir, 1);
    EXPECT_EQ(FixAccess(d), 0);
    EXPECT_EQ(v.Word(dirSector, 16 + 8), elsewhere);
    EXPECT_EQ(v.Raw(dataSector, 1), junk);
    EXPECT_EQ(GetAccess0(d), 0);
}

}  // namespace
}  // namespace assemble_test
