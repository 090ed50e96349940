// How the formatters end: the exit handler and the ending signals.
//
// The drive record is closed by an exit-list handler on every way out
// (normal, by status, by signal). An ending signal closes it before the
// C library's exit processing begins: that processing also tears down the
// libraries' own state, possibly before exit-list handlers run, and a drive
// must never be closed through state that is gone.
#pragma once

#include "drive/drive.h"

namespace format {

// Registers the exit handler for `drive` (freeing its surface buffer and
// closing it) and installs the ending signals, which end the process with
// exit code 100. `traceClosing`: print "\rclosing\n" on standard error
// when the handler runs with debugFlags bit 0x4 set.
void InstallEnding(DriveRecord* drive, bool traceClosing);

// Frees the surface buffer and closes the drive now; harmless when closed.
void ReleaseDrive(DriveRecord* drive);

}  // namespace format
