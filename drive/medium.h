// The medium behind a bound drive letter: the bytes of an image file, a
// block device or a buffer in memory.
//
// Ruddock does every transfer through this interface, so the sector logic
// (bounds, partitions, faults) is the same whatever holds the bytes, and a
// test can put a volume in memory, shrink it under an open drive or count
// what was written. Offsets are byte offsets from the start of the medium;
// a medium never grows by a write (a write past its end fails).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ruddock {

// Outcome of a transfer, mapped to the system's error numbers by the caller.
enum class IoStatus {
    Ok,
    PastEnd,      // the medium ends before the requested bytes
    ReadOnly,     // opened without write access, or the medium refuses writes
    IoError,      // the host reported an I/O error
};

class Medium {
public:
    virtual ~Medium() = default;
    // Current size in bytes, asked afresh each time: an image file may be
    // truncated by someone else while it is open.
    virtual uint64_t Size() = 0;
    virtual IoStatus Read(uint64_t offset, void* buffer, size_t length) = 0;
    virtual IoStatus Write(uint64_t offset, const void* buffer, size_t length) = 0;
    virtual bool Writable() const = 0;
    // Makes written data durable (fdatasync on files and devices). Writes
    // themselves are not synchronous, whatever the open mode asked: a
    // drive's data is on stable storage once it has been flushed, which
    // CloseDrive, UnlockDrive and RedetermineMedia do.
    virtual IoStatus Flush() { return IoStatus::Ok; }
    // Grows the medium to at least `bytes` (diskette images given a size).
    virtual IoStatus Extend(uint64_t bytes) = 0;
    // A host file descriptor for locking, or -1.
    virtual int LockFd() const { return -1; }
    virtual bool IsBlockDevice() const { return false; }
};

// A medium held in memory; shared so a test keeps a handle on the bytes
// while a drive has it open.
class MemoryMedium : public Medium {
public:
    explicit MemoryMedium(uint64_t bytes = 0, bool writable = true) : data_(bytes), writable_(writable) {}
    uint64_t Size() override;
    IoStatus Read(uint64_t offset, void* buffer, size_t length) override;
    IoStatus Write(uint64_t offset, const void* buffer, size_t length) override;
    bool Writable() const override { return writable_; }
    IoStatus Flush() override;
    IoStatus Extend(uint64_t bytes) override;

    // Test hooks.
    void Resize(uint64_t bytes);
    std::vector<uint8_t>& Bytes() { return data_; }
    uint64_t WriteCount() const { return writes_; }
    uint64_t FlushCount() const { return flushes_; }
    void FailFlushes(bool fail) { failFlushes_ = fail; }  // as a device that cannot flush

private:
    std::mutex mutex_;
    std::vector<uint8_t> data_;
    bool writable_;
    uint64_t writes_ = 0;
    uint64_t flushes_ = 0;
    bool failFlushes_ = false;
};

// Registers a memory medium under a name: a binding whose path is
// "mem:NAME" opens it. Registering a null medium removes the name.
void RegisterMemoryMedium(const std::string& name, std::shared_ptr<MemoryMedium> medium);

// A medium that takes writes without passing them on: they are kept in
// memory and read back over the bytes of `below`, which is only read (open
// it read-only). A dry run goes through every step of a real one on it,
// and the medium below is the same afterwards. Flush makes nothing
// durable; the writes end with the medium.
std::unique_ptr<Medium> MakeOverlayMedium(std::unique_ptr<Medium> below);

// How OpenMedium should open a path.
struct MediumOpenOptions {
    bool write = false;          // read and write access
    bool createIfMissing = false;  // create an empty image file
    bool readOnlyFallback = false; // open read-only when write access is refused
};

// Opens an image file, a block device or a registered memory medium.
// Returns null with a system error number in *error (2/21 missing, 5 access
// denied, 87 unusable kind of file) and a readable reason in *reason.
std::unique_ptr<Medium> OpenMedium(const std::string& path, const MediumOpenOptions& options,
                                   uint32_t* error, std::string* reason);

}  // namespace ruddock
