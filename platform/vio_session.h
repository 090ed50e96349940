// The screen's hooks for the other services of this library: input brings
// the screen up to date before it waits and tells it about echoed lines.
#pragma once

#include <cstddef>

namespace vio {

// Before input is read: everything drawn and printed so far is visible.
void PrepareForInput();
// A line was read from standard input; `echoed` when the terminal showed
// it (and its line end) at the cursor.
void NoteInputLine(const char* text, size_t len, bool echoed);

}  // namespace vio
