// Files on the host file system, with the system's actions, share modes
// and error numbers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/dos_errors.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"
#include "platform/mounted_drive.h"
#include "platform/packed_time.h"
#include "platform/provider_files.h"
#include "platform/share_locks.h"
#include "platform/vio.h"

namespace {

// One open handle. The table holds it by value and callers work on copies, so a field changed in a
// copy does not reach the table. An fd of -1 means that nothing has been opened yet, which DosOpen
// uses to decide whether it must still create the file.
struct OpenFile {
    int fd = -1;
    int markerFd = -1;  // read descriptor holding the share claim, when not fd
    // Write-through: every DosWrite reaches the disk before it returns. Not
    // an O_DSYNC descriptor, so that a new file's initial size (space, not
    // data) is not written synchronously.
    bool writeThrough = false;
};

std::mutex g_mutex;
// The table is keyed by descriptor number, and each user holds g_mutex while touching it. It is
// allocated once and not destroyed at exit, so file calls made while other statics are being torn
// down still find it.
std::map<uint32_t, OpenFile>& Handles() {
    static auto* handles = new std::map<uint32_t, OpenFile>;
    return *handles;
}

// Copies the entry out under the lock, so that the slow host calls that follow run without holding
// g_mutex. The copy does not keep the descriptor open: a DosClose on another thread can still
// close it.
bool Lookup(uint32_t handle, OpenFile* out) {
    std::lock_guard lock(g_mutex);
    auto it = Handles().find(handle);
    if (it == Handles().end()) return false;
    *out = it->second;
    return true;
}

// The read-only attribute: a file nobody may write to.
bool ReadOnly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

void CloseFile(const OpenFile& f) {
    if (f.markerFd >= 0) close(f.markerFd);
    close(f.fd);
}

// Splits the share mode into denials: 1 denies both, 2 denies writing, 3 denies reading, and 0 and
// 4 deny nothing. An open mode of 0x20 has access 0 and share 2, so it reads and denies writers.
platform::ShareRequest ShareFor(uint32_t access, uint32_t share) {
    platform::ShareRequest r;
    r.read = access != OPEN_ACCESS_WRITEONLY;
    r.write = access != OPEN_ACCESS_READONLY;
    r.denyRead = share == 1 || share == 3;
    r.denyWrite = share == 1 || share == 2;
    return r;
}

// Claims the share for a new descriptor; a write-only descriptor claims
// through a read descriptor of its own.
bool Claim(const char* name, uint32_t access, uint32_t share, OpenFile* f) {
    int claimFd = f->fd;
    if (access == OPEN_ACCESS_WRITEONLY) {
        f->markerFd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // If the read descriptor cannot be opened, the claim is made on the write descriptor
        // itself.
        if (f->markerFd >= 0) claimFd = f->markerFd;
    }
    return platform::ClaimShare(claimFd, ShareFor(access, share));
}

// Must run before a name is mapped, because it judges the drive letter as the caller wrote it. An
// empty name counts as a file that was not found, while a null pointer is a bad parameter.
uint32_t CheckName(const char* name) {
    if (!name) return ERROR_INVALID_PARAMETER;
    if (!*name) return ERROR_FILE_NOT_FOUND;
    // A name on a drive that neither a provider nor a host mount (mount=DIR)
    // answers: the host has no drives of its own, so it is never taken for a
    // host file of that name. A bound drive has no file system attached;
    // any other letter is no drive.
    if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && !platform::OnMountedDrive(name))
        return platform::FindDrive(char(std::toupper(static_cast<unsigned char>(name[0])))) ? ERROR_NOT_DOS_DISK
                                                                                           : ERROR_INVALID_DRIVE;
    return platform::CheckNameLength(name);
}

void Pack(time_t when, FDATE* date, FTIME* ftime) { platform::PackLocalTime(when, date, ftime); }

// A zero date and time leaves the host's time as it is.
timespec Unpack(FDATE date, FTIME ftime) {
    if (date.value == 0 && ftime.value == 0) return timespec{0, UTIME_OMIT};
    return timespec{platform::UnpackLocalTime(date, ftime), 0};
}

// The file information records have 32-bit sizes. A file of exactly 4 GiB would wrap to 0 in a
// plain cast; here it shows as 0xFFFFFFFF.
uint32_t Saturate(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

// Shared by both delete calls once no provider has taken the name. Links are examined with lstat,
// so a symbolic link is deleted itself, even when its target is missing.
uint32_t Remove(const char* name) {
    if (uint32_t rc = CheckName(name)) return rc;
    std::string mapped;
    if (uint32_t rc = platform::MapMountedName(&name, &mapped)) return rc;
    struct stat st;
    if (lstat(name, &st) != 0) return platform::PathErrno(errno, name, ERROR_FILE_NOT_FOUND);
    // The host's unlink looks at the permissions of the directory, not of the file, so a read-only
    // file would be deleted if it were not refused here.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && ReadOnly(st))) return ERROR_ACCESS_DENIED;
    if (S_ISREG(st.st_mode) && platform::HeldOpen(name)) return ERROR_SHARING_VIOLATION;
    if (unlink(name) != 0) return platform::PathErrno(errno, name, ERROR_FILE_NOT_FOUND);
    return NO_ERROR;
}

// Gives a new file its initial size. A file system that cannot extend a
// file by truncation (HPFS through the Linux driver refuses it) gets the
// size written as zeros, which is what the size means there: space
// allocated to the file.
int SetInitialSize(int fd, uint32_t size) {
    if (ftruncate(fd, off_t(size)) == 0) return 0;
    // Only the errors that mean the file system cannot extend this way lead to the zero writing;
    // others, such as a full disk, go straight back to the caller as an errno.
    if (errno != EINVAL && errno != EPERM && errno != EOPNOTSUPP) return errno;
    static const char zeros[65536] = {};
    // A size of 100000 takes one block of 65536 bytes and one of 34464, provided that neither
    // write falls short. Because pwrite leaves the file position alone, the caller's first write
    // still lands at offset 0.
    for (uint64_t done = 0; done < size;) {
        size_t n = size_t(std::min<uint64_t>(sizeof zeros, size - done));
        ssize_t w = pwrite(fd, zeros, n, off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        done += uint64_t(w);
    }
    return 0;
}

// Copies from the current position of one descriptor to the current position of the other until
// end of file, so the caller sets the append position beforehand. The result is a system error
// number, not an errno.
uint32_t CopyData(int from, int to) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::ReadErrno(errno);
        if (n == 0) return NO_ERROR;
        // A write may take only part of the block; the rest is offered again from where it stopped
        // before more is read.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return platform::WriteErrno(errno);
            done += w;
        }
    }
}

}  // namespace

extern "C" {

// Opens, replaces or creates a file in up to three rounds. A round first tries the existing file,
// if the flags allow or require that, and then creates it exclusively. The share is claimed before
// the contents are changed, and the handle enters the table only when everything has succeeded;
// the caller's handle and action are written last, so a failure here leaves them untouched.
uint32_t DosOpen(const char* name, uint32_t* handle, uint32_t* action, uint32_t size,
                 uint32_t attributes, uint32_t openFlags, uint32_t openMode, void*) {
    if (uint32_t rc; platform::provided::Open(name, handle, action, size, attributes, openFlags, openMode, &rc))
        return rc;
    if (!handle || !action) return ERROR_INVALID_PARAMETER;
    if (uint32_t rc = CheckName(name)) return rc;
    std::string mapped;
    if (uint32_t rc = platform::MapMountedName(&name, &mapped)) return rc;
    // The low three bits of the mode are the access and bits 4 to 6 the share mode. In the open
    // flags, the low four bits say what to do with an existing file and the next four with a
    // missing one: 0x12 replaces an existing file or creates a new one.
    uint32_t access = openMode & 0x7;
    uint32_t share = (openMode >> 4) & 0x7;
    uint32_t ifExists = openFlags & 0xF;
    uint32_t ifNew = (openFlags >> 4) & 0xF;
    if (access > OPEN_ACCESS_READWRITE || share > 4 || ifExists > 2 || ifNew > 1 ||
        (openFlags & ~0xFFu) || (openMode & OPEN_FLAGS_DASD))
        return ERROR_INVALID_PARAMETER;

    int flags = (access == OPEN_ACCESS_READONLY ? O_RDONLY
                 : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY
                                                   : O_RDWR) |
                O_NONBLOCK;  // a named pipe without a peer must not hang the open
    if (openMode & OPEN_FLAGS_NOINHERIT) flags |= O_CLOEXEC;

    for (int attempt = 0; attempt < 3; ++attempt) {
        OpenFile f;
        uint32_t done = 0;
        // Skipped only for "fail if it exists, create if it is missing", where the exclusive
        // create below makes both decisions in one step.
        if (ifExists != 0 || ifNew == 0) {
            f.fd = open(name, flags);
            if (f.fd >= 0) {
                struct stat st;
                fstat(f.fd, &st);
                // The mode bits are tested even though the open succeeded, because a privileged
                // process can open a file for writing that has no write bit.
                if (S_ISDIR(st.st_mode) || (access != OPEN_ACCESS_READONLY && ReadOnly(st))) {
                    close(f.fd);
                    return ERROR_ACCESS_DENIED;
                }
                // Reached when both actions are to fail. The file is opened just to tell the
                // errors apart: a directory or a read-only file has already given access denied.
                if (ifExists == 0) {
                    close(f.fd);
                    return ERROR_OPEN_FAILED;
                }
                // The claim comes before the truncation below, so an open refused for sharing
                // leaves the old contents intact.
                if (!Claim(name, access, share, &f)) {
                    CloseFile(f);
                    return ERROR_SHARING_VIOLATION;
                }
                done = FILE_EXISTED;
                // Truncating to 0 first makes the whole file read as zeros; going straight to the
                // new size would keep the old bytes up to it. With read-only access the truncation
                // fails, and the open reports access denied.
                if (ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
                    // The old contents go; the file then has the initial size.
                    if (S_ISREG(st.st_mode) &&
                        (ftruncate(f.fd, 0) != 0 || ftruncate(f.fd, off_t(size)) != 0)) {
                        CloseFile(f);
                        return ERROR_ACCESS_DENIED;
                    }
                    done = FILE_TRUNCATED;
                }
            } else if (errno != ENOENT) {
                // Only a missing file goes on to the create step; any other failure ends the call
                // here.
                return platform::PathErrno(errno, name, ERROR_OPEN_FAILED);
            } else if (ifNew == 0) {
                return platform::PathErrno(ENOENT, name, ERROR_OPEN_FAILED);
            }
        }
        if (f.fd < 0) {
            mode_t mode = (attributes & FILE_READONLY) ? 0444 : 0666;
            f.fd = open(name, flags | O_CREAT | O_EXCL, mode);
            // Another process made the file between the two opens. The next round opens it as an
            // existing file; when existing files are to be refused, the error stands and is
            // reported below.
            if (f.fd < 0 && errno == EEXIST && ifExists != 0) continue;  // created meanwhile
            if (f.fd < 0) return platform::PathErrno(errno, name, ERROR_OPEN_FAILED);
            if (!Claim(name, access, share, &f)) {
                CloseFile(f);
                return ERROR_SHARING_VIOLATION;
            }
            // The helper returns its error instead of setting errno, so it is stored there for the
            // test below. With size 0 nothing is stored and errno may hold an old value, which is
            // why that test repeats the size condition.
            if (size > 0) errno = SetInitialSize(f.fd, size);
            if (size > 0 && errno != 0) {
                uint32_t rc = platform::WriteErrno(errno);
                CloseFile(f);
                // The file was created by this call, so a failed allocation must not leave it
                // behind.
                unlink(name);
                return rc;
            }
            done = FILE_CREATED;
        }
        // Non-blocking mode was needed only for the open itself; later reads and writes on the
        // handle are to wait for their data.
        fcntl(f.fd, F_SETFL, fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
        {
            std::lock_guard lock(g_mutex);
            f.writeThrough = (openMode & OPEN_FLAGS_WRITE_THROUGH) != 0;
            // The handle is the descriptor number, which the host does not give out twice while it
            // is open, so the entry cannot replace that of another open file.
            Handles()[uint32_t(f.fd)] = f;
        }
        *handle = uint32_t(f.fd);
        *action = done;
        return NO_ERROR;
    }
    // Reached when the file appeared and vanished again between the two opens in all three rounds.
    return ERROR_OPEN_FAILED;
}

// Reads until the length is reached or the file ends, so a short count with no error means end of
// file (standard input excepted). With 100 bytes left, a request for 512 succeeds with an actual
// count of 100.
uint32_t DosRead(uint32_t handle, void* buffer, uint32_t length, uint32_t* actual) {
    if (platform::provided::IsHandle(handle)) return platform::provided::Read(handle, buffer, length, actual);
    if (!actual || (!buffer && length)) return ERROR_INVALID_PARAMETER;
    *actual = 0;
    OpenFile f;
    if (!Lookup(handle, &f)) {
        // Handle 0 works without a table entry, as standard input; any other unknown number is an
        // error.
        if (handle != 0) return ERROR_INVALID_HANDLE;
        f.fd = 0;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < length) {
        ssize_t n = read(f.fd, p + total, length - total);
        if (n < 0 && errno == EINTR) continue;
        // Bytes that arrived before the failure are already in the buffer, so their count is
        // reported along with the error.
        if (n < 0) {
            *actual = total;
            return platform::ReadErrno(errno);
        }
        if (n == 0) break;
        total += uint32_t(n);
        if (handle == 0) break;  // standard input: what the line or pipe gave
    }
    *actual = total;
    return NO_ERROR;
}

// Repeats partial writes until the whole length is out. On failure the actual count holds what the
// host had accepted up to then.
uint32_t DosWrite(uint32_t handle, const void* buffer, uint32_t length, uint32_t* actual) {
    if (platform::provided::IsHandle(handle)) return platform::provided::Write(handle, buffer, length, actual);
    if (!actual || (!buffer && length)) return ERROR_INVALID_PARAMETER;
    *actual = 0;
    if (handle == 1) {
        // Standard output keeps its order with printf and the screen.
        vio::Write(static_cast<const char*>(buffer), length);
        *actual = length;
        return NO_ERROR;
    }
    OpenFile f;
    if (!Lookup(handle, &f)) {
        // Standard error is the one handle that reaches this point without having been opened;
        // handle 1 has been dealt with above.
        if (handle != 2) return ERROR_INVALID_HANDLE;
        f.fd = 2;
    }
    auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < length) {
        ssize_t n = write(f.fd, p + total, length - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *actual = total;
            return platform::WriteErrno(errno);
        }
        total += uint32_t(n);
    }
    // One flush after the whole request, not one for each partial write. If it fails, the call
    // returns an error although the count shows all bytes accepted.
    if (f.writeThrough && fdatasync(f.fd) != 0) {
        *actual = total;
        return platform::WriteErrno(errno);
    }
    *actual = total;
    return NO_ERROR;
}

uint32_t DosClose(uint32_t handle) {
    if (platform::provided::IsHandle(handle)) return platform::provided::Close(handle);
    OpenFile f;
    {
        std::lock_guard lock(g_mutex);
        auto it = Handles().find(handle);
        if (it == Handles().end()) return ERROR_INVALID_HANDLE;
        f = it->second;
        // The entry must go before the descriptor is closed. Once closed, its number can be handed
        // to a DosOpen on another thread, and a later erase would remove that new file's entry.
        // Erasing under the lock also lets only one of two simultaneous closes reach the
        // descriptor.
        Handles().erase(it);
    }
    CloseFile(f);
    return NO_ERROR;
}

uint32_t DosDelete(const char* name) {
    if (uint32_t rc; platform::provided::Delete(name, &rc)) return rc;
    return Remove(name);
}

uint32_t DosForceDelete(const char* name) {
    // There is no trash to bypass here.
    if (uint32_t rc; platform::provided::Delete(name, &rc)) return rc;
    return Remove(name);
}

// Copies one regular file: both names are checked and mapped, the source is claimed against
// writers, the target is judged, opened and claimed for this call alone, and then data, size, mode
// and times follow in that order. After the target is open, errors collect in rc, so that one exit
// closes both files and removes a target this call created.
uint32_t DosCopy(const char* from, const char* to, uint32_t options) {
    if (uint32_t rc; platform::provided::Copy(from, to, options, &rc)) return rc;
    if (uint32_t rc = CheckName(from)) return rc;
    if (uint32_t rc = CheckName(to)) return rc;
    // Onto a mounted volume the copy is written over the target's own
    // sectors (a target made beforehand with its size keeps the place the
    // volume gave it) and reaches stable storage before DosCopy returns.
    const bool inPlace = platform::OnMountedDrive(to);
    std::string mappedFrom, mappedTo;
    if (uint32_t rc = platform::MapMountedName(&from, &mappedFrom)) return rc;
    if (uint32_t rc = platform::MapMountedName(&to, &mappedTo)) return rc;
    // Non-blocking so that a named pipe given as the source does not hang the open; the type test
    // below then refuses it.
    int src = open(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (src < 0) return platform::PathErrno(errno, from, ERROR_FILE_NOT_FOUND);
    struct stat sst;
    fstat(src, &sst);
    if (!S_ISREG(sst.st_mode)) {
        close(src);
        return ERROR_ACCESS_DENIED;
    }
    fcntl(src, F_SETFL, fcntl(src, F_GETFL) & ~O_NONBLOCK);
    platform::ShareRequest readShare;
    readShare.read = true;
    readShare.denyWrite = true;
    if (!platform::ClaimShare(src, readShare)) {
        close(src);
        return ERROR_SHARING_VIOLATION;
    }

    struct stat dst_st;
    bool existed = stat(to, &dst_st) == 0;
    uint32_t rc = NO_ERROR;
    if (existed) {
        // The same device and inode mean that both names lead to one file, perhaps through a link.
        // It is refused before the truncation, which would destroy the source.
        if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) rc = ERROR_SHARING_VIOLATION;
        else if (S_ISDIR(dst_st.st_mode) || ReadOnly(dst_st)) rc = ERROR_ACCESS_DENIED;
        else if (!(options & (DCPY_EXISTING | DCPY_APPEND))) rc = ERROR_ACCESS_DENIED;
    }
    if (rc) {
        close(src);
        return rc;
    }
    // Opened without truncation, because the claim on the target has not been made yet; a refused
    // claim leaves its data as it was.
    int dst = open(to, O_RDWR | O_CREAT | O_CLOEXEC, sst.st_mode & 0777);
    if (dst < 0) {
        close(src);
        return platform::PathErrno(errno, to, ERROR_PATH_NOT_FOUND);
    }
    platform::ShareRequest writeShare;
    writeShare.read = writeShare.write = true;
    writeShare.denyRead = writeShare.denyWrite = true;
    if (!platform::ClaimShare(dst, writeShare)) {
        close(dst);
        close(src);
        return ERROR_SHARING_VIOLATION;
    }
    // Three cases: appending starts at the end of the target, a host target is emptied first, and
    // a target on a mounted volume keeps its length for now and is overwritten from the start.
    if (options & DCPY_APPEND) {
        lseek(dst, 0, SEEK_END);
    } else if (!inPlace && ftruncate(dst, 0) != 0) {
        rc = platform::WriteErrno(errno);
    }
    if (!rc) rc = CopyData(src, dst);
    // Cuts off what remains of a longer old target: when 5000 bytes are copied over 8000, the last
    // 3000 go only now. It comes after the copy so that the sectors being reused are not released
    // first.
    if (!rc && inPlace && !(options & DCPY_APPEND) && ftruncate(dst, sst.st_size) != 0)
        rc = platform::WriteErrno(errno);
    if (!rc && inPlace && fsync(dst) != 0) rc = platform::WriteErrno(errno);
    // Runs after the data is written, since writing would change the modification time again. An
    // appended target keeps its own mode, and its times are not taken from the source.
    if (!rc && !(options & DCPY_APPEND)) {
        // Times as the source has them after the copy read it.
        struct stat after;
        fstat(src, &after);
        fchmod(dst, after.st_mode & 07777);
        timespec times[2] = {after.st_atim, after.st_mtim};
        futimens(dst, times);
    }
    close(dst);
    close(src);
    // A target that existed before the call is kept even when the copy failed part way.
    if (rc && !existed) unlink(to);
    return rc;
}

// Renames without ever choosing to replace: an existing target gives access denied on both paths
// below.
uint32_t DosMove(const char* from, const char* to) {
    if (uint32_t rc; platform::provided::Move(from, to, &rc)) return rc;
    if (uint32_t rc = CheckName(from)) return rc;
    if (uint32_t rc = CheckName(to)) return rc;
    std::string mappedFrom, mappedTo;
    if (uint32_t rc = platform::MapMountedName(&from, &mappedFrom)) return rc;
    if (uint32_t rc = platform::MapMountedName(&to, &mappedTo)) return rc;
    struct stat st;
    if (lstat(from, &st) != 0) return platform::PathErrno(errno, from, ERROR_FILE_NOT_FOUND);
    if (S_ISREG(st.st_mode) && platform::HeldOpen(from)) return ERROR_SHARING_VIOLATION;
    // The host tests for the target and renames in one step, so a file that appears at the last
    // moment is not overwritten.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return NO_ERROR;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // The file system cannot rename without replacing: test first.
        struct stat dst;
        if (lstat(to, &dst) == 0) return ERROR_ACCESS_DENIED;
        if (rename(from, to) == 0) return NO_ERROR;
        err = errno;
    }
    // Singled out because PathErrno would report an existing name as a failed open. The remaining
    // errors are judged by the target's name, so a missing target directory becomes path not
    // found.
    if (err == EEXIST) return ERROR_ACCESS_DENIED;
    return platform::PathErrno(err, to, ERROR_PATH_NOT_FOUND);
}

uint32_t DosResetBuffer(uint32_t handle) {
    if (platform::provided::IsHandle(handle)) return platform::provided::Flush(handle);
    OpenFile f;
    if (!Lookup(handle, &f)) return ERROR_INVALID_HANDLE;
    if (fsync(f.fd) != 0) return platform::WriteErrno(errno);
    return NO_ERROR;
}

// Gives the full 64-bit size, unlike DosQueryFileInfo, whose size fields stop at 0xFFFFFFFF.
uint32_t DosQueryFileSize(uint32_t handle, uint64_t* size) {
    if (platform::provided::IsHandle(handle)) return platform::provided::QuerySize(handle, size);
    if (!size) return ERROR_INVALID_PARAMETER;
    OpenFile f;
    if (!Lookup(handle, &f)) return ERROR_INVALID_HANDLE;
    struct stat st;
    if (fstat(f.fd, &st) != 0) return ERROR_ACCESS_DENIED;
    *size = uint64_t(st.st_size);
    return NO_ERROR;
}

// Fills the larger record for both levels and copies out only as many bytes as the level needs.
// This relies on FILESTATUS3 having the same layout as the start of FILESTATUS4; a field moved in
// one must be moved in the other.
uint32_t DosQueryFileInfo(uint32_t handle, uint32_t level, void* info, uint32_t length) {
    if (platform::provided::IsHandle(handle)) return platform::provided::QueryInfo(handle, level, info, length);
    if (level != FIL_STANDARD && level != FIL_QUERYEASIZE) return ERROR_INVALID_LEVEL;
    if (!info) return ERROR_INVALID_PARAMETER;
    uint32_t need = level == FIL_STANDARD ? sizeof(FILESTATUS3) : sizeof(FILESTATUS4);
    if (length < need) return ERROR_BUFFER_OVERFLOW;
    OpenFile f;
    if (!Lookup(handle, &f)) return ERROR_INVALID_HANDLE;
    struct stat st;
    if (fstat(f.fd, &st) != 0) return ERROR_ACCESS_DENIED;
    FILESTATUS4 fs{};
    // The creation time is filled from the modification time, so the two are equal in each answer.
    Pack(st.st_mtim.tv_sec, &fs.fdateCreation, &fs.ftimeCreation);
    Pack(st.st_atim.tv_sec, &fs.fdateLastAccess, &fs.ftimeLastAccess);
    Pack(st.st_mtim.tv_sec, &fs.fdateLastWrite, &fs.ftimeLastWrite);
    fs.cbFile = Saturate(uint64_t(st.st_size));
    // The host counts blocks in units of 512 bytes whatever the file system's own block size: 8
    // blocks are 4096 bytes. A sparse file can therefore show less allocated than its size.
    fs.cbFileAlloc = Saturate(uint64_t(st.st_blocks) * 512);
    fs.attrFile = (ReadOnly(st) ? uint32_t(FILE_READONLY) : 0u) |
                  (S_ISDIR(st.st_mode) ? uint32_t(FILE_DIRECTORY) : 0u);
    fs.cbList = 4;  // an empty extended attribute list
    memcpy(info, &fs, need);
    return NO_ERROR;
}

// Sets the access and write times and the read-only attribute. The creation time and the sizes in
// the record are ignored, as are the other attributes.
uint32_t DosSetFileInfo(uint32_t handle, uint32_t level, const void* info, uint32_t length) {
    if (platform::provided::IsHandle(handle)) return platform::provided::SetInfo(handle, level, info, length);
    if (level != FIL_STANDARD) return ERROR_INVALID_LEVEL;
    if (!info) return ERROR_INVALID_PARAMETER;
    if (length < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
    OpenFile f;
    if (!Lookup(handle, &f)) return ERROR_INVALID_HANDLE;
    FILESTATUS3 fs;
    memcpy(&fs, info, sizeof fs);
    timespec times[2] = {Unpack(fs.fdateLastAccess, fs.ftimeLastAccess),
                         Unpack(fs.fdateLastWrite, fs.ftimeLastWrite)};
    struct stat st;
    // If the file's state cannot be read, the times are still set as given, but the attribute is
    // left alone because there is no mode to start from.
    bool known = fstat(f.fd, &st) == 0;
    // A time given as the file already has it (in the packed form's
    // two-second steps) keeps its exact value: setting back the times a
    // query read must not round them.
    FDATE d;
    FTIME t;
    if (known) {
        Pack(st.st_atim.tv_sec, &d, &t);
        if (d.value == fs.fdateLastAccess.value && t.value == fs.ftimeLastAccess.value) times[0] = timespec{0, UTIME_OMIT};
        Pack(st.st_mtim.tv_sec, &d, &t);
        if (d.value == fs.fdateLastWrite.value && t.value == fs.ftimeLastWrite.value) times[1] = timespec{0, UTIME_OMIT};
    }
    if (futimens(f.fd, times) != 0) return ERROR_ACCESS_DENIED;
    if (known && S_ISREG(st.st_mode)) {
        // Setting read-only clears all three write bits: 0664 becomes 0444. Clearing it gives back
        // only the owner's, so 0444 becomes 0644, and a file that is already writable keeps its
        // mode.
        mode_t mode = st.st_mode & 07777;
        if (fs.attrFile & FILE_READONLY)
            mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
        else if (ReadOnly(st))
            mode |= S_IWUSR;
        // An unchanged mode is not written, so a caller that sets only times does not depend on
        // the host allowing a mode change.
        if (mode != (st.st_mode & 07777) && fchmod(f.fd, mode) != 0) return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

}  // extern "C"
