// Single-key input for questions.
//
// From a terminal: raw mode without echo for the one read, always restored
// (also when a signal ends the program). From a pipe or a file: one byte per
// key. End of input (or a read error) returns kKeyEof, which every question
// takes as "no"; a caller never loops on it.
#pragma once

constexpr int kKeyEof = -1;

namespace keys {

// Next key as a byte value 0..255, or kKeyEof.
int ReadKey();
// Yes/no question: Y/y -> true, N/n -> false, end of input -> false; any
// other key sounds a short beep and is read again.
bool AskYesNo();
// Reads until one of `accepted` (compared case-insensitively) arrives;
// returns it in upper case, or kKeyEof. Other keys beep.
int AskChoice(const char* accepted);
// A line of input without its newline; false at end of input. Never
// overruns: lines longer than max are cut and the rest discarded.
bool ReadLine(char* buffer, unsigned max);
// Restores the terminal if a raw read was interrupted (signal handlers).
void RestoreTerminal();

}  // namespace keys
