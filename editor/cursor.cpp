// The cursor of the hex view and the editing of the byte under it.
//
// The cursor's fields follow one rule: the local offset (offset minus the
// first byte shown) gives the pane row (local / 16) and, in the hex pane,
// the column 3 * (local % 16) plus 0 on the high digit, 1 on the low one;
// in the text pane the column local % 16. Every move keeps the offset
// within the bytes shown, whatever the program set lastRow and lastOffset
// to, so an edit never reaches outside the 512-byte sector.
#include <cstdio>

#include "display/dumps.h"
#include "editor/pellam.h"
#include "editor/screen_parts.h"

namespace {

using pellam::FirstShown;
using pellam::LastShown;

uint32_t Local(const ViewState* view) { return view->offset - FirstShown(view); }
bool InPane(const ViewState* view) { return view->view == kViewHex || view->view == kViewText; }

// Sets offset and both cursor fields for the byte `offset` (high digit in
// the hex pane).
void MoveTo(ViewState* view, uint32_t offset) {
    view->offset = offset;
    uint32_t local = Local(view);
    view->cursorY = uint16_t(local / 16);
    view->cursorX = uint16_t(view->view == kViewText ? local % 16 : 3 * (local % 16));
}

// The byte under the cursor lies within the bytes shown.
bool OnShownByte(const ViewState* view) { return view->offset >= FirstShown(view) && view->offset <= LastShown(view); }

void RedrawByte(ViewState* view, uint8_t value, uint8_t unchanged, uint16_t hexRow, uint16_t hexColumn,
                uint16_t textRow, uint16_t textColumn) {
    const pellam::Attributes& a = pellam::CurrentAttributes();
    const uint8_t attr = value != unchanged ? a.changed : a.data;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", value);
    pellam::WriteAt(std::string(hex, 2), hexRow, hexColumn, attr);
    char shown = char(value);
    ExcludeChars(&shown);
    pellam::WriteAt(std::string(1, shown), textRow, textColumn, attr);
    (void)view;
}

}  // namespace

extern "C" {

void Left(ViewState* view) {
    if (view->view == kViewHex) {
        if (view->cursorX == 0 && view->cursorY == 0) return;
        if (!OnShownByte(view) || view->cursorX % 3 == 2) return;
        if (view->cursorX % 3 == 1) {
            view->cursorX--;
        } else {
            if (view->offset == FirstShown(view)) return;
            MoveTo(view, view->offset - 1);
            view->cursorX++;  // the low digit of the previous byte
        }
    } else if (view->view == kViewText) {
        if (!OnShownByte(view) || Local(view) == 0) return;
        MoveTo(view, view->offset - 1);
    }
    pellam::PlaceCursor(view);
}

void Right(ViewState* view) {
    if (view->view == kViewHex) {
        if (view->cursorY == view->lastRow && view->cursorX == 46) return;
        if (!OnShownByte(view) || view->cursorX % 3 == 2) return;
        if (view->cursorX % 3 == 0) {
            view->cursorX++;
        } else {
            if (view->offset >= LastShown(view)) return;
            MoveTo(view, view->offset + 1);
        }
    } else if (view->view == kViewText) {
        if (!OnShownByte(view) || Local(view) == view->lastOffset || view->offset >= LastShown(view)) return;
        MoveTo(view, view->offset + 1);
    }
    pellam::PlaceCursor(view);
}

void Up(ViewState* view) {
    if (!OnShownByte(view) || Local(view) < 16) return;
    view->offset -= 16;
    view->cursorY--;
    pellam::PlaceCursor(view);
}

void Down(ViewState* view) {
    // Counted as if the second half were shown, the first half's last line
    // is the sector's last line too.
    const uint32_t counted = view->offset + (view->half == kHalfFirst ? 256 : 0);
    if (!OnShownByte(view) || counted > 495) return;
    view->offset += 16;
    view->cursorY++;
    pellam::PlaceCursor(view);
}

void Home(ViewState* view) {
    view->offset = FirstShown(view);
    view->cursorX = 0;
    view->cursorY = 0;
    pellam::PlaceCursor(view);
}

void End(ViewState* view) {
    uint32_t last = 511;
    if (view->half == kHalfFirst) last = view->lastOffset < 255 ? view->lastOffset : 255;
    view->offset = last;
    view->cursorX = view->view == kViewText ? 15 : 45;
    view->cursorY = uint16_t((last - FirstShown(view)) / 16);
    pellam::PlaceCursor(view);
}

void Tab(ViewState* view) {
    if (!InPane(view)) return;
    if (!OnShownByte(view)) view->offset = FirstShown(view);
    if (view->view == kViewHex) SetTextPane(view);
    else SetHexPane(view);
    MoveTo(view, view->offset);
    pellam::PlaceCursor(view);
}

void HexChar(int key, ViewState* view, void* edited, const void* unchanged) {
    int digit;
    if (key >= '0' && key <= '9') digit = key - '0';
    else if (key >= 'A' && key <= 'F') digit = key - 'A' + 10;
    else if (key >= 'a' && key <= 'f') digit = key - 'a' + 10;
    else return;
    if (!edited || !unchanged || !OnShownByte(view) || view->cursorX % 3 == 2) return;
    uint8_t* bytes = static_cast<uint8_t*>(edited);
    uint8_t v = bytes[view->offset];
    if (view->cursorX % 3 == 0) v = uint8_t((v & 0x0F) | (digit << 4));
    else v = uint8_t((v & 0xF0) | digit);
    bytes[view->offset] = v;
    const uint16_t column = uint16_t(view->cursorX / 3);
    RedrawByte(view, v, static_cast<const uint8_t*>(unchanged)[view->offset], uint16_t(view->paneTop + view->cursorY),
               uint16_t(view->paneLeft + 3 * column), uint16_t(view->otherTop + view->cursorY),
               uint16_t(view->otherLeft + column));
    Right(view);
}

void TextChar(int character, ViewState* view, void* edited, const void* unchanged) {
    if (!edited || !unchanged || !OnShownByte(view)) return;
    const uint8_t c = uint8_t(character);
    static_cast<uint8_t*>(edited)[view->offset] = c;
    RedrawByte(view, c, static_cast<const uint8_t*>(unchanged)[view->offset], uint16_t(view->otherTop + view->cursorY),
               uint16_t(view->otherLeft + 3 * view->cursorX), uint16_t(view->paneTop + view->cursorY),
               uint16_t(view->paneLeft + view->cursorX));
    Right(view);
}

}  // extern "C"
