// Reading the editor's screen in tests: rows as text and as a map of the
// attributes the editor draws with, one letter a cell:
//   d data (0x1E)   c changed byte (0x1B)   k enabled key (0x30)
//   o disabled key (0x38)   m message line (0x07)   ? anything else
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "editor/pellam.h"
#include "platform/vio.h"

namespace editortest {

inline char AttrLetter(uint8_t a) {
    switch (a) {
        case 0x1E: return 'd';
        case 0x1B: return 'c';
        case 0x30: return 'k';
        case 0x38: return 'o';
        case 0x07: return 'm';
        default: return '?';
    }
}

inline std::string Text(uint16_t row, uint16_t col, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += char(vio::CellAt(row, uint16_t(col + i)).ch);
    return s;
}
inline std::string Attrs(uint16_t row, uint16_t col, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += AttrLetter(vio::CellAt(row, uint16_t(col + i)).attr);
    return s;
}
inline std::string Trimmed(uint16_t row) {
    std::string s = vio::RowText(row);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

struct Piece {
    uint16_t col;
    std::string text;
};

// A whole row: the pieces at their columns over a blank row, every cell in
// the attribute `fill` except the pieces, which are in `attr`.
inline ::testing::AssertionResult RowIs(uint16_t row, const std::vector<Piece>& pieces, char attr, char fill) {
    std::string text(vio::Cols(), ' '), attrs(vio::Cols(), fill);
    for (const Piece& p : pieces)
        for (size_t i = 0; i < p.text.size() && p.col + i < text.size(); ++i) {
            text[p.col + i] = p.text[i];
            attrs[p.col + i] = attr;
        }
    std::string got = vio::RowText(row), gotAttrs = Attrs(row, 0, vio::Cols());
    if (got == text && gotAttrs == attrs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "row " << row << "\n  want |" << text << "|\n  got  |" << got
                                         << "|\n  want |" << attrs << "|\n  got  |" << gotAttrs << "|";
}

inline std::pair<uint16_t, uint16_t> Cursor() {
    uint16_t row = 0, col = 0;
    VioGetCurPos(&row, &col, 0);
    return {row, col};
}

// A screen of `rows` rows in the model alone, the default attributes.
inline void FreshScreen(uint16_t rows) {
    vio::UseModelOnly(true);
    vio::SetScreenSize(rows, 80);
    vio::Reset();
    SetAttr(kAttrSpareDefault, kAttrDataDefault, kAttrChangedDefault, kAttrKeyOnDefault, kAttrKeyOffDefault);
}

// The key bar as the user sees it: label and attribute letter of each key,
// and its code.
struct Key {
    std::string label;
    char attr;
    uint16_t code;
};
inline Key KeyAt(const ViewState& v, unsigned index) {
    static const uint16_t columns[6] = {3, 18, 31, 44, 57, 70};
    uint16_t row = uint16_t(v.keyRow + index / 6), col = columns[index % 6];
    std::string attrs = Attrs(row, col, 8);
    char a = attrs.find_first_not_of(attrs[0]) == std::string::npos ? attrs[0] : '?';
    return {Text(row, col, 8), a, v.keyCodes[index]};
}

}  // namespace editortest
