// The BIOS parameter block of a volume boot record as a two-column table
// on the text screen. HPFS and FAT boot records alike: every field is shown
// and the file-system type is not looked at.
//
// Start position: a column of 0xFFFF (-1) continues on the cursor's row
// with base column 2 (the row argument is ignored and the cursor not
// moved); any other column sets the cursor to (row, column), which becomes
// the base. With C the base column:
//   left   labels at C, values at C+22: operating system name, serial
//          number (HHHH:LLLL), volume label, format. The last three read
//          "N/A" unless the extended signature is 28h or 29h.
//   right  labels at C+35, twelve rows: decimal values right-aligned in 13
//          columns ending at C+73, hex bytes at C+72; the root directory
//          entries show the last 5 columns of their field, from C+69.
// Every row is written into the cells with the attribute and followed by a
// line feed through the teletype output, so a table started near the
// bottom scrolls the screen; the right column starts on the row where
// "Operating System" then stands. Afterwards the cursor is on the row
// below the table's last row. Text fields go through ExcludeChars.
#pragma once

#include <cstdint>

#include "display/display_position.h"

extern "C" {

// bootRecord: a 512-byte boot sector; null draws nothing.
void DisplayOBR(const void* bootRecord, uint16_t column, uint16_t row, uint32_t attribute);

}  // extern "C"
