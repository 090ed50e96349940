// Statuses to errno values for callers on the host's side.
#include <cerrno>

#include "engine/engine.h"
#include "platform/doscalls.h"

namespace engine {

// Several statuses share an errno, so the mapping cannot be turned back.
int ErrnoOf(uint32_t status) {
    switch (status) {
        case 0: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_SHARING_VIOLATION: return EBUSY;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_DISK_FULL: return ENOSPC;
        // CheckName also gives this status for forbidden characters and endings, so ENAMETOOLONG
        // does not always mean a long name.
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_READY: return ENODEV;
        case kEngineNotSupported: return ENOSYS;
        case kEngineExists: return EEXIST;
        case kEngineDirNotEmpty: return ENOTEMPTY;
        case kEngineEaNotFound: return ENODATA;
        case kEngineNotDirectory: return ENOTDIR;
        case kEngineDirty: return EUCLEAN;
        // Statuses without a case end here, kEngineDamaged among them, so a damaged volume looks
        // like a read error to the caller.
        default: return EIO;
    }
}

}  // namespace engine

// C linkage gives an unmangled name, for callers that cannot use the namespace.
extern "C" int EngineErrno(uint32_t status) { return engine::ErrnoOf(status); }
