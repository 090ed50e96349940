// Path lookup and name functions.
//
// FindFile and GetStartDir follow a path from the root dnode down, one name
// at a time, searching each directory B-tree without building lists.
// FindFile may run on a volume in use: it retries the whole walk with
// pauses (platform::Pause, 500 ms per attempt, 1 ms before each read) and
// fills a FileRecord through GetFileData. GetStartDir fails with a code of
// its own at every step. Names are compared as the volume's B-trees are
// ordered: upper-cased (a to z, and the bytes from 0x80 through the case
// map of the volume's code page), then as unsigned bytes (hpfs/names.h).
//
// Every dnode and fnode read is bounded: sectors outside the volume are
// never read, entries are checked against their dnode before they are
// decoded, and a descent through more than kDirMaxDepth down pointers for
// one name ends the walk, so a looping or endless tree cannot hang it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/drive.h"
#include "drive/entry_record.h"

constexpr uint32_t kPathBytes = 260;

struct FileRecord {
    uint32_t handle;          // not set here (the optimizer's file handle)
    uint8_t fnode[512];       // copy of the file's fnode
    char path[kPathBytes];    // directory path from its third character, then the name
    char name[kPathBytes];    // the file name
    char dir[kPathBytes];     // the directory path as given (C:\DIR\)
    uint32_t userValue;
    int32_t firstBand;        // band of the first run's sector
    uint32_t size;            // file size from the directory entry
    uint32_t runs;            // used entries of the fnode's allocation header; 9: internal node
    uint32_t fnodeSector;
    int32_t notAfterFnode;    // 1: the first run does not follow the fnode
    EntryRecord entry;        // down pointer and entry, Length + 4 bytes copied
    int32_t isOpen;           // not set here (the optimizer's open flag)
    int32_t sizeMismatch;     // 1: entry and fnode disagree on the size
};

// FindFile: not found after the retries.
constexpr uint32_t kFindFileNotFound = 80;
constexpr uint32_t kFindFileAttempts = 21;
constexpr uint32_t kFindFileAttemptPause = 500;  // ms before each attempt
constexpr uint32_t kReadPause = 1;               // ms before each read

// GetStartDir's codes.
constexpr int kStartDnodeRead = -2;
constexpr int kStartDnodeSignature = -3;
constexpr int kStartDecode = -4;
constexpr int kStartFnodeRead = -5;
constexpr int kStartFnodeSignature = -6;
constexpr int kStartNotDirectory = -7;
constexpr int kStartTopRead = -8;
constexpr int kStartTopSignature = -9;
constexpr int kStartPathFnodeRead = -10;
constexpr int kStartPathFnodeSignature = -11;
constexpr int kStartNotFound = -12;

extern "C" {

// Finds `dir` + `name` (dir: "C:\DIR\SUB\", drive, colon and backslash
// first) and fills the record. 0 found; 80 not found after 21 attempts:
// the record then holds the directory, the path and the name, and nothing
// is changed on the volume (a damaged dnode or a read error must not cost
// the user the file); 87 a path longer than 259 characters.
uint32_t FindFile(DriveRecord* drive, FileRecord* record, const char* dir, const char* name, uint32_t userValue);

// Fills the record (cleared first) from a decoded entry: reads its fnode.
// 0; 27 the entry's fnode has no fnode signature or lies outside the
// volume; 87 the path would not fit; else the transfer error.
uint32_t GetFileData(DriveRecord* drive, FileRecord* record, const char* dir, const EntryRecord* entry,
                     uint32_t userValue);

// The directory `path` ("\DIR\SUB", one trailing backslash allowed; "\"
// alone is the root): its top dnode and the band of its fnode. 0 found;
// else one of the kStart* codes. Nothing is changed.
int GetStartDir(DriveRecord* drive, const char* path, uint32_t* topDnode, uint32_t* band);

// A usable name from the fnode's 15 stored bytes into `out` (16 bytes).
// 0 the name is valid as stored; else the length examined after invalid
// characters (and zero bytes) were replaced by '_'.
uint32_t GetFnodeName(const void* fnode, char* out);

// 1 not a valid 8.3 name; 0 a valid 8.3 name.
uint32_t IsItLongname(const char* name);

// Shortens a path in place to at most `maximum` characters (capped at
// 260) for display: directories before the last name give way to "..".
void ChopString(char* path, uint32_t maximum);

}  // extern "C"
