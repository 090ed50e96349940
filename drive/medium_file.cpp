// Image files and block devices as media.
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>

#include "drive/medium.h"
#include "drive/medium_registry.h"
#include "platform/doscalls.h"

namespace ruddock {
namespace {

// Hole detection pays for its extra call only on long reads: the probe
// copies and the surface test move 128 KiB at a time, structure reads a
// few sectors.
constexpr size_t kHoleCheckBytes = 64 * 1024;

// Writes shorter than this get their blocks allocated exactly before the
// write (see AllocateExactly); longer ones are left to the file system,
// whose delayed allocation lays a long run out contiguously.
constexpr size_t kExactAllocationBytes = 64 * 1024;

// The allocation unit assumed for what a write makes data: a write into a
// block gives the file the whole block on the file systems images live on.
// Too large a guess only costs a hole filled late, never a wrong byte.
constexpr uint64_t kDataBlock = 4096;
// Stretches remembered at most; past that the memory starts afresh.
constexpr size_t kKnownStretches = 65536;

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
        // The end of the file, without the attribute copy of fstat; the
        // file position is never used (every transfer is positioned).
        off_t end = ::lseek(fd_, 0, SEEK_END);
        return end < 0 ? 0 : uint64_t(end);
    }

    IoStatus Read(uint64_t offset, void* buffer, size_t length) override {
        uint8_t* p = static_cast<uint8_t*>(buffer);
        if (length >= kHoleCheckBytes && InHole(offset, length)) {
            std::memset(p, 0, length);
            return IoStatus::Ok;
        }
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
        // A write past the end would silently grow an image file, so its
        // size is asked each time: it may have been truncated meanwhile. A
        // device cannot grow; one that ends early fails the write (ENOSPC).
        if (!block_) {
            uint64_t size = Size();
            if (offset > size || length > size - offset) return IoStatus::PastEnd;
        }
        dirty_ = true;
        const bool exact = length < kExactAllocationBytes;
        if (exact) AllocateExactly(offset, length);
        const uint64_t start = offset;
        const size_t bytes = length;
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        while (length) {
            ssize_t n = ::pwrite(fd_, p, length, off_t(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EROFS || errno == EBADF || errno == EPERM) return IoStatus::ReadOnly;
                // A device that ends early says ENOSPC. An image file's write
                // inside its size that fails so (its file system full, a file
                // size limit) is the host's refusal, not a sector outside the
                // volume, which would be taken for damage.
                if (errno == ENOSPC || errno == EFBIG) return block_ ? IoStatus::PastEnd : IoStatus::IoError;
                return IoStatus::IoError;
            }
            if (n == 0) return IoStatus::PastEnd;
            p += n;
            offset += uint64_t(n);
            length -= size_t(n);
        }
        if (exact) NoteData(start, bytes);
        return IoStatus::Ok;
    }

    bool Writable() const override { return writable_; }

    // Only what this handle changed needs to reach the disk: a handle that
    // wrote nothing since its last flush does not ask for another (each
    // one costs a round trip to the device).
    IoStatus Flush() override {
        if (!writable_ || !dirty_) return IoStatus::Ok;
        if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) return IoStatus::IoError;
        dirty_ = false;
        return IoStatus::Ok;
    }

    IoStatus Extend(uint64_t bytes) override {
        if (!writable_) return IoStatus::ReadOnly;
        if (Size() >= bytes) return IoStatus::Ok;
        if (block_) return IoStatus::PastEnd;  // a device cannot grow
        dirty_ = true;
        if (::ftruncate(fd_, off_t(bytes)) != 0) return errno == EROFS ? IoStatus::ReadOnly : IoStatus::IoError;
        return IoStatus::Ok;
    }

    int LockFd() const override { return fd_; }
    bool IsBlockDevice() const override { return block_; }

private:
    // Whether [offset, offset + length) of an image file is a hole, which
    // reads as zeros without the page cache being filled with them. Only a
    // definite answer counts: the next data lies behind the range, or there
    // is none and the file still reaches past the range. Anything else
    // (no hole support, an error, a shrunken file) leaves it to pread.
    bool InHole(uint64_t offset, size_t length) {
        if (block_) return false;
        const uint64_t end = offset + length;
        off_t data = ::lseek(fd_, off_t(offset), SEEK_DATA);
        if (data >= 0) return uint64_t(data) >= end;
        return errno == ENXIO && Size() >= end;
    }

    // A format writes a few sectors into each of thousands of places of a
    // sparse image. Left to delayed allocation, a file system that sizes
    // its reservations by the file's length (ext4 reserves up to 8 MiB
    // around each such write of a large file) spends most of the flush
    // finding and later releasing room it never uses. So a short write
    // into a hole gets exactly its blocks first. Only into a hole: a range
    // that holds data, written or still waiting in the page cache (a
    // surface test's), keeps the file system's own allocation, which lays
    // it out contiguously. The size was checked by the caller, so nothing
    // is allocated past the end of the image; a file system that cannot
    // allocate ahead (or has no room) is simply written to as before.
    // A range rewritten by this handle (a bitmap, a directory block) is
    // data already: no look for a hole each time.
    void AllocateExactly(uint64_t offset, size_t length) {
        if (block_ || !allocateAhead_ || KnownData(offset, length) || !InHole(offset, length)) return;
        if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) != 0 &&
            (errno == EOPNOTSUPP || errno == ENOSYS))
            allocateAhead_ = false;
    }

    // Whether the blocks of [offset, offset + length) are all among those
    // this handle wrote.
    bool KnownData(uint64_t offset, size_t length) const {
        const uint64_t from = offset / kDataBlock * kDataBlock;
        const uint64_t to = (offset + length + kDataBlock - 1) / kDataBlock * kDataBlock;
        auto it = known_.upper_bound(from);
        if (it == known_.begin()) return false;
        --it;
        return it->first <= from && it->second >= to;
    }

    void NoteData(uint64_t offset, size_t length) {
        if (block_ || length == 0) return;
        uint64_t from = offset / kDataBlock * kDataBlock;
        uint64_t to = (offset + length + kDataBlock - 1) / kDataBlock * kDataBlock;
        if (known_.size() >= kKnownStretches) known_.clear();
        // Merged with every stretch it touches or adjoins.
        auto it = known_.upper_bound(from);
        if (it != known_.begin() && std::prev(it)->second >= from) --it;
        while (it != known_.end() && it->first <= to) {
            from = std::min(from, it->first);
            to = std::max(to, it->second);
            it = known_.erase(it);
        }
        known_.emplace(from, to);
    }

    int fd_;
    bool block_;
    bool writable_;
    bool dirty_ = false;
    bool allocateAhead_ = true;
    std::map<uint64_t, uint64_t> known_;  // stretches of data, first byte -> end
};

uint32_t ErrnoToSystem(int e) {
    switch (e) {
        case ENOENT: case ENOTDIR: return ERROR_NOT_READY;  // no medium
        case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EBUSY: case ETXTBSY: return ERROR_SHARING_VIOLATION;  // in use
        case EISDIR: return ERROR_INVALID_PARAMETER;               // not a medium
        case ENOMEDIUM: case ENXIO: case ENODEV: return ERROR_NOT_READY;
        default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace

std::unique_ptr<Medium> OpenMedium(const std::string& path, const MediumOpenOptions& options,
                                   uint32_t* error, std::string* reason) {
    *error = 0;
    if (path.rfind("mem:", 0) == 0) {
        const std::string name = path.substr(4);
        auto m = OpenMemoryMedium(name, options.write, error);
        if (!m && *error == ERROR_WRITE_PROTECT && options.readOnlyFallback) m = OpenMemoryMedium(name, false, error);
        if (!m) {
            *reason = *error == ERROR_WRITE_PROTECT ? "memory medium \"" + name + "\" is read-only"
                                                    : "no memory medium named \"" + name + "\"";
        }
        return m;
    }

    bool write = options.write;
    int flags = O_CLOEXEC | O_NOCTTY | (write ? O_RDWR : O_RDONLY);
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
        *error = ERROR_INVALID_PARAMETER;
        *reason = path + " is neither an image file nor a block device";
        return nullptr;
    }
    bool block = S_ISBLK(st.st_mode);
    return std::make_unique<FileMedium>(fd, block, write);
}

}  // namespace ruddock
