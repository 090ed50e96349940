// Directory modification: edit a directory list in memory, then write it
// back as a new B-tree.
//
// AddFile, RemoveFile and AddDirectory change only the list. RewriteDirectory
// checks the whole list and lays out the whole tree before its first write:
// a list that is damaged, too large, or whose directory fnode is not a
// directory fnode is refused with nothing written. It writes the new
// dnodes (children before their parents, the top last), points the fnode at
// the new top and only then frees the old dnodes it did not reuse.
//
// The tree is balanced: every leaf lies at the same depth and every dnode
// above the leaves carries a down pointer in each of its entries, the end
// entry included. A list that fits one dnode gets one; otherwise leaves
// under one upper dnode, and further levels only when the upper entries do
// not fit one dnode.
#pragma once

#include <cstdint>

#include "drive/drive.h"
#include "hpfs/directory.h"
#include "hpfs/lookup.h"

// A list whose end passes this takes no further entry, and is not written.
constexpr uint32_t kDirListLimit = 65000;

// AddFile / AddDirectory / RewriteDirectory results.
constexpr uint32_t kAddExists = 1;       // an entry of that name (ignoring case) is there
constexpr uint32_t kAddNowFull = 4;      // inserted; the list now passes the limit
constexpr uint32_t kAddListFull = 6;     // the list had passed the limit already
constexpr uint32_t kRemoveMissing = 2;
constexpr uint32_t kRewriteTooLarge = 4;      // the list passes the limit: nothing written
constexpr uint32_t kRewriteNoBlock = 255;     // no dnode block could be had
constexpr uint32_t kRewriteUpperFailed = 254; // a dnode above the leaves could not be written
constexpr uint32_t kDirModNoMemory = 63;
constexpr uint32_t kDirModInvalid = 87;

// FixEntry bits.
constexpr uint32_t kFixEntryChanged = 0x1;
constexpr uint32_t kFixFnodeChanged = 0x2;

extern "C" {

// Inserts `entry` (on-disk layout without down pointer, its name followed
// by a zero byte) at its sorted place. 0; 4 inserted and the list now
// passes the limit; 1 the name exists (case ignored), nothing inserted;
// 6 the list had passed the limit; 63 out of memory (*list null when the
// list could not grow; it is released); 87 no list or an entry whose
// fields do not hold together. The cursor stays on the new entry.
uint32_t AddFile(DriveRecord* drive, DirList** list, const void* entry);

// Removes the entry of exactly that name (case matters). 0; 2 none; 87.
uint32_t RemoveFile(DriveRecord* drive, DirList* list, const char* name);

// Inserts the new directory's entry into the parent's list (AddFile) and
// opens an empty list for it at *newList (an old list there is released)
// whose parent is the parent's directory; with a fnode sector, the list's
// dirFnode is set and its top dnode claimed with FindDirFree. 0, AddFile's
// result, or 63 (*newList null).
uint32_t AddDirectory(DriveRecord* drive, DirList** parent, DirList** newList, uint32_t fnodeSector,
                      const void* entry);

// Writes the list as the directory's new B-tree. 0; 4 the list passes the
// limit; 87 no list, a damaged list, or dirFnode is no directory fnode
// (nothing written for any of these); 255 no dnode block; 254 a dnode above
// the leaves could not be written; 63 the dnodes array could not be reset.
uint32_t RewriteDirectory(DriveRecord* drive, DirList* list);

// AddFile and RewriteDirectory with `limit` bytes of list in place of
// kDirListLimit, for the checker, which rebuilds directories of any size
// the volume holds (the tree takes as many levels as it needs).
uint32_t AddFileWithin(DriveRecord* drive, DirList** list, const void* entry, uint32_t limit);
uint32_t RewriteDirectoryWithin(DriveRecord* drive, DirList* list, uint32_t limit);

// Makes a directory entry (kEntryBufferSize bytes, its name zero-terminated)
// and its fnode agree before the entry is inserted: invalid name
// characters become '_', the name's length and the fnode's copy of its
// first 15 characters, the long-name attribute, a .LONGNAME extended
// attribute that names something else (removed), the code page, the
// entry's length, the size, and whether it is a directory (its first run
// names a dnode of its own, or lies in the directory band; never for a
// file whose allocation lies in allocation sectors). Nothing is written.
// kFixEntryChanged and kFixFnodeChanged as either was changed.
uint32_t FixEntry(DriveRecord* drive, void* entry, void* fnode);

// Deletes the file the record names (dir + name) through the file system.
// 0 (the record is cleared) or the system's error (the record is left).
uint32_t DeleteFile(FileRecord* record);

}  // extern "C"
