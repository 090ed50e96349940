// Helpers of the undelete tests and of their scenario tool, on an open
// drive: the whole-volume bitmap copy Unerase takes, paths looked up
// through the directory lists, a file's bytes, and a deletion done the way
// the system's own file system deletes (signature changed, used counts
// cleared, EaInline lost, sectors freed, the entry removed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "hpfs/tavrel.h"

namespace undeletetest {

// The free-space bitmaps of every band, one bit per sector, set = free.
std::vector<uint8_t> BitmapCopy(DriveRecord* drive);

struct Found {
    bool ok = false;
    uint32_t fnode = 0;
    hpfs::DirEntry entry{};   // fixed fields of the entry
    uint32_t parentFnode = 0; // the directory's fnode
    std::string name;         // as stored
};
// "/a/b/name" looked up from the root, names compared ignoring case.
Found Lookup(DriveRecord* drive, const std::string& path);

// The names of a directory in list order ("" on failure, with ok false).
std::vector<std::string> Names(DriveRecord* drive, uint32_t dirFnode, bool* ok = nullptr);

// A live file's bytes (its size), read through ListRuns; false on failure.
bool FileBytes(DriveRecord* drive, uint32_t fnodeSector, std::vector<uint8_t>* out);
std::string Md5(const std::vector<uint8_t>& bytes);

struct UneraseOutcome {
    uint32_t result = 0;
    std::string path, name;
    uint32_t Code() const { return result & kUneraseCodeMask; }
};
// Reads the fnode at `sector` and calls Unerase with a run list of 512.
UneraseOutcome UneraseAt(DriveRecord* drive, uint32_t sector, std::vector<uint8_t>* bitmap);

// Deletes the file or (empty) directory at `path` the way the system's
// file system does. The fnode's signature becomes `signature`. False when
// a step failed.
bool DeleteLikeTheSystem(DriveRecord* drive, const std::string& path, uint32_t signature = 0);

}  // namespace undeletetest
