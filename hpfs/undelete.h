// Undelete: a deleted file or directory brought back from its fnode.
//
// The caller has found and read the fnode. It may be in either of the two
// forms deleted fnodes take on a volume:
//  - the signature changed and the used counts of its allocation headers
//    cleared (and EaInline lost); the runs are still in place;
//  - the live signature and counts kept, with only the bitmaps and the
//    directory changed (how the Linux driver deletes).
// Unerase takes both as they are: what tells a deleted fnode is that its
// own sector is free, which it checks, not its signature.
//
// Unerase checks the allocation (TestGood) and that no sector has been
// taken since (TestUse, the caller's bitmap copy and the bitmaps on disk),
// recovers the extended attributes it can (FindEAs, UneraseEAs), finds the
// directory the file was in (GetDirectory; deleted directories on the way
// up are brought back first, or the root is taken), enters it under its
// own name or name!1 to name!99, marks its sectors used, writes the fnode
// and rewrites the directory. A directory comes back empty, with a new top
// dnode: its files come back into it by their own calls.
//
// Everything that decides the outcome is settled before the first write
// apart from the allocation sectors TestGood repairs and the parents the
// climb brings back; a refusal (4, 6, 7, 8) writes nothing else.
#pragma once

#include <cstdint>

#include "drive/drive.h"
#include "hpfs/runlist.h"

// Result word: low byte the code, high bits findings.
constexpr uint32_t kUneraseDone = 0;
constexpr uint32_t kUneraseListFull = 4;      // the directory's list would pass 65000 bytes
constexpr uint32_t kUneraseAllocation = 6;    // the allocation is not sound (TestGood)
constexpr uint32_t kUneraseReused = 7;        // a sector of the file (or its fnode) is in use
constexpr uint32_t kUneraseNoEntry = 8;       // no entry could be added (name!1..99 all taken)
constexpr uint32_t kUneraseRewrite = 9;       // writing the fnode, the directory or its dnode failed
constexpr uint32_t kUneraseInvalid = 87;      // a null argument, or the fnode sector is no sector
                                              // of the volume; nothing done
constexpr uint32_t kUneraseCodeMask = 0xFF;
constexpr uint32_t kUneraseRenamed = 0x40000000;   // entered under a changed name
constexpr uint32_t kUneraseEasDropped = 0x80000000; // its extended attributes were dropped

// Name given to a brought-back directory whose fnode yields no name.
constexpr char kUnknownDirName[] = "Unknown";
constexpr uint32_t kUneraseMaxVariant = 99;

// Links of a parent chain followed up to the root.
constexpr uint32_t kUneraseChainMax = 128;

extern "C" {

// drive: open (and checked by CheckHPFS); it is locked for the call
//   (LockDrive; when the lock is refused, its status is the result's low
//   byte and nothing is done), and unlocked at the end unless keepLocked
//   is set (a failed flush then makes a result of 0 into 9); remount set:
//   RedetermineMedia at the end.
// fnode: the 512 bytes read from `fnodeSector`, changed in place (header,
//   EA fields, signature, Parent) and written back on success.
// list: a RunList of some capacity (512 is ample); ownerFnode is set,
//   dataRuns and eaRuns are filled.
// bitmap: the caller's copy of the whole volume's free-space bitmap (bit k
//   of byte k / 8, set = free, TotalSectors bits). Every sector Unerase
//   marks used is cleared in it too, so one copy serves a series of calls.
// path, name: 260 bytes each; on success the directory the file went into
//   ("\" ... "\") and the name it was entered under.
uint32_t Unerase(DriveRecord* drive, void* fnode, RunList* list, uint32_t fnodeSector, void* bitmap, char* path,
                 char* name);

}  // extern "C"
