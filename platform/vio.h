// The text screen: a model of 80x25 cells (character, attribute) with a
// cursor, behind the video services the displays and editors call.
//
// Output goes to one of two back ends, chosen once per process:
//  - terminal: when standard output is a terminal, cells are drawn with
//    ANSI cursor moves and colours derived from the text-mode attribute;
//  - lines: otherwise, what a program drew comes out as the plain text
//    lines a person would read on the screen, in order, each line once,
//    with trailing blanks cut. Lines leave the model as they scroll off
//    the top and the rest at VioFlush (called at exit).
// Tests switch to a headless back end (VioUseModelOnly) and read the cells.
//
// The video handle argument is accepted and ignored (always the default).
#pragma once

#include <cstdint>
#include <string>

constexpr uint16_t kVioRows = 25;
constexpr uint16_t kVioCols = 80;

extern "C" {

// Writes len characters with one attribute at (row, col); wraps to the
// next row at the right edge and stops at the bottom. Cursor unchanged.
uint16_t VioWrtCharStrAtt(const char* str, uint16_t len, uint16_t row, uint16_t col,
                          const uint8_t* attr, uint16_t hvio);
// Teletype output at the cursor: CR, LF (scrolls on the last row), BS,
// BEL (terminal bell), TAB to the next multiple of 8; other bytes are drawn
// with the attribute of the cell they replace. Moves the cursor.
uint16_t VioWrtTTY(const char* str, uint16_t len, uint16_t hvio);
uint16_t VioGetCurPos(uint16_t* row, uint16_t* col, uint16_t hvio);
uint16_t VioSetCurPos(uint16_t row, uint16_t col, uint16_t hvio);
// Scrolls rows top..bottom, columns left..right up by lines (0xFFFF or more
// than the window: clear it), filling with the two-byte cell (char, attr).
uint16_t VioScrollUp(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                     uint16_t lines, const uint8_t* cell, uint16_t hvio);

}  // extern "C"

namespace vio {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

// Reading the model (tests and back ends).
Cell CellAt(uint16_t row, uint16_t col);
std::string RowText(uint16_t row);       // 80 characters, blanks kept
void Reset();                            // blank screen, cursor at 0,0
// Headless: nothing reaches standard output; the model alone records.
void UseModelOnly(bool on);
// Emits whatever the line back end still holds; harmless to call twice.
void Flush();
// Plain text written to standard output by printf-style messages must not
// interleave with screen output that is still held back: programs call this
// before their own stdout writes when they mix both.
void SyncBeforeStdout();

}  // namespace vio
