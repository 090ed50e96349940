// One HPFS directory entry as a labelled table on the text screen: its
// name, attributes, fnode, size, extended attribute size and times. No
// title line.
//
// Start position as in every display of this library (display/super_display.h):
// column 0xFFFF continues on the cursor's row at base column 2, any other
// column sets the cursor to (row, column); a base off the screen draws
// nothing. Labels stand at the base column, values from base + 25; every
// row is followed by a line feed through the teletype output.
//
// Rows: "File name" / "Directory name" (the name as stored, cut so that it
// ends in column 79 at the latest), "Attributes", "File fnode" /
// "Directory fnode", "File size" (files only), "Extended Attributes" (the
// low 16 bits of the size), "File created" / "Directory created", "Last
// modification" and "Last access" (files only). The directory variants and
// the short form go with attribute bit 0x10: five rows for a directory,
// eight for a file.
//
// Attributes: "Hidden  ", "System  ", "Read Only  ", "Archive ", "Longname"
// in this order, each when its bit (02, 04, 01, 20, 40) is set, drawn with
// their trailing blanks; "none" when none is. Times: seconds since 1970 as
// UTC, "%a %b %d %I:%M:%S %p %Y" in the C locale whatever the program's
// locale is, e.g. "Mon Jan 06 02:05:09 PM 1997".
#pragma once

#include <cstdint>

#include "display/display_position.h"

extern "C" {

// entry: a directory entry. It reads the 31 fixed bytes and as many name
// bytes as the row shows: at most 31 + 55 bytes. A null entry draws
// nothing.
void DisplayDir(const void* entry, uint16_t column, uint16_t row, uint32_t attribute);

// The same for an entry of which only `available` bytes may be read (an
// entry near the end of a dnode buffer, whose length fields cannot be
// trusted): the name is cut at the end of those bytes, and fields that lie
// past them read as 0. A null entry draws nothing.
void DisplayDirWithin(const void* entry, uint32_t available, uint16_t column, uint16_t row,
                      uint32_t attribute);

}  // extern "C"
