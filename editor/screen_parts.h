// What the parts of Pellam share: the attributes a program chose, the
// message line, the key bar cells and plain writes at a position.
//
// Internal to the editor library: not part of its exported interface.
#pragma once

#include <cstdint>
#include <string>

#include "editor/pellam.h"

namespace pellam {

struct Attributes {
    uint8_t spare = kAttrSpareDefault;
    uint8_t data = kAttrDataDefault;
    uint8_t changed = kAttrChangedDefault;
    uint8_t keyOn = kAttrKeyOnDefault;
    uint8_t keyOff = kAttrKeyOffDefault;
};
// Once per process, as SetAttr left them.
Attributes& CurrentAttributes();

// Writes `text` at (row, column) in `attr`, cut at the right edge of the
// screen so that it never wraps into the next row.
void WriteAt(const std::string& text, uint16_t row, uint16_t column, uint8_t attr);
// Blanks in `attr` over rows top..bottom, all columns.
void FillRows(uint16_t top, uint16_t bottom, uint8_t attr);
// Blanks the message line in 0x07 and puts the cursor at its start.
void ClearMessageLine();
// The cursor on the active pane's cell (cursorX, cursorY).
void PlaceCursor(const ViewState* view);

// Function key F(index + 1): its label (8 characters) in its cell, in the
// enabled or the disabled attribute, and its code (0 when disabled).
void SetKey(ViewState* view, unsigned index, const char* label, uint16_t code, bool enabled);
// A blank cell: eight spaces.
inline constexpr const char* kBlankKey = "        ";

// The first byte shown: 256 in the second half, else 0.
inline uint32_t FirstShown(const ViewState* view) { return view->half == kHalfSecond ? 256u : 0u; }
// The last byte shown: 255 in the first half, else 511.
inline uint32_t LastShown(const ViewState* view) { return view->half == kHalfFirst ? 255u : 511u; }

}  // namespace pellam
