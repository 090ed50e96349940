// The hex view without a volume: the frame and both panes as cells, the
// cursor moves of both panes, in halves and whole, and the editing of the
// byte under the cursor with changed bytes marked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "display/dumps.h"
#include "editor/pellam.h"
#include "tests/editor/screen_cells.h"

using namespace editortest;

namespace {

// Builds one expected line of the hex pane: two digits a byte, a dash after bytes 3, 7 and 11, a
// blank after the others and nothing after byte 15. That is 16 * 2 + 15 = 47 characters, and the
// high digit of byte n stands 3 * n columns from the pane's left edge, a step the cursor tests
// rely on too.
std::string HexLine(const uint8_t* b) {
    std::string s;
    char t[4];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(t, sizeof t, "%02X", b[i]);
        s += t;
        if (i < 15) s += (i % 4 == 3) ? '-' : ' ';
    }
    return s;
}
// Passes each byte through the program's ExcludeChars, which changes the character in place, so
// the expected text follows the program's own choice of what is replaced. The editing test pins
// one case by itself: 0x0D is drawn as a dot.
std::string TextLine(const uint8_t* b) {
    std::string s;
    for (int i = 0; i < 16; ++i) {
        char c = char(b[i]);
        ExcludeChars(&c);
        s += c;
    }
    return s;
}
std::string Label(unsigned i) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", i);
    return t;
}

// The factor 7 is odd, so 256 bytes in a row hold each value once: byte 0 is 0x03, byte 1 is 0x0A
// and byte 37 is 0x06 (262 less 256). Byte 256 + i equals byte i, so the labels and v.offset tell
// the halves apart, not the data.
struct Sector {
    uint8_t bytes[512];
    Sector() {
        for (int i = 0; i < 512; ++i) bytes[i] = uint8_t(i * 7 + 3);
    }
};

// A view as the program sets it up: halves on a 25-row screen, or the
// whole sector on 40 rows.
ViewState Layout(bool halves) {
    ViewState v{};
    // Row 23 is the first of the two key bar rows on a 25-row screen.
    SetViewLayout(&v, halves ? 23 : kKeyRowWhole, halves);
    return v;
}

const char* kHeader = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     0123456789ABCDEF";

TEST(EditorHexView, FrameAndPanesOfAWholeSector) {
    FreshScreen(40);
    Sector s;
    ViewState v = Layout(false);
    v.view = kViewSuperblock;  // another window was shown
    // The text lies on row 10, inside the hex pane, in attribute 0x07. RowIs compares characters
    // and attributes, so both have to be overdrawn for that row to pass.
    VioWrtCharStrAtt("leftover", 8, 10, 30, reinterpret_cast<const uint8_t*>("\x07"), 0);
    EXPECT_EQ(DisplayHexText(nullptr, s.bytes, &v), 0u);
    EXPECT_EQ(v.view, kViewHex);
    EXPECT_EQ(v.paneLeft, 8);
    // Data starts on row 6, so 32 lines end on row 6 + 31 = 37.
    EXPECT_EQ(v.paneBottom, 37);
    EXPECT_EQ(v.otherLeft, 60);
    EXPECT_TRUE(RowIs(3, {}, 'd', 'd'));
    EXPECT_TRUE(RowIs(4, {{8, kHeader}}, 'd', 'd'));
    EXPECT_TRUE(RowIs(5, {}, 'd', 'd'));
    for (unsigned i = 0; i < 32; ++i)
        ASSERT_TRUE(RowIs(uint16_t(6 + i), {{4, Label(i)}, {8, HexLine(s.bytes + 16 * i)}, {60, TextLine(s.bytes + 16 * i)}},
                          'd', 'd'));
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(6), uint16_t(8)));
    EXPECT_EQ(v.offset, 0u);
}

TEST(EditorHexView, SecondHalfLabelsAndTheActivePaneKept) {
    FreshScreen(25);
    Sector s;
    ViewState v = Layout(true);
    DisplayHexText(nullptr, s.bytes, &v);
    // The next drawing must find the text pane active: with kViewText set, DisplayHexText keeps
    // the pane, while the superblock view in the test above made it go to kViewHex.
    Tab(&v);
    ASSERT_EQ(v.view, kViewText);
    v.half = kHalfSecond;
    // Only labels and data are drawn again: a mark in the frame stays.
    VioWrtCharStrAtt("X", 1, 3, 0, reinterpret_cast<const uint8_t*>("\x1E"), 0);
    DisplayHexText(nullptr, s.bytes, &v);
    EXPECT_EQ(Text(3, 0, 1), "X");
    EXPECT_EQ(v.view, kViewText);
    EXPECT_EQ(v.paneBottom, 21);
    for (unsigned i = 0; i < 16; ++i)
        ASSERT_TRUE(RowIs(uint16_t(6 + i),
                          {{4, Label(16 + i)}, {8, HexLine(s.bytes + 256 + 16 * i)}, {60, TextLine(s.bytes + 256 + 16 * i)}},
                          'd', 'd'));
    EXPECT_TRUE(RowIs(22, {}, 'd', 'd'));
    // Drawing puts the cursor on the first byte of the half shown, 16 lines of 16 bytes into the
    // sector.
    EXPECT_EQ(v.offset, 256u);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(6), uint16_t(60)));
}

TEST(EditorHexView, ClearDataWindowLeavesMessageAndKeyRows) {
    FreshScreen(25);
    ViewState v = Layout(true);
    const uint8_t grey = 0x07;
    for (uint16_t r = 0; r < 25; ++r) VioWrtCharStrAtt("########", 8, r, 0, &grey, 0);
    v.view = kViewHex;
    ClearDataWindow(&v);
    EXPECT_EQ(v.view, kViewNone);
    for (uint16_t r = 0; r < 25; ++r) {
        // The data window runs from row 3 to the row above the key bar, 23 - 1 = 22; the rows
        // outside it must keep their text.
        if (r >= 3 && r <= 22) EXPECT_TRUE(RowIs(r, {}, 'd', 'd'));
        else EXPECT_EQ(Text(r, 0, 8), "########") << r;
    }
}

// The cursor after a sequence of moves: offset and the two cursor fields.
struct Move {
    const char* name;
    bool halves;
    // 0 is the whole sector, 1 the first half, 2 the second.
    uint16_t half;
    bool textPane;
    uint32_t startOffset;  // reached by Home and Down/Right presses first
    const char* keys;      // L R U D H E T
    uint32_t offset;
    // Both count within the active pane. In the hex pane x is 3 * (byte % 16), plus 1 on the low
    // digit; in the text pane it is byte % 16. y counts lines from the first one shown, so byte
    // 300 has x 36 and y 2 in the second half, but y 18 in the whole sector.
    uint16_t x, y;
};

void Press(ViewState* v, char k) {
    switch (k) {
        case 'L': Left(v); break;
        case 'R': Right(v); break;
        case 'U': Up(v); break;
        case 'D': Down(v); break;
        case 'H': Home(v); break;
        case 'E': End(v); break;
        case 'T': Tab(v); break;
    }
}

// A hex byte has two stops, so R reaches the next byte at the second press, while the text pane
// has one stop a byte. A refused move leaves the offset and both cursor fields as they were. The
// limits are those of the part shown: D from byte 240 is refused in the first half but goes to 256
// in the whole sector.
TEST(EditorCursor, MovesInBothPanesHalvesAndWhole) {
    const Move moves[] = {
        {"high to low digit", true, 1, false, 0, "R", 0, 1, 0},
        {"low digit to the next byte", true, 1, false, 0, "RR", 1, 3, 0},
        {"back from byte 1 to the low digit of byte 0", true, 1, false, 0, "RRL", 0, 1, 0},
        {"left refused at the first byte", true, 1, false, 0, "L", 0, 0, 0},
        {"byte 15 low digit to byte 16", true, 1, false, 15, "RR", 16, 0, 1},
        {"left from byte 16 to the low digit of 15", true, 1, false, 16, "L", 15, 46, 0},
        {"second half home", true, 2, false, 300, "H", 256, 0, 0},
        {"up refused in the second half's first line", true, 2, false, 260, "U", 260, 12, 0},
        {"down refused on the first half's last line", true, 1, false, 240, "D", 240, 0, 15},
        {"whole sector: down from 240", false, 0, false, 240, "D", 256, 0, 16},
        {"whole sector: down refused on the last line", false, 0, false, 500, "D", 500, 12, 31},
        {"end in the first half's text pane", true, 1, true, 0, "E", 255, 15, 15},
        {"end in the hex pane, whole", false, 0, false, 0, "E", 511, 45, 31},
        {"right refused on the last low digit", true, 1, false, 255, "RR", 255, 46, 15},
        {"text pane right refused at the last byte", true, 2, true, 511, "R", 511, 15, 15},
        {"text pane left refused at the first byte", true, 2, true, 256, "L", 256, 0, 0},
        {"text pane left across a line", true, 1, true, 16, "L", 15, 15, 0},
        {"tab to the text pane on the same byte", true, 1, false, 37, "RT", 37, 5, 2},
        {"tab back to the high digit", true, 1, true, 37, "T", 37, 15, 2},
        {"up in the whole sector", false, 0, false, 300, "U", 284, 36, 17},
    };
    FreshScreen(40);
    for (const Move& m : moves) {
        ViewState v = Layout(m.halves);
        v.half = m.half;
        Sector s;
        DisplayHexText(nullptr, s.bytes, &v);
        if (m.textPane) Tab(&v);
        // Reach the start by moves: down whole lines, then right.
        uint32_t local = m.startOffset - (m.half == 2 ? 256 : 0);
        // Distances count from the start of the part shown: byte 511 in the second half is 255 in,
        // so 15 lines down and 15 bytes right. A byte takes two presses in the hex pane and one in
        // the text pane.
        for (uint32_t i = 0; i < local / 16; ++i) Down(&v);
        for (uint32_t i = 0; i < local % 16; ++i) {
            Right(&v);
            if (!m.textPane) Right(&v);
        }
        // Checked before the keys are pressed, so that a wrong start is not taken for a wrong
        // move.
        ASSERT_EQ(v.offset, m.startOffset) << m.name;
        for (const char* k = m.keys; *k; ++k) Press(&v, *k);
        EXPECT_EQ(v.offset, m.offset) << m.name;
        EXPECT_EQ(v.cursorX, m.x) << m.name;
        EXPECT_EQ(v.cursorY, m.y) << m.name;
        // The screen's cursor must agree with the fields, which needs paneLeft to be the active
        // pane's own edge, 8 or 60, after each Tab.
        EXPECT_EQ(Cursor(), std::make_pair(uint16_t(v.paneTop + v.cursorY), uint16_t(v.paneLeft + v.cursorX))) << m.name;
    }
}

TEST(EditorCursor, OtherViewsLeaveTabAloneAndKeepTheFields) {
    FreshScreen(25);
    ViewState v = Layout(true);
    v.view = kViewFileFnode;
    Tab(&v);
    EXPECT_EQ(v.view, kViewFileFnode);
    // Home and End still move the offset in a window without panes; the layout alone gives the
    // range 0 to 255, as no sector was drawn.
    End(&v);
    EXPECT_EQ(v.offset, 255u);
    Home(&v);
    EXPECT_EQ(v.offset, 0u);
}

// A program that set lastRow for the whole sector while showing the first
// half can still not move the cursor past byte 255, nor edit beyond it.
TEST(EditorCursor, NeverLeavesTheBytesShown) {
    FreshScreen(25);
    ViewState v = Layout(true);
    Sector s;
    DisplayHexText(nullptr, s.bytes, &v);
    v.lastRow = 31;
    v.lastOffset = 511;
    End(&v);
    for (int i = 0; i < 40; ++i) Right(&v);
    EXPECT_EQ(v.offset, 255u);
    Tab(&v);
    for (int i = 0; i < 40; ++i) Right(&v);
    EXPECT_EQ(v.offset, 255u);
    v.offset = 4000;  // a damaged record
    uint8_t edited[512] = {}, unchanged[512] = {};
    // Both buffers hold 512 bytes, so a store at offset 4000 would fall outside them; neither call
    // may write anything.
    HexChar('F', &v, edited, unchanged);
    TextChar('x', &v, edited, unchanged);
    for (uint8_t b : edited) ASSERT_EQ(b, 0);
}

TEST(EditorEditing, HexDigitsChangeTheByteAndMarkIt) {
    FreshScreen(25);
    Sector s;
    s.bytes[0] = 0x12;
    uint8_t edited[512], unchanged[512];
    std::memcpy(edited, s.bytes, 512);
    std::memcpy(unchanged, s.bytes, 512);
    ViewState v = Layout(true);
    DisplayHexText(nullptr, edited, &v);
    // The cursor is on the high digit, so 0x12 becomes 0xF2 and the cursor steps to the low digit
    // of the same byte.
    HexChar('F', &v, edited, unchanged);
    EXPECT_EQ(edited[0], 0xF2);
    EXPECT_EQ(v.cursorX, 1);
    EXPECT_EQ(Text(6, 8, 2), "F2");
    // Marking goes by the byte: both digits are marked though one was typed, and the blank behind
    // them stays data.
    EXPECT_EQ(Attrs(6, 8, 3), "ccd");
    EXPECT_EQ(Attrs(6, 60, 2), "cd");
    HexChar('0', &v, edited, unchanged);
    EXPECT_EQ(edited[0], 0xF0);
    EXPECT_EQ(v.offset, 1u);
    EXPECT_EQ(v.cursorX, 3);
    // Typing the old value back draws it as data again.
    Left(&v);
    Left(&v);
    // The mark comes from comparing with `unchanged`, not from the act of typing: after '1' the
    // byte is 0x10 and still differs, after '2' it is 0x12 again.
    HexChar('1', &v, edited, unchanged);
    HexChar('2', &v, edited, unchanged);
    EXPECT_EQ(edited[0], 0x12);
    EXPECT_EQ(Text(6, 8, 2), "12");
    EXPECT_EQ(Attrs(6, 8, 2), "dd");
    EXPECT_EQ(Attrs(6, 60, 1), "d");
    // A key that is no hex digit changes nothing.
    HexChar('G', &v, edited, unchanged);
    EXPECT_EQ(std::memcmp(edited, unchanged, 512), 0);
    EXPECT_EQ(v.offset, 1u);
    // The low digit of the last byte shown: changed, the cursor stays.
    End(&v);
    // End stops on the high digit of byte 255 (x 45); one move more reaches the low digit at x 46.
    Right(&v);
    HexChar('a', &v, edited, unchanged);
    EXPECT_EQ(edited[255], uint8_t((unchanged[255] & 0xF0) | 0x0A));
    EXPECT_EQ(v.offset, 255u);
    EXPECT_EQ(v.cursorX, 46);
    EXPECT_EQ(Attrs(21, 8 + 45, 2), "cc");
    EXPECT_EQ(Attrs(21, 75, 1), "c");
}

TEST(EditorEditing, TextCharactersInTheTextPane) {
    FreshScreen(25);
    Sector s;
    uint8_t edited[512], unchanged[512];
    std::memcpy(edited, s.bytes, 512);
    std::memcpy(unchanged, s.bytes, 512);
    ViewState v = Layout(true);
    v.half = kHalfSecond;
    DisplayHexText(nullptr, edited, &v);
    Tab(&v);
    Down(&v);
    // The byte is stored as typed and only its drawing is replaced. One Down from byte 256 gives
    // byte 272 on row 7, and the change shows in both panes.
    TextChar(0x0D, &v, edited, unchanged);
    EXPECT_EQ(edited[272], 0x0D);
    EXPECT_EQ(Text(7, 8, 2), "0D");
    EXPECT_EQ(Text(7, 60, 1), ".");
    EXPECT_EQ(Attrs(7, 8, 2), "cc");
    EXPECT_EQ(Attrs(7, 60, 1), "c");
    EXPECT_EQ(v.offset, 273u);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(7), uint16_t(61)));
    TextChar('A', &v, edited, unchanged);
    EXPECT_EQ(edited[273], 'A');
    EXPECT_EQ(Text(7, 11, 2), "41");
    EXPECT_EQ(Text(7, 61, 1), "A");
    // Redrawing the view shows every byte as data again.
    DisplayHexText(nullptr, edited, &v);
    // DisplayHexText is given no unchanged sector to compare with, so marks last until the next
    // full drawing.
    EXPECT_EQ(Attrs(7, 8, 5), "ddddd");
}

TEST(EditorAttributes, SetAttrAppliesToLaterDrawing) {
    FreshScreen(25);
    // The order is spare, data, changed, enabled key, disabled key; 0x17 and 0x4F are the two
    // looked for below.
    SetAttr(0x30, 0x17, 0x4F, 0x30, 0x38);
    Sector s;
    uint8_t edited[512], unchanged[512];
    std::memcpy(edited, s.bytes, 512);
    std::memcpy(unchanged, s.bytes, 512);
    ViewState v = Layout(true);
    DisplayHexText(nullptr, edited, &v);
    EXPECT_EQ(vio::CellAt(4, 8).attr, 0x17);
    EXPECT_EQ(vio::CellAt(6, 4).attr, 0x17);
    EXPECT_EQ(vio::CellAt(6, 8).attr, 0x17);
    EXPECT_EQ(vio::CellAt(3, 0).attr, 0x1E);  // the window fill is fixed
    HexChar('0', &v, edited, unchanged);
    // Byte 0 of the pattern is 0x03, whose high digit is 0 already, so typing '0' changes nothing
    // and 0x17 is expected. The other arm serves a pattern that starts with another digit.
    EXPECT_EQ(vio::CellAt(6, 8).attr, unchanged[0] >> 4 == 0 ? 0x17 : 0x4F);
    // SetAttr belongs to no view, so its values would stay in force after this test.
    SetAttr(kAttrSpareDefault, kAttrDataDefault, kAttrChangedDefault, kAttrKeyOnDefault, kAttrKeyOffDefault);
}

}  // namespace
