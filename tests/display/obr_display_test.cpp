// The boot record table on the cell model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/obr_display.h"
#include "ondisk/layout.h"
#include "platform/vio.h"

namespace {

// Draws the boot record table into an in-memory screen and compares cells, attributes and the
// cursor with expected values. Tests take the record SampleHpfs() builds, some with fields
// changed, call DisplayOBR at a chosen column and row, and read the result back through Cells,
// Trimmed and Cursor. The screen model is shared state, so the fixture resets it before each test,
// and loops that draw several records reset it between draws. Columns in the expectations are the
// base column plus a fixed offset: with base 2, a value at offset 22 is read from column 24.
std::string Cells(uint16_t row, uint16_t col, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += char(vio::CellAt(row, uint16_t(col + i)).ch);
    return s;
}

std::string Trimmed(uint16_t row) {
    std::string s = vio::RowText(row);
    // On a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased. The checks that a row was left untouched compare with "" and depend on
    // this.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::pair<uint16_t, uint16_t> Cursor() {
    uint16_t row = 0, col = 0;
    VioGetCurPos(&row, &col, 0);
    return {row, col};
}

// An HPFS boot record as the formatter writes one for a 100000-sector
// partition.
hpfs::BootRecord SampleHpfs() {
    hpfs::BootRecord b;
    // Fields not assigned below would otherwise hold indeterminate bytes.
    std::memset(&b, 0, sizeof b);
    b.Jump[0] = 0xEB; b.Jump[1] = 0x4E; b.Jump[2] = 0x90;
    std::memcpy(b.OemName, "OS2 20.0", 8);
    b.Bpb.BytesPerSector = 512;
    b.Bpb.SectorsPerCluster = 2;
    b.Bpb.ReservedSectors = 1;
    b.Bpb.NumberOfFATs = 2;
    b.Bpb.RootEntries = 512;
    // With zero here the table takes its total from TotalSectors32, so the sample shows 100000.
    b.Bpb.TotalSectors16 = 0;
    b.Bpb.MediaDescriptor = 0xF8;
    b.Bpb.SectorsPerFAT = 196;
    b.Bpb.SectorsPerTrack = 63;
    b.Bpb.Heads = 255;
    b.Bpb.HiddenSectors = 2048;
    b.Bpb.TotalSectors32 = 100000;
    b.ExtSignature = 0x28;
    b.SerialNumber = 0x1A2B003C;
    std::memcpy(b.VolumeLabel, "DATA       ", 11);
    std::memcpy(b.FileSystem, "HPFS    ", 8);
    b.BootSignature = 0xAA55;
    return b;
}

class ObrDisplay : public ::testing::Test {
protected:
    // After the reset the cells are blank and carry attribute 0x07. The checks just outside a
    // table rely on both.
    void SetUp() override {
        vio::UseModelOnly(true);
        vio::SetScreenSize(kVioRows, kVioCols);
        vio::Reset();
    }
};

TEST_F(ObrDisplay, TableAtTheCursorInColumnTwo) {
    hpfs::BootRecord b = SampleHpfs();
    VioSetCurPos(3, 0, 0);
    DisplayOBR(&b, kDisplayAtCursor, 20, 0x07);  // the row argument is ignored
    const char* expected[] = {
        "  Operating System      OS2 20.0     total sectors on volume          100000",
        "  volume serial number  1A2B:003C    bytes per sector                    512",
        "  volume label          DATA         sectors per track                    63",
        "  format                HPFS         number of heads                     255",
        "                                     hidden sectors                     2048",
        "                                     reserved sectors                      1",
        "                                     media descriptor byte                F8",
        "                                     extended boot record signature       28",
        "                                     sectors per cluster                   2",
        "                                     number of FATs                        2",
        "                                     sectors per FAT                     196",
        "                                     maximum root directory entries      512",
    };
    for (uint16_t i = 0; i < 12; ++i) EXPECT_EQ(Trimmed(uint16_t(3 + i)), expected[i]) << "row " << i;
    EXPECT_EQ(Trimmed(2), "");
    EXPECT_EQ(Trimmed(15), "");
    // Twelve rows starting at row 3 fill rows 3 to 14, which leaves the cursor on row 15.
    EXPECT_EQ(Cursor().first, 15);
    // The text fields are shown at full width: the label's blanks are cells.
    EXPECT_EQ(Cells(5, 24, 11), "DATA       ");
}

TEST_F(ObrDisplay, ExplicitPositionAndAttribute) {
    hpfs::BootRecord b = SampleHpfs();
    VioSetCurPos(0, 0, 0);
    DisplayOBR(&b, 4, 6, 0x1E);
    // Labels at C and C+35, values at C+22, decimals ending at C+73, hex at C+72.
    EXPECT_EQ(Cells(6, 4, 16), "Operating System");
    EXPECT_EQ(Cells(6, 26, 8), "OS2 20.0");
    EXPECT_EQ(Cells(6, 39, 23), "total sectors on volume");
    // Decimals are right-aligned in 13 cells, here from column 4 + 61 = 65 to column 4 + 73 = 77:
    // seven blanks, then the six digits of 100000.
    EXPECT_EQ(Cells(6, 65, 13), "       100000");
    EXPECT_EQ(Cells(12, 76, 2), "F8");
    EXPECT_EQ(Cells(17, 73, 5), "  512");
    EXPECT_EQ(vio::CellAt(6, 4).attr, 0x1E);
    EXPECT_EQ(vio::CellAt(17, 77).attr, 0x1E);
    // Column 3 is just left of the base column, so it must keep the attribute from the reset and
    // not take 0x1E.
    EXPECT_EQ(vio::CellAt(6, 3).attr, 0x07);
    EXPECT_EQ(Cursor().first, 18);
}

TEST_F(ObrDisplay, ExtendedFieldsOnlyUnderSignature28Or29) {
    struct Case {
        uint8_t signature;
        const char* serial;
        const char* label;
        const char* format;
        const char* shown;
    } cases[] = {
        {0x27, "N/A", "N/A", "N/A", "27"},
        {0x28, "1A2B:003C", "DATA       ", "HPFS    ", "28"},
        {0x29, "1A2B:003C", "DATA       ", "HPFS    ", "29"},
        {0x00, "N/A", "N/A", "N/A", "00"},
    };
    for (const Case& c : cases) {
        vio::Reset();
        hpfs::BootRecord b = SampleHpfs();
        b.ExtSignature = c.signature;
        DisplayOBR(&b, 2, 0, 0x07);
        const size_t serialWidth = std::strlen(c.serial);
        // Reads one cell more than the text, so a value that runs on past its expected end fails,
        // for instance "N/A" with serial digits still behind it.
        EXPECT_EQ(Cells(1, 24, serialWidth + 1), std::string(c.serial) + " ") << int(c.signature);
        EXPECT_EQ(Cells(2, 24, std::strlen(c.label)), c.label) << int(c.signature);
        EXPECT_EQ(Cells(3, 24, std::strlen(c.format)), c.format) << int(c.signature);
        EXPECT_EQ(Cells(7, 74, 2), c.shown);
    }
}

// The total the volume is read with: the short one when it is set.
TEST_F(ObrDisplay, TotalIsTheShortOneUnlessZero) {
    // A nonzero short total wins even when the long one is set too: 0x1234 with 612352 shows 4660.
    // Only a zero short total lets the long one through, and when both are zero the table shows 0.
    struct Case {
        uint16_t shortTotal;
        uint32_t longTotal;
        const char* shown;
    } cases[] = {
        {2880, 0, "         2880"},
        {2880, 4194304, "         2880"},
        {0x1234, 612352, "         4660"},
        {0, 4194304, "      4194304"},
        {0, 0, "            0"},
        {0, 0xFFFFFFFF, "   4294967295"},
    };
    for (const Case& c : cases) {
        vio::Reset();
        hpfs::BootRecord b = SampleHpfs();
        b.Bpb.TotalSectors16 = c.shortTotal;
        b.Bpb.TotalSectors32 = c.longTotal;
        DisplayOBR(&b, 0, 0, 0x07);
        EXPECT_EQ(Cells(0, 61, 13), c.shown);
    }
}

TEST_F(ObrDisplay, NumberFormats) {
    hpfs::BootRecord b = SampleHpfs();
    b.SerialNumber = 0x0000ABCD;
    b.Bpb.MediaDescriptor = 0x0F;
    b.ExtSignature = 0x29;
    b.Bpb.RootEntries = 65535;
    b.Bpb.HiddenSectors = 0xFFFFFFFF;
    b.Bpb.SectorsPerCluster = 0;
    DisplayOBR(&b, 0, 0, 0x07);
    EXPECT_EQ(Cells(1, 22, 10), "0000:ABCD ");
    EXPECT_EQ(Cells(6, 72, 3), "0F ");
    EXPECT_EQ(Cells(4, 61, 13), "   4294967295");
    EXPECT_EQ(Cells(8, 61, 13), "            0");
    // The root directory field is the last five columns, from C+69.
    EXPECT_EQ(Cells(11, 35, 39), "maximum root directory entries    65535");
    b.Bpb.RootEntries = 7;
    // Without the reset, digits of the 65535 drawn before could remain in the field. The 7 must
    // stand alone in column 73, with columns 65 to 72 blank.
    vio::Reset();
    DisplayOBR(&b, 0, 0, 0x07);
    EXPECT_EQ(Cells(11, 65, 9), "        7");
}

TEST_F(ObrDisplay, ControlCharactersInTextFieldsAreMadeSafe) {
    hpfs::BootRecord b = SampleHpfs();
    // The expected text gives the mapping for each byte: tab and escape become blanks, carriage
    // return, line feed, 0x07 and 0x1A become dots, NUL and 0xFF become blanks, and 0x01 is kept
    // as it is. Each byte still takes one cell, so the field widths don't change.
    std::memcpy(b.OemName, "OS\t2\r0\x1B\x07", 8);
    std::memcpy(b.VolumeLabel, "A\nB\0\0\0\0\0\0\0\xFF", 11);
    std::memcpy(b.FileSystem, "HP\x1A\x01    ", 8);
    DisplayOBR(&b, 0, 0, 0x07);
    EXPECT_EQ(Cells(0, 22, 8), "OS 2.0 .");
    EXPECT_EQ(Cells(2, 22, 11), "A.B        ");
    EXPECT_EQ(Cells(3, 22, 8), "HP.\x01    ");
}

// Started on the bottom rows, the left column scrolls the screen; the right
// column still begins on the row "Operating System" ends up on.
TEST_F(ObrDisplay, StartedNearTheBottomScrollsAndKeepsTheColumnsTogether) {
    hpfs::BootRecord b = SampleHpfs();
    uint8_t attr = 0x07;
    // The marker measures how far the screen scrolled: eleven rows move it from row 20 to row 9. A
    // second scroll by the right column would carry it higher.
    VioWrtCharStrAtt("marker", 6, 20, 0, &attr, 0);
    VioSetCurPos(23, 0, 0);
    DisplayOBR(&b, kDisplayAtCursor, 0, 0x07);
    // Twelve rows from row 23 need eleven rows of scrolling: the table now
    // occupies rows 12..23, the cursor is on the last row.
    EXPECT_EQ(Trimmed(12).substr(0, 40), "  Operating System      OS2 20.0     tot");
    EXPECT_EQ(Cells(12, 37, 23), "total sectors on volume");
    EXPECT_EQ(Cells(15, 2, 6), "format");
    EXPECT_EQ(Cells(15, 37, 15), "number of heads");
    EXPECT_EQ(Cells(23, 37, 30), "maximum root directory entries");
    EXPECT_EQ(Cells(9, 0, 6), "marker");
    EXPECT_EQ(Cursor().first, 24);
}

// A null record must leave the cursor where it was as well as the screen, so the cursor is first
// put at a position that no drawing at 0, 0 would produce.
TEST_F(ObrDisplay, NullRecordDrawsNothing) {
    VioSetCurPos(4, 4, 0);
    DisplayOBR(nullptr, 0, 0, 0x07);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(4), uint16_t(4)));
    EXPECT_EQ(Trimmed(0), "");
}

}  // namespace
