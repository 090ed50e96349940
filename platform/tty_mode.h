// Single-key mode of a terminal: no line editing, no echo, one byte per
// read. Signals still work (Ctrl+C stays an interrupt).
#pragma once

namespace platform {

// Saves the terminal's settings (first call of a run) and switches to
// single-key mode. False when fd is not a terminal.
bool EnterKeyMode(int fd);
// Puts the saved settings back if single-key mode is on. Safe in a signal
// handler.
void LeaveKeyMode();

}  // namespace platform
