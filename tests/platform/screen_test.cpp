// The cell model behind the video calls, and the line and terminal output
// that render it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/doscalls.h"
#include "platform/screen.h"
#include "platform/screen_output.h"
#include "platform/vio.h"

namespace {

// Checks the screen model at two levels. The ScreenModel tests call the Vio functions and
// vio::Print on the model those calls share, then read back cells, rows and cursor, so each test
// starts from the fixture's reset. The Rendered tests own a separate vio::Screen, change it
// directly and let a line or terminal output write into a memory stream. There a change to the
// screen is followed by Update, and the written bytes are compared whole or searched for escape
// sequences.
const uint8_t kPlain = 0x07;

// A row of blanks gives an empty string: find_last_not_of returns npos, npos + 1 wraps to 0, and
// erase(0) removes everything. Leading blanks stay, so the expected strings also check the column.
std::string Trimmed(uint16_t row) {
    std::string s = vio::RowText(row);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

uint16_t Tty(const char* text) { return VioWrtTTY(text, uint16_t(strlen(text)), 0); }

// Row first, then column. EXPECT is used because ASSERT returns without a value and would not
// compile in a function that returns one.
std::pair<uint16_t, uint16_t> Cursor() {
    uint16_t row = 0, col = 0;
    EXPECT_EQ(VioGetCurPos(&row, &col, 0), 0);
    return {row, col};
}

class ScreenModel : public ::testing::Test {
protected:
    // The size is set again for each test because LargerScreenForASectorEditor changes the shared
    // model to 40 rows, and a test that stops at an ASSERT never reaches its own restore.
    void SetUp() override {
        vio::UseModelOnly(true);
        vio::SetScreenSize(kVioRows, kVioCols);
        vio::Reset();
    }
};

TEST_F(ScreenModel, WriteAtWrapsStopsAtTheBottomAndLeavesTheCursor) {
    VioSetCurPos(5, 7, 0);
    const uint8_t attr = 0x1E;
    std::string text(10, 'a');
    // Columns 75 to 79 take five characters and the other five wrap to row 4, columns 0 to 4. So
    // cell (4, 4) is the last one written and (4, 5) the first left alone.
    ASSERT_EQ(VioWrtCharStrAtt(text.c_str(), 10, 3, 75, &attr, 0), 0);
    EXPECT_EQ(Trimmed(3), std::string(75, ' ') + "aaaaa");
    EXPECT_EQ(Trimmed(4), "aaaaa");
    EXPECT_EQ(vio::CellAt(4, 4).attr, 0x1E);
    EXPECT_EQ(vio::CellAt(4, 5).attr, kPlain);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(5), uint16_t(7)));

    // Past the bottom row nothing is written and nothing scrolls.
    std::string many(200, 'b');
    // The call still returns 0 although only 80 of the 200 characters find room.
    ASSERT_EQ(VioWrtCharStrAtt(many.c_str(), 200, 24, 0, &attr, 0), 0);
    EXPECT_EQ(Trimmed(24), std::string(80, 'b'));
    EXPECT_EQ(Trimmed(3), std::string(75, ' ') + "aaaaa");
}

TEST_F(ScreenModel, RejectsPositionsOffTheScreenAndMissingPointers) {
    const uint8_t attr = kPlain;
    // Positions count from 0, so 25 and 80 are the first values off a screen of 25 by 80. The
    // refused calls must also leave the cursor at home, as the last check shows.
    EXPECT_EQ(VioSetCurPos(25, 0, 0), ERROR_VIO_ROW);
    EXPECT_EQ(VioSetCurPos(0, 80, 0), ERROR_VIO_COL);
    EXPECT_EQ(VioWrtCharStrAtt("x", 1, 25, 0, &attr, 0), ERROR_VIO_ROW);
    EXPECT_EQ(VioWrtCharStrAtt("x", 1, 0, 80, &attr, 0), ERROR_VIO_COL);
    EXPECT_EQ(VioWrtCharStrAtt("x", 1, 0, 0, nullptr, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VioGetCurPos(nullptr, nullptr, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(0), uint16_t(0)));
}

TEST_F(ScreenModel, TeletypeControlsMoveTheCursor) {
    struct Case {
        const char* text;
        uint16_t row, col;
        const char* row0;
    } cases[] = {
        {"abc", 0, 3, "abc"},
        {"abc\r", 0, 0, "abc"},
        {"abc\n", 1, 3, "abc"},      // a raw line feed only moves down
        {"abc\r\n", 1, 0, "abc"},
        {"abc\bX", 0, 3, "abX"},
        {"\bX", 0, 1, "X"},          // backspace stops at the left edge
        {"a\tb", 0, 9, "a       b"},
        {"\a", 0, 0, ""},
    };
    // Every case needs its own Reset, since text and cursor would carry over. In the tab case "a"
    // leaves the cursor in column 1, the tab takes it to 8 and "b" ends at 9.
    for (const Case& c : cases) {
        vio::Reset();
        Tty(c.text);
        EXPECT_EQ(Cursor(), std::make_pair(c.row, c.col)) << c.text;
        EXPECT_EQ(Trimmed(0), c.row0) << c.text;
    }
}

TEST_F(ScreenModel, TeletypeWrapsAndScrollsWithTheAttributeUnderTheCursor) {
    const uint8_t blue = 0x1E;
    VioWrtCharStrAtt("top", 3, 0, 0, &kPlain, 0);
    // Colour the bottom row, then type past its end.
    std::string blank(80, ' ');
    VioWrtCharStrAtt(blank.c_str(), 80, 24, 0, &blue, 0);
    VioSetCurPos(24, 78, 0);
    // "x" and "y" fill columns 78 and 79; "z" wraps below the bottom row, which scrolls the screen
    // by one. The typed row becomes row 23 and "z" lands at (24, 0), leaving the cursor in column
    // 1.
    Tty("xyz");
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(24), uint16_t(1)));
    EXPECT_EQ(Trimmed(23), std::string(78, ' ') + "xy");
    EXPECT_EQ(Trimmed(24), "z");
    EXPECT_EQ(vio::CellAt(24, 0).attr, blue);   // kept by the drawn character
    EXPECT_EQ(vio::CellAt(24, 40).attr, blue);  // the new row took the colour
    EXPECT_EQ(Trimmed(0), "");                  // "top" scrolled away

    // Printed text keeps the attribute of the cells it replaces.
    EXPECT_EQ(vio::CellAt(23, 78).attr, blue);
}

TEST_F(ScreenModel, BlockDrawnNearTheBottomScrollsAndCursorReturnsToItsFirstRow) {
    // The data dumps' way: a line at the cursor, a line feed, read the row.
    VioSetCurPos(22, 8, 0);
    uint16_t row = 22, col = 0;
    for (int line = 0; line < 8; ++line) {
        char text[8];
        snprintf(text, sizeof text, "line%d", line);
        VioWrtCharStrAtt(text, 5, row, 8, &kPlain, 0);
        Tty("\n");
        // The row has to be read back, not counted: at the bottom a line feed scrolls and the row
        // stays 24.
        VioGetCurPos(&row, &col, 0);
    }
    VioSetCurPos(uint16_t(row - 8), 8, 0);
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(16), uint16_t(8)));  // scrolled by 5
    EXPECT_EQ(Trimmed(16), "        line0");
    EXPECT_EQ(Trimmed(23), "        line7");
    EXPECT_EQ(Trimmed(24), "");
}

TEST_F(ScreenModel, ScrollUpMovesAWindowClearsAndClampsItsEdges) {
    for (uint16_t r = 0; r < 5; ++r) {
        char text[4] = {char('A' + r), char('A' + r), char('A' + r), 0};
        VioWrtCharStrAtt(text, 3, r, 0, &kPlain, 0);
    }
    const uint8_t fill[2] = {'.', 0x1E};
    // Only column 1 moves: row 1 takes the C of row 2, row 2 the D of row 3, and row 3 gets the
    // fill character with its attribute. Columns 0 and 2 and rows 0 and 4 keep their letters.
    ASSERT_EQ(VioScrollUp(1, 1, 3, 1, 1, fill, 0), 0);  // one column, rows 1-3
    EXPECT_EQ(Trimmed(0), "AAA");
    EXPECT_EQ(Trimmed(1), "BCB");
    EXPECT_EQ(Trimmed(2), "CDC");
    EXPECT_EQ(Trimmed(3), "D.D");
    EXPECT_EQ(vio::CellAt(3, 1).attr, 0x1E);
    EXPECT_EQ(Trimmed(4), "EEE");

    ASSERT_EQ(VioScrollUp(0, 0, 4, 2, 0, fill, 0), 0);  // 0 lines: nothing
    EXPECT_EQ(Trimmed(0), "AAA");

    // Bottom and right beyond the screen mean its edges; 0xFFFF clears.
    const uint8_t blank[2] = {' ', 0x07};
    ASSERT_EQ(VioScrollUp(3, 0, 0xFFFF, 0xFFFF, 0xFFFF, blank, 0), 0);
    EXPECT_EQ(Trimmed(2), "CDC");
    EXPECT_EQ(Trimmed(3), "");
    EXPECT_EQ(Trimmed(4), "");
    // A top row off the screen is an error, while a bottom row off the screen is clamped as above.
    EXPECT_EQ(VioScrollUp(25, 0, 30, 79, 1, blank, 0), ERROR_VIO_ROW);
    EXPECT_EQ(VioScrollUp(0, 0, 24, 79, 1, nullptr, 0), ERROR_INVALID_PARAMETER);

    // The whole screen scrolled by two rows.
    ASSERT_EQ(VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 2, blank, 0), 0);
    // Row 2 still held CDC, because the clear began at row 3; two rows up makes it row 0.
    EXPECT_EQ(Trimmed(0), "CDC");
}

TEST_F(ScreenModel, PrintedMessagesGoThroughTheTeletypeWithNewlineAsCrLf) {
    // With a bare line feed "ab" would start in column 11, below the end of "   value 42". Puts
    // adds no newline of its own, so the cursor stays behind "ab".
    vio::Print("   value %d\n", 42);
    vio::Puts("ab");
    EXPECT_EQ(Trimmed(0), "   value 42");
    EXPECT_EQ(Trimmed(1), "ab");
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(1), uint16_t(2)));
    // A message longer than the formatting buffer.
    std::string longText(700, 'q');
    // The text goes on at (1, 2): 78 characters finish row 1 and the next 80 fill row 2.
    vio::Print("%s", longText.c_str());
    EXPECT_EQ(Trimmed(2), std::string(80, 'q'));
}

TEST_F(ScreenModel, LargerScreenForASectorEditor) {
    ASSERT_TRUE(vio::SetScreenSize(40, 80));
    EXPECT_EQ(vio::Rows(), 40);
    const uint8_t attr = 0x30;
    EXPECT_EQ(VioWrtCharStrAtt("F1", 2, 39, 0, &attr, 0), 0);
    EXPECT_EQ(Trimmed(39), "F1");
    EXPECT_EQ(VioSetCurPos(40, 0, 0), ERROR_VIO_ROW);
    EXPECT_FALSE(vio::SetScreenSize(0, 80));
    EXPECT_FALSE(vio::SetScreenSize(25, 251));
    vio::SetScreenSize(kVioRows, kVioCols);
    EXPECT_EQ(vio::Rows(), kVioRows);
}

// The line and terminal outputs on a model of their own, writing into memory.
class Rendered : public ::testing::Test {
protected:
    void SetUp() override { out_ = open_memstream(&buf_, &len_); }
    // The output goes first because it was given the stream. The buffer is freed last: fclose
    // still brings buf_ and len_ up to date, and the caller of open_memstream owns the memory.
    void TearDown() override {
        output_.reset();
        fclose(out_);
        free(buf_);
    }
    // Each test calls this or UseTerminal before anything else, because Text, Draw and Tty go
    // through output_, which is null until then.
    void UseLines() {
        output_ = vio::MakeLineOutput(&screen_, out_);
        screen_.SetObserver(output_.get());
    }
    void UseTerminal() {
        output_ = vio::MakeTerminalOutput(&screen_, out_, -1);
        screen_.SetObserver(output_.get());
    }
    // buf_ and len_ are valid only after a flush, and the buffer may move as it grows, hence the
    // copy. The result holds everything since the start of the test, so later steps search from a
    // remembered size.
    std::string Out() {
        fflush(out_);
        return std::string(buf_, len_);
    }
    void Text(const char* s) { output_->Text(reinterpret_cast<const uint8_t*>(s), strlen(s)); }
    void Draw(const char* s, uint16_t row, uint16_t col, uint8_t attr = kPlain) {
        screen_.WriteAt(reinterpret_cast<const uint8_t*>(s), strlen(s), row, col, attr);
        output_->Update();
    }
    void Tty(const char* s) {
        screen_.Teletype(reinterpret_cast<const uint8_t*>(s), strlen(s), false);
        output_->Update();
    }

    vio::Screen screen_{25, 80};
    std::unique_ptr<vio::ScreenOutput> output_;
    FILE* out_ = nullptr;
    char* buf_ = nullptr;
    size_t len_ = 0;
};

TEST_F(Rendered, LinesKeepMessageBytesAndCutTrailingBlanksOfDrawnRows) {
    UseLines();
    Text("   Disk bad      \n");
    Draw("left", 1, 2);
    Draw("right   ", 1, 40);
    screen_.SetCursor(2, 40);
    // The cursor stands in column 40, but the text starts with a carriage return, so no padding is
    // written before it.
    Text("\r   next\n");
    output_->Finish(false);
    EXPECT_EQ(Out(), "   Disk bad      \n  left                                  right\n\r   next\n");
}

TEST_F(Rendered, LinesWriteRowsThatScrollOffOnceAndInOrder) {
    UseLines();
    // Forty line feeds on 25 rows scroll the model 16 times: rows 0 to 15 leave during the loop
    // and 16 to 39 are still on the screen at Finish. The empty last row adds no line.
    for (int i = 0; i < 40; ++i) {
        char line[16];
        snprintf(line, sizeof line, "row %d\r\n", i);
        Tty(line);
    }
    output_->Finish(false);
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "row " + std::to_string(i) + "\n";
    EXPECT_EQ(Out(), expected);
}

TEST_F(Rendered, LinesShowAClearedScreenBeforeItGoes) {
    UseLines();
    Draw("before the clear", 3, 0);
    // The old screen has to be written before its cells are cleared. "after" then stands on row 1
    // of a fresh screen, which gives the one empty line before it.
    screen_.ScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, ' ', kPlain);
    Draw("after", 1, 0);
    output_->Finish(false);
    // Rows above the first drawn one are part of the screen as seen.
    EXPECT_EQ(Out(), "\n\n\nbefore the clear\n\nafter\n");
}

TEST_F(Rendered, LinesPadToTheCursorOnlyWhenTextFollowsOnTheLine) {
    UseLines();
    screen_.SetCursor(0, 10);
    Text("x\n");
    screen_.SetCursor(1, 10);
    Text("\n");
    output_->Finish(false);
    EXPECT_EQ(Out(), "          x\n\n");
}

TEST_F(Rendered, LinesResumeAMessageLineBegunBeforeTheScreen) {
    UseLines();
    const char begun[] = "   Enter value  ";
    output_->Resume(reinterpret_cast<const uint8_t*>(begun), strlen(begun));
    // The prompt is 16 characters long and ends in column 15, so drawing at column 18 adds two
    // blanks, for columns 16 and 17.
    Draw("[x]", 0, 18);
    Text("\n");
    output_->Finish(false);
    EXPECT_EQ(Out(), "  [x]\n");  // the prompt itself was already out
}

TEST_F(Rendered, TerminalDrawsColouredCellsAndLeavesPlainColours) {
    UseTerminal();
    // The low four bits of the attribute are the foreground and the high four the background: 0x1E
    // is E, written as 93, on 1, written as 44. Escape columns count from 1, so column 3 becomes
    // 4.
    Draw("hi", 0, 3, 0x1E);
    std::string out = Out();
    EXPECT_NE(out.find("\x1b[4G"), std::string::npos) << out;            // column 3
    EXPECT_NE(out.find("\x1b[0;93;44mhi"), std::string::npos) << out;    // yellow on blue
    EXPECT_EQ(out.substr(out.size() - 4), "\x1b[0m");
    Draw("x", 1, 0, 0xCF);  // bright white on bright red
    EXPECT_NE(Out().find("\x1b[0;97;101mx"), std::string::npos);
}

TEST_F(Rendered, TerminalOpensNewLinesDownwardAndMovesUpRelatively) {
    UseTerminal();
    Draw("low", 3, 0);
    // Drawing does not move the model's cursor, so after "low" the output goes back up to row 0.
    // Row 1 is therefore one line down from there.
    Draw("high", 1, 0);
    std::string out = Out();
    // Three new lines, each cleared; back up to the cursor; one down.
    EXPECT_NE(out.find("\r\n\x1b[2K\r\n\x1b[2K\r\n\x1b[2Klow\x1b[3A\r"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\x1b[1Bhigh"), std::string::npos) << out;
}

TEST_F(Rendered, TerminalEndsBelowTheDrawingOrAtTheStartOfAnEmptyRow) {
    UseTerminal();
    Draw("table", 0, 2);
    screen_.SetCursor(1, 37);
    output_->Update();
    // The cursor's row is empty, so Finish needs no new line and only returns to column 0.
    output_->Finish(false);
    EXPECT_EQ(Out().substr(Out().size() - 6), "\x1b[38G\r");  // column 37, then back to 0

    screen_.SetCursor(0, 0);
    Draw("low", 4, 0);
    size_t before = Out().size();
    output_->Finish(false);
    EXPECT_EQ(Out().substr(before), "\x1b[4B\r\n\x1b[2K");  // the line below "low"
}

TEST_F(Rendered, TerminalSkipsRowsThatLeftTheTerminal) {
    UseTerminal();  // no terminal to ask: 24 rows
    // With the cursor on row 24 as the lowest line, a terminal of 24 rows shows rows 1 to 24. Row
    // 0 can no longer be reached, row 1 just can.
    screen_.SetCursor(24, 0);
    output_->Update();
    size_t before = Out().size();
    Draw("gone", 0, 0);  // 24 lines above the lowest: off the top
    EXPECT_EQ(Out().find("gone", before), std::string::npos);
    Draw("seen", 1, 0);
    EXPECT_NE(Out().find("seen", before), std::string::npos);
}

}  // namespace
