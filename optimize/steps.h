// The steps of a run, between the entry points (defrag.cpp) and the volume:
// reading directories and fnodes (lookup.cpp), the walk (walk.cpp) and the
// replacement of one file (replace.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "optimize/context.h"

namespace sorbek {

// --- lookup.cpp
// Reads the dnode (four sectors) at `sector`; false on a failed read or a
// wrong signature.
bool ReadDnode(OptimizerContext* c, uint32_t sector, hpfs::Dnode* d);
// 0, the read's status, or 27 without the fnode signature.
uint32_t ReadFnode(OptimizerContext* c, uint32_t sector, hpfs::Fnode* f);
// The entry's name (not terminated in the dnode; the record terminates it).
std::string EntryName(const EntryRecord& e);
// Reads the volume's case map into c->cases (ASCII when it cannot be read).
void LoadCaseMap(OptimizerContext* c);
// Names compared as the volume sorts them: upper-cased through its case
// map, byte by byte.
int CompareNames(const OptimizerContext* c, const std::string& a, const std::string& b);
// The directory at drive-relative `path` ("\A\B", "\A\B\"): its top dnode,
// or false when it is not found or a structure on the way is unusable.
bool FindStartDir(OptimizerContext* c, const std::string& path, uint32_t* topDnode);
// Fills `r` from a directory entry and its fnode: 0, a read error, or 27.
uint32_t LoadFileRecord(OptimizerContext* c, FileRecord* r, const std::string& directoryPath,
                        const EntryRecord& entry);
// Waits until the file `r` names (its directoryPath and name) is listed on
// disk and loads its record: 0, or 80 when it does not appear.
uint32_t WaitForFile(OptimizerContext* c, FileRecord* r);
// Waits until `relativePath` is no longer listed: 0, or -1.
int WaitFileGone(OptimizerContext* c, const std::string& relativePath);

// --- walk.cpp
// Walks one dnode of a directory (the whole directory when top level):
// -1 the run stops, 0 done, 1 and 2 the caller rescans.
int WalkDirectory(OptimizerContext* c, uint32_t dnode, const std::string& directoryPath, int retry,
                  bool topLevel, int depth = 0);

// --- replace.cpp
int OptimizeFile(OptimizerContext* c);
int ReplaceFile(OptimizerContext* c);
uint32_t MakeTempFile(OptimizerContext* c, uint32_t neededSize);
uint32_t DeleteTempFile(OptimizerContext* c, FileRecord* r);
// Whether the copy would be better placed; the run counts of both.
bool IsWorthMoving(const FileRecord& source, const FileRecord& copy, uint32_t neededSize,
                   uint32_t* sourceRuns, uint32_t* copyRuns);
// Whether a file of that name (drive-relative, or relative to the
// current directory) exists, asked of the file services.
bool FileExists(const std::string& path);
// Runs of a run list, not counting runs that begin 1 to 64 sectors behind
// the end of the run before them.
uint32_t EffectiveRuns(const hpfs::AllocLeaf* leaves, uint32_t count);

}  // namespace sorbek
