// The scan for deleted fnodes: every sector of the volume read in large
// transfers and looked at in memory, for the fnodes of deleted files and
// directories.
//
// A deleted fnode lies in a sector the free-space bitmap gives as free and
// takes one of two forms:
//  - its signature changed and its used counts cleared (the runs, name and
//    parent kept): no known signature, and CheckFnode's pattern of a
//    deleted file or directory fnode;
//  - the live fnode signature and counts kept, only the bitmaps and the
//    directory changed (as the Linux driver deletes): CheckFnode's pattern
//    of a live file or directory fnode.
// An fnode that a directory block in use still lists is no deleted one,
// whatever the bitmap says (a damaged bitmap), and is left out; so is the
// root's.
//
// For each one the scan gives its sector, the name it would come back
// under (the fnode keeps the first 15 bytes of a name), its size, its
// parent and the path of the directory it was in, climbing parents through
// the directory fnodes the scan saw (live ones named by their entries,
// deleted ones by their fnodes). A parent that is no directory fnode ends
// the climb ("?" before the path), and so does a loop or 128 links.
//
// Nothing read from disk is trusted: lengths, counts, entry offsets and
// sector numbers are bounded before use, and no read leaves the volume (a
// superblock that claims more sectors than the volume has is scanned only
// as far as the volume goes). A sector that cannot be read is counted and
// taken as zeros. The scan never writes; JudgeDeleted does what undelete's
// own tests do and may rewrite allocation sectors as TestGood repairs them:
// call it on a drive whose writes stay in memory when nothing may change.
//
// Memory: a 1 MiB transfer buffer, the whole-volume bitmap (one bit per
// sector), and a few words per directory, per listed fnode and per find.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drive/drive.h"

namespace tavrel {

enum class DeletedForm : uint8_t {
    SignatureChanged,   // no known signature, counts cleared
    LiveSignature,      // signature and counts kept, only the bitmaps changed
};

enum class Verdict : uint8_t {
    Unjudged,
    Recoverable,
    SectorsReused,      // a data sector (or the fnode's) is in use again
    AllocationDamaged,  // the runs do not describe the file (TestGood)
    EasLost,            // recoverable, but its extended attributes would be dropped
};

// The words of a verdict for listings: "recoverable", "sectors reused",
// "allocation damaged", "extended attributes lost", "not judged".
const char* VerdictText(Verdict v);

struct DeletedFnode {
    uint32_t sector = 0;
    bool directory = false;
    DeletedForm form = DeletedForm::SignatureChanged;
    std::string name;          // as it would come back (GetFnodeName), bytes as stored
    uint32_t nameLength = 0;   // the length the fnode records; above 15 the name is cut
    uint32_t size = 0;
    uint32_t parent = 0;
    std::string directoryPath; // "\" ... "\", or "?\" ... "\" when the climb broke off
    bool reachesRoot = false;  // the climb ended at the root fnode
    uint32_t depth = 0;        // links climbed
    Verdict verdict = Verdict::Unjudged;
};

struct ScanResult {
    std::vector<DeletedFnode> found;   // ascending by sector
    // The volume's free-space bitmap as read: bit k of byte k / 8, set =
    // free, TotalSectors bits (rounded up to whole bands); a band whose
    // bitmap cannot be read is taken as all in use.
    std::vector<uint8_t> bitmap;
    uint64_t sectorsScanned = 0;
    uint64_t unreadableSectors = 0;
    uint32_t unreadableBitmaps = 0;
    uint32_t listedButFree = 0;        // fnodes a directory lists whose sector is free
};

// done, total: sectors. Called after every transfer.
using ScanProgress = std::function<void(uint64_t done, uint64_t total)>;

// 0 done; 87 no drive or not an HPFS volume checked by CheckHPFS (isHPFS,
// a superblock copy, a bitmap list); 8 no memory for the bitmap.
uint32_t ScanDeleted(DriveRecord* drive, ScanResult* result, const ScanProgress& progress = nullptr);

// Loads the whole volume's free-space bitmap as ScanResult::bitmap holds
// it: 0, or 87 as above; *unreadable counts the bands taken as in use.
uint32_t LoadVolumeBitmap(DriveRecord* drive, std::vector<uint8_t>* bitmap, uint32_t* unreadable);

// Judges one find as undelete would: the fnode sector still free (else
// sectors reused), TestGood (allocation damaged), TestUse for a file
// (sectors reused). Reads the fnode again; a read failure or a sector
// that holds no such fnode any more is "sectors reused".
Verdict JudgeDeleted(DriveRecord* drive, const std::vector<uint8_t>& bitmap, const DeletedFnode& found);

// Whether sector `s` is free in such a bitmap; sectors past it are not.
inline bool BitmapFree(const std::vector<uint8_t>& bitmap, uint64_t s) {
    return s / 8 < bitmap.size() && (bitmap[s / 8] >> (s % 8) & 1);
}

}  // namespace tavrel
