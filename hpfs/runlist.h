// Allocation tests: the runs of one fnode and its tree of allocation
// sectors, checked, collected into a RunList and, for a deleted file,
// rebuilt.
//
// TestGood rebuilds the fnode's allocation header (in the caller's buffer)
// and checks and collects the runs, through TestAllocGood for allocation
// sectors, which repairs deleted allocation sectors on disk as it checks
// them. TestUse checks that every data sector is free in a copy of the
// free-space bitmap (TestAllocUsed below the fnode). MarkAllocUsed marks a
// tree's sectors used again. TestFrags tells which fnode run holds an
// offset. ListRuns collects the runs of a live file without changing
// anything, for readers.
//
// Every tree read from disk is bounded: an allocation sector met twice in
// one walk (a tree that points back into itself) fails the walk, as does
// a tree deeper than kAllocMaxDepth or one holding more sectors than the
// file; runs outside the volume fail before any of their sectors is used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/drive.h"

struct RunPair {
    int32_t first;  // first and last sector of a run, inclusive
    int32_t last;
};

struct RunList {
    char name[260];          // the caller's: path of the file
    char secondName[260];    // the caller's: a second name
    uint32_t callerWords[3];
    uint32_t capacity;       // pairs dataRuns can hold
    uint32_t runCount;       // pairs used in dataRuns
    uint32_t eaRunCount;     // pairs used in eaRuns
    uint32_t fileSectors;    // the caller's: length of the file in sectors
    uint32_t callerWord;
    uint32_t currentIndex;   // the caller's: index of the file sector shown
    uint32_t ownerFnode;     // fnode whose allocation is tested (CheckAlloc's owner)
    uint8_t callerArea[296];
    uint32_t eaRuns[22][2];
    RunPair dataRuns[1];     // `capacity` pairs: allocate RunListBytes(capacity)
};
static_assert(offsetof(RunList, secondName) == 260);
static_assert(offsetof(RunList, capacity) == 532);
static_assert(offsetof(RunList, ownerFnode) == 556);
static_assert(offsetof(RunList, eaRuns) == 856);
static_assert(offsetof(RunList, dataRuns) == 1032);

constexpr size_t RunListBytes(uint32_t capacity) {
    return offsetof(RunList, dataRuns) + size_t(capacity ? capacity : 1) * sizeof(RunPair);
}
// Pair i of the list (the array runs past its declared length).
inline RunPair* RunAt(RunList* list, uint32_t i) {
    return reinterpret_cast<RunPair*>(reinterpret_cast<uint8_t*>(list) + offsetof(RunList, dataRuns)) + i;
}
inline const RunPair* RunAt(const RunList* list, uint32_t i) {
    return reinterpret_cast<const RunPair*>(reinterpret_cast<const uint8_t*>(list) + offsetof(RunList, dataRuns)) + i;
}

// Results of TestGood, TestAllocGood and ListRuns.
constexpr uint32_t kAllocSound = 0;
constexpr uint32_t kAllocUnsound = 1;
constexpr uint32_t kAllocListFull = 2;

// Levels of allocation sectors below an fnode that a walk follows; a
// sound tree of the largest file needs four.
constexpr uint32_t kAllocMaxDepth = 8;

// The end mark of internal entries.
constexpr uint32_t kAllocEndMark = 0xFFFFFFFF;

extern "C" {

// 0 sound; 1 not sound; 2 the run list filled up. `fnode` is changed in
// place (counts, first-free offset, internal flag); `list` is required.
uint32_t TestGood(DriveRecord* drive, void* fnode, RunList* list);

// Allocation sector `sector` with *remaining sectors still to be found
// (updated): 0 sound (the sector was rewritten), 1 not, 2 list full.
uint32_t TestAllocGood(DriveRecord* drive, uint32_t sector, uint32_t* remaining, RunList* list);

// `bitmap`: the whole volume's free-space bitmap, bit k of byte k / 8, set
// = free. 0 every data sector is free; 1 one is in use; 2 a malformed
// header, or TestAllocUsed's 2.
uint32_t TestUse(DriveRecord* drive, const void* fnode, const void* bitmap);
// 0 free below it; 1 one in use; 2 unreadable, no allocation sector, malformed.
uint32_t TestAllocUsed(DriveRecord* drive, uint32_t sector, const void* bitmap);

// Marks the data and allocation sectors below `sector` used. 0 done; 1 read
// failed; 2 no signature; 3 malformed; else the first failing MarkUsed.
uint32_t MarkAllocUsed(DriveRecord* drive, uint32_t sector);

struct FileRecord;
// 1 to 8: the fnode run holding byte `offset`; 0 beyond the eight; 9 the
// file uses allocation sectors.
uint32_t TestFrags(const FileRecord* record, uint32_t offset);

// The data runs of a live file in file order into `list` (runCount set),
// reading its allocation sectors and writing nothing. Every leaf must
// follow the one before it in the file, every allocation sector must
// carry its signature, name itself and pass CheckAlloc, and the runs
// must add up to exactly the sectors the file's size needs.
// 0 sound; 1 not sound (or a sector unreadable); 2 the list filled up.
uint32_t ListRuns(DriveRecord* drive, uint32_t fnodeSector, const void* fnode, RunList* list);

}  // extern "C"
