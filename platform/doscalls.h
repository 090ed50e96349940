// Stand-ins for the control program services the programs call.
//
// File functions work on the host file system and return the system's
// error numbers (2 file not found, 3 path not found, 5 access denied,
// 32 sharing violation, 110 open failed, 112 disk full ...). Names are host
// paths, relative to the host's current directory. Drive letters exist only
// as bound by --drive (drivetable.h). Names and handles on a drive that a
// file system above registered itself for are answered by it instead
// (file_provider.h).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Error numbers used by callers.
enum : uint32_t {
    NO_ERROR = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,
    ERROR_NOT_SAME_DEVICE = 17,
    ERROR_WRITE_PROTECT = 19,
    ERROR_NOT_READY = 21,
    ERROR_CRC = 23,
    ERROR_NOT_DOS_DISK = 26,
    ERROR_SECTOR_NOT_FOUND = 27,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_DRIVE_LOCKED = 108,
    ERROR_OPEN_FAILED = 110,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_DISK_FULL = 112,
    ERROR_INVALID_LEVEL = 124,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_EAS_NOT_SUPPORTED = 282,
    ERROR_INVALID_ADDRESS = 487,
};

// Flags and item numbers are plain words, so that flags of different
// groups combine freely.

// DosOpen action flags (open: low nibble when exists, high when new).
constexpr uint32_t OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
constexpr uint32_t OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr uint32_t OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
constexpr uint32_t OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr uint32_t OPEN_ACTION_CREATE_IF_NEW = 0x0010;
// DosOpen access in the low bits of the mode.
constexpr uint32_t OPEN_ACCESS_READONLY = 0x0000;
constexpr uint32_t OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr uint32_t OPEN_ACCESS_READWRITE = 0x0002;
// DosOpen sharing (bits 4-6; 0 is taken as deny none) and flags of the
// mode. Sharing holds between all opens made through DosOpen, in this and
// in other processes (advisory locks on the file); other programs are not
// held back by it.
constexpr uint32_t OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr uint32_t OPEN_SHARE_DENYWRITE = 0x0020;
constexpr uint32_t OPEN_SHARE_DENYREAD = 0x0030;
constexpr uint32_t OPEN_SHARE_DENYNONE = 0x0040;
constexpr uint32_t OPEN_FLAGS_NOINHERIT = 0x0080;
constexpr uint32_t OPEN_FLAGS_NO_CACHE = 0x1000;
constexpr uint32_t OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;
constexpr uint32_t OPEN_FLAGS_WRITE_THROUGH = 0x4000;
constexpr uint32_t OPEN_FLAGS_DASD = 0x8000;
// File attributes.
constexpr uint32_t FILE_NORMAL = 0x00;
constexpr uint32_t FILE_READONLY = 0x01;
constexpr uint32_t FILE_HIDDEN = 0x02;
constexpr uint32_t FILE_SYSTEM = 0x04;
constexpr uint32_t FILE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ARCHIVED = 0x20;
// Reported actions.
constexpr uint32_t FILE_EXISTED = 1;
constexpr uint32_t FILE_CREATED = 2;
constexpr uint32_t FILE_TRUNCATED = 3;

// Results of DosOpen:
//  - the file exists and the action says fail, or it does not exist and
//    the action says fail: 110 (as the system does for both);
//  - a directory of the path does not exist: 3;
//  - a name component longer than the host allows, or a path too long: 206;
//  - another DosOpen holds the file in a conflicting share mode: 32;
//  - a directory, or no permission: 5; a read-only file system: 19.
// The initial size is given to a file that is created or replaced.
uint32_t DosOpen(const char* name, uint32_t* handle, uint32_t* action, uint32_t size,
                 uint32_t attributes, uint32_t openFlags, uint32_t openMode, void* eas);
// Transfers the whole length unless the file ends (read) or the disk is
// full (write: 112, with the count that was written).
uint32_t DosRead(uint32_t handle, void* buffer, uint32_t length, uint32_t* actual);
uint32_t DosWrite(uint32_t handle, const void* buffer, uint32_t length, uint32_t* actual);
uint32_t DosClose(uint32_t handle);
// A missing file: 2; a read-only file, a directory: 5; a file that a
// DosOpen holds open: 32. These and the other file services answer a name
// on a drive ("X:...") only through the drive's provider
// (file_provider.h): without one, 26 for a bound drive (no file system
// attached) and 15 for any other letter; no host file is touched.
uint32_t DosDelete(const char* name);
uint32_t DosForceDelete(const char* name);
// Copies contents, permissions and times. An existing target is replaced
// only with DCPY_EXISTING (else 5).
constexpr uint32_t DCPY_EXISTING = 0x1;
constexpr uint32_t DCPY_APPEND = 0x2;
constexpr uint32_t DCPY_FAILEAS = 0x4;
uint32_t DosCopy(const char* from, const char* to, uint32_t options);
// Renames; never replaces an existing file (5); another file system: 17.
uint32_t DosMove(const char* from, const char* to);
// Writes what the system holds of an open file to stable storage
// (fsync); the error of a failed write-back is returned.
uint32_t DosResetBuffer(uint32_t handle);
// Size of an open file (the part of the file status the programs read).
uint32_t DosQueryFileSize(uint32_t handle, uint64_t* size);

// File status of an open file. Dates and times are local time in the
// packed form (date: day 5 bits, month 4, years since 1980 7; time: two
// seconds 5 bits, minutes 6, hours 5). The host keeps no creation time
// that a copy could carry, so creation reads as the last write.
struct FDATE {
    uint16_t value;
};
struct FTIME {
    uint16_t value;
};
struct FILESTATUS3 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    uint32_t cbFile;
    uint32_t cbFileAlloc;
    uint32_t attrFile;
};
struct FILESTATUS4 : FILESTATUS3 {
    uint32_t cbList;  // size of the extended attributes
};
static_assert(sizeof(FILESTATUS3) == 24 && sizeof(FILESTATUS4) == 28);
constexpr uint32_t FIL_STANDARD = 1;
constexpr uint32_t FIL_QUERYEASIZE = 2;
uint32_t DosQueryFileInfo(uint32_t handle, uint32_t level, void* info, uint32_t length);
// Level FIL_STANDARD: sets the access and write times (zero fields keep
// theirs) and the read-only attribute.
uint32_t DosSetFileInfo(uint32_t handle, uint32_t level, const void* info, uint32_t length);

// Current drive as a number (1 = A:); the host's current directory stands
// for the current directory of that drive. The map has a bit (1 << 0 = A:)
// for every bound drive and for the current drive, which is C: until
// DosSetDefaultDisk names another.
uint32_t DosQueryCurrentDisk(uint32_t* driveNumber, uint32_t* logicalMap);
// 15 for a drive that is not bound.
uint32_t DosSetDefaultDisk(uint32_t driveNumber);
// On a drive bound with mount=DIR ("X:\DIR", or a name on the current
// drive) it sets that drive's current directory, which relative names on
// it then start from; other names change the host's current directory.
uint32_t DosSetCurrentDir(const char* dir);

// Is the drive local (bound)? 0 = yes, ERROR_INVALID_DRIVE otherwise. A
// drive bound with mount=DIR is local only while DIR is a mount of its
// device.
uint32_t DosQueryFSAttach(char letter);

// Items of DosQuerySysInfo; each is a 32-bit word. Items this host has no
// value for read as 0.
constexpr uint32_t QSV_MAX_PATH_LENGTH = 1;
constexpr uint32_t QSV_PAGE_SIZE = 10;
constexpr uint32_t QSV_MS_COUNT = 14;
constexpr uint32_t QSV_TIME_LOW = 17;  // seconds since 1970
constexpr uint32_t QSV_TIME_HIGH = 18;
constexpr uint32_t QSV_MAX = 26;
uint32_t DosQuerySysInfo(uint32_t first, uint32_t last, void* buffer, uint32_t length);

uint32_t DosSleep(uint32_t milliseconds);
// The terminal bell (on standard error when it is a terminal, else on
// standard output when that is one, else on the controlling terminal when
// keys come from it). Frequency and duration are accepted;
// the bell has its own.
uint32_t DosBeep(uint32_t frequency, uint32_t duration);
// Committed, zeroed, page-aligned memory; flags are accepted.
constexpr uint32_t PAG_READ = 0x1;
constexpr uint32_t PAG_WRITE = 0x2;
constexpr uint32_t PAG_EXECUTE = 0x4;
constexpr uint32_t PAG_COMMIT = 0x10;
uint32_t DosAllocMem(void** base, uint32_t size, uint32_t flags);
uint32_t DosFreeMem(void* base);
// Hard-error and exception pop-ups: there are none here, failures are
// always returned to the caller.
constexpr uint32_t FERR_DISABLEHARDERR = 0x0;
constexpr uint32_t FERR_ENABLEHARDERR = 0x1;
constexpr uint32_t FERR_ENABLEEXCEPTION = 0x0;
constexpr uint32_t FERR_DISABLEEXCEPTION = 0x2;
uint32_t DosError(uint32_t flags);
// Idle time maps to the host's idle scheduling; raising above normal works
// only with the privileges for it and otherwise leaves normal priority
// (still 0).
constexpr uint32_t PRTYS_PROCESS = 0;
constexpr uint32_t PRTYS_PROCESSTREE = 1;
constexpr uint32_t PRTYS_THREAD = 2;
constexpr uint32_t PRTYC_NOCHANGE = 0;
constexpr uint32_t PRTYC_IDLETIME = 1;
constexpr uint32_t PRTYC_REGULAR = 2;
constexpr uint32_t PRTYC_TIMECRITICAL = 3;
constexpr uint32_t PRTYC_FOREGROUNDSERVER = 4;
uint32_t DosSetPriority(uint32_t scope, uint32_t priorityClass, int32_t delta, uint32_t id);

// Exit list: handlers run once, lowest order byte (bits 8-15 of `order`)
// first and within one order the most recently added first, on exit(), on
// a return from main and after a handled signal. The handler gets the
// reason: TC_EXIT, TC_KILLPROCESS (an ending signal) or TC_TRAP (a fault).
constexpr uint32_t EXLST_ADD = 1;
constexpr uint32_t EXLST_REMOVE = 2;
constexpr uint32_t EXLST_EXIT = 3;
constexpr uint32_t TC_EXIT = 0;
constexpr uint32_t TC_HARDERROR = 1;
constexpr uint32_t TC_TRAP = 2;
constexpr uint32_t TC_KILLPROCESS = 3;
typedef void (*ExitListHandler)(uint32_t reason);
uint32_t DosExitList(uint32_t order, ExitListHandler handler);

}  // extern "C"

namespace platform {

// Installs handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT (the break key's
// stand-in) and the faults SIGILL, SIGSEGV, SIGFPE, SIGBUS that restore the
// terminal, run the exit list (and the screen's flush) and end the process
// with `exitCode`.
void InstallSignalExit(int exitCode);

}  // namespace platform
