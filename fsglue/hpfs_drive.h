// A drive letter bound with --drive to an HPFS image, answered through the
// platform's file services (DosOpen, DosRead, DosWrite, DosDelete, DosMove,
// DosCopy, DosQueryFileInfo ...) by the file system engine.
//
//   --drive X=disk.img   then   AttachHpfsDrive('X', 0)
//   DosOpen("X:\\DIR\\FILE.TXT", ...) ... DosClose(...)
//   DetachHpfsDrive('X')   flushes, marks the volume clean, closes it
//
// Names on the drive are the volume's own bytes, in its code page, as the
// system's file services take them and as a drive the system has mounted
// shows them (the optimizer walks the volume's sectors and opens what it
// finds by those bytes); case is compared through the volume's case map.
//
// Each DosClose of a file flushes what was written to it and reports a
// failed write; the volume is marked clean only at the detach. While
// attached, read-only OpenDrive of the letter by this process succeeds
// (the optimizer reads the volume's sectors that way) and sees every
// change of the closed files; other processes cannot open the volume.
#pragma once

#include <cstdint>

extern "C" {

// 0, or: 15 the letter is not bound; 85 it is attached already; 5 the
// volume is no HPFS, is damaged or mounted by the system (the reason in
// HpfsDriveMessage); other statuses of the drive's open.
uint32_t AttachHpfsDrive(char letter, uint32_t readOnly);
// 0, or the status of the last writes; 32 while files are open on it;
// 15 when the drive is not attached.
uint32_t DetachHpfsDrive(char letter);
// Why the last attach of this process failed ("" after a success).
const char* HpfsDriveMessage();

}  // extern "C"
