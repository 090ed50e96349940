// The superblock and spareblock tables on the cell model.
#include <gtest/gtest.h>

#include <cstring>

#include "display/super_display.h"
#include "ondisk/layout.h"
#include "tests/display/cells.h"

namespace {

using cells::ExpectRows;
using cells::Layout;

constexpr uint8_t kData = 0x1E;  // the editor's data attribute

// The superblock the formatter writes for a 100000-sector partition.
hpfs::Superblock SampleSuper() {
    hpfs::Superblock s;
    std::memset(&s, 0, sizeof s);
    s.Signature1 = hpfs::kSuperSig1;
    s.Signature2 = hpfs::kSuperSig2;
    s.Version = 2;
    s.FuncVersion = 2;
    s.RootFnode = 8336;
    s.TotalSectors = 100000;
    s.BadSectors = 3;
    s.BitmapList = 20;
    s.BadList = 28;
    s.DirBandStart = 8224;
    s.DirBandSectors = 104;
    s.DirBandEnd = 8327;
    s.DirBitMap = 8328;
    return s;
}

hpfs::Spareblock SampleSpare() {
    hpfs::Spareblock s;
    std::memset(&s, 0, sizeof s);
    s.Signature1 = hpfs::kSpareSig1;
    s.Signature2 = hpfs::kSpareSig2;
    s.Status = 0x20;
    s.HotFixList = 32;
    s.HotFixesUsed = 2;
    s.MaxHotFixes = 100;
    s.FreeSpareDnodes = 20;
    s.MaxSpareDnodes = 20;
    return s;
}

class SuperDisplay : public ::testing::Test {
protected:
    void SetUp() override { cells::Clear(); }
};

// The editor's window: base column 2, base row 5. Title in column 12,
// fields from row 7, labels in column 2, values ending in column 39.
TEST_F(SuperDisplay, SuperblockLayoutInTheEditorWindow) {
    hpfs::Superblock s = SampleSuper();
    DisplaySuper(&s, 2, 5, kData);
    ExpectRows(4, {
        {},
        {{12, "Superblock"}},
        {},
        {{2, "Root Directory Fnode"}, {36, "8336"}},
        {{2, "Sectors on Volume"}, {34, "100000"}},
        {{2, "Number of Bad Sectors"}, {39, "3"}},
        {{2, "Free Space Bitmap List"}, {38, "20"}},
        {{2, "Bad Sector List"}, {38, "28"}},
        {{2, "Start of Directory Area"}, {36, "8224"}},
        {{2, "Length of Directory Area"}, {37, "104"}},
        {{2, "FS Bitmap for Directories"}, {36, "8328"}},
        {},
    }, kData);
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(15), uint16_t(2)));
}

TEST_F(SuperDisplay, SpareblockLayoutInTheEditorWindow) {
    hpfs::Spareblock s = SampleSpare();
    DisplaySpare(&s, 2, 5, kData);
    ExpectRows(4, {
        {},
        {{12, "Spareblock"}},
        {},
        {{2, "Dirty bit is set"}},
        {{2, "Hot-Fix list"}, {38, "32"}},
        {{2, "Maximum entries in Hot-Fix"}, {37, "100"}},
        {{2, "Hot-Fix Sectors in use"}, {39, "2"}},
        {},
    }, kData);
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(11), uint16_t(2)));
}

// Column -1: the cursor's row, labels in column 2, values ending in 39,
// whatever the row argument says; the cursor's column is kept.
TEST_F(SuperDisplay, AtTheCursorWhateverTheRowSays) {
    hpfs::Superblock s = SampleSuper();
    VioSetCurPos(10, 40, 0);
    DisplaySuper(&s, kDisplayAtCursor, 0, 0x07);
    EXPECT_EQ(cells::Trimmed(0), "");
    EXPECT_EQ(cells::Trimmed(10), "            Superblock");
    EXPECT_EQ(cells::Trimmed(12), "  Root Directory Fnode              8336");
    EXPECT_EQ(cells::Trimmed(19), "  FS Bitmap for Directories         8328");
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(20), uint16_t(40)));
}

TEST_F(SuperDisplay, ColumnFiveRowThree) {
    hpfs::Spareblock s = SampleSpare();
    DisplaySpare(&s, 5, 3, kData);
    ExpectRows(3, {
        {{15, "Spareblock"}},
        {},
        {{5, "Dirty bit is set"}},
        {{5, "Hot-Fix list"}, {41, "32"}},
    }, kData);
    hpfs::Superblock sb = SampleSuper();
    cells::Clear();
    DisplaySuper(&sb, 5, 3, kData);
    EXPECT_TRUE(cells::RowIs(5, {{5, "Root Directory Fnode"}, {39, "8336"}}, kData));
}

TEST_F(SuperDisplay, ValuesAreSignedDecimalEndingInColumn37) {
    struct Case {
        const char* name;
        uint32_t value;
        const char* shown;
    } cases[] = {
        {"zero", 0, "0"},
        {"all bits", 0xFFFFFFFF, "-1"},
        {"lowest", 0x80000000, "-2147483648"},
        {"highest", 0x7FFFFFFF, "2147483647"},
        {"one digit", 7, "7"},
    };
    for (const Case& c : cases) {
        cells::Clear();
        hpfs::Superblock s = SampleSuper();
        s.RootFnode = c.value;
        s.DirBitMap = c.value;
        DisplaySuper(&s, 0, 0, kData);
        const uint16_t start = uint16_t(38 - std::strlen(c.shown));
        EXPECT_TRUE(cells::RowIs(2, {{0, "Root Directory Fnode"}, {start, c.shown}}, kData)) << c.name;
        EXPECT_TRUE(cells::RowIs(9, {{0, "FS Bitmap for Directories"}, {start, c.shown}}, kData)) << c.name;
    }
}

TEST_F(SuperDisplay, AnyBitOfTheStatusWordIsDirty) {
    struct Case {
        uint32_t status;
        const char* line;
    } cases[] = {
        {0, "Dirty bit is not set"},
        {0x1, "Dirty bit is set"},
        {0x20, "Dirty bit is set"},
        {0x100, "Dirty bit is set"},
        {0x80000000, "Dirty bit is set"},
    };
    for (const Case& c : cases) {
        cells::Clear();
        hpfs::Spareblock s = SampleSpare();
        s.Status = c.status;
        DisplaySpare(&s, 2, 5, kData);
        EXPECT_TRUE(cells::RowIs(7, {{2, c.line}}, kData)) << c.status;
    }
}

// Begun on row 20, the ten rows scroll the screen by six: the table ends
// on the last row and the cursor stays there. A row that scrolls in takes
// the attribute of the cell under the cursor (the teletype rule), so the
// rows drawn on it are compared by their characters.
TEST_F(SuperDisplay, BegunNearTheBottomScrolls) {
    hpfs::Superblock s = SampleSuper();
    uint8_t attr = 0x07;
    VioWrtCharStrAtt("marker", 6, 18, 0, &attr, 0);
    DisplaySuper(&s, 2, 20, kData);
    EXPECT_EQ(cells::Text(12, 0, 6), "marker");
    EXPECT_TRUE(cells::RowIs(14, {{12, "Superblock"}}, kData));
    EXPECT_TRUE(cells::RowIs(16, {{2, "Root Directory Fnode"}, {36, "8336"}}, kData));
    EXPECT_EQ(cells::Trimmed(23), "  FS Bitmap for Directories         8328");
    EXPECT_EQ(cells::Trimmed(24), "");
    EXPECT_EQ(cells::Cursor().first, 24);
}

TEST_F(SuperDisplay, NullBlocksAndPositionsOffTheScreenDrawNothing) {
    hpfs::Superblock s = SampleSuper();
    VioSetCurPos(4, 4, 0);
    DisplaySuper(nullptr, 2, 5, kData);
    DisplaySpare(nullptr, 2, 5, kData);
    struct Position {
        uint16_t column, row;
    } offScreen[] = {{80, 0}, {0, 25}, {0xFFFE, 3}, {200, 200}};
    for (const Position& p : offScreen) {
        DisplaySuper(&s, p.column, p.row, kData);
        DisplaySpare(&s, p.column, p.row, kData);
    }
    for (uint16_t r = 0; r < kVioRows; ++r) EXPECT_EQ(cells::Trimmed(r), "") << r;
    EXPECT_EQ(cells::Cursor(), std::make_pair(uint16_t(4), uint16_t(4)));
}

// Near the right edge the rows are cut there; nothing wraps onto the next
// row's left end.
TEST_F(SuperDisplay, RowsAreCutAtTheRightEdge) {
    hpfs::Superblock s = SampleSuper();
    DisplaySuper(&s, 60, 0, kData);
    EXPECT_TRUE(cells::RowIs(0, {{70, "Superblock"}}, kData));
    EXPECT_TRUE(cells::RowIs(2, {{60, "Root Directory Fnode"}}, kData));
    EXPECT_TRUE(cells::RowIs(9, {{60, "FS Bitmap for Direct"}}, kData));
    EXPECT_EQ(cells::Cursor().first, 10);
}

}  // namespace
