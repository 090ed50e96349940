// What the statuses of volume.h mean, as errno values and in words.
#include <cerrno>
#include <string>

#include "fsglue/volume.h"
#include "platform/doscalls.h"

namespace fsglue {

// Several statuses share one errno, so the way back is ambiguous. The value is positive; the FUSE
// callbacks negate it, so a full volume reaches the kernel as -ENOSPC.
int ErrnoOf(Status s) {
    switch (s) {
        case NO_ERROR: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_SHARING_VIOLATION:
        // Both mean that someone else holds the file or the volume, so a caller may try again
        // later.
        case ERROR_DRIVE_LOCKED: return EBUSY;
        case ERROR_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_LEVEL: return EINVAL;
        case ERROR_INVALID_FUNCTION:
        case 50: return ENOSYS;        // not supported
        case 80: return EEXIST;        // the name exists
        case 145: return ENOTEMPTY;    // the directory has entries
        case 254: return ENODATA;      // no such extended attribute
        case 267: return ENOTDIR;      // a file where a directory is meant
        // Read and write faults, sectors outside the volume and damaged structures (1000) have no
        // case above and end here, as does a status not listed.
        default: return EIO;
    }
}

// Finer than ErrnoOf in places: a missing file and a missing directory on the way get different
// words. The texts are fragments without capital or full stop, because callers put them after a
// prefix such as "cannot open: ".
std::string Describe(Status s) {
    switch (s) {
        case NO_ERROR: return "done";
        case ERROR_INVALID_FUNCTION: return "not supported by the file system engine";
        case ERROR_FILE_NOT_FOUND: return "no such file or directory";
        case ERROR_PATH_NOT_FOUND: return "a directory on the way does not exist";
        // The volume's calls return this one status for several causes, so the text has to name
        // them together.
        case ERROR_ACCESS_DENIED: return "access denied (exists, read-only, a directory that is not empty, or not allowed)";
        case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
        case ERROR_NOT_SAME_DEVICE: return "not on the same volume";
        case ERROR_WRITE_PROTECT: return "the volume is read-only";
        case ERROR_SECTOR_NOT_FOUND: return "a sector is outside the volume (damaged structures)";
        case ERROR_WRITE_FAULT: return "a write to the image failed";
        case ERROR_READ_FAULT: return "a read from the image failed";
        case ERROR_SHARING_VIOLATION: return "in use";
        case ERROR_DRIVE_LOCKED: return "the volume is in use by another program";
        case ERROR_DISK_FULL: return "the volume is full";
        case ERROR_FILENAME_EXCED_RANGE: return "a name is too long (254 characters at most) or cannot be stored";
        case ERROR_INVALID_PARAMETER: return "invalid name or parameter";
        case 50: return "not supported by the file system engine yet";
        case 80: return "exists";
        case 145: return "the directory is not empty";
        case 267: return "not a directory";
        case 1000: return "a structure on the volume is damaged";
        // Statuses without words keep their number: 254, which ErrnoOf knows as ENODATA, reads
        // "error 254" here.
        default: {
            std::string text = "error ";
            text += std::to_string(s);
            return text;
        }
    }
}

}  // namespace fsglue
