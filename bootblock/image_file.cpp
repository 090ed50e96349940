/*
 * Stores the 10240-byte image in a host file and reads it back, with a FileOutcome for each step.
 * WriteImageFile picks one of two ways: CreateNew insists on a fresh name, while Replace fills a
 * temporary file and renames it into place. Both write and sync the data, close the file and then
 * sync its directory, and an error skips the steps that would build on it. ImageReader goes
 * through DosOpen and DosRead instead and passes their codes on unchanged.
 */
#include "bootblock/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "bootblock/castella.h"
#include "platform/doscalls.h"

namespace castella {

namespace {

constexpr uint32_t kDenyReadWrite = 0x0010;

// EEXIST must stay ERROR_OPEN_FAILED: WriteBackup in the restore tests for that code to tell the
// user that a name is taken. An errno not listed, such as EIO, becomes ERROR_WRITE_FAULT,
// whichever call failed.
uint32_t SystemError(int error) {
    switch (error) {
    case EEXIST: return ERROR_OPEN_FAILED;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_WRITE_FAULT;
    }
}

// Writes the whole image and syncs it; 0 or the system's error.
uint32_t WriteAndSync(int fd, const uint8_t* image) {
    size_t done = 0;
    while (done < kImageBytes) {
        ssize_t n = ::write(fd, image + done, kImageBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SystemError(errno);
        if (n == 0) return ERROR_DISK_FULL;
        done += size_t(n);
    }
    if (::fsync(fd) != 0) return SystemError(errno);
    return NO_ERROR;
}

// Some file systems report a failed write only at close, so its result counts like that of a
// write.
uint32_t CloseChecked(int fd) { return ::close(fd) == 0 ? NO_ERROR : SystemError(errno); }

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The new name's directory entry is durable too.
uint32_t SyncDirectory(const std::string& path) {
    int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SystemError(errno);
    // EINVAL comes from file systems that cannot sync a directory and counts as success. The
    // result is taken before close, which may change errno.
    uint32_t rc = ::fsync(fd) == 0 || errno == EINVAL ? NO_ERROR : SystemError(errno);
    ::close(fd);
    return rc;
}

// Looks at the mode bits because renaming over a file needs no write permission on it: without
// this test a file of mode 0444 would be replaced.
bool NobodyMayWrite(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

FileOutcome CreateNew(const std::string& name, const uint8_t* image) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return {FileResult::CreateFailed, SystemError(errno)};
    uint32_t rc = WriteAndSync(fd, image);
    uint32_t closed = CloseChecked(fd);
    if (!rc) rc = closed;
    if (!rc) rc = SyncDirectory(name);
    if (rc) {
        ::unlink(name.c_str());  // this run created it
        return {FileResult::WriteFailed, rc};
    }
    return {};
}

FileOutcome Replace(const std::string& name, const uint8_t* image) {
    // Where the image goes: the name itself, or the regular file a
    // symbolic link under it names.
    std::string target = name;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool exists = false;
    struct stat st;
    // lstat sees a symbolic link itself. Renaming over the link would replace it and leave the
    // file it names unchanged, hence the resolved target.
    if (::lstat(name.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char* resolved = ::realpath(name.c_str(), nullptr);
            if (!resolved) return {FileResult::CreateFailed, SystemError(errno)};
            target = resolved;
            std::free(resolved);
            if (::stat(target.c_str(), &st) != 0) return {FileResult::CreateFailed, SystemError(errno)};
        }
        if (!S_ISREG(st.st_mode) || NobodyMayWrite(st)) return {FileResult::CreateFailed, ERROR_ACCESS_DENIED};
        exists = true;
        mode = st.st_mode & 0777;
        owner = st.st_uid;
        group = st.st_gid;
    } else if (errno != ENOENT) {
        return {FileResult::CreateFailed, SystemError(errno)};
    }

    // A rename cannot cross file systems, so the temporary file sits beside the target. mkstemp
    // fills in the X's in temp itself, which the rename and unlink below rely on.
    std::string temp = DirectoryOf(target) + "/.castella-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return {FileResult::CreateFailed, SystemError(errno)};
    // The file keeps the permissions and, where the user may give them, the
    // owner of the one it replaces; a new one gets what creating it would
    // have given.
    if (!exists) {
        // umask returns the mask only while setting a new one, so a second call puts it back. With
        // 022 a new file gets 0666 & ~022 = 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    } else if (::fchown(fd, owner, group) != 0) {
        // Not ours to give away: the new file stays the user's own.
    }
    uint32_t rc = ::fchmod(fd, mode) == 0 ? NO_ERROR : SystemError(errno);
    if (!rc) rc = WriteAndSync(fd, image);
    uint32_t closed = CloseChecked(fd);
    if (!rc) rc = closed;
    if (!rc && ::rename(temp.c_str(), target.c_str()) != 0) rc = SystemError(errno);
    if (rc) {
        ::unlink(temp.c_str());  // the only file this run made
        return {FileResult::WriteFailed, rc};
    }
    if (uint32_t synced = SyncDirectory(target)) return {FileResult::WriteFailed, synced};
    return {};
}

}  // namespace

FileOutcome WriteImageFile(const std::string& name, const uint8_t* image, bool replace) {
    // Replace would take an empty name for a file that does not exist yet, since lstat gives
    // ENOENT for it.
    if (name.empty()) return {FileResult::CreateFailed, ERROR_FILE_NOT_FOUND};
    return replace ? Replace(name, image) : CreateNew(name, image);
}

ImageReader::~ImageReader() { Close(); }

FileOutcome ImageReader::Open(const std::string& name) {
    uint32_t action = 0;
    uint32_t rc = DosOpen(name.c_str(), &handle_, &action, 0, 0,
                          OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                          kDenyReadWrite | OPEN_ACCESS_READONLY, nullptr);
    if (rc != NO_ERROR) return {FileResult::OpenFailed, rc};
    open_ = true;
    return {};
}

FileOutcome ImageReader::Read(uint8_t* image) {
    // The file may deliver its bytes in more than one piece.
    uint32_t total = 0;
    while (total < kImageBytes) {
        uint32_t got = 0;
        uint32_t rc = DosRead(handle_, image + total, kImageBytes - total, &got);
        if (rc != NO_ERROR) return {FileResult::ReadFailed, rc};
        // No bytes without an error means the end of the file: one of 5120 bytes stops here and
        // becomes TooShort.
        if (got == 0) break;
        total += got;
    }
    if (total < kImageBytes) return {FileResult::TooShort, 0};
    return {};
}

// Clearing open_ lets the destructor run after an explicit Close, or after a failed Open, without
// closing a handle twice.
void ImageReader::Close() {
    if (open_) DosClose(handle_);
    open_ = false;
}

}  // namespace castella
