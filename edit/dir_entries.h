// The entries of one dnode as the directory window walks them: where each
// starts and how many bytes of it may be read, found without trusting any
// length the dnode holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/drive.h"

namespace edit {

struct EntrySpot {
    uint32_t offset = 0;      // from the dnode's first byte
    uint32_t available = 0;   // bytes of the dnode from there on
    bool end = false;         // the end entry (no name)
};

// Walks the 2048 bytes of a dnode from its header: stops at the end entry,
// at the first-free offset, at a length below 32 or past the dnode, or at
// the dnode's end. The end entry itself is not listed.
std::vector<EntrySpot> DnodeEntries(const uint8_t* dnode);

// The name of the directory that owns the dnode at `dnodeSector`: its
// fnode's (up to 15 characters, as stored), "\" for the root, found by
// following parent pointers through at most a few levels of dnodes.
// "?" when the chain cannot be followed.
std::string DirectoryName(DriveRecord* drive, const uint8_t* dnode);

}  // namespace edit
