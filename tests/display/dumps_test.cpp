// The hexadecimal and text dumps and the character filter, on the cell model.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "display/dumps.h"
#include "platform/vio.h"

namespace {

std::string Cells(uint16_t row, uint16_t col, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += char(vio::CellAt(row, uint16_t(col + i)).ch);
    return s;
}

std::pair<uint16_t, uint16_t> Cursor() {
    uint16_t row = 0, col = 0;
    VioGetCurPos(&row, &col, 0);
    return {row, col};
}

class Dumps : public ::testing::Test {
protected:
    // The screen model is shared by the tests, so each starts with a blank one of the standard
    // size.
    void SetUp() override {
        vio::UseModelOnly(true);
        vio::SetScreenSize(kVioRows, kVioCols);
        vio::Reset();
    }
};

TEST_F(Dumps, HexLineIsFourGroupsJoinedByHyphens) {
    std::vector<uint8_t> bytes(32);
    std::iota(bytes.begin(), bytes.begin() + 16, 0);
    std::fill(bytes.begin() + 16, bytes.end(), 0xAB);
    VioSetCurPos(3, 5, 0);
    ASSERT_EQ(DisplayDataHex(bytes.data(), 2, 0x1F), 0u);
    // A line takes 47 cells, 16 pairs of digits and 15 separators; the 48th read here must still
    // be blank.
    EXPECT_EQ(Cells(3, 5, 48), "00 01 02 03-04 05 06 07-08 09 0A 0B-0C 0D 0E 0F ");
    EXPECT_EQ(Cells(4, 5, 47), "AB AB AB AB-AB AB AB AB-AB AB AB AB-AB AB AB AB");
    EXPECT_EQ(Cells(3, 0, 5), "     ");
    EXPECT_EQ(vio::CellAt(3, 5).attr, 0x1F);
    // 5 + 46 = 51 is the last column of a line that starts in column 5.
    EXPECT_EQ(vio::CellAt(4, 51).attr, 0x1F);
    EXPECT_EQ(vio::CellAt(3, 52).attr, 0x07);  // nothing after the 47th column
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(3), uint16_t(5)));
}

TEST_F(Dumps, ZeroLineIsZerosInHexAndBlanksInText) {
    const uint8_t zeros[16] = {};
    VioSetCurPos(0, 0, 0);
    DisplayDataHex(zeros, 1, 0x07);
    EXPECT_EQ(Cells(0, 0, 47), "00 00 00 00-00 00 00 00-00 00 00 00-00 00 00 00");
    vio::Reset();
    uint8_t attr = 0x70;
    VioWrtCharStrAtt("################", 16, 0, 50, &attr, 0);  // shows the blanks were drawn
    VioSetCurPos(0, 50, 0);
    DisplayDataText(zeros, 1, 0x07);
    EXPECT_EQ(Cells(0, 50, 16), std::string(16, ' '));
    EXPECT_EQ(vio::CellAt(0, 50).attr, 0x07);
}

TEST_F(Dumps, TextShowsFilteredBytesAndHexBesideIt) {
    uint8_t line[16] = {'H', 'i', 0x0A, 0x0D, 0x09, 0x00, 0x01, 0x1F, 0xAB, 0xFF, 0x7F, 0x1B, 0x1A, 0x10, 'z', '~'};
    VioSetCurPos(10, 2, 0);
    DisplayDataHex(line, 1, 0x07);
    VioSetCurPos(10, 52, 0);  // the cursor came back to the block's row
    DisplayDataText(line, 1, 0x07);
    EXPECT_EQ(Cells(10, 2, 47), "48 69 0A 0D-09 00 01 1F-AB FF 7F 1B-1A 10 7A 7E");
    // 0A, 0D and 1A turn into dots, 09, 00, FF, 7F and 1B into blanks; other control bytes such as
    // 01, 1F and 10 stay as they are.
    const std::string expected{'H', 'i', '.', '.', ' ', ' ', '\x01', '\x1F', '\xAB', ' ', ' ', ' ', '.', '\x10', 'z', '~'};
    EXPECT_EQ(Cells(10, 52, 16), expected);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(10), uint16_t(52)));
}

TEST_F(Dumps, NoLinesDrawsNothingAndKeepsTheCursor) {
    VioSetCurPos(7, 9, 0);
    uint8_t bytes[16];
    std::memset(bytes, 'x', sizeof bytes);
    EXPECT_EQ(DisplayDataHex(bytes, 0, 0x07), 0u);
    EXPECT_EQ(DisplayDataText(bytes, 0, 0x07), 0u);
    // Null data is accepted as long as no lines are asked for; with a line count of 2 the next
    // test gets 87.
    EXPECT_EQ(DisplayDataHex(nullptr, 0, 0x07), 0u);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(7), uint16_t(9)));
    for (uint16_t r = 0; r < kVioRows; ++r) EXPECT_EQ(vio::RowText(r), std::string(kVioCols, ' '));
}

TEST_F(Dumps, NullDataWithLinesIsRefused) {
    VioSetCurPos(7, 9, 0);
    EXPECT_EQ(DisplayDataHex(nullptr, 2, 0x07), 87u);
    EXPECT_EQ(DisplayDataText(nullptr, 2, 0x07), 87u);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(7), uint16_t(9)));
}

// Eight lines from three rows above the bottom: the screen scrolls by five
// and the cursor ends where the first line now stands.
TEST_F(Dumps, BlockAtTheBottomScrollsAndCursorFollowsItsFirstLine) {
    uint8_t marker = 0x07;
    VioWrtCharStrAtt("top row", 7, 0, 0, &marker, 0);
    VioWrtCharStrAtt("row five", 8, 5, 0, &marker, 0);
    std::vector<uint8_t> bytes(8 * 16);
    // Each line is filled with its own number, so its first two hex digits tell which line landed
    // on a row.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i / 16);
    VioSetCurPos(21, 4, 0);
    DisplayDataHex(bytes.data(), 8, 0x07);
    // 21 + 8 lines would put the cursor on row 29, five below the last row, 24. The screen scrolls
    // by those five, so the first line moves from row 21 to 16 and the last stands on row 23, with
    // row 24 left blank.
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(16), uint16_t(4)));
    for (int i = 0; i < 8; ++i) {
        std::string hex = "0";
        hex += std::to_string(i);
        EXPECT_EQ(Cells(uint16_t(16 + i), 4, 2), hex) << "line " << i;
    }
    EXPECT_EQ(Cells(24, 4, 2), "  ");
    EXPECT_EQ(Cells(0, 0, 8), "row five");  // scrolled up by five rows

    // A second block started there lands on the same rows without scrolling.
    DisplayDataText(bytes.data(), 8, 0x07);
    // 16 + 8 is 24, still on the screen, so no scrolling is needed.
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(16), uint16_t(4)));
    EXPECT_EQ(Cells(0, 0, 8), "row five");
    EXPECT_EQ(Cells(23, 4, 16), std::string(16, '.'));  // line 7: bytes 07
}

// Thirty lines from row 0 would take the cursor to row 30, six past the last, so the first lines
// scroll away. Their start would be row -6, and the cursor goes to row 0 instead.
TEST_F(Dumps, MoreLinesThanRowsEndOnTheTopRow) {
    std::vector<uint8_t> bytes(30 * 16, 0x41);
    VioSetCurPos(0, 0, 0);
    DisplayDataText(bytes.data(), 30, 0x07);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(0), uint16_t(0)));
    EXPECT_EQ(Cells(23, 0, 16), std::string(16, 'A'));
}

TEST(ExcludeChars, EveryByteValue) {
    const std::string dots = "\x07\x08\x0A\x0B\x0C\x0D\x0E\x0F\x1A";
    // This one is built from single characters because it begins with a zero byte, which would end
    // a string literal at once.
    const std::string blanks{'\x00', '\x09', '\x1B', '\x7F', '\xFF'};
    // An int counter, since an 8-bit one could never reach 256.
    for (int v = 0; v < 256; ++v) {
        char c = char(v);
        ExcludeChars(&c);
        char want = char(v);
        if (dots.find(char(v)) != std::string::npos) want = '.';
        if (blanks.find(char(v)) != std::string::npos) want = ' ';
        EXPECT_EQ(uint8_t(c), uint8_t(want)) << "byte " << v;
    }
    // Null must be accepted and do nothing.
    ExcludeChars(nullptr);
}

}  // namespace
