// The editor's hold on the terminal: the whole screen for as long as it
// runs, and the terminal given back as it was on every way out.
//
// Enter saves the terminal's settings, switches to the alternate screen
// (the shell's screen is not drawn over and comes back at the end) and to
// single keys without echo; Ctrl+C and Ctrl+Z keep their meaning. Leave
// restores both. The handlers installed here give the terminal back before
// the process ends or stops: ending signals (INT, TERM, HUP, QUIT) and
// crashes (SEGV, BUS, FPE, ILL, ABRT) re-raise the signal after restoring,
// so the exit status tells what happened; a stop (TSTP) restores, stops,
// and on continuing takes the screen again and asks for a redraw. A size
// change (WINCH) asks for a redraw too. Everything done in a handler is
// async-signal-safe (tcsetattr, write).
#pragma once

#include <csignal>
#include <cstdint>

namespace edit {

// False when `fd` is no terminal or its settings cannot be changed.
bool EnterTerminal(int inFd, int outFd);
// Gives the terminal back; harmless when not entered or called twice.
void LeaveTerminal();
// Installs the handlers above (once).
void InstallTerminalHandlers();

// Set by the handlers, cleared by the key loop when it has redrawn.
bool TakeRedrawRequest();

// The terminal's size now (80x24 when it cannot be asked).
void TerminalSize(uint16_t* rows, uint16_t* cols);

// Wipes the terminal and puts its cursor at the top left, writing
// directly to it (not through the screen model).
void ClearTerminal();
// Writes text directly to the terminal.
void WriteTerminal(const char* text);

// For the length of a line read (the go-to prompt): the terminal's own
// line editing and echo, then single keys again.
class LineInputMode {
public:
    LineInputMode();
    ~LineInputMode();
    LineInputMode(const LineInputMode&) = delete;
    LineInputMode& operator=(const LineInputMode&) = delete;
};

}  // namespace edit
