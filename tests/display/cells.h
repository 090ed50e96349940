// Reading the screen model in the display tests: whole rows compared with
// a layout given as pieces of text at their columns. A piece's cells must
// hold its characters in the display's attribute; every other cell of the
// row must be untouched (a blank in the background attribute).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/vio.h"

namespace cells {

constexpr uint8_t kBackground = 0x07;

struct Piece {
    uint16_t col;
    std::string text;
};
using Layout = std::vector<Piece>;

inline std::string Text(uint16_t row, uint16_t col, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += char(vio::CellAt(row, uint16_t(col + i)).ch);
    return s;
}

inline std::string Trimmed(uint16_t row) {
    std::string s = vio::RowText(row);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

inline std::pair<uint16_t, uint16_t> Cursor() {
    uint16_t row = 0, col = 0;
    VioGetCurPos(&row, &col, 0);
    return {row, col};
}

// The row as characters and as an attribute map: 'X' for the display's
// attribute, '.' for the background, '?' for anything else.
inline std::string Mask(uint16_t row, uint8_t attr) {
    std::string m;
    for (uint16_t c = 0; c < vio::Cols(); ++c) {
        uint8_t a = vio::CellAt(row, c).attr;
        m += a == attr ? 'X' : a == kBackground ? '.' : '?';
    }
    return m;
}

inline std::pair<std::string, std::string> Expected(const Layout& layout) {
    std::string text(vio::Cols(), ' '), mask(vio::Cols(), '.');
    for (const Piece& p : layout)
        for (size_t i = 0; i < p.text.size() && p.col + i < text.size(); ++i) {
            text[p.col + i] = p.text[i];
            mask[p.col + i] = 'X';
        }
    return {text, mask};
}

// Compares a whole row, characters and attributes.
inline ::testing::AssertionResult RowIs(uint16_t row, const Layout& layout, uint8_t attr) {
    auto [text, mask] = Expected(layout);
    std::string got = vio::RowText(row), gotMask = Mask(row, attr);
    if (got == text && gotMask == mask) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "row " << row << "\n  want |" << text << "|\n  got  |" << got
                                         << "|\n  want |" << mask << "|\n  got  |" << gotMask << "|";
}

// Rows first, first+1, ... hold the layouts in order; an empty layout is
// an untouched row.
inline void ExpectRows(uint16_t first, const std::vector<Layout>& rows, uint8_t attr) {
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(RowIs(uint16_t(first + i), rows[i], attr));
}

inline void Clear() {
    vio::UseModelOnly(true);
    vio::SetScreenSize(kVioRows, kVioCols);
    vio::Reset();
}

}  // namespace cells
