// Raw bytes on the text screen: sixteen bytes a line, in hexadecimal or as
// characters, and the filter that makes one byte safe to show as a
// character.
//
// Both dumps start at the cursor: its row is the first line's row and its
// column the column of every line. Each line is written into the cells with
// the attribute (the cursor does not move), then a line feed goes through
// the teletype output, which scrolls the screen when the cursor was on the
// last row. Afterwards the cursor stands on the row where the block's first
// line now is, at the block's column, so that the hexadecimal block and the
// text block of the same bytes can be drawn side by side.
//
// Hexadecimal line, 47 characters: "00 01 02 03-04 05 06 07-08 09 0A 0B-0C 0D 0E 0F".
// Text line, 16 characters: each byte after ExcludeChars.
#pragma once

#include <cstdint>

extern "C" {

// The caller provides 16 bytes for every line. 0; 87 for a null pointer
// with lines to draw (nothing drawn).
uint32_t DisplayDataHex(const void* data, uint32_t lines, uint32_t attribute);
uint32_t DisplayDataText(const void* data, uint32_t lines, uint32_t attribute);

// In place: 07 08 0A-0F 1A become '.', 00 09 1B 7F FF become ' ', every
// other byte stays. A null pointer is ignored.
void ExcludeChars(char* character);

}  // extern "C"
