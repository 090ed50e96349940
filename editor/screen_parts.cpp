// The attributes, the message line and the key bar cells.
#include "editor/screen_parts.h"

#include "platform/vio.h"

namespace pellam {

namespace {
// Key bar cells: F1..F6 on keyRow, F7..F12 on the row below.
constexpr uint16_t kKeyColumns[6] = {3, 18, 31, 44, 57, 70};
}  // namespace

// One instance for the process, handed out by reference so that SetAttr can assign to it.
Attributes& CurrentAttributes() {
    static Attributes attributes;
    return attributes;
}

void WriteAt(const std::string& text, uint16_t row, uint16_t column, uint8_t attr) {
    const uint16_t cols = vio::Cols();
    if (column >= cols || row >= vio::Rows() || text.empty()) return;
    // At least 1, since column is below cols here; column 70 of 80 leaves room for 10 characters.
    size_t room = size_t(cols - column);
    uint16_t len = uint16_t(text.size() < room ? text.size() : room);
    VioWrtCharStrAtt(text.data(), len, row, column, &attr, 0);
}

void FillRows(uint16_t top, uint16_t bottom, uint8_t attr) {
    if (bottom < top) return;
    const uint8_t cell[2] = {' ', attr};
    // A line count of 0xFFFF blanks the whole rectangle instead of scrolling it.
    VioScrollUp(top, 0, bottom, uint16_t(vio::Cols() - 1), 0xFFFF, cell, 0);
}

void ClearMessageLine() {
    FillRows(kMessageRow, kMessageRow, kAttrMessage);
    VioSetCurPos(kMessageRow, 0, 0);
}

void PlaceCursor(const ViewState* view) {
    VioSetCurPos(uint16_t(view->paneTop + view->cursorY), uint16_t(view->paneLeft + view->cursorX), 0);
}

// `label` must hold at least 8 characters, as exactly that many are read. Index 8 (F9) goes to row
// keyRow + 1, column 31.
void SetKey(ViewState* view, unsigned index, const char* label, uint16_t code, bool enabled) {
    if (index >= 12) return;
    const Attributes& a = CurrentAttributes();
    WriteAt(std::string(label, kKeyCellWidth), uint16_t(view->keyRow + index / 6), kKeyColumns[index % 6],
            enabled ? a.keyOn : a.keyOff);
    // A disabled key stores 0 whatever code was passed.
    view->keyCodes[index] = enabled ? code : kCommandNone;
}

}  // namespace pellam

extern "C" void SetAttr(uint8_t spare, uint8_t data, uint8_t changed, uint8_t keyOn, uint8_t keyOff) {
    // Affects later drawing only; nothing on the screen is redrawn here.
    pellam::CurrentAttributes() = {spare, data, changed, keyOn, keyOff};
}
