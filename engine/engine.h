// The file system engine: files and directories of an HPFS volume, read
// and written on the sectors of a bound image or device.
//
// A Volume is mounted on a drive letter bound in the drive table (or binds
// the image it is given), read-only or read-write. Read-write mounts lock
// the drive, refuse a volume the system has mounted, and mark the volume
// dirty in the spareblock before the first change; Unmount flushes and
// marks it clean again, unless it was dirty already when mounted (a crash
// no check has seen since: the bit stays for fsck.hpfs). A volume whose check finds damage that the engine
// cannot work around is mounted read-only or refused (see Mount).
//
// Paths are absolute on the volume, components separated by '\' or '/'
// ("\" or "/" is the root), in the volume's own bytes (its first code
// page; converting from UTF-8 is the caller's business). Names are found
// as the volume's B-trees are ordered: case-insensitively through the
// volume's code page case map, case kept as given when a name is made.
// "." and ".." are not names on the volume.
//
// Every call returns 0 or one of the system's error numbers below
// (platform/doscalls.h), which ErrnoOf turns into an errno value:
//   2   ERROR_FILE_NOT_FOUND       the last component is missing       ENOENT
//   3   ERROR_PATH_NOT_FOUND       a directory on the way is missing   ENOENT
//   5   ERROR_ACCESS_DENIED        a directory where a file is meant,
//                                  a read-only file written, the root  EACCES
//   6   ERROR_INVALID_HANDLE       no such open file                   EBADF
//   8   ERROR_NOT_ENOUGH_MEMORY                                        ENOMEM
//   19  ERROR_WRITE_PROTECT        a change on a read-only mount       EROFS
//   23, 27, 29, 30, 31             read/write failure, damage found    EIO
//   50  kEngineNotSupported        not supported                       ENOSYS
//   80  kEngineExists              the name exists already             EEXIST
//   87  ERROR_INVALID_PARAMETER                                        EINVAL
//   112 ERROR_DISK_FULL            no free space (nothing changed)     ENOSPC
//   145 kEngineDirNotEmpty         rmdir of a directory with entries   ENOTEMPTY
//   206 ERROR_FILENAME_EXCED_RANGE a name above 254 bytes or invalid   ENAMETOOLONG
//   254 kEngineEaNotFound          no such extended attribute          ENODATA
//   267 kEngineNotDirectory        a file where a directory is meant   ENOTDIR
//   kEngineDamaged (1000)          a structure on the way is damaged   EIO
//   kEngineDirty (1001)            read-write asked of a volume not
//                                  cleanly unmounted (check it first)  EUCLEAN
//
// Order of writes: space is claimed in the bitmaps before anything points
// at it, a new structure is written before its parent points at it, and
// space is freed only after nothing points at it any more. A crash at any
// point leaves a volume that the check and other systems accept, at worst
// with free space lost. Nothing read from disk is trusted: a damaged
// structure yields kEngineDamaged (or a transfer error), never a transfer
// outside the volume.
//
// Times are the volume's: 32-bit seconds since 1970, as the system clock
// gives them (0: none kept). A directory's modification time becomes the
// time of every change of its entries (Create, Unlink, Rename in and out,
// Mkdir, Rmdir), in its entry and in its own special entry (the root's
// only place); its access and creation times stay. Sizes are at most
// 0xFFFFFFFF bytes (a larger size: ERROR_DISK_FULL for a write,
// ERROR_INVALID_PARAMETER otherwise).
//
// Not thread-safe: one caller at a time per Volume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive/drive.h"

namespace engine {

// Statuses of the engine beyond platform/doscalls.h (the system's numbers).
constexpr uint32_t kEngineNotSupported = 50;   // ERROR_NOT_SUPPORTED
constexpr uint32_t kEngineExists = 80;         // ERROR_FILE_EXISTS
constexpr uint32_t kEngineDirNotEmpty = 145;   // ERROR_DIR_NOT_EMPTY
constexpr uint32_t kEngineEaNotFound = 254;    // ERROR_INVALID_EA_NAME
constexpr uint32_t kEngineNotDirectory = 267;  // ERROR_DIRECTORY
constexpr uint32_t kEngineDamaged = 1000;      // a structure on the volume is damaged
constexpr uint32_t kEngineDirty = 1001;        // the dirty bit is set: not unmounted cleanly

// An errno value (positive) for a status; 0 for 0.
int ErrnoOf(uint32_t status);

// The longest name a directory entry holds.
constexpr uint32_t kMaxNameLength = 254;

struct MountOptions {
    char letter = 'E';       // drive letter (A-Z)
    std::string image;       // when set, bound to `letter` first (with `partition`)
    int partition = 0;       // 0: the first HPFS partition of a partitioned disk, if any
    bool readOnly = false;
    // Read-write: let read-only opens of the same volume by this process in
    // (the optimizer reads the sectors of a volume whose files it moves
    // through the engine); other processes stay locked out either way. The
    // engine writes every change through at once (an open file's directory
    // entry at its Close), so such a reader sees what the engine wrote.
    bool shareWithReaders = false;
    // Read-write: take a volume whose dirty bit is set. A crash can leave
    // such a volume with a name whose fnode another name owns (a move
    // between directories cut short) or space claimed twice, and a change
    // made on it can free what the other still uses: the checker goes
    // first. For callers that know better (tests of what a crash leaves).
    bool allowDirty = false;
};

// What the engine tells about a file or directory.
struct Stat {
    uint32_t fnode = 0;        // its fnode sector: the same for every name and open of it
    uint32_t parentFnode = 0;  // the fnode of its directory (the root's own for the root)
    bool directory = false;
    uint32_t size = 0;         // bytes (0 for directories)
    uint64_t allocated = 0;    // bytes its data sectors hold
    uint8_t attributes = 0;    // hpfs::kAttr* (kAttrDirectory set for directories)
    uint32_t creation = 0, access = 0, write = 0;
    uint32_t eaSize = 0;       // bytes of its extended attributes as the entry records them
    std::string name;          // its name as its entry spells it (empty for the root)
    uint8_t codePage = 0;      // the code page index of that name
};

// One entry of a directory, in the volume's order.
struct DirEntryInfo {
    std::string name;          // the stored bytes
    Stat stat;                 // from the directory entry (allocated: from the size)
    uint8_t codePage = 0;      // code page index of the name
};

struct StatFs {
    uint32_t totalSectors = 0;
    uint32_t freeSectors = 0;  // free in the bitmaps
    uint32_t sectorSize = 512;
    uint32_t dirBandFree = 0;  // free dnode blocks in the directory band
};

// Open files: a handle stays valid until Close or Unmount, and follows its
// file through renames. Deleting an open file is refused (ERROR_SHARING_VIOLATION 32).
using Handle = uint64_t;

// How SetTimes leaves a time unchanged.
constexpr int64_t kKeepTime = -1;

// SetEa flags.
constexpr uint32_t kEaCreate = 0x1;    // fail with kEngineExists when it exists
constexpr uint32_t kEaReplace = 0x2;   // fail with kEngineEaNotFound when it does not

class Volume {
public:
    // Binds (when options.image is set) and opens the drive, checks the
    // volume (CheckHPFS) and reads its case map. 0 and *out set, or:
    // 15 not bound / no such partition, 21 image missing, 32 in use or
    // mounted elsewhere (read-write), kEngineDamaged not HPFS or its
    // structures cannot be read, 19 read-write asked of a medium that can
    // only be read. A read-write mount sets the spareblock's dirty bit
    // at the first change, not at the mount. Read-write is refused with
    // kEngineDamaged when the check finds damage or hot-fixes are in use,
    // and with kEngineDirty when the dirty bit is set already (unless
    // options.allowDirty).
    static uint32_t Mount(const MountOptions& options, std::unique_ptr<Volume>* out);

    // Ends the mount: flushes every change, clears the dirty bit when the
    // volume was changed, every write succeeded and the volume was clean
    // when mounted, closes the drive.
    // Open handles are closed. The first failure is reported; the drive is
    // closed all the same. Also called by the destructor (status lost).
    uint32_t Unmount();
    virtual ~Volume();

    // Makes everything written so far durable (FlushDrive). The dirty bit
    // stays set until Unmount.
    uint32_t Sync();

    bool readOnly() const;
    DriveRecord* drive();

    // ---- names
    uint32_t Lookup(const std::string& path, Stat* out);
    // Calls `each` for every entry of the directory in the volume's order
    // (false from it stops the walk). Not "." and "..".
    uint32_t ReadDir(const std::string& path, const std::function<bool(const DirEntryInfo&)>& each);

    // ---- files
    // Creates a new file with `attributes` (kAttrReadOnly, Hidden, System,
    // Archive) and opens it for writing. `initialSize` bytes are allocated
    // and the file is that long, reading as zeros (DosOpen's initial size).
    // kEngineExists when the name exists (file or directory).
    uint32_t Create(const std::string& path, uint8_t attributes, uint32_t initialSize, Handle* out);
    // Creates a new file whole, without opening it: `length` bytes of
    // `data`, the access and write times given (kKeepTime: now). Its fnode
    // and data sectors are claimed together, then the data, the fnode and
    // last the entry are written, so the name appears only with the file
    // complete, and a small file costs four writes. ERROR_DISK_FULL with
    // nothing changed when the volume cannot hold it; kEngineExists as
    // Create.
    uint32_t CreateFilled(const std::string& path, uint8_t attributes, const void* data, uint32_t length,
                          int64_t access, int64_t write);
    // Opens an existing file (not a directory: ERROR_ACCESS_DENIED). A
    // write open of a read-only file: ERROR_ACCESS_DENIED.
    uint32_t Open(const std::string& path, bool write, Handle* out);
    // Ends the open; reports a failed write of the file's entry. The
    // entry's size and write time are written here (and by Sync and
    // Unmount), once per open; until then every call shows the size the
    // writes have made.
    uint32_t Close(Handle handle);
    uint32_t StatOpen(Handle handle, Stat* out);

    // Reads up to `length` bytes at `offset`; fewer only at the end of file.
    uint32_t Read(Handle handle, uint64_t offset, void* buffer, uint32_t length, uint32_t* actual);
    // Writes at `offset`, extending the file (a gap reads as zeros).
    // ERROR_DISK_FULL with *actual the bytes written when space runs out.
    uint32_t Write(Handle handle, uint64_t offset, const void* buffer, uint32_t length, uint32_t* actual);
    // Sets the size: shorter frees the sectors past it, longer allocates
    // sectors reading as zeros.
    uint32_t Truncate(Handle handle, uint64_t size);
    // Room for the file to grow to `bytes` without changing its size (an
    // initial allocation for a file about to be written): free sectors
    // right after its end, in as few runs as free space allows, are set
    // aside for it, and its writes and growth take them first, so it lands
    // there and cannot run out of room. A file on the volume holds exactly
    // the sectors its size needs (other systems refuse to extend one that
    // holds more), so the sectors stay free on the disk and are held in
    // memory only: until the last handle of the file closes, it is cut
    // shorter, or the volume is unmounted. Free space as StatVolume tells
    // it leaves them out. 0 when the file holds or has set aside that much
    // already; ERROR_DISK_FULL with nothing set aside when too little is
    // free; ERROR_ACCESS_DENIED for a handle not open for writing.
    // Create's initial size and Truncate make a file longer (reading as
    // zeros).
    uint32_t Reserve(Handle handle, uint64_t bytes);

    // Deletes a file (not a directory: ERROR_ACCESS_DENIED); its sectors
    // are returned to the bitmaps.
    uint32_t Unlink(const std::string& path);
    // Renames a file or directory, within or across directories. An
    // existing `to` is not replaced (kEngineExists) unless `replace` is set
    // and both are files; a directory is not moved below itself (5).
    // Renaming to the same name with a change of case changes the case.
    uint32_t Rename(const std::string& from, const std::string& to, bool replace = false);

    // ---- directories
    uint32_t Mkdir(const std::string& path);
    uint32_t Rmdir(const std::string& path);  // kEngineDirNotEmpty when it has entries

    // ---- metadata
    // Attributes kAttrReadOnly, Hidden, System, Archive; the directory bit
    // is kept as it is.
    uint32_t SetAttributes(const std::string& path, uint8_t attributes);
    // kKeepTime leaves a time as it is. A directory's special entry takes
    // the same times.
    uint32_t SetTimes(const std::string& path, int64_t creation, int64_t access, int64_t write);

    // ---- extended attributes (names as the system stores them: upper
    // case is not forced here; compared exactly). Lists are read wherever
    // other systems keep them (inside the fnode, in a run of sectors, behind
    // an allocation tree; values in sectors of their own); a change writes
    // the list inside the fnode when it fits, else in one run, else (no free
    // run takes it whole) as runs behind an allocation sector. At most 64 KiB
    // of attributes a file (more: ERROR_DISK_FULL).
    uint32_t GetEa(const std::string& path, const std::string& name, std::vector<uint8_t>* value,
                   uint8_t* flags = nullptr);
    uint32_t SetEa(const std::string& path, const std::string& name, const std::vector<uint8_t>& value,
                   uint32_t mode = 0, uint8_t flags = 0);
    uint32_t ListEa(const std::string& path, std::vector<std::string>* names);
    uint32_t RemoveEa(const std::string& path, const std::string& name);

    // ---- the volume
    uint32_t StatVolume(StatFs* out);

    struct State;  // the engine's own

private:
    Volume();
    std::unique_ptr<State> s_;
};

}  // namespace engine

// The same calls for C callers, on an opaque volume. Each returns the
// status above. Paths and names are zero-terminated.
extern "C" {

struct EngineVolume;

uint32_t EngineMount(char letter, const char* image, int partition, int readOnly, EngineVolume** out);
uint32_t EngineUnmount(EngineVolume** volume);  // *volume becomes null
uint32_t EngineSync(EngineVolume* volume);
int EngineErrno(uint32_t status);

}  // extern "C"
