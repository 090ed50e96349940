// The decoded directory entry that DecodeDirEntry fills: the entry's down
// pointer, then a copy of the entry with its name terminated by a zero.
#pragma once

#include <cstdint>

#include "ondisk/layout.h"

struct HPFS_PACKED EntryRecord {
    le32 down;   // 0 when the entry has no down pointer
    union HPFS_PACKED {
        hpfs::DirEntry entry;   // `Length` is the entry's length in the dnode
        uint8_t raw[296];       // room for the longest entry (292) and the zero
    };
};
static_assert(sizeof(EntryRecord) == 300);
static_assert(offsetof(EntryRecord, entry) == 4);
