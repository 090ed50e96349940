// The text screen: a model of cells (character, attribute) with a cursor,
// behind the video services the displays and editors call. 80x25 unless a
// program asks for another size.
//
// The screen starts with the first Vio* call of the process, and its
// output goes to one of two back ends, chosen then:
//  - terminal: when standard output is a terminal, cells are drawn with
//    ANSI cursor moves and colours derived from the text-mode attribute
//    (low nibble foreground, high nibble background). Row 0 of the model is
//    the terminal line the cursor stood on when the screen started; the
//    screen never clears the terminal, and rows that have scrolled off the
//    top of the terminal are no longer drawn.
//  - lines: otherwise, what a program drew comes out as the plain text
//    lines a person would read on the screen, in order, each line once,
//    with trailing blanks cut. Rows leave the model as they scroll off the
//    top, before input is read, and the rest at exit (vio::Flush). A row
//    drawn again after it was written out is written again. Characters
//    other than printable ASCII appear as the UTF-8 form of their code
//    page 437 glyph.
// Tests switch to a headless back end (vio::UseModelOnly) and read cells.
// A program that never makes a video call is not touched at all.
//
// Messages and the screen. Programs print their messages with printf
// (or vio::Print) and draw tables with the Vio calls at the cursor, as on
// the original console where both went to the same screen. Once a screen
// is active it owns standard output: the C stdio `stdout` is routed
// through the teletype path of the model (a "\n" there is CR LF), so the
// cursor follows what printf wrote and messages and tables come out in
// program order. In the line back end message bytes pass through as they
// were printed ("\r" and trailing blanks included); only drawn cells are
// rendered as lines. Rules for programs that mix both:
//  - print with printf/puts/putchar/fwrite(stdout) or vio::Print; not with
//    std::cout or write(1, ...), which bypass the screen;
//  - end a message line before the first Vio call, or print it with
//    vio::Print, which remembers the unfinished line for the screen;
//  - nothing else: input through keys.h brings the screen up to date
//    before it waits, and exit flushes it.
//
// The video handle argument is accepted and ignored (always the default).
// Results: 0, ERROR_VIO_ROW / ERROR_VIO_COL for a position off the screen,
// ERROR_INVALID_PARAMETER (87) for a missing pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint16_t kVioRows = 25;
constexpr uint16_t kVioCols = 80;

constexpr uint16_t ERROR_VIO_ROW = 358;
constexpr uint16_t ERROR_VIO_COL = 359;

extern "C" {

// Writes len characters with one attribute at (row, col); wraps to the
// next row at the right edge and stops at the bottom. Cursor unchanged.
uint16_t VioWrtCharStrAtt(const char* str, uint16_t len, uint16_t row, uint16_t col,
                          const uint8_t* attr, uint16_t hvio);
// Teletype output at the cursor: CR, LF (moves down only; scrolls on the
// last row), BS, BEL (terminal bell), TAB to the next multiple of 8; other
// bytes are drawn with the attribute of the cell they replace, wrapping at
// the right edge (and scrolling after the last column of the last row).
// Moves the cursor. A scroll fills the new row with the attribute under
// the cursor.
uint16_t VioWrtTTY(const char* str, uint16_t len, uint16_t hvio);
uint16_t VioGetCurPos(uint16_t* row, uint16_t* col, uint16_t hvio);
uint16_t VioSetCurPos(uint16_t row, uint16_t col, uint16_t hvio);
// Scrolls rows top..bottom, columns left..right up by lines (0xFFFF or more
// than the window: clear it), filling with the two-byte cell (char, attr).
// A bottom or right beyond the screen means its last row or column; 0
// lines changes nothing.
uint16_t VioScrollUp(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                     uint16_t lines, const uint8_t* cell, uint16_t hvio);

}  // extern "C"

namespace vio {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

// Program messages to standard output, printf-style. Without an active
// screen this is plain stdout output; with one, the text goes through the
// screen's teletype path like printf. Puts writes a string as it is (no
// newline added, like fputs); Write writes bytes.
int Print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int Puts(const char* text);
void Write(const char* data, size_t len);

// Screen size, for programs that lay out more rows (a sector editor showing
// a whole sector needs 40). Clears the screen; rows 1..200, cols 1..250.
bool SetScreenSize(uint16_t rows, uint16_t cols);
uint16_t Rows();
uint16_t Cols();

// Reading the model (tests and back ends).
Cell CellAt(uint16_t row, uint16_t col);   // blank cell when off the screen
std::string RowText(uint16_t row);         // all columns, blanks kept
void Reset();                              // blank screen, cursor at 0,0
// Headless: nothing reaches standard output; the model alone records, and
// vio::Print text goes into the model too. Off again: back to the back end
// standard output calls for.
void UseModelOnly(bool on);
// Emits whatever the back end still holds; harmless to call twice. Runs
// by itself at exit.
void Flush();
// Brings the back end up to the cursor (and flushes standard output), so
// that what was drawn so far is visible. Input through keys.h does this
// itself; with the screen owning stdout, programs need not call it.
void SyncBeforeStdout();

}  // namespace vio
