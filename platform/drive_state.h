// What the file services keep for the process beside the drive table: the
// current drive and the current directory of each mount=DIR drive.
// ClearDrives puts both back as they are when a process starts, so that a
// table cleared and bound again (tests do it between cases) does not
// inherit a current drive or directory of the bindings before.
#pragma once

namespace platform {

// The current drive back to C: (dos_drives.cpp).
void ResetCurrentDrive();

// Every mount=DIR drive at its root again (mounted_drive.cpp).
void ForgetMountedCurrentDirs();

}  // namespace platform
