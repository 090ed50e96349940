// Stand-ins for the control program services the programs call.
//
// File functions work on the host file system and return the system's
// error numbers (2 file not found, 3 path not found, 5 access denied,
// 32 sharing violation, 110 open failed, 112 disk full ...). Drive letters
// exist only as bound by --drive (drivetable.h).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Error numbers used by callers.
enum : uint32_t {
    NO_ERROR = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,
    ERROR_WRITE_PROTECT = 19,
    ERROR_NOT_READY = 21,
    ERROR_CRC = 23,
    ERROR_SECTOR_NOT_FOUND = 27,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_DRIVE_LOCKED = 108,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_OPEN_FAILED = 110,
    ERROR_DISK_FULL = 112,
    ERROR_FILENAME_EXCED_RANGE = 206,
};

// DosOpen action flags (open: low nibble when exists, high when new).
enum : uint32_t {
    OPEN_ACTION_FAIL_IF_EXISTS = 0x0000,
    OPEN_ACTION_OPEN_IF_EXISTS = 0x0001,
    OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002,
    OPEN_ACTION_FAIL_IF_NEW = 0x0000,
    OPEN_ACTION_CREATE_IF_NEW = 0x0010,
};
// DosOpen access in the low bits of the mode.
enum : uint32_t {
    OPEN_ACCESS_READONLY = 0x0000,
    OPEN_ACCESS_WRITEONLY = 0x0001,
    OPEN_ACCESS_READWRITE = 0x0002,
};
// Reported actions.
enum : uint32_t { FILE_EXISTED = 1, FILE_CREATED = 2, FILE_TRUNCATED = 3 };

uint32_t DosOpen(const char* name, uint32_t* handle, uint32_t* action, uint32_t size,
                 uint32_t attributes, uint32_t openFlags, uint32_t openMode, void* eas);
uint32_t DosRead(uint32_t handle, void* buffer, uint32_t length, uint32_t* actual);
uint32_t DosWrite(uint32_t handle, const void* buffer, uint32_t length, uint32_t* actual);
uint32_t DosClose(uint32_t handle);
uint32_t DosDelete(const char* name);
uint32_t DosForceDelete(const char* name);
uint32_t DosCopy(const char* from, const char* to, uint32_t options);
uint32_t DosMove(const char* from, const char* to);
// Size of an open file (the part of the file status the programs read).
uint32_t DosQueryFileSize(uint32_t handle, uint64_t* size);

// Current drive as a number (1 = A:); the host's current directory stands
// for the current directory of that drive.
uint32_t DosQueryCurrentDisk(uint32_t* driveNumber, uint32_t* logicalMap);
uint32_t DosSetDefaultDisk(uint32_t driveNumber);
uint32_t DosSetCurrentDir(const char* dir);

// Is the drive local (bound)? 0 = yes, ERROR_INVALID_DRIVE otherwise.
uint32_t DosQueryFSAttach(char letter);

// QSV_TIME_LOW: seconds since 1970.
constexpr uint32_t QSV_TIME_LOW = 17;
uint32_t DosQuerySysInfo(uint32_t first, uint32_t last, void* buffer, uint32_t length);

uint32_t DosSleep(uint32_t milliseconds);
// The terminal bell (on standard error when it is a terminal).
uint32_t DosBeep(uint32_t frequency, uint32_t duration);
uint32_t DosAllocMem(void** base, uint32_t size, uint32_t flags);
uint32_t DosFreeMem(void* base);
uint32_t DosError(uint32_t flags);
uint32_t DosSetPriority(uint32_t scope, uint32_t priorityClass, int32_t delta, uint32_t id);

// Exit list: handlers run once, most recent last-added first, on exit(),
// on a return from main and after a handled signal.
enum : uint32_t { EXLST_ADD = 1, EXLST_REMOVE = 2, EXLST_EXIT = 3 };
typedef void (*ExitListHandler)(uint32_t reason);
uint32_t DosExitList(uint32_t order, ExitListHandler handler);

}  // extern "C"

namespace platform {

// Installs handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT (and SIGBREAK
// analogues) that restore the terminal, run the exit list and end the
// process with `exitCode`.
void InstallSignalExit(int exitCode);

}  // namespace platform
