// Sorbek, the optimizer: defragments the files of a mounted HPFS volume
// while it stays in use, and reports a map of the volume as it goes.
//
// The optimizer never writes a sector. It reads the volume through a
// read-only open of the drive (to walk the directories, judge each file's
// placement from its fnode and keep a copy of the free-space bitmaps), and
// moves files only through the file services of the drive: each fragmented
// file is copied into a new temporary file of its directory (named 100000
// to 100009), made with the whole size up front so the file system can
// place it in one piece; when the copy is whole, carries everything the
// file had and is better placed, the file is deleted and the copy renamed
// to its name.
//
// At every moment a file exists in full under its name or, only between
// that delete and that rename, in full as the temporary file. The copy is
// on stable storage before the file is deleted. A run that ends in that
// window (a failed rename, a stop, a kill, a crash) leaves the temporary
// file, and CloseHandles or the next run on the drive renames it back.
//
// Everything the front end shows comes through its progress callback; the
// library prints nothing.
#pragma once

#include <cstdint>

extern "C" {

// The callback: (user value, code, first argument, second argument). Only
// code kDefragCells uses the result. Paths are drive-relative
// ("\DIR\NAME"); a directory path is absolute with its trailing '\'
// ("C:\DIR\").
typedef int32_t (*DefragCallback)(uint32_t user, uint32_t code, intptr_t first, intptr_t second);

enum : uint32_t {
    kDefragCells = 1,            // 0, 0 -> the number of cells of the map
    kDefragCellState = 4,        // cell index, state (kCell... below)
    kDefragStatus = 5,           // "Optimizing C:", 0
    kDefragDone = 100,           // path: defragmented, the copy has fewer runs
    kDefragMovedBehind = 102,    // path: moved so its data follows its fnode
    kDefragDeleteFailed = 103,   // path, temporary path: the run stops
    kDefragTempDeleteAtClose = 104,  // temporary path, path
    kDefragMoveFailed = 105,     // temporary path, path: the run stops
    kDefragTempCloseFailed = 106,    // temporary name, directory path
    kDefragTempDeleteFailed = 107,   // directory path, temporary name: the run stops
    kDefragSkipped = 108,        // path: could not be opened (or its directory made current)
    kDefragUnchanged = 109,      // path: left as it was
    kDefragCloseFailed = 110,    // path: the run stops
    kDefragEnd = 111,            // DefragCounters*, 0
    kDefragBitmapFailed = 112,   // 0, 0: a free-space bitmap could not be read; the run stops
};

// States of a map cell (the second argument of kDefragCellState).
constexpr int32_t kCellBeyondEnd = -1;
constexpr int32_t kCellFree = 0;           // every sector free
constexpr int32_t kCellPartlyUsed = 1;
constexpr int32_t kCellNoRoom = 2;         // no run of four free sectors
constexpr int32_t kCellDirBand = 3;        // inside the directory band
constexpr int32_t kCellSystem = 4;         // the first 132 sectors
constexpr int32_t kCellBitmap = 5;         // holds a free-space bitmap
constexpr uint32_t kCellBandStart = 0x80000000u;  // added to 0, 1, 2: a band begins here

struct DefragRequest {
    uint32_t reserved;      // not read
    char drive;             // drive letter, either case
    uint8_t unused[3];
    DefragCallback callback;
    const char* startDirectory;  // "\DIR" or "\DIR\", may be null: the root
};

struct DefragCounters {
    uint32_t defragmented;  // files whose copy has fewer runs
    uint32_t replaced;      // files replaced by their copy
    uint32_t movedBehind;   // files moved so their data follows the fnode
};

struct OptimizerContext;

// 1. Runs in the caller's thread at idle priority and returns when the run
// ends: 0 the run went through to its end (also when stopped by QuitProg);
// 5 the drive is already being optimized (by any process) or cannot be
// opened; 15 not a drive, or not a local one (a mount=DIR drive whose DIR
// is not a mount of its device); 26 the volume check reports an error;
// 3 the drive cannot be made the default drive; 8 no memory for the map.
uint32_t DefragDisk(uint32_t user, const DefragRequest* request);

// 2. Asks the run of this process started with `user` to stop; returns its
// context, or 26 when there is none. Safe from a signal handler, another
// thread or the callback.
intptr_t QuitProg(uint32_t user);

// 3. Closes what a run leaves open and puts a file whose only copy is the
// temporary file back under its name; returns the context.
OptimizerContext* CloseHandles(OptimizerContext* context);

// The functions by ordinal (1 to 3), null for any other.
void* SorbekOrdinal(uint32_t ordinal);

}  // extern "C"
