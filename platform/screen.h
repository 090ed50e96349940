// The cell model behind the video services: a grid of (character,
// attribute) cells with a cursor, and the teletype rules that move it.
//
// The model reports what it changes to one observer, so that an output
// back end can bring a terminal or a text stream up to date: cells drawn,
// whole-screen scrolls (rows leaving the top) and whole-screen clears.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vio.h"

namespace vio {

class ScreenObserver {
public:
    virtual ~ScreenObserver() = default;
    // Cells [first, last) of `row` got new contents.
    virtual void CellsChanged(uint16_t row, uint16_t first, uint16_t last) = 0;
    // The whole screen is about to move up by `lines` (< rows): rows
    // 0..lines-1 leave the model. The cells have not moved yet.
    virtual void BeforeScroll(uint16_t lines) = 0;
    // The whole screen is about to be blanked.
    virtual void BeforeClear() = 0;
    // A BEL reached the teletype output.
    virtual void Bell() = 0;
};

class Screen {
public:
    Screen(uint16_t rows, uint16_t cols);

    uint16_t Rows() const { return rows_; }
    uint16_t Cols() const { return cols_; }
    uint16_t CursorRow() const { return row_; }
    uint16_t CursorCol() const { return col_; }

    const Cell& At(uint16_t row, uint16_t col) const;
    void SetObserver(ScreenObserver* observer) { observer_ = observer; }

    // Blank screen of the given size, cursor at the top left. No report.
    void Reset(uint16_t rows, uint16_t cols);
    // Moves the cursor; false when the position is off the screen.
    bool SetCursor(uint16_t row, uint16_t col);
    // Writes at a position without moving the cursor; wraps at the right
    // edge and stops at the bottom.
    void WriteAt(const uint8_t* text, size_t len, uint16_t row, uint16_t col, uint8_t attr);
    // Teletype output at the cursor. With `newlineIsCrLf` a LF also returns
    // to column 0, as a program's text lines do; raw teletype LF only moves
    // down. Printable bytes keep the attribute of the cell they replace.
    void Teletype(const uint8_t* text, size_t len, bool newlineIsCrLf);
    // Scrolls the window up by `lines`, filling with `fill`; bottom/right
    // beyond the screen mean its edge. False when top/left is off screen.
    bool ScrollUp(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                  uint16_t lines, uint8_t fillChar, uint8_t fillAttr);

private:
    Cell& Mut(uint16_t row, uint16_t col);
    void LineFeed();
    void ScrollWhole(uint16_t lines, uint8_t fillChar, uint8_t fillAttr);
    void Changed(uint16_t row, uint16_t first, uint16_t last);

    uint16_t rows_ = 0, cols_ = 0;
    uint16_t row_ = 0, col_ = 0;
    std::vector<Cell> cells_;
    ScreenObserver* observer_ = nullptr;
};

}  // namespace vio
