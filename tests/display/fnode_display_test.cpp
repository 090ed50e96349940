// The file and directory fnode tables on the cell model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/fnode_display.h"
#include "ondisk/layout.h"
#include "tests/display/cells.h"

namespace {

using cells::ExpectRows;

constexpr uint8_t kData = 0x1E;

struct Run {
    uint32_t logical, length, physical;
};

// Builds a zeroed fnode whose leaf header fits its runs: free and used entries add up to 8, and
// the first free offset is 8 bytes plus 12 per run, so two runs give 6, 2 and 32. Pass at most
// eight runs, as the free count would wrap beyond that. Tests then change single fields to make an
// odd fnode.
hpfs::Fnode FileFnode(const char* name, uint32_t size, std::initializer_list<Run> runs) {
    hpfs::Fnode f;
    std::memset(&f, 0, sizeof f);
    f.Signature = hpfs::kFnodeSig;
    const size_t len = std::strlen(name);
    f.NameLength = uint8_t(len);
    std::memcpy(f.Name, name, len < 15 ? len : 15);
    f.Parent = 8336;
    f.EaInline = 24;
    f.FileSize = size;
    f.EaOffset = hpfs::kFnodeEaOffset;
    uint8_t i = 0;
    for (const Run& r : runs) {
        f.Runs.Leaves[i].LogicalSector = r.logical;
        f.Runs.Leaves[i].RunLength = r.length;
        f.Runs.Leaves[i].PhysicalSector = r.physical;
        ++i;
    }
    f.Alloc.UsedEntries = i;
    f.Alloc.FreeEntries = uint8_t(8 - i);
    f.Alloc.FirstFree = uint16_t(8 + 12 * i);
    return f;
}

class FnodeDisplay : public ::testing::Test {
protected:
    void SetUp() override { cells::Clear(); }
};

// Base column 2, row 5 (the editor's window): labels in column 2, values
// ending in column 34; runs ending in 32, the hyphen in 34, last sectors
// from 36.
TEST_F(FnodeDisplay, FileWithTwoRuns) {
    // 1500 bytes round up to 3 sectors. A run's last sector is its first plus the length less 1,
    // so 9000 with length 2 ends at 9001, and 9100 with length 1 on itself.
    hpfs::Fnode f = FileFnode("report.txt", 1500, {{0, 2, 9000}, {2, 1, 9100}});
    DisplayFfnode(&f, 2, 5, kData);
    ExpectRows(4, {
        {},
        {{2, "Filename"}, {25, "report.txt"}},
        {{2, "Filesize"}, {31, "1500"}},
        {{2, "Number of Sectors"}, {34, "3"}},
        {{2, "Parent directory"}, {31, "8336"}},
        {{2, "Size of EAs"}, {33, "24"}},
        {{2, "Start sector"}, {31, "9000"}},
        {{2, "Number of runs"}, {34, "2"}},
        {{2, "Sector runs"}, {29, "9000"}, {34, "-"}, {36, "9001"}},
        {{29, "9100"}, {34, "-"}, {36, "9100"}},
        {},
    }, kData);
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(14), uint16_t(2)));
}

TEST_F(FnodeDisplay, FileWithEightRunsAlignedOnTheHyphen) {
    hpfs::Fnode f = FileFnode("eight", 8 * 512 * 10,
                              {{0, 10, 100}, {10, 10, 1000}, {20, 10, 10000}, {30, 10, 100000},
                               {40, 10, 1000000}, {50, 10, 10000000}, {60, 10, 2147483640}, {70, 1, 5}});
    DisplayFfnode(&f, 2, 5, kData);
    // The comparison starts at the table's seventh row. The seventh run begins at 2147483640 and
    // ends 9 further on, at 2147483649, which as a signed 32-bit number is -2147483647.
    ExpectRows(11, {
        {{2, "Number of runs"}, {34, "8"}},
        {{2, "Sector runs"}, {30, "100"}, {34, "-"}, {36, "109"}},
        {{29, "1000"}, {34, "-"}, {36, "1009"}},
        {{28, "10000"}, {34, "-"}, {36, "10009"}},
        {{27, "100000"}, {34, "-"}, {36, "100009"}},
        {{26, "1000000"}, {34, "-"}, {36, "1000009"}},
        {{25, "10000000"}, {34, "-"}, {36, "10000009"}},
        // The run's end goes past 2^31 - 1 and shows as a signed word.
        {{23, "2147483640"}, {34, "-"}, {36, "-2147483647"}},
        {{32, "5"}, {34, "-"}, {36, "5"}},
        {},
    }, kData);
    EXPECT_EQ(cells::Cursor().first, 20);
}

TEST_F(FnodeDisplay, DirectoryFnode) {
    hpfs::Fnode f = FileFnode("Projects", 0, {{0, 4, 8224}});
    f.DirFlag = 1;
    f.EaInline = 0;
    // The directory sector is the first run's physical sector; the run's length and the file size
    // have no row in this table, which takes four rows, 5 to 8.
    DisplayDfnode(&f, 2, 5, kData);
    ExpectRows(4, {
        {},
        {{2, "Directory name"}, {27, "Projects"}},
        {{2, "Parent fnode"}, {31, "8336"}},
        {{2, "Size of EAs"}, {34, "0"}},
        {{2, "Directory sector"}, {31, "8224"}},
        {},
    }, kData);
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(9), uint16_t(2)));
}

// The name stops at the first of three limits: the length byte, the 15 bytes of the field, or a
// zero byte. Length 40 with a zero after seven characters shows abcdefg; length 5 hides the bytes
// behind a.txt.
TEST_F(FnodeDisplay, TheNameIsCutAtItsLengthAndItsFirstZero) {
    struct Case {
        const char* name;
        uint8_t length;
        const char bytes[16];  // offsets 13 to 27
        const char* shown;
    } cases[] = {
        {"length 5, more bytes behind", 5, "a.txtXYZ", "a.txt"},
        {"length 40, fifteen bytes", 40, "abcdefghijklmno", "abcdefghijklmno"},
        {"length 40, zero at offset 20", 40, "abcdefg\0ijklmno", "abcdefg"},
        {"length 16", 16, "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
        {"length 15", 15, "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
        {"length 3, zero at 14", 3, "a\0c", "a"},
        {"length 0", 0, "abc", ""},
        {"length 255", 255, "\x01\x02\x03", "\x01\x02\x03"},
    };
    for (const Case& c : cases) {
        cells::Clear();
        hpfs::Fnode f = FileFnode("", 0, {});
        f.NameLength = c.length;
        // Copied after the helper has run so that length and bytes can disagree. The array's 16th
        // byte is only there for the literal's closing zero.
        std::memcpy(f.Name, c.bytes, 15);
        const std::string shown = c.shown;
        DisplayFfnode(&f, 2, 5, kData);
        cells::Layout row = {{2, "Filename"}};
        if (!shown.empty()) row.push_back({uint16_t(35 - shown.size()), shown});
        EXPECT_TRUE(cells::RowIs(5, row, kData)) << c.name;
        cells::Clear();
        DisplayDfnode(&f, 2, 5, kData);
        row[0].text = "Directory name";
        EXPECT_TRUE(cells::RowIs(5, row, kData)) << c.name;
    }
}

// Sectors are (size + 511) / 512 in 32 unsigned bits, while the size itself is shown signed.
// 0xFFFFFE00 + 511 is 0xFFFFFFFF and still gives 8388607; one byte more wraps.
TEST_F(FnodeDisplay, NumberOfSectorsRoundsUpInUnsignedArithmetic) {
    struct Case {
        uint32_t size;
        const char* filesize;
        const char* sectors;
    } cases[] = {
        {0, "0", "0"},
        {1, "1", "1"},
        {512, "512", "1"},
        {513, "513", "2"},
        {0x7FFFFFFF, "2147483647", "4194304"},
        {0x80000000, "-2147483648", "4194304"},
        {0xFFFFFE00, "-512", "8388607"},
        {0xFFFFFE01, "-511", "0"},  // size + 511 wraps to 0
        {0xFFFFFFFF, "-1", "0"},
    };
    for (const Case& c : cases) {
        cells::Clear();
        hpfs::Fnode f = FileFnode("x", c.size, {{0, 1, 9000}});
        DisplayFfnode(&f, 0, 0, kData);
        EXPECT_TRUE(cells::RowIs(1, {{0, "Filesize"}, {uint16_t(33 - std::strlen(c.filesize)), c.filesize}}, kData))
            << c.size;
        EXPECT_TRUE(
            cells::RowIs(2, {{0, "Number of Sectors"}, {uint16_t(33 - std::strlen(c.sectors)), c.sectors}}, kData))
            << c.size;
    }
}

// Free + used other than 8: internal entries, pointers to allocation
// sectors. Six rows, then the message on the seventh with no line feed.
// The start sector is the first internal entry's child (offset 68), not
// the word at 72 where a first run's sector would be.
TEST_F(FnodeDisplay, EntriesPointingToAllocationSectors) {
    // 255 + 9 is 264, which cut to a byte would be 8 and pass for a plain run list, so the counts
    // must be added in a wider type.
    struct Case {
        const char* name;
        uint8_t freeCount, usedCount;
    } cases[] = {
        {"internal node 0 + 12", 0, 12},
        {"internal node 11 + 1", 11, 1},
        {"nothing", 0, 0},
        {"sum wraps as a byte", 255, 9},
        {"nine", 0, 9},
    };
    for (const Case& c : cases) {
        cells::Clear();
        hpfs::Fnode f = FileFnode("big.dat", 5000000, {{0, 0, 9500}});
        f.Runs.Internals[0].LogicalSector = 0xFFFFFFFF;
        // The helper's run left 9500 at offset 72; with 9600 at offset 68, a table that reads the
        // wrong word shows 9500.
        f.Runs.Internals[0].ChildSector = 9600;
        f.Alloc.Flags = hpfs::kAllocInternal;
        f.Alloc.FreeEntries = c.freeCount;
        f.Alloc.UsedEntries = c.usedCount;
        DisplayFfnode(&f, 2, 5, kData);
        ExpectRows(10, {
            {{2, "Start sector"}, {31, "9600"}},
            {{2, "Start sector points to an allocation sector"}},
            {},
        }, kData);
        EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(11), uint16_t(2))) << c.name;
    }
}

TEST_F(FnodeDisplay, TheRunListEndsAtTheFirstRunOnSectorZero) {
    // The second run starts on sector 0, so the list stops after the first and 9002 stays unshown,
    // yet the count still gives all three used entries.
    hpfs::Fnode f = FileFnode("holes", 3 * 512, {{0, 1, 9000}, {1, 1, 0}, {2, 1, 9002}});
    DisplayFfnode(&f, 2, 5, kData);
    ExpectRows(11, {
        {{2, "Number of runs"}, {34, "3"}},
        {{2, "Sector runs"}, {29, "9000"}, {34, "-"}, {36, "9000"}},
        {},
    }, kData);
    EXPECT_EQ(cells::Cursor().first, 13);
}

TEST_F(FnodeDisplay, NoRunsLeavesTheLabelAlone) {
    // Used 0 and free 8 still add up to 8, so this counts as a run list, not as pointers to
    // allocation sectors.
    hpfs::Fnode f = FileFnode("empty", 0, {});
    DisplayFfnode(&f, 2, 5, kData);
    ExpectRows(10, {
        {{2, "Start sector"}, {34, "0"}},
        {{2, "Number of runs"}, {34, "0"}},
        {{2, "Sector runs"}},
        {},
    }, kData);
    // Without runs the cursor stays on the label's row, 12; each run shown moves it one row down.
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(12), uint16_t(2)));
}

// A damaged run: a length of 0 ends before it begins, a length that runs
// past 2^32 wraps. Neither may upset the arithmetic.
TEST_F(FnodeDisplay, DamagedRunLengths) {
    // The arithmetic is modulo 2^32: 9000 + 0 - 1 is 8999, 0xFFFFFFF0 + 0x20 - 1 wraps to 15, and
    // 0x7FFFFFFF + 0xFFFFFFFF - 1 wraps to 2147483645. Starts are shown signed too, so 0xFFFFFFF0
    // appears as -16.
    hpfs::Fnode f = FileFnode("odd", 512, {{0, 0, 9000}, {0, 0x20, 0xFFFFFFF0}, {0, 0xFFFFFFFF, 0x7FFFFFFF}});
    DisplayFfnode(&f, 2, 5, kData);
    ExpectRows(12, {
        {{2, "Sector runs"}, {29, "9000"}, {34, "-"}, {36, "8999"}},
        {{30, "-16"}, {34, "-"}, {36, "15"}},
        {{23, "2147483647"}, {34, "-"}, {36, "2147483645"}},
    }, kData);
}

TEST_F(FnodeDisplay, AtTheCursorAndOffTheScreen) {
    hpfs::Fnode f = FileFnode("a.txt", 10, {{0, 1, 9000}});
    VioSetCurPos(3, 50, 0);
    // The row argument 20 has no effect with kDisplayAtCursor; the table begins on the cursor's
    // row, 3. With one run it takes eight rows, so the cursor ends on row 11, still in column 50.
    DisplayFfnode(&f, kDisplayAtCursor, 20, kData);
    EXPECT_TRUE(cells::RowIs(3, {{2, "Filename"}, {30, "a.txt"}}, kData));
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(11), uint16_t(50)));

    cells::Clear();
    VioSetCurPos(1, 1, 0);
    DisplayFfnode(&f, 80, 0, kData);
    DisplayDfnode(&f, 0, 25, kData);
    DisplayFfnode(nullptr, 2, 5, kData);
    DisplayDfnode(nullptr, 2, 5, kData);
    for (uint16_t r = 0; r < kVioRows; ++r) EXPECT_EQ(cells::Trimmed(r), "") << r;
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(1), uint16_t(1)));
}

}  // namespace
