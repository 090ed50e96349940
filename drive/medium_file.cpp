// Image files and block devices as media.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "drive/medium.h"
#include "drive/medium_registry.h"

namespace ruddock {
namespace {

class FileMedium : public Medium {
public:
    FileMedium(int fd, bool block, bool writable) : fd_(fd), block_(block), writable_(writable) {}
    ~FileMedium() override { ::close(fd_); }

    uint64_t Size() override {
        if (block_) {
            uint64_t bytes = 0;
            if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return 0;
            return bytes;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
        return uint64_t(st.st_size);
    }

    IoStatus Read(uint64_t offset, void* buffer, size_t length) override {
        uint8_t* p = static_cast<uint8_t*>(buffer);
        while (length) {
            ssize_t n = ::pread(fd_, p, length, off_t(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EINVAL ? IoStatus::PastEnd : IoStatus::IoError;
            }
            if (n == 0) return IoStatus::PastEnd;  // the image ends here (or shrank)
            p += n;
            offset += uint64_t(n);
            length -= size_t(n);
        }
        return IoStatus::Ok;
    }

    IoStatus Write(uint64_t offset, const void* buffer, size_t length) override {
        if (!writable_) return IoStatus::ReadOnly;
        // A write past the end would silently grow an image file.
        uint64_t size = Size();
        if (offset > size || length > size - offset) return IoStatus::PastEnd;
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        while (length) {
            ssize_t n = ::pwrite(fd_, p, length, off_t(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EROFS || errno == EBADF || errno == EPERM) return IoStatus::ReadOnly;
                if (errno == ENOSPC || errno == EFBIG) return IoStatus::PastEnd;
                return IoStatus::IoError;
            }
            if (n == 0) return IoStatus::PastEnd;
            p += n;
            offset += uint64_t(n);
            length -= size_t(n);
        }
        return IoStatus::Ok;
    }

    bool Writable() const override { return writable_; }

    IoStatus Flush() override {
        if (writable_ && ::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) return IoStatus::IoError;
        return IoStatus::Ok;
    }

    IoStatus Extend(uint64_t bytes) override {
        if (!writable_) return IoStatus::ReadOnly;
        if (Size() >= bytes) return IoStatus::Ok;
        if (block_) return IoStatus::PastEnd;  // a device cannot grow
        if (::ftruncate(fd_, off_t(bytes)) != 0) return errno == EROFS ? IoStatus::ReadOnly : IoStatus::IoError;
        return IoStatus::Ok;
    }

    int LockFd() const override { return fd_; }
    bool IsBlockDevice() const override { return block_; }

private:
    int fd_;
    bool block_;
    bool writable_;
};

uint32_t ErrnoToSystem(int e) {
    switch (e) {
        case ENOENT: case ENOTDIR: return 21;          // no medium: drive not ready
        case EACCES: case EPERM: return 5;             // access denied
        case EROFS: return 19;                         // write protected
        case EBUSY: case ETXTBSY: return 32;           // in use
        case EISDIR: return 87;                        // not a medium
        case ENOMEDIUM: case ENXIO: case ENODEV: return 21;
        default: return 31;                            // general failure
    }
}

}  // namespace

std::unique_ptr<Medium> OpenMedium(const std::string& path, const MediumOpenOptions& options,
                                   uint32_t* error, std::string* reason) {
    *error = 0;
    if (path.rfind("mem:", 0) == 0) {
        auto m = OpenMemoryMedium(path.substr(4), options.write, error);
        if (!m && *error == 19 && options.readOnlyFallback) m = OpenMemoryMedium(path.substr(4), false, error);
        if (!m) {
            *reason = *error == 19 ? "memory medium \"" + path.substr(4) + "\" is read-only"
                                   : "no memory medium named \"" + path.substr(4) + "\"";
        }
        return m;
    }

    bool write = options.write;
    int flags = O_CLOEXEC | O_NOCTTY | (write ? O_RDWR : O_RDONLY);
    // Repairs on a real disk must reach it before the program reports them.
    struct stat pre {};
    if (options.writeThrough && ::stat(path.c_str(), &pre) == 0 && S_ISBLK(pre.st_mode)) flags |= O_DSYNC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT && write && options.createIfMissing)
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && write && options.readOnlyFallback && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        write = false;
        fd = ::open(path.c_str(), O_CLOEXEC | O_NOCTTY | O_RDONLY);
    }
    if (fd < 0) {
        int e = errno;
        *error = ErrnoToSystem(e);
        *reason = "cannot open " + path + ": " + std::strerror(e);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        *error = 87;
        *reason = path + " is neither an image file nor a block device";
        return nullptr;
    }
    bool block = S_ISBLK(st.st_mode);
    return std::make_unique<FileMedium>(fd, block, write);
}

}  // namespace ruddock
