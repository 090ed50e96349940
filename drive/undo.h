// Undo files: the old contents of every sector a program changes, saved
// before the change reaches the volume, so the volume can be put back.
//
// Recording: StartUndo on an open drive. From then until StopUndo (or
// CloseDrive), every SectorIO write first reads the sectors it is about to
// change that this run has not saved yet, appends their old contents to
// the undo file and makes the file durable (fdatasync); only then is the
// write done. When that cannot be done the write is not done either: it
// fails with the undo file's status (29 write fault, 112 disk full) and
// LastUndoFailure says why. So whatever reached the volume can be undone.
// Each sector is saved once per run, with the contents it had when the
// run began. Writes pass only through SectorIO (WriteSectors, FormatCylinder
// and every library use it), so none bypasses the recording.
//
// An undo file holds one or more runs on one volume; a new run on the same
// file is appended after the runs before it. Each run records where its
// sectors belong (the image or device as bound, the partition asked for
// and its number, its first medium sector and length, the sector size) and
// a check of the volume: a hash of the boot record (sector 0) when the run
// began, and the hash of every boot record the run wrote. A run cut short
// (the program died) keeps everything it saved before its last write: the
// file is made durable before each write, and a record torn by the crash
// is the last one and is left out.
//
// A run that ends (StopUndo, CloseDrive) records the hash of what it left
// in every sector it wrote.
//
// Applying: ApplyUndo puts the saved sectors back, the newest run first and
// in each run the last saved first, so the volume returns to what it was
// before the oldest run. Before the first write it reads the whole file and
// refuses (nothing written) a file that is not an undo file or is damaged
// before its end (23), or whose volume is not the open drive's: another
// place or length (17), or a boot record that none of the newest run's
// checks match (17: another volume, or one changed since by a program that
// kept no undo file), or a sector an ended run wrote that holds neither
// what the run left there nor what it held before (17: changed since;
// putting the older contents back would tear what was written). It then
// writes every sector, going on past failures, which it lists, flushes,
// and returns 0 only when every sector went back.
//
// A dry run (a drive whose writes stay in memory) writes no undo file:
// StartUndo succeeds without creating one, as nothing reaches the volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/drive.h"

namespace ruddock {

constexpr uint32_t kUndoVersion = 1;

// Where the sectors of a run belong.
struct UndoVolume {
    std::string path;            // the image or device as it was bound
    int boundPartition = 0;      // the partition asked for (--partition N, part=N), 0 none
    int partition = 0;           // the partition's number as found, 0 on an unpartitioned medium
    uint64_t volumeStart = 0;    // medium sector of volume sector 0
    uint64_t volumeSectors = 0;
    uint32_t sectorSize = 512;
};

// One run of an undo file as read back.
struct UndoRun {
    UndoVolume volume;
    uint64_t startTime = 0;               // seconds since 1970
    uint64_t bootCheck = 0;               // hash of sector 0 when the run began
    std::vector<uint64_t> bootWritten;    // hashes of the boot records the run wrote
    uint64_t sectors = 0;                 // sectors saved
    bool ended = false;                   // the run was ended by StopUndo or CloseDrive
};

struct UndoFileInfo {
    std::vector<UndoRun> runs;
    bool tornTail = false;     // the last record was cut short (and is left out)
    uint64_t validBytes = 0;   // length of the file up to the last whole record
};

// Reads an undo file: 0; 2 when it does not exist; 30 when it cannot be
// read; 23 when it is no undo file or is damaged before its last record.
// *why says what is wrong.
uint32_t ReadUndoFile(const std::string& file, UndoFileInfo* info, std::string* why);

// Starts recording the writes of the open drive into `file`, created when
// missing (mode 0600: it holds the volume's data) and appended to when it
// holds runs on this same volume. Returns 0, or, with LastUndoFailure:
//   6   the drive is not open;            19  it is not open for writing
//   87  the file is the image or device itself, or recording is on already
//   17  the file holds runs on another volume (or on this one in another state)
//   23  the file is no undo file or is damaged;  29/112 it cannot be written
uint32_t StartUndo(DriveRecord* drive, const std::string& file);

// Ends recording: writes the run's end record and closes the file. 0, or 29
// when the end could not be made durable (what was saved stays usable).
// CloseDrive does this too; harmless when not recording.
uint32_t StopUndo(DriveRecord* drive);

// Whether the drive records its writes now.
bool UndoRecording(DriveRecord* drive);

// Why the last StartUndo, recorded write or ApplyUndo failed, for a
// program's message ("" after a success).
const char* LastUndoFailure();

struct UndoReport {
    uint64_t runs = 0;
    uint64_t sectors = 0;     // sector copies in the file
    uint64_t restored = 0;    // copies written back
    std::vector<std::string> failures;  // one line per sector that did not go back, and a failed flush
    std::string refused;      // why nothing was written, when refused
};

// Puts the sectors of `file` back on the open drive (open for writing and
// locked by the caller, not recording). Returns 0 when every sector went
// back and was flushed; the refusals above (2, 23, 30, 17, 87 when the
// drive records itself) with nothing written; or the first failed write's
// status (the rest were still written) or the flush's 29.
uint32_t ApplyUndo(DriveRecord* drive, const std::string& file, UndoReport* report);

// The whole of it for a program: reads `file`, binds drive `letter` to
// `image` ("" for the path the file records) with the partition the file
// records, opens it for writing, locks it (a mounted volume is refused
// there), applies the file and closes the drive. Statuses as ApplyUndo's,
// or OpenDrive's and LockDrive's (with their reason in report->refused).
uint32_t ApplyUndoFile(const std::string& file, const std::string& image, char letter, UndoReport* report);

// The hash the checks use: 64-bit FNV-1a of the bytes.
uint64_t UndoHash(const void* data, size_t length);

}  // namespace ruddock
