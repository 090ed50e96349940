// The walk behind CheckVolume, shared by its passes (system.cpp, tree.cpp,
// space.cpp). Private to the checker.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fsck/check.h"
#include "hpfs/names.h"
#include "ondisk/layout.h"

namespace fsck {

// A hot-fix slot whose replacement sector still holds the fill the
// formatter writes there: nothing was ever moved to it, so a slot that is
// not counted in use and names a sector is damage, not a hot fix.
bool HotFixNeverUsed(DriveRecord* drive, uint32_t slot);

class Walker {
public:
    Walker(DriveRecord* drive, Reporter& reporter, const ProgressHook& progress, Figures* figures);
    CheckResult Run();

private:
    // ------------------------------------------------------ system.cpp
    CheckResult CheckSystemArea();
    void ClaimSystemStructures();
    void CheckCodePages();
    void CheckSystemFields();
    void CheckHotFixSlots();
    void ClaimBandBitmaps();
    void ClaimSpares();
    bool MoveUserIds();
    // Moves the spare sectors in spareMoves_ (after pass 3, on sound
    // bitmaps); true when anything was written.
    bool RepairSpares();
    // Writes a new bitmap, from the claims, for every band in
    // misplacedBitmaps_, and the bitmap list naming it; true when written.
    bool RelocateBitmaps();
    bool BitmapMisplaced(uint32_t band) const { return misplacedBitmaps_.count(band) != 0; }
    // Writes the spareblock as read with the fields of `changed` the caller
    // set; false (reported) when the write failed.
    bool WriteSpareblock(const hpfs::Spareblock& changed);
    // The code page sectors mended (after pass 3, on sound bitmaps); true
    // when anything was written and the check must begin again.
    bool RepairCodePages();
    // The root fnode lost: finds the root's top dnode and writes a new root
    // fnode for it (or for a new, empty one). True when it was written.
    bool RebuildRoot();
    uint32_t FindRootTop(uint32_t rootFnode);

    // ------------------------------------------------------ rebuild.cpp
    // The superblock and spareblock against the structures the volume
    // holds: a destroyed one rebuilt, a field of an intact one that leads
    // to nothing set. *bits is CheckHPFS's word, taken again after a
    // write. False when the volume cannot be walked (reported).
    bool ReconcileSystemBlocks(uint32_t* bits);
    std::multimap<uint32_t, uint32_t> topsByParent_;   // top dnodes found, by the fnode they name
    bool topsScanned_ = false;
    // Names over 15 bytes the directories' entries gave, by directory
    // fnode, kept across rounds for the lost fnodes reconnected later.
    std::map<uint32_t, std::set<std::string>> longNames_;
    bool entryRebuild_ = false;   // an entry of the directory at hand is to be written with another name

    // ------------------------------------------------------ tree.cpp
    struct Directory {
        uint32_t fnode;
        uint32_t top;       // its top dnode
        std::string path;
        uint32_t parent;    // the fnode of the directory holding it (the root: itself)
    };
    // A directory whose fnode names no top dnode of its own: the one top
    // dnode on the volume that names the fnode (found by reading the whole
    // volume, once) is put back in the fnode. True when that fix was
    // queued; the walk then begins again.
    bool FindOwnTopDnode(const Directory& dir);
    using EntryBytes = std::vector<uint8_t>;   // an entry as AddFile takes it
    struct TreeState {      // what one directory's walk carries along
        std::string lastName;
        bool haveLast = false;
        int leafDepth = -1;
        bool depthReported = false;
        bool rebuild = false;               // a fix of the tree was answered yes
        std::vector<EntryBytes> entries;    // the entries kept, for a rebuild
    };
    struct DirFix {
        std::string path;
        std::vector<std::string> remove;                       // names of entries to remove
        std::vector<std::pair<std::string, EntryBytes>> replace;   // entries to change (size, flags)
        bool rebuild = false;
        std::vector<EntryBytes> entries;
        std::vector<EntryBytes> add;   // lost files reconnected here
    };
    void WalkDirectories();
    void WalkDirectory(const Directory& dir, std::vector<Directory>* found);
    void WalkDnode(const Directory& dir, uint32_t sector, uint32_t parent, uint32_t depth, TreeState* state,
                   std::vector<Directory>* found);
    // False when the entry is to be removed; *copy receives the entry as
    // it is to be kept.
    bool CheckEntry(const Directory& dir, const hpfs::DirEntry& e, std::vector<Directory>* found, EntryBytes* copy);
    // Whether fnode `fs`, named in `dir`, names another directory as its
    // parent that holds an entry for it too: the path of that directory
    // into *parentPath (its fnode sector when the walk has not met it).
    bool NamedByItsParent(const Directory& dir, uint32_t fs, const hpfs::Fnode& f, std::string* parentPath);
    // False only where the free-space bitmap reads and calls `sector` free.
    bool MarkedUsed(uint32_t sector);
    // A file's runs and sizes; the fnode is changed in `f` when a size fix is answered yes.
    void CheckFileSize(const std::string& path, uint32_t fs, hpfs::Fnode* f, uint32_t* entrySize, bool* fnodeChanged);
    void ClaimLostFnode(uint32_t sector, const hpfs::Fnode& f, bool quiet = false);
    // Queues an entry for a lost fnode in its own directory, when the walk
    // reached that, else in the root.
    void Reconnect(uint32_t sector, const hpfs::Fnode& f);
    // The runs of an allocation header and what follows it (leaves or
    // internal entries in `body`), claimed for `what`; the sectors found
    // are added to *sectors. False when the tree could not be followed
    // (reported).
    // A header whose counts do not add up is reported; with a yes it is
    // set right in *header and the function says so.
    bool CheckAllocHeader(hpfs::AllocHeader* header, uint32_t leaves, uint32_t internals, const std::string& what);
    bool WalkAlloc(const hpfs::AllocHeader& header, const uint8_t* body, uint32_t leaves, uint32_t internals,
                   uint32_t owner, uint32_t depth, const std::string& what, uint32_t* nextLogical, uint32_t* sectors,
                   std::string* why);
    // True when the attributes were cleared in `f` (a fix answered yes).
    bool CheckEas(uint32_t fnodeSector, hpfs::Fnode& f, const std::string& what);
    bool ClaimEaList(const uint8_t* list, uint32_t length, const std::string& what, std::string* why);

    // ------------------------------------------------------ fixes.cpp
    // Writes the fixes pass 2 collected; true when anything was written,
    // and the walk must begin again.
    bool ApplyTreeFixes();
    bool HasTreeFixes() const;
    // The superblock describes a directory band and band bitmap that the
    // volume library can take new dnodes from without writing over the
    // boot area or past the volume.
    bool BandSound() const;
    bool FixDirectory(uint32_t dirFnode, DirFix& fix);

    // ------------------------------------------------------ space.cpp
    // The claims against the bitmaps. `usedOnly`: only what is in use but
    // marked free, before fixes that allocate (lost space is left for pass 3).
    void CompareBitmaps(bool usedOnly = false);
    void CompareDirBand(bool usedOnly = false);
    void CheckDirtyFlag();
    void ReportLostRun(uint32_t first, uint32_t count);
    // `quiet`: the lost fnodes are claimed with what they name, not
    // reported (a round that only rewrites band bitmaps).
    void FindLostFnodes(bool quiet = false);
    // Every fix answered yes and not yet written is given up (reported once).
    void DropPendingFixes(const char* why);
    void ResetWalk();
    CheckResult RunOnce(bool* restart);

    // ------------------------------------------------------ walker.cpp
    // Claims sectors [first, first + count) for `what`. False (reported)
    // when the run leaves the volume or a sector of it was claimed before.
    bool Claim(uint32_t first, uint32_t count, const std::string& what);
    void Unclaim(uint32_t first, uint32_t count);
    bool Claimed(uint32_t sector) const { return (claims_[sector / 64] >> (sector % 64)) & 1; }
    // A dnode block: in the directory band through the band's own claims.
    bool ClaimDnode(uint32_t sector, const std::string& what);
    bool InDirBand(uint32_t sector) const;
    bool InVolume(uint32_t first, uint32_t count) const {
        return first < total_ && count <= total_ - first;
    }
    // Reads sectors, a hot-fixed one from its replacement. 0 or the status.
    uint32_t Read(uint32_t first, uint32_t count, void* buffer);
    std::string Name(const uint8_t* bytes, uint32_t length) const;
    void Progress(int pass, uint64_t done, uint64_t total);

    DriveRecord* d_;
    Reporter& rep_;
    const ProgressHook& progress_;
    Figures* figures_;
    uint32_t total_ = 0;
    bool bitmapsUsable_ = true;
    bool writeFailed_ = false;
    bool incomplete_ = false;
    bool usedFreeLeft_ = false;
    std::set<uint32_t> misplacedBitmaps_;   // bands whose bitmap lies on another structure
    bool relocateBitmaps_ = false;          // their rewrite was answered yes
    struct SpareMove {
        bool hotFix;      // a hot-fix replacement; else a spare dnode
        uint32_t slot;
    };
    std::vector<SpareMove> spareMoves_;     // answered yes this round
    bool moveUserIds_ = false;              // the user id table lies on another structure: move it   // pass 3 left sectors in use marked free
    // The code page repair answered yes this round: how.
    enum class CodePageRepair { None, Mend, Fresh, Move };
    CodePageRepair codePageRepair_ = CodePageRepair::None;
    uint32_t codePageRepairs_ = 0;   // made in this run, over every round
    bool rootRebuilt_ = false;   // the check begins again on the new root   // a structure could not be followed: its sectors are unknown
    std::vector<uint64_t> claims_;        // one bit per sector
    std::vector<uint8_t> bandBlocks_;     // dnode blocks of the directory band met
    uint32_t bandStart_ = 0, bandBlockCount_ = 0;
    uint64_t directoriesDone_ = 0, directoriesKnown_ = 1;
    std::set<uint32_t> liveDirectories_;   // directory fnodes the walk from the root reached
    std::map<uint32_t, std::string> directoryPaths_;   // paths of the directories met, by fnode
    const tavrel::CaseMap* caseMap_ = nullptr;
    std::map<uint32_t, DirFix> dirFixes_;          // by directory fnode
    std::map<uint32_t, hpfs::Fnode> fnodeFixes_;   // fnodes to write, by sector
    std::map<uint32_t, hpfs::AllocSector> allocFixes_;   // allocation sectors to write
    struct Clone {
        uint32_t owner;       // the fnode or allocation sector holding the leaf
        bool inFnode;
        uint32_t leaf;        // its index
        uint32_t physical, length;
        std::string what;
    };
    std::vector<Clone> clones_;
    bool CloneRun(const Clone& c);
    // The first run of `length` sectors free in the bitmaps and claimed by
    // nothing the walk met; 0 when there is none.
    uint32_t FindUnclaimedFree(uint32_t length);
};

}  // namespace fsck
