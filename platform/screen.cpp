/*
 * Keeps a text screen as one array of character and attribute cells, row after row, with a cursor.
 * WriteAt and ScrollUp work at given places and leave the cursor alone, while Teletype writes at
 * the cursor and moves it, scrolling through LineFeed at the bottom. An observer, if set, hears of
 * changed cells after they are stored, but of a whole-screen scroll or clear beforehand.
 */
#include "platform/screen.h"

#include <algorithm>

namespace vio {

Screen::Screen(uint16_t rows, uint16_t cols) { Reset(rows, cols); }

void Screen::Reset(uint16_t rows, uint16_t cols) {
    rows_ = rows;
    cols_ = cols;
    cells_.assign(size_t(rows) * cols, Cell{});
    row_ = col_ = 0;
}

// No range check: the caller must keep row and col inside the grid.
const Cell& Screen::At(uint16_t row, uint16_t col) const {
    return cells_[size_t(row) * cols_ + col];
}

Cell& Screen::Mut(uint16_t row, uint16_t col) {
    return cells_[size_t(row) * cols_ + col];
}

// `last` is one past the final changed column.
void Screen::Changed(uint16_t row, uint16_t first, uint16_t last) {
    if (observer_ && first < last) observer_->CellsChanged(row, first, last);
}

bool Screen::SetCursor(uint16_t row, uint16_t col) {
    if (row >= rows_ || col >= cols_) return false;
    row_ = row;
    col_ = col;
    return true;
}

void Screen::WriteAt(const uint8_t* text, size_t len, uint16_t row, uint16_t col,
                     uint8_t attr) {
    while (len > 0 && row < rows_) {
        // Text runs on into the next row, and what does not fit below the last row is dropped.
        // With 80 columns, 10 bytes at column 75 put 5 on each of two rows.
        size_t n = std::min<size_t>(len, cols_ - col);
        for (size_t i = 0; i < n; ++i) Mut(row, uint16_t(col + i)) = Cell{text[i], attr};
        Changed(row, col, uint16_t(col + n));
        text += n;
        len -= n;
        ++row;
        col = 0;
    }
}

void Screen::ScrollWhole(uint16_t lines, uint8_t fillChar, uint8_t fillAttr) {
    if (lines >= rows_) {
        if (observer_) observer_->BeforeClear();
        std::fill(cells_.begin(), cells_.end(), Cell{fillChar, fillAttr});
        for (uint16_t r = 0; r < rows_; ++r) Changed(r, 0, cols_);
        return;
    }
    if (observer_) observer_->BeforeScroll(lines);
    std::move(cells_.begin() + size_t(lines) * cols_, cells_.end(), cells_.begin());
    std::fill(cells_.end() - size_t(lines) * cols_, cells_.end(), Cell{fillChar, fillAttr});
    // Only the blanked rows are reported; the observer has to move the others itself on
    // BeforeScroll.
    for (uint16_t r = uint16_t(rows_ - lines); r < rows_; ++r) Changed(r, 0, cols_);
}

void Screen::LineFeed() {
    if (row_ + 1 < rows_) {
        ++row_;
        return;
    }
    // The new bottom row takes the colour of the row the cursor leaves, so
    // a coloured window keeps its background as it scrolls.
    ScrollWhole(1, ' ', At(row_, col_).attr);
}

void Screen::Teletype(const uint8_t* text, size_t len, bool newlineIsCrLf) {
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = text[i];
        switch (c) {
        case '\r':
            col_ = 0;
            break;
        case '\n':
            if (newlineIsCrLf) col_ = 0;
            LineFeed();
            break;
        case '\b':
            if (col_ > 0) --col_;
            break;
        case '\a':
            if (observer_) observer_->Bell();
            break;
        case '\t': {
            // Goes to the next multiple of 8: column 5 to 8, and 8 to 16.
            uint16_t next = uint16_t((col_ / 8 + 1) * 8);
            if (next < cols_) {
                col_ = next;
            } else {
                col_ = 0;
                LineFeed();
            }
            break;
        }
        default:
            // Only the character changes; the cell keeps its attribute.
            Mut(row_, col_).ch = c;
            Changed(row_, col_, uint16_t(col_ + 1));
            // Wraps at once, so the cursor never rests outside the grid.
            if (++col_ == cols_) {
                col_ = 0;
                LineFeed();
            }
        }
    }
}

bool Screen::ScrollUp(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                      uint16_t lines, uint8_t fillChar, uint8_t fillAttr) {
    if (top >= rows_ || left >= cols_) return false;
    bottom = std::min<uint16_t>(bottom, uint16_t(rows_ - 1));
    right = std::min<uint16_t>(right, uint16_t(cols_ - 1));
    if (top > bottom || left > right || lines == 0) return true;
    if (top == 0 && left == 0 && bottom == rows_ - 1 && right == cols_ - 1) {
        ScrollWhole(lines, fillChar, fillAttr);
        return true;
    }
    uint16_t height = uint16_t(bottom - top + 1);
    uint16_t shift = std::min(lines, height);
    // Going from the top down, each row is read before it is overwritten.
    for (uint16_t r = top; r <= bottom; ++r) {
        for (uint16_t c = left; c <= right; ++c) {
            Mut(r, c) = (r + shift <= bottom) ? At(uint16_t(r + shift), c)
                                              : Cell{fillChar, fillAttr};
        }
        Changed(r, left, uint16_t(right + 1));
    }
    return true;
}

}  // namespace vio
