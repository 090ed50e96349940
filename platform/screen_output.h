// What the screen's output back ends have in common: each watches the cell
// model (ScreenObserver) and is told about the program's message text, the
// moments before input is read, echoed input and the end of the program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/screen.h"

namespace vio {

// The columns [lo, hi) of a row that changed since they were last sent out.
struct Span {
    uint16_t lo = 0xFFFF, hi = 0;
    bool Empty() const { return lo >= hi; }
    void Add(uint16_t a, uint16_t b) {
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
};

class ScreenOutput : public ScreenObserver {
public:
    // The screen and the stream that reaches the real standard output.
    ScreenOutput(Screen* screen, FILE* out) : screen_(screen), out_(out) {}

    // Program message bytes: the back end applies them to the screen
    // (teletype, "\n" as CR LF) and shows them.
    virtual void Text(const uint8_t* data, size_t len) = 0;
    // Before input is read: make what is on the screen up to the cursor
    // visible.
    virtual void Sync() = 0;
    // The user typed `len` bytes and a line end, which the terminal has
    // already shown (echo) when `echoed`.
    virtual void InputLine(const uint8_t* data, size_t len, bool echoed) = 0;
    // After every video call: bring the output up to date (the terminal
    // draws at once; the line stream waits for rows to be complete).
    virtual void Update() = 0;
    // End of the program, or the screen is about to be reset: show what is
    // left. With `toLineStart` the output is left at the start of a line,
    // ready for a new screen.
    virtual void Finish(bool toLineStart) = 0;
    // A message line that was begun before the screen started: its bytes
    // are already out there.
    virtual void Resume(const uint8_t* partialLine, size_t len) = 0;

protected:
    Screen* screen_;
    FILE* out_;
};

std::unique_ptr<ScreenOutput> MakeLineOutput(Screen* screen, FILE* out);
std::unique_ptr<ScreenOutput> MakeTerminalOutput(Screen* screen, FILE* out, int fd);

// Rings the terminal bell (see DosBeep).
void RingBell();

}  // namespace vio
