// Directory reading: a whole directory B-tree into one flat, sorted list.
//
// FindFirst reads the directory of a directory fnode into a DirList (the
// walk is ReadDir's), FirstEntry and FindNext step through it, CloseFind
// releases it. GetDirectory climbs from a file's fnode to the root and
// opens the list of the file's directory. A list may move whenever it
// grows, so callers keep only the pointer variable whose address they pass.
//
// Nothing read from disk is trusted: every dnode must carry its signature,
// name itself and its expected parent; every entry is checked against its
// dnode before anything past its fixed fields is read; a down pointer to a
// dnode already visited is not followed, nor one that would take the walk
// deeper than a sound volume can be; the climb of GetDirectory ends after
// 128 fnodes or at a repeat. Damage yields a status and fewer entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/drive.h"

// The list: a header of fixed fields, then from kDirListFirst the entries
// in the on-disk entry layout, without down pointers and with the flags
// 0x01, 0x04 and 0x08 cleared, in the order of the B-tree. The special
// first entry and the end entries are not included.
struct DirList {
    uint32_t allocSize;     // bytes of the whole block: 2112 at first, + 2048 per growth
    int32_t entryCount;
    uint32_t current;       // offset of the current entry (kDirListFirst: the first)
    uint32_t end;           // offset after the last entry
    uint32_t dotDotTime;    // time stamp for the special first entry
    int32_t currentIndex;
    uint16_t dotDotEaSize;  // low 16 bits of the special entry's EaSize
    uint16_t dotDotDnode;   // index in `dnodes` of the dnode holding it
    uint8_t reserved[12];   // 0 (smaller than 16, so the 64-bit pointer fits before 64)
    int32_t parentFnode;    // the directory fnode's Parent
    int32_t topDnode;
    uint32_t dirFnode;
    int32_t dnodeCount;
    int32_t* dnodes;        // dnode sectors visited, in visiting order
};
constexpr uint32_t kDirListFirst = 64;
constexpr uint32_t kDirListInitial = 2112;
constexpr uint32_t kDirListGrowth = 2048;
static_assert(sizeof(DirList) == kDirListFirst);
static_assert(offsetof(DirList, dotDotEaSize) == 24);
static_assert(offsetof(DirList, parentFnode) == 40);
static_assert(offsetof(DirList, dnodes) == 56);

// The entry at `offset` of a list (kDirListFirst .. end).
inline uint8_t* DirListAt(DirList* list, uint32_t offset) { return reinterpret_cast<uint8_t*>(list) + offset; }

// Size of an entry buffer for FindFirst, FirstEntry and FindNext: the
// longest entry and the zero written after its name.
constexpr uint32_t kEntryBufferSize = 296;

// ReadDir's status word: bits gathered over the whole walk, a code in the
// low 16 bits.
constexpr uint32_t kDirDotDotMismatch = 0x80000000;   // special entry: flag and name disagree
constexpr uint32_t kDirDotDotNoCreate = 0x40000000;   // special entry had no creation time
constexpr uint32_t kDirDotDotEaSize = 0x20000000;     // special entry's EaSize low word taken
constexpr uint32_t kDirLoop = 0x10000000;             // a down pointer to a visited dnode, not followed
constexpr uint32_t kDirTooDeep = 0x08000000;          // a down pointer past kDirMaxDepth, not followed
constexpr uint32_t kDirPartLost = 0x04000000;         // a dnode of the tree failed (code 1, 3 or a
                                                      // transfer error): its entries are missing
constexpr uint32_t kDirSecondDotDot = 0x20000;        // a special entry after the first
constexpr uint32_t kDirNoDotDot = 0x10000;            // no special entry met
constexpr uint32_t kDirBadEntry = 1;                  // an invalid entry stopped a dnode's walk
constexpr uint32_t kDirBadDnode = 3;                  // signature, Self or Parent wrong
constexpr uint32_t kDirNoMemory = 63;
constexpr uint32_t kDirNoList = 87;

// Levels of dnodes below the top one that the walk follows. A sound
// B-tree of the largest volume stays far below this.
constexpr uint32_t kDirMaxDepth = 32;

// ReadDir mode bits.
constexpr uint32_t kReadDirNoDown = 0x1;     // do not follow down pointers
constexpr uint32_t kReadDirSeenDotDot = 0x2; // the special entry has been met

// GetDirectory: the root directory was taken instead of the file's own.
constexpr uint32_t kDirRootTaken = 0x80000;
constexpr uint32_t kGetDirectoryPath = 260;  // path buffer, at least

extern "C" {

// Reads the directory whose fnode (sector `fnodeSector`, its 512 bytes in
// `fnode`) is given into a new list at *list (an old list there is
// released) and copies the first entry into `entry` (kEntryBufferSize).
// High 16 bits: ReadDir's status bits; low: 2 empty list, else 0; 87 the
// fnode is no directory fnode (the empty list stays allocated); 63 out of
// memory (*list null).
uint32_t FindFirst(DriveRecord* drive, DirList** list, uint32_t fnodeSector, const void* fnode, void* entry);

// 0 first entry copied; 2 empty list; 87 no list.
uint32_t FirstEntry(DriveRecord* drive, DirList* list, void* entry);

// 0 next entry copied and made current; 2 none (the current entry is
// copied again, nothing when the list is empty); 87 no list.
uint32_t FindNext(DriveRecord* drive, DirList* list, void* entry);

// Releases the list and sets *list to null; nothing when it is null.
void CloseFind(DirList** list);

// Walks dnode `dnode` (its parent must be `expectedParent`) and its
// subtrees into *list; mode kReadDir* bits. The status word above. On
// every return *list names the list as it stands (null after a failed
// growth), so a partial list stays usable and releasable.
uint32_t ReadDir(DriveRecord* drive, DirList** list, uint32_t dnode, uint32_t expectedParent, uint32_t mode);

// From a file's fnode (512 bytes) to its directory: climbs the parents to
// the root, builds the directory's path in `path` (at least 260 bytes,
// "\DIR\SUB\") and opens the list of the file's directory; on failure the
// root's, with kDirRootTaken. High bits: FindFirst's status bits (and
// kDirRootTaken); low 16 bits 0 or 2, or an error (then *list is null).
uint32_t GetDirectory(DriveRecord* drive, DirList** list, const void* fnode, char* path);

}  // extern "C"
