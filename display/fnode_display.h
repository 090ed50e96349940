// An HPFS fnode as a short labelled table on the text screen: DisplayFfnode
// for the fnode of a file (its size and its sector runs), DisplayDfnode for
// the fnode of a directory. No title line.
//
// Start position as in every display of this library (display/super_display.h):
// column 0xFFFF continues on the cursor's row at base column 2, any other
// column sets the cursor to (row, column); a base off the screen draws
// nothing. Every row has its label at the base column and its value ending
// in column base + 32, and is followed by a line feed through the teletype
// output.
//
// The name: the first min(name length, 15) bytes from offset 13, up to the
// first zero byte, shown as stored.
//
//   DisplayFfnode: Filename, Filesize (160), Number of Sectors ((size +
//     511) / 512, unsigned 32-bit), Parent directory (28), Size of EAs
//     (52, 16-bit), Start sector (72, the first run's disk sector). Then,
//     when the allocation header's free and used counts do not add up to 8
//     (the entries point to allocation sectors), "Start sector points to an
//     allocation sector" at the base column, with no line feed after it;
//     the start sector shown is then the first entry's child (68), the
//     allocation sector the line names.
//     Otherwise "Number of runs" (the used count) and, on the next row,
//     "Sector runs" followed on the same row by the first run: its first
//     disk sector ending in column base + 30, a hyphen in base + 32 and its
//     last sector from base + 34, then a line feed; the next runs on the
//     rows below. The list stops at the used count or at the first run
//     whose disk sector is 0.
//   DisplayDfnode: Directory name, Parent fnode (28), Size of EAs (52),
//     Directory sector (72, the top dnode).
//
// 32-bit words are shown as signed decimal, bytes and 16-bit words as
// unsigned. The fnode is read as 512 bytes whatever they hold (the used
// count cannot exceed the eight runs an fnode has room for once free +
// used is 8); a null pointer draws nothing.
#pragma once

#include <cstdint>

#include "display/display_position.h"

extern "C" {

void DisplayFfnode(const void* fnode, uint16_t column, uint16_t row, uint32_t attribute);
void DisplayDfnode(const void* fnode, uint16_t column, uint16_t row, uint32_t attribute);

}  // extern "C"
