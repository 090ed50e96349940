// Single-key input for questions.
//
// From a terminal: single-key mode without echo for the one read, always
// restored (also when a signal ends or stops the program); Ctrl+C stays an
// interrupt. From a pipe or a file: one byte per key; line ends between
// keys are skipped, and a line end right after a key belongs to that key,
// so scripted answers can be given one per line (printf 'y\nn\n'). End of
// input (or a read error) returns kKeyEof, which every question takes as
// "no"; a caller never loops on it.
//
// Before waiting, what the program printed or drew is made visible
// (vio::SyncBeforeStdout).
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
// A line of input without its line end ("\n" or "\r\n"); false at end of
// input. Never overruns: at most max-1 characters and a terminating zero
// are stored; the rest of a longer line is discarded.
bool ReadLine(char* buffer, unsigned max);
// Restores the terminal if a single-key read was interrupted (signal
// handlers). Safe in a signal handler.
void RestoreTerminal();

}  // namespace keys
