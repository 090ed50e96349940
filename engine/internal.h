// What the engine's sources share. Private to the engine.
#pragma once

#include <cstdint>

#include "engine/state.h"

namespace engine {

// Sectors first .. first + count - 1 lie on the volume past its fixed
// sectors: the only ones the engine reads through a pointer from disk or
// writes.
bool SectorsOnVolume(const Volume::State& s, uint32_t first, uint32_t count);

// Before the first change of a mount: refuses on a read-only mount or after
// a failed write, and sets the dirty bit (durably) once.
uint32_t BeginChange(Volume::State& s);

// Records a failed write (the first one is kept and reported at Unmount)
// and returns it.
uint32_t Failed(Volume::State& s, uint32_t status);

}  // namespace engine

#include <vector>

namespace engine {

// Whether a dnode block lies in the directory band (tracked by the band
// bitmap, not the free-space bitmaps).
bool InDirBand(const Volume::State& s, uint32_t sector);

// The in-memory copy of the free-space bitmaps follows a change made on
// the disk.
void NoteUsed(Volume::State& s, uint32_t first, uint32_t count);
void NoteFree(Volume::State& s, uint32_t first, uint32_t count);

// Claims / gives back sectors on the disk's bitmaps and in the copy.
uint32_t Claim(Volume::State& s, uint32_t first, uint32_t count);
uint32_t Release(Volume::State& s, uint32_t first, uint32_t count);

// A run of the file: `length` sectors from file sector `logical` at
// volume sector `physical`.
struct Run {
    uint32_t logical = 0;
    uint32_t length = 0;
    uint32_t physical = 0;
};

// Claims `count` sectors, as close after `near` and in as few runs as the
// free space allows, appending them to `runs` from file sector `logical`
// (merging with the last run when they follow it). ERROR_DISK_FULL with
// nothing claimed when the volume has fewer free sectors.
uint32_t Allocate(Volume::State& s, uint32_t near, uint32_t logical, uint32_t count, std::vector<Run>* runs);

// Sets aside `count` free sectors for the file of `fnode`, as close after
// `near` and in as few runs as free space allows (in memory only).
// ERROR_DISK_FULL with nothing set aside when fewer are free.
uint32_t ReserveSectors(Volume::State& s, uint32_t fnode, uint32_t near, uint32_t count);
// Claims up to `count` of the file's set-aside sectors on the disk,
// appending them to `runs` from file sector `logical`; *taken says how many.
uint32_t TakeReserved(Volume::State& s, uint32_t fnode, uint32_t logical, uint32_t count, std::vector<Run>* runs,
                      uint32_t* taken);
// The sectors set aside for the file, and giving them back to free space.
uint32_t ReservedCount(const Volume::State& s, uint32_t fnode);
void DropReserved(Volume::State& s, uint32_t fnode);

// Reads an fnode and checks its signature (and, with wantDirectory 0/1,
// its kind: -1 either).
uint32_t ReadFnode(Volume::State& s, uint32_t sector, hpfs::Fnode* f, int wantDirectory = -1);
uint32_t WriteFnode(Volume::State& s, uint32_t sector, const hpfs::Fnode& f);

// The data runs of a file and the allocation sectors of its tree.
uint32_t ReadRuns(Volume::State& s, uint32_t fnodeSector, const hpfs::Fnode& f, std::vector<Run>* runs,
                  std::vector<uint32_t>* allocSectors);

// Lays `runs` into the fnode (in memory): in its eight leaves, or in a
// tree of allocation sectors claimed near the fnode and written here, whose
// sectors are listed in *allocSectors. The caller writes the fnode and
// then gives back the tree it replaced.
uint32_t BuildRuns(Volume::State& s, uint32_t fnodeSector, hpfs::Fnode* f, const std::vector<Run>& runs,
                   std::vector<uint32_t>* allocSectors);

}  // namespace engine

#include "engine/dirtree.h"

namespace engine {

// Where a path leads: the directory that holds (or would hold) its last
// name, and that name's entry when it exists.
struct Where {
    uint32_t dirFnode = 0;
    uint32_t dirTop = 0;
    std::string name;   // the last component as given
    bool isRoot = false;
    bool found = false;
    Ent entry;          // when found
    bool IsDirectory() const { return isRoot || (found && (entry.entry().Attributes & hpfs::kAttrDirectory)); }
    uint32_t Fnode() const { return found ? uint32_t(entry.entry().Fnode) : 0; }
};

// 0 with *where filled (found false when only the last name is missing);
// ERROR_PATH_NOT_FOUND when a directory on the way is missing or a file;
// 206 a component longer than a name can be.
uint32_t Resolve(Volume::State& s, const std::string& path, Where* where);
// The top dnode of a directory fnode.
uint32_t DirTopOf(Volume::State& s, uint32_t dirFnode, uint32_t* top);
// 0 or ERROR_FILENAME_EXCED_RANGE for a name that cannot be stored.
uint32_t CheckName(const std::string& name);
uint32_t Now();
Stat StatOf(const Ent& e, uint32_t dirFnode);
// The directory's entry of a file changed: through a tree of its own, committed.
uint32_t UpdateEntry(Volume::State& s, uint32_t dirFnode, const std::string& name,
                     const std::function<void(hpfs::DirEntry&)>& change);
// Writes an open file's waiting entry change (its size and write time).
uint32_t WriteEntry(Volume::State& s, OpenFile& of);
// Writes the waiting entry change of every open of `fnode`, before a
// change of the entry by name (times, attributes, a rename) that must
// come after it.
uint32_t FlushPending(Volume::State& s, uint32_t fnode);
// The same change, taken off the opens of `fnode` to go into the caller's
// own write of that entry (one write instead of two): a function that
// applies it, or an empty one when none waits.
std::function<void(hpfs::DirEntry&)> TakePending(Volume::State& s, uint32_t fnode);
// The waiting size and write time of an open file over what its entry says.
void Overlay(const Volume::State& s, Stat* st);

}  // namespace engine

namespace engine {

// The special entry of a directory (the first of its leftmost leaf): its
// bytes into *out when asked, then changed by `change` (when given) and
// written.
uint32_t ChangeSpecialEntry(Volume::State& s, uint32_t dirFnode, const std::function<void(hpfs::DirEntry&)>& change,
                            hpfs::DirEntry* out = nullptr);
// The entry `entryPath` was made, removed or renamed in directory
// `dirFnode`: the directory's modification time becomes now (its entry in
// its parent and its special entry). A stamp that cannot be made leaves
// the old time; a failed write is kept in s.failure.
void DirectoryChanged(Volume::State& s, uint32_t dirFnode, const std::string& entryPath);

// Every sector the extended attributes of the fnode at `fnodeSector` hold
// outside it: the list's runs (and allocation sectors, when it is kept in
// a tree) and those of the values kept in sectors of their own.
uint32_t EaRunsOf(Volume::State& s, uint32_t fnodeSector, const hpfs::Fnode& f, std::vector<Run>* runs);

// Every sector a file holds, its fnode first, then its data, allocation
// sectors and extended attributes: read while a name still points at it,
// given back (ReleaseAll, in that order) once none does. The fnode goes
// first: a crash before the rest leaves only sectors lost, not a lost
// fnode that a check would bring back with data already given away.
uint32_t SectorsOfFile(Volume::State& s, uint32_t fnode, std::vector<Run>* out);

// A new fnode of `name` (its first 15 bytes and its length) in directory
// `parent`: no runs in its leaves yet, no extended attributes. NameFnode
// names an fnode again (a rename).
hpfs::Fnode NewFnode(const std::string& name, uint32_t parent);
void NameFnode(hpfs::Fnode* f, const std::string& name);
void ReleaseAll(Volume::State& s, const std::vector<Run>& runs);

}  // namespace engine
