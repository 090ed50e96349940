// Drives bound with mount=DIR: a host mount of the volume (the Linux
// driver's, for instance) that the file services work through.
//
// Names on such a drive ("X:\DIR\NAME", "\DIR\NAME" or a relative name
// while X: is the current drive) are mapped onto DIR the way the volume
// itself would take them:
//  - each component matches an existing entry case-insensitively (ASCII
//    letters; an exact match wins), since HPFS names compare so; a last
//    component that matches nothing is taken as written (a new file);
//  - "." is skipped, ".." goes up one level and is refused at DIR itself;
//  - a symbolic link on the way, or a directory of another file system
//    mounted below DIR, is refused (5): nothing may lead outside the volume.
// Other names are host paths and pass unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drivetable.h"

namespace platform {

// Maps `*name` when it lies on a mount=DIR drive: the host path goes into
// *storage and *name points to it. 0, or the error for a name that cannot
// be mapped (3 a directory of the path is missing, 5 refused, 206 too long).
uint32_t MapMountedName(const char** name, std::string* storage);

// Whether `name` lies on a mount=DIR drive (without mapping it).
bool OnMountedDrive(const char* name);

// The current directory of a mount=DIR drive, relative to DIR ("" at its
// root), set by DosSetCurrentDir.
uint32_t SetMountedCurrentDir(const char* dir, bool* handled);

// Whether DIR of the binding is really a mount of its device: the mount
// table (/proc/self/mountinfo) has DIR as the mount point of the device
// node given, or of the loop device whose backing file is the image given.
bool MountMatchesDevice(const DriveBinding& binding);

}  // namespace platform
