// How every structure display of this library draws: strings written into
// the cells at explicit positions with the caller's attribute, and the next
// row found by writing a line feed through the teletype output and reading
// the cursor row back, so that a display begun near the bottom of the
// screen scrolls the screen instead of running off it.
//
// The start rule shared by the displays: a column of kDisplayAtCursor
// (0xFFFF, -1) continues on the cursor's row with base column 2 and leaves
// the cursor where it is; any other column moves the cursor to (row,
// column), which becomes the base position. A base position off the screen
// draws nothing at all (Begin returns false), so a caller's stray column
// can never make a display write at a wrapped-around column.
//
// Internal to the display library: not part of its exported interface.
#pragma once

#include <cstdint>
#include <string>

#include "display/display_position.h"
#include "platform/vio.h"

namespace quillon {

constexpr uint16_t kAtCursor = kDisplayAtCursor;
constexpr uint16_t kAtCursorBaseColumn = 2;

class ScreenRows {
public:
    explicit ScreenRows(uint32_t attribute) : attr_(static_cast<uint8_t>(attribute)) {}

    // The start rule; false when the base position lies off the screen.
    bool Begin(uint16_t column, uint16_t row) {
        if (column == kAtCursor) {
            uint16_t ignored = 0;
            VioGetCurPos(&row_, &ignored, 0);
            base_ = kAtCursorBaseColumn;
            return row_ < vio::Rows();
        }
        if (VioSetCurPos(row, column, 0) != 0) return false;
        base_ = column;
        row_ = row;
        return true;
    }

    // Writes `text` at base column + offset on the current row. Cells at or
    // beyond the right edge are left alone: a row never wraps into the next.
    void Put(uint32_t offset, const std::string& text) const { PutAbsolute(uint32_t(base_) + offset, text); }
    // Writes `text` so that its last character stands at base column +
    // lastColumn; what would start left of column 0 is cut off.
    void PutRight(uint32_t lastColumn, const std::string& text) const {
        uint32_t end = uint32_t(base_) + lastColumn + 1;
        if (text.size() > end) {
            PutAbsolute(0, text.substr(text.size() - end));
            return;
        }
        PutAbsolute(end - uint32_t(text.size()), text);
    }

    void NextRow() {
        uint16_t ignored = 0;
        VioWrtTTY("\n", 1, 0);
        VioGetCurPos(&row_, &ignored, 0);
    }
    void SetRow(uint16_t row) { row_ = row; }
    uint16_t Row() const { return row_; }
    uint16_t Base() const { return base_; }

private:
    void PutAbsolute(uint32_t col, const std::string& text) const {
        uint32_t cols = vio::Cols();
        if (col >= cols || text.empty()) return;
        uint32_t room = cols - col;
        uint16_t len = static_cast<uint16_t>(text.size() < room ? text.size() : room);
        VioWrtCharStrAtt(text.data(), len, row_, static_cast<uint16_t>(col), &attr_, 0);
    }

    uint8_t attr_;
    uint16_t base_ = 0;
    uint16_t row_ = 0;
};

// Signed decimal of a 32-bit word, as the displays show sector numbers.
inline std::string SignedDecimal(uint32_t value) { return std::to_string(static_cast<int32_t>(value)); }
inline std::string UnsignedDecimal(uint32_t value) { return std::to_string(value); }

}  // namespace quillon
