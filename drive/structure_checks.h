// The structure checks of the disk-access layer: what the bits of the
// CheckFnode and CheckAlloc flag words mean.
//
// Each bit is one test that a sound structure passes; a bit is set when
// its test passes. The tests other than the signature look only at what
// survives a deletion (the system removes the signature and the used
// counts but leaves names, parents and runs), so a deleted structure is
// recognised by the same bits without 0x1.
//
// "A sector of the volume" is a sector from 1 to the volume's last one,
// as CheckSectorRange sees it; for a record that is neither open nor given
// a size, only "nonzero" is tested.
//
// Patterns the suite relies on (all of them hold by construction):
//   live file fnode            low 9 bits 0x0FF
//   live directory fnode       low 9 bits 0x1FF, or 0x1F7 when its
//                              allocation header has been cleared
//   deleted file fnode         (result & 0x17F) == 0x07E
//   deleted directory fnode    (result & 0x17F) == 0x17E
//   directory fnode for a list (result & 0x101) == 0x101
//   directory on a path up     (result & 0x101F7) == 0x101F7
//   directory, maybe deleted   (result & 0x1F6) == 0x1F6
//   sound allocation sector    (result & 0xFE) == 0xFE, 0x01 its signature
#pragma once

#include <cstdint>

// CheckFnode.
constexpr uint32_t kFnodeSignature = 0x00001;  // first word is the fnode signature
constexpr uint32_t kFnodeName = 0x00002;       // name length <= 254; stored name bytes allowed
constexpr uint32_t kFnodeParent = 0x00004;     // Parent is a sector of the volume
constexpr uint32_t kFnodeAllocHeader = 0x00008;  // free + used 8 (leaf) or 12 (internal flag),
                                                 // first-free offset right when entries are used
constexpr uint32_t kFnodeEaFields = 0x00010;   // EaOffset + EaInline within the sector, EaInline
                                               // <= 316, EaOffset >= 196 when used; EaSize 0 or
                                               // EaSector a sector of the volume
constexpr uint32_t kFnodeRuns = 0x00020;       // file: used entries name sectors of the volume
                                               // (leaf runs nonzero and in the volume, children in
                                               // the volume); directory: leaf entry 0, its top
                                               // dnode, is a sector of the volume
constexpr uint32_t kFnodeDirFlag = 0x00040;    // DirFlag is 0 or 1
constexpr uint32_t kFnodeContents = 0x00080;   // file: the leaf runs add up to the sectors its size
                                               // needs (no runs for an empty file, some for an
                                               // internal node); directory: the top dnode is a
                                               // dnode block start (a multiple of 4)
constexpr uint32_t kFnodeDirectory = 0x00100;  // DirFlag bit 0: a directory's fnode
constexpr uint32_t kFnodeNamed = 0x10000;      // the fnode carries a name (all but the root)

// CheckAlloc (buffer, the sector it was read from, the owning fnode).
constexpr uint32_t kAllocSignature = 0x01;     // first word is the allocation sector signature
constexpr uint32_t kAllocSelf = 0x02;          // Self is the sector it was read from
constexpr uint32_t kAllocParent = 0x04;        // Parent is a sector of the volume, not itself
constexpr uint32_t kAllocHeaderOk = 0x08;      // free + used 40 (leaf) or 60 (internal); with
                                               // entries used the internal flag matches and the
                                               // first-free offset is right
constexpr uint32_t kAllocEntriesInVolume = 0x10;  // used entries name sectors of the volume
constexpr uint32_t kAllocInOrder = 0x20;       // leaf runs follow each other in the file; children
                                               // in ascending logical order
constexpr uint32_t kAllocNoSelfReference = 0x40;  // no run or child covers this sector or the owner
constexpr uint32_t kAllocNoOverlap = 0x80;     // no two runs (children) share a sector
