/*
 * Turns the host's errno values into the system's error numbers and rejects names that exceed the
 * host's limits. There is a separate table for names, directories, reads and writes, because the
 * same errno means different things for each: ENOENT on a name needs a look at the parent
 * directory, while on a directory operation it is a missing path. Each table has a default, so no
 * errno passes through untranslated. No state is kept, and callers pass errno by value, so later
 * host calls cannot disturb it.
 */
#include "platform/dos_errors.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/doscalls.h"

namespace platform {

uint32_t CheckNameLength(const char* name) {
    size_t total = strlen(name);
    // PATH_MAX counts the terminating zero, so a name of exactly PATH_MAX characters is already
    // too long.
    if (total >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
    // Length of the component being scanned, restarted at each slash: for "ab/cde" it goes 1, 2,
    // 0, 1, 2, 3.
    size_t run = 0;
    for (const char* p = name; *p; ++p) {
        run = *p == '/' ? 0 : run + 1;
        if (run > NAME_MAX) return ERROR_FILENAME_EXCED_RANGE;
    }
    return NO_ERROR;
}

namespace {
// Is the directory part of `name` an existing directory?
bool ParentExists(const char* name) {
    // Trailing slashes are dropped first so that "a/b/" is judged by its parent "a" and not by
    // "a/b" itself; a lone "/" is kept.
    std::string path(name);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return true;  // the current directory
    // For "/x" the text before the slash is empty, so the root is named explicitly.
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

uint32_t PathErrno(int err, const char* name, uint32_t missingFile) {
    switch (err) {
    case ENOENT:
        return ParentExists(name) ? missingFile : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EEXIST:
    case ENXIO:
        return ERROR_OPEN_FAILED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

uint32_t DirErrno(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

uint32_t ReadErrno(int err) {
    switch (err) {
    case EBADF:
    case EISDIR:
    case EINVAL:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_READ_FAULT;
    }
}

// A file grown past the host's size limit (EFBIG) counts as a full disk, like a lack of space or
// quota.
uint32_t WriteErrno(int err) {
    switch (err) {
    case EBADF:
    case EINVAL:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    default:
        return ERROR_WRITE_FAULT;
    }
}

}  // namespace platform
