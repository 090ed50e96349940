// The drive table: which drive letter stands for which image or device.
//
// Every program accepts, before its own arguments,
//   --drive LETTER=PATH[,part=N][,removable][,faults=FILE][,mount=DIR]
//                                                            (repeatable)
//   --help
// ParseDriveOptions consumes them and leaves the program's own command line
// to be parsed as the program defines it. An unbound letter is not a local
// drive.
//
// faults=FILE lists sectors that fail, one rule per line:
//   <first>[-<last>] <read|write|verify|any> <error number>
// sector numbers are relative to the bound volume (negative allowed for
// sectors before it); '#' starts a comment.
//
// mount=DIR: the volume is mounted on the host at DIR (by the Linux driver,
// for instance); the file services work on its files through DIR
// (mounted_drive.h) while sectors are still read from PATH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct FaultRule {
    int64_t first = 0;
    int64_t last = 0;
    bool read = false, write = false, verify = false;
    uint32_t error = 0;
    // The flush after a write to the range fails: a device that reports
    // its write errors only when its cache is flushed.
    bool flush = false;
};

struct DriveBinding {
    char letter = 0;          // upper case
    std::string path;
    int partition = 0;        // 0: not given (first type-7 partition, if any)
    bool removable = false;
    std::string faultsFile;
    std::vector<FaultRule> faults;
    // A dry run: the medium is opened read-only and every write is kept
    // in memory for as long as the drive is open (set by a program, not
    // by --drive).
    bool writesInMemory = false;
    // mount=DIR: where the host has the volume mounted; "" when not given.
    std::string mountDir;
};

enum class ParseResult { Ok, Help, Error };

// The exit code of every program for a malformed --drive option
// (EX_USAGE); no program uses it for anything else.
constexpr int kExitBadDriveOption = 64;

// Consumes leading --drive/--help options from argv (argv[0] kept). On Ok
// argc/argv are rewritten to the program's own arguments. On Error a
// message has been written to standard error: what is wrong, in which
// option, and the form expected; the program then ends with
// kExitBadDriveOption. An option given twice in one binding (part=1,part=2)
// and a fault file that is not a readable regular file are errors.
ParseResult ParseDriveOptions(int* argc, char*** argv);

// Usage text of the drive options, for a program's --help.
const char* DriveOptionsHelp();

const DriveBinding* FindDrive(char letter);   // null: not bound
void BindDrive(const DriveBinding& binding);  // tests; replaces a binding
// Tests: forgets every binding, and with them the current drive (C:
// again) and the current directories of the drives, as a process starts.
void ClearDrives();

// Parses a fault file's text; false with a message on a malformed line.
bool ParseFaults(const std::string& text, std::vector<FaultRule>* out, std::string* error);

}  // namespace platform
