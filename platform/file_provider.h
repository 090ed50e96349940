// Drives whose files a component above the platform keeps: a file system
// read and written on the sectors of a bound image, for instance.
//
// The platform is the lowest layer and knows no file system of its own, so
// such a component registers a table of functions for a drive letter. From
// then on the file services (DosOpen, DosRead, DosWrite, DosClose,
// DosDelete, DosForceDelete, DosCopy, DosMove, DosQueryFileSize,
// DosQueryFileInfo, DosSetFileInfo, DosSetCurrentDir) answer names on that
// drive ("X:\DIR\FILE", "X:FILE" relative to the drive's current
// directory, and "\DIR" or "FILE" while it is the current drive) through
// the table, with the system's actions, share modes and error numbers kept
// here, the same for every provider:
//  - the file position of every handle, and the share modes between opens
//    of one file (by the provider's file identity), within this process;
//  - the checks before a change: a directory or a read-only file is not
//    opened for writing nor deleted (5), an open file is not deleted nor
//    moved (32), a move never leaves its drive (17);
//  - the current directory of each such drive.
// The provider does the work on its volume and returns the system's error
// numbers (2 file not found, 3 path not found, 5 access denied, 19 write
// protected, 112 disk full, 206 name too long ...).
//
// Paths handed to a provider are absolute on its drive, components
// separated by one '\', without "." or "..": "\" is the root,
// "\DIR\FILE.TXT" a file. Case is the provider's business.
#pragma once

#include <cstdint>

namespace platform {

// What a provider tells about one file or directory. Times are seconds
// since 1970 (UTC); 0 where the volume keeps none.
struct ProvidedStat {
    uint64_t id = 0;           // the same for every name and open of one file while registered
    bool directory = false;
    uint64_t size = 0;
    uint64_t allocated = 0;    // bytes the file's sectors hold
    uint32_t attributes = 0;   // FILE_READONLY, FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED (FILE_DIRECTORY is set here)
    int64_t creation = 0, access = 0, write = 0;
    uint32_t eaSize = 4;       // the FIL_QUERYEASIZE figure: 4 for no extended attributes
};

// Every function returns 0 or the system's error number. `token` is the
// provider's own word for an open file; it is passed back until close.
struct FileProvider {
    void* context = nullptr;
    // The file or directory at `path`: 2 when the last component is
    // missing, 3 when a directory on the way is.
    uint32_t (*stat)(void* context, const char* path, ProvidedStat* out) = nullptr;
    // Opens the existing file at `path` (not a directory).
    uint32_t (*open)(void* context, const char* path, bool write, uint64_t* token) = nullptr;
    // Creates a new file of `size` bytes (allocated, reading as zeros) and
    // opens it; 5 when the name exists.
    uint32_t (*create)(void* context, const char* path, uint32_t attributes, uint64_t size,
                       uint64_t* token) = nullptr;
    // Ends the open; the status reports a write or flush that failed.
    uint32_t (*close)(void* context, uint64_t token) = nullptr;
    uint32_t (*statOpen)(void* context, uint64_t token, ProvidedStat* out) = nullptr;
    // Reads up to `length` bytes at `offset`; fewer only at the end of the file.
    uint32_t (*read)(void* context, uint64_t token, uint64_t offset, void* buffer, uint32_t length,
                     uint32_t* actual) = nullptr;
    // Writes at `offset`, extending the file; 112 with the count written
    // when the volume is full.
    uint32_t (*write)(void* context, uint64_t token, uint64_t offset, const void* buffer,
                      uint32_t length, uint32_t* actual) = nullptr;
    uint32_t (*truncate)(void* context, uint64_t token, uint64_t size) = nullptr;
    // Sets the attributes (FILE_READONLY, FILE_HIDDEN, FILE_SYSTEM,
    // FILE_ARCHIVED) and the times; a time of -1 is kept.
    uint32_t (*setInfo)(void* context, uint64_t token, uint32_t attributes, int64_t creation,
                        int64_t access, int64_t write) = nullptr;
    // Deletes the file at `path` (never a directory; checked here first).
    uint32_t (*remove)(void* context, const char* path) = nullptr;
    // Renames a file or directory within the drive; an existing `to` is
    // never replaced (5).
    uint32_t (*rename)(void* context, const char* from, const char* to) = nullptr;
    // Makes what was written to the open file durable (DosResetBuffer);
    // may be null when every write is.
    uint32_t (*flush)(void* context, uint64_t token) = nullptr;
    // Gives the file at `to` the extended attributes of the file at `from`
    // (both on this drive), as DosCopy does; may be null when the volume
    // keeps none.
    uint32_t (*copyEas)(void* context, const char* from, const char* to) = nullptr;
};

// Answers the files of drive `letter` (A-Z, either case) through
// `provider`, which must stay valid until it is unregistered. Replacing a
// registered provider or registering while handles are open on the drive
// is refused (false), as is a letter outside A-Z.
bool RegisterFileProvider(char letter, const FileProvider* provider);
// Gives the drive back to the host file services; false while any handle
// on it is open (close them first: their close reports failed writes).
bool UnregisterFileProvider(char letter);
// The provider of a drive, null when none.
const FileProvider* FindFileProvider(char letter);

}  // namespace platform
