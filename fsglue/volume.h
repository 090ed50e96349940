// One HPFS volume opened for the file front ends (hpfs-fuse, hpfs-put and
// its siblings, drives answered through the platform's file services).
//
// A thin layer over the file system engine that speaks the front ends'
// terms: paths as users type them (UTF-8, components separated by '/' or
// '\', case as the volume compares it), files by a stable identity, every
// result one of the system's error numbers (platform/doscalls.h), and a
// refusal, before anything is written, of a volume the system has mounted.
// Nothing here exits or prints; messages come back as text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fsglue {

using Status = uint32_t;   // 0, or the system's error number

struct Attr {
    uint64_t id = 0;           // the file's fnode sector: the same for every name of it while open
    bool directory = false;
    uint64_t size = 0;
    uint64_t allocated = 0;    // bytes of the sectors it holds
    uint32_t attributes = 0;   // FILE_READONLY, FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED (FILE_DIRECTORY)
    int64_t creation = 0, access = 0, write = 0;   // seconds since 1970, UTC
    uint32_t eaSize = 4;       // the extended attributes' list size, 4 when none
    // The last name as the volume spells it (UTF-8; empty for the root and
    // when not known): names are found in any case, kept in one.
    std::string name;
};

struct Entry {
    std::string name;   // UTF-8
    Attr attr;
};

struct Space {
    uint64_t totalSectors = 0;
    uint64_t freeSectors = 0;
};

struct OpenOptions {
    std::string image;     // image file or device
    int partition = 0;     // 0: the whole image, or its first HPFS partition
    bool readOnly = false;
    // Every change kept in memory, nothing written to the image.
    bool dryRun = false;
    // When set, the old contents of every sector a change writes are saved
    // to this undo file first (drive/undo.h), so the run can be undone.
    std::string undoFile;
};

// An open file: valid until Close or the volume's Close, and follows its
// file through renames.
using Handle = uint64_t;

class Volume {
public:
    virtual ~Volume() = default;

    virtual Status Stat(const std::string& path, Attr* out) = 0;
    // The entries of a directory in the volume's order ("." and ".." not among them).
    virtual Status List(const std::string& path, std::vector<Entry>* out) = 0;

    // A new empty file, opened for writing (5 when the name exists, 3 when
    // its directory does not).
    virtual Status Create(const std::string& path, uint32_t attributes, Handle* out) = 0;
    // A new file made whole and not left open: `length` bytes of `data`,
    // the access and write times given (-1: now). The engine's name for it
    // appears only once it is complete; by default Create, Write, SetTimes
    // and Close, the file removed again when one of them fails.
    virtual Status CreateFilled(const std::string& path, uint32_t attributes, const void* data, uint32_t length,
                                int64_t access, int64_t write) {
        Handle h = 0;
        if (Status s = Create(path, attributes, &h)) return s;
        uint32_t put = 0;
        Status rc = length ? Write(h, 0, data, length, &put) : 0;
        if (!rc && (access >= 0 || write >= 0)) rc = SetTimes(path, -1, access, write);
        Status closed = Close(h);
        if (!rc) rc = closed;
        if (rc) Remove(path);
        return rc;
    }
    // An existing file (a directory: 5; for writing a read-only file: 5).
    virtual Status Open(const std::string& path, bool write, Handle* out) = 0;
    // Reports a failed write of the file's entry.
    virtual Status Close(Handle handle) = 0;
    virtual Status StatOpen(Handle handle, Attr* out) = 0;
    virtual Status Read(Handle handle, uint64_t offset, void* buffer, uint32_t length, uint32_t* actual) = 0;
    // 112 with *actual the bytes written when the volume is full.
    virtual Status Write(Handle handle, uint64_t offset, const void* buffer, uint32_t length, uint32_t* actual) = 0;
    virtual Status Truncate(Handle handle, uint64_t size) = 0;
    // Room for `size` bytes reserved ahead of writing them, so that a
    // large copy lands in few runs.
    virtual Status Reserve(Handle handle, uint64_t size) = 0;

    virtual Status MakeDir(const std::string& path) = 0;
    virtual Status RemoveDir(const std::string& path) = 0;   // 5 when not empty
    virtual Status Remove(const std::string& path) = 0;      // a file
    // Within the volume; an existing `to` is replaced only when `replace`
    // (and then only a file by a file), else 5.
    virtual Status Rename(const std::string& from, const std::string& to, bool replace) = 0;
    // Attributes as given (of the settable ones); a time of -1 is kept.
    virtual Status SetInfo(const std::string& path, uint32_t attributes, int64_t creation, int64_t access,
                           int64_t write) = 0;
    // The same, one at a time, without looking at what the file had.
    virtual Status SetTimes(const std::string& path, int64_t creation, int64_t access, int64_t write) = 0;
    virtual Status SetAttributes(const std::string& path, uint32_t attributes) = 0;

    // Extended attributes by name (the volume's bytes, compared exactly):
    // 254 when there is no such attribute; SetEa with `create` fails with
    // 80 when it exists, with `replace` with 254 when it does not.
    virtual Status ListEa(const std::string& path, std::vector<std::string>* names) = 0;
    virtual Status GetEa(const std::string& path, const std::string& name, std::vector<uint8_t>* value) = 0;
    virtual Status SetEa(const std::string& path, const std::string& name, const std::vector<uint8_t>& value,
                         bool create, bool replace) = 0;
    virtual Status RemoveEa(const std::string& path, const std::string& name) = 0;

    virtual Status GetSpace(Space* out) = 0;
    // Everything written so far on the medium.
    virtual Status Flush() = 0;
    // Closes every open file, flushes, marks the volume clean and closes
    // it; the status of the last writes. Further calls fail.
    virtual Status Unmount() = 0;
};

// Opens the volume. Null with *message set when it cannot be: not HPFS,
// damaged, or mounted by the system ("... is mounted on /mnt ...; unmount
// it first"), which is refused even for reading: the system's picture of
// it is newer than the sectors.
std::unique_ptr<Volume> OpenVolume(const OpenOptions& options, std::string* message);
// The same on a drive letter already bound (platform/drivetable.h); a
// read-write volume lets read-only opens of its drive by this process in
// (the optimizer's sector reads, for a drive attached as the provider).
std::unique_ptr<Volume> OpenBoundVolume(char letter, bool readOnly, std::string* message);

// The errno a status stands for (for FUSE).
int ErrnoOf(Status status);
// The status's meaning in words, for the programs' messages.
std::string Describe(Status status);

}  // namespace fsglue
