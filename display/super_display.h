// The main fields of an HPFS superblock and spareblock as a short labelled
// table on the text screen.
//
// Start position (every display of this library): a column of 0xFFFF (-1)
// continues on the cursor's row with base column 2, the row argument
// ignored and the cursor not moved; any other column sets the cursor to
// (row, column), which becomes the base. A base off the screen draws
// nothing.
//
// Each display writes its title at base column + 10, leaves one row empty
// and then writes one row per field: the label at the base column, the
// value (the field's 32-bit word as signed decimal) ending in column
// base + 37. Rows follow one another by a line feed through the teletype
// output, so a table begun near the bottom scrolls the screen; afterwards
// the cursor is on the row below the last one. Nothing is cleared.
//
//   DisplaySuper: "Superblock"; Root Directory Fnode (12), Sectors on
//     Volume (16), Number of Bad Sectors (20), Free Space Bitmap List (24),
//     Bad Sector List (32), Start of Directory Area (52), Length of
//     Directory Area (48), FS Bitmap for Directories (60).
//   DisplaySpare: "Spareblock"; "Dirty bit is set" when the status word
//     (8) is not 0, else "Dirty bit is not set"; Hot-Fix list (12), Maximum
//     entries in Hot-Fix (20), Hot-Fix Sectors in use (16).
//
// The block is read as 512 bytes whatever they hold; a null pointer draws
// nothing.
#pragma once

#include <cstdint>

#include "display/display_position.h"

extern "C" {

void DisplaySuper(const void* superblock, uint16_t column, uint16_t row, uint32_t attribute);
void DisplaySpare(const void* spareblock, uint16_t column, uint16_t row, uint32_t attribute);

}  // extern "C"
