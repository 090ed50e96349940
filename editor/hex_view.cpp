// The hex view: pane rectangles, the frame (header and line labels) and
// the two panes of the current sector.
#include <cstdio>

#include "display/dumps.h"
#include "editor/pellam.h"
#include "editor/screen_parts.h"
#include "platform/vio.h"

namespace {

// Lines up with both panes when written at column 8: 47 characters of hex digits fill columns 8 to
// 54, five blanks follow, and the text digits start at 60.
constexpr const char* kColumnHeader = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     0123456789ABCDEF";

uint16_t PaneBottom(const ViewState* view) { return view->half != kHalfWhole ? kPaneBottomHalf : kPaneBottomWhole; }

void LineLabels(const ViewState* view) {
    const uint8_t attr = pellam::CurrentAttributes().data;
    // A label is the line's offset divided by 16, so the second half, from offset 256, runs from
    // 10 to 1F.
    const unsigned first = view->half == kHalfSecond ? 16 : 0;
    for (unsigned i = 0; i <= unsigned(view->paneBottom - view->paneTop); ++i) {
        char label[4];
        std::snprintf(label, sizeof label, "%02X", (first + i) & 0xFF);
        pellam::WriteAt(label, uint16_t(view->paneTop + i), view->labelColumn, attr);
    }
}

}  // namespace

extern "C" {

// Writes both rectangles from constants instead of swapping them, so the result does not depend on
// which pane was active.
void SetHexPane(ViewState* view) {
    const uint16_t bottom = PaneBottom(view);
    view->view = kViewHex;
    view->paneLeft = kHexPaneLeft, view->paneTop = kPaneTop, view->paneRight = kHexPaneRight, view->paneBottom = bottom;
    view->otherLeft = kTextPaneLeft, view->otherTop = kPaneTop, view->otherRight = kTextPaneRight,
    view->otherBottom = bottom;
}

void SetTextPane(ViewState* view) {
    const uint16_t bottom = PaneBottom(view);
    view->view = kViewText;
    view->paneLeft = kTextPaneLeft, view->paneTop = kPaneTop, view->paneRight = kTextPaneRight,
    view->paneBottom = bottom;
    view->otherLeft = kHexPaneLeft, view->otherTop = kPaneTop, view->otherRight = kHexPaneRight,
    view->otherBottom = bottom;
}

// Leaves the pane rectangles alone; they follow `half` at the next SetHexPane or SetTextPane.
void SetViewLayout(ViewState* view, uint16_t keyRow, uint32_t halves) {
    view->keyRow = keyRow;
    view->half = halves ? kHalfFirst : kHalfWhole;
    view->lastRow = halves ? 15 : 31;
    view->lastOffset = halves ? 255 : 511;
    view->labelColumn = 4;
}

void ClearDataWindow(ViewState* view) {
    // The test also keeps a keyRow of 0 from wrapping to row 65535.
    if (view->keyRow > kDataFirstRow) pellam::FillRows(kDataFirstRow, uint16_t(view->keyRow - 1), kAttrWindow);
    view->view = kViewNone;
}

uint32_t DisplayHexText(DriveRecord*, const void* sector, ViewState* view) {
    // Both flags are taken now because the pane setters below overwrite view->view.
    const bool text = view->view == kViewText;
    const bool frame = view->view != kViewHex && !text;
    // The rectangles follow the half shown, so a pane never reaches past
    // the lines drawn (and the data never past the sector's 512 bytes).
    if (text) SetTextPane(view);
    else SetHexPane(view);
    const uint8_t attr = pellam::CurrentAttributes().data;
    if (frame) {
        ClearDataWindow(view);
        // Needed again, as ClearDataWindow has just set the view to kViewNone.
        SetHexPane(view);
        pellam::WriteAt(kColumnHeader, uint16_t(view->paneTop - 2), view->paneLeft, attr);
        LineLabels(view);
    } else if (view->half != kHalfWhole) {
        // The frame stays, but the labels differ between the two halves and have to be redrawn.
        LineLabels(view);
    }
    const uint32_t lines = uint32_t(view->paneBottom - view->paneTop + 1);
    const uint8_t* data = static_cast<const uint8_t*>(sector) + pellam::FirstShown(view);
    if (sector) {
        // The dump calls are given no position, so the cursor is set first, from constants because
        // either pane may be the active one.
        VioSetCurPos(kPaneTop, kHexPaneLeft, 0);
        DisplayDataHex(data, lines, attr);
        VioSetCurPos(kPaneTop, kTextPaneLeft, 0);
        DisplayDataText(data, lines, attr);
    }
    view->cursorX = 0;
    view->cursorY = 0;
    view->offset = pellam::FirstShown(view);
    pellam::PlaceCursor(view);
    return 0;
}

}  // extern "C"
