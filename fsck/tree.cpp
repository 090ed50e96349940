// Pass 2: every directory B-tree from the root, every fnode its entries
// name, their allocation trees and extended attributes.
#include <algorithm>
#include <cstring>

#include "drive/check_findings.h"
#include "fsck/walker.h"
#include "hpfs/directory.h"
#include "hpfs/runlist.h"

namespace fsck {
namespace {

// CheckEas tests the list size against this before it allocates a buffer, so a damaged EaSize
// cannot ask for more than 69632 bytes.
constexpr uint32_t kMaxEaListBytes = 65536 + 4096;   // a list of the largest attributes
constexpr uint8_t kEaIndirect = 0x01;                 // value held in sectors
constexpr uint8_t kEaAnode = 0x02;                    // ... named by an allocation sector
constexpr uint8_t kFnodeEaAnode = 0x02;               // the fnode's outside list is behind one

// Such an entry carries no file name, so the callers leave it out of the name order, of CheckEntry
// and of the search in NamedByItsParent.
bool IsSpecialEntry(const hpfs::DirEntry& e) {
    return (e.Flags & hpfs::kEntryFirst) || (e.NameLength == 2 && e.Name[0] == 1 && e.Name[1] == 1);
}

}  // namespace

// No entry names the root, so its fnode gets here the checks that CheckEntry makes for the others:
// Parent, attributes, allocation header. After that the root is walked like any other directory.
void Walker::WalkDirectories() {
    const uint32_t root = d_->superblock.RootFnode;
    hpfs::Fnode f;
    if (Read(root, 1, &f) || f.Signature != hpfs::kFnodeSig) return;  // CheckHPFS has said so
    Claim(root, 1, "the root fnode");
    bool changed = false;
    // The root is its own parent. The correction goes into the local copy and reaches fnodeFixes_
    // only after the other checks have made theirs.
    if (f.Parent != root && rep_.Report(kProblemRootFnode, root, uint32_t(f.Parent))) {
        f.Parent = root;
        changed = true;
    }
    if (CheckEas(root, f, "/")) changed = true;
    ++figures_->directories;
    if (CheckAllocHeader(&f.Alloc, hpfs::kFnodeLeaves, hpfs::kFnodeInternals, "the root fnode")) changed = true;
    if (changed) fnodeFixes_[root] = f;
    // The root's path stays empty, so that its children become "/name" and not "//name". Code that
    // shows a path turns the empty one into "/".
    std::vector<Directory> pending{{root, uint32_t(f.Runs.Leaves[0].PhysicalSector), "", root}};
    // Breadth first, so memory grows with the widest level, not the deepest path.
    while (!pending.empty()) {
        // Subdirectories go into a second vector, because growing pending inside the loop would
        // invalidate dir and the iterators.
        std::vector<Directory> next;
        for (const Directory& dir : pending) {
            WalkDirectory(dir, &next);
            ++directoriesDone_;
            Progress(2, directoriesDone_, directoriesKnown_);
        }
        pending.swap(next);
    }
}

// Walks one directory's tree with a fresh TreeState. The entries are gathered in any case, but
// become a fix only when some check asked for the whole tree to be rebuilt.
void Walker::WalkDirectory(const Directory& dir, std::vector<Directory>* found) {
    // Entered before the early return below, so a directory whose top dnode had to be looked for
    // still counts as live.
    liveDirectories_.insert(dir.fnode);
    // Its own top dnode found elsewhere: the fnode is set, and the walk
    // meets the directory again once it begins anew.
    if (FindOwnTopDnode(dir)) return;
    TreeState state;
    // CheckEntry gets no TreeState and asks for a rebuild through this member. It must be cleared
    // for each directory, or one directory's request would rebuild the next one too.
    entryRebuild_ = false;
    WalkDnode(dir, dir.top, dir.fnode, 0, &state, found);
    if (state.rebuild || entryRebuild_) {
        // CheckEntry may already have put removals or replacements into this same record, so the
        // rebuild is added to it and the record is not replaced.
        DirFix& fix = dirFixes_[dir.fnode];
        fix.path = dir.path.empty() ? "/" : dir.path;
        fix.rebuild = true;
        fix.entries = std::move(state.entries);
    }
}

namespace {

// The entry as AddFile takes it: no down pointer, no flags of the tree,
// its name followed by a zero.
std::vector<uint8_t> ListEntry(const hpfs::DirEntry& e) {
    const uint32_t length = hpfs::DirEntryLength(e.NameLength, false);
    // The extra byte guarantees a zero after the name. Length, set below, does not count it.
    std::vector<uint8_t> out(length + 1, 0);
    std::memcpy(out.data(), &e, hpfs::kDirEntryFixed + e.NameLength);
    auto* copy = reinterpret_cast<hpfs::DirEntry*>(out.data());
    copy->Length = uint16_t(length);
    copy->Flags = uint8_t(e.Flags & ~(hpfs::kEntryFirst | hpfs::kEntryDown | hpfs::kEntryEnd));
    return out;
}

}  // namespace

// Visits the tree in key order: the dnode below an entry is walked before the entry itself. That
// is why state->lastName can check the order across dnode borders and state->entries comes out in
// tree order. An early return skips the rest of this dnode and its subtrees only; the caller
// carries on with its next entry.
void Walker::WalkDnode(const Directory& dir, uint32_t sector, uint32_t parent, uint32_t depth, TreeState* state,
                       std::vector<Directory>* found) {
    const std::string shown = dir.path.empty() ? "/" : dir.path;
    // Depth counts from 0 at the top dnode, and a dnode at exactly kDirMaxDepth is still read.
    if (depth > kDirMaxDepth) {
        if (rep_.Report(kProblemTreeTooDeep, shown.c_str(), kDirMaxDepth)) state->rebuild = true;
        return;
    }
    // Sectors 0 to 17 hold the boot block, the superblock and the spare block, so no pointer to a
    // dnode, fnode, allocation sector or run may lead there.
    if (!InVolume(sector, hpfs::kBlockSectors) || sector < 18) {
        // With the top dnode gone nothing has been gathered yet, so an accepted repair carries an
        // empty entry list. If it is refused, the directory's contents stay unknown and the check
        // counts as incomplete.
        if (depth == 0) {
            if (rep_.Report(kProblemTopDnodeLost, shown.c_str(), sector, "outside the volume")) state->rebuild = true;
            else incomplete_ = true;
        } else if (rep_.Report(kProblemDownPointer, sector, shown.c_str(), "a down pointer leaves the volume"))
            state->rebuild = true;
        return;
    }
    // Dnodes in the directory band are looked up by block, those outside it by sector. A dnode one
    // block past bandStart_ has index 1 in bandBlocks_.
    bool met = InDirBand(sector) ? bandBlocks_[(sector - bandStart_) / hpfs::kBlockSectors] != 0 : Claimed(sector);
    if (met) {
        if (rep_.Report(kProblemDnodeLoop, sector, shown.c_str())) state->rebuild = true;
        return;
    }
    // Each level of the recursion has its own buffer, so e below, which points into it, stays
    // valid while the dnodes under it are walked.
    hpfs::Dnode d;
    const bool unreadable = Read(sector, hpfs::kBlockSectors, &d) != 0;
    if (unreadable || d.Signature != hpfs::kDnodeSig) {
        const char* why = unreadable ? "unreadable" : "no dnode signature";
        if (depth == 0) {
            if (rep_.Report(kProblemTopDnodeLost, shown.c_str(), sector, why)) state->rebuild = true;
            else incomplete_ = true;
        } else if (rep_.Report(kProblemDnodeDamaged, sector, shown.c_str(), why)) state->rebuild = true;
        return;
    }
    // Claimed before the descent, so that a down pointer leading back to this dnode is caught as
    // already met instead of recursing again.
    ClaimDnode(sector, "a dnode of " + shown);
    const char* why = nullptr;
    // A wrong Self or Parent asks for a rebuild but does not stop the walk, as the entries can
    // still be read and are needed for that rebuild.
    if (d.Self != sector) why = "it does not name itself";
    else if (d.Parent != parent) why = depth ? "it names another parent dnode" : "it names another directory fnode";
    if (why && rep_.Report(kProblemDnodeDamaged, sector, shown.c_str(), why)) state->rebuild = true;

    uint32_t offset = hpfs::kDnodeHeader;
    bool end = false;
    uint32_t withDown = 0, withoutDown = 0;
    while (!end) {
        // The next entry is found through this one's Length, so nothing after a damaged entry can
        // be located and the dnode is given up here.
        if (!hpfs::DirEntryValidAt(d, offset)) {
            if (rep_.Report(kProblemEntryDamaged, sector, shown.c_str(), offset)) state->rebuild = true;
            return;
        }
        const auto& e = *reinterpret_cast<const hpfs::DirEntry*>(reinterpret_cast<const uint8_t*>(&d) + offset);
        // The end entry closes the dnode and has no name to check, but its down pointer is still
        // followed below: it leads to the names that sort after the rest of this dnode.
        end = e.Flags & hpfs::kEntryEnd;
        if (!end && e.NameLength == 0) {
            if (rep_.Report(kProblemEntryDamaged, sector, shown.c_str(), offset)) state->rebuild = true;
            return;
        }
        // Whatever becomes of the entry, its full name is kept for a lost
        // fnode of the directory that holds only the first 15 bytes of it.
        if (!end && e.NameLength > sizeof(hpfs::Fnode::Name)) longNames_[dir.fnode].emplace(e.Name, e.NameLength);
        if (e.Flags & hpfs::kEntryDown) {
            ++withDown;
            // A down pointer needs 4 bytes beyond the fixed part and the name. A shorter Length
            // would have them read from the name or from the next entry.
            if (e.Length < hpfs::kDirEntryFixed + e.NameLength + 4u) {
                if (rep_.Report(kProblemEntryDamaged, sector, shown.c_str(), offset)) state->rebuild = true;
                return;
            }
            WalkDnode(dir, hpfs::DirEntryDown(e), sector, depth + 1, state, found);
        } else {
            ++withoutDown;
        }
        // The special entry names the directory's own fnode (as the Linux
        // driver writes it) or its parent's (as others do), nothing else.
        if (!end && IsSpecialEntry(e) && e.Fnode != dir.fnode && e.Fnode != dir.parent) {
            if (rep_.Report(kProblemDotDot, shown.c_str(), uint32_t(e.Fnode), dir.fnode)) state->rebuild = true;
        }
        if (!end && !IsSpecialEntry(e)) {
            std::string name(e.Name, e.NameLength);
            const auto* a = reinterpret_cast<const uint8_t*>(state->lastName.data());
            const auto* b = reinterpret_cast<const uint8_t*>(name.data());
            // A result of 0 is reported as well, so a name that occurs twice counts as out of
            // order.
            if (state->haveLast &&
                tavrel::CompareNames(*caseMap_, a, uint32_t(state->lastName.size()), b, uint32_t(name.size())) >= 0) {
                if (rep_.Report(kProblemEntryOrder, shown.c_str(), Name(b, uint32_t(name.size())).c_str()))
                    state->rebuild = true;
            }
            // Updated even when the name was out of order, so that one stray name is not reported
            // again for each that follows. With A, Z, B, C only B is reported; C is then compared
            // with B, not with Z.
            state->lastName = name;
            state->haveLast = true;
            EntryBytes copy;
            // False means the entry is to be removed, so it must not come back through a rebuilt
            // list. Otherwise the copy is kept, with the corrections CheckEntry made in it.
            if (CheckEntry(dir, e, found, &copy)) state->entries.push_back(std::move(copy));
        }
        offset += e.Length;
    }
    // The loop has stepped past the end entry, so offset is now the first byte not in use, which
    // is what FirstFree must say.
    if (offset != d.FirstFree) {
        if (rep_.Report(kProblemDnodeFirstFree, sector, shown.c_str(), uint32_t(d.FirstFree), offset))
            state->rebuild = true;
    }
    // In a sound B-tree a dnode is either a leaf or an inner node: all of its entries lead down or
    // none does.
    if (withDown && withoutDown) {
        if (rep_.Report(kProblemDownPointer, sector, shown.c_str(), "some entries carry down pointers, others not"))
            state->rebuild = true;
    }
    // The first leaf met sets the depth for the whole directory, and a negative leafDepth means
    // none has been met. If the first lies at depth 2, a later one at depth 1 is reported, once
    // per directory.
    if (!withDown) {
        if (state->leafDepth < 0) {
            state->leafDepth = int(depth);
        } else if (state->leafDepth != int(depth) && !state->depthReported) {
            if (rep_.Report(kProblemDownPointer, sector, shown.c_str(), "its leaves lie at different depths"))
                state->rebuild = true;
            state->depthReported = true;
        }
    }
}

// Returns false only when the entry is to be removed; a refused repair keeps it and returns true.
// Fixes to the fnode are collected in f and stored once at the end, fixes to the entry in *copy. A
// subdirectory is queued in found, not walked from here.
bool Walker::CheckEntry(const Directory& dir, const hpfs::DirEntry& e, std::vector<Directory>* found,
                        EntryBytes* copy) {
    const auto* raw = reinterpret_cast<const uint8_t*>(e.Name);
    const std::string name = Name(raw, e.NameLength);
    // The fixes look the entry up by its bytes on disk; name is the form for display and may not
    // match them.
    const std::string rawName(e.Name, e.NameLength);
    const std::string path = dir.path + "/" + name;
    const std::string dirShown = dir.path.empty() ? "/" : dir.path;
    const uint32_t fs = e.Fnode;
    const bool entryDir = e.Attributes & hpfs::kAttrDirectory;
    *copy = ListEntry(e);
    // Returns false so that a caller can record the removal and leave in one statement.
    auto remove = [&] {
        dirFixes_[dir.fnode].path = dirShown;
        dirFixes_[dir.fnode].remove.push_back(rawName);
        return false;
    };
    if (!InVolume(fs, 1) || fs < 18) {
        if (rep_.Report(kProblemEntryOutside, name.c_str(), dirShown.c_str(), fs)) return remove();
        return true;
    }
    // Read once, for every check below.
    hpfs::Fnode f;
    const bool unreadable = Read(fs, 1, &f) != 0;
    // A move between directories cut short leaves the fnode named in both;
    // its Parent says which entry is its own.
    if (std::string parentPath; !unreadable && NamedByItsParent(dir, fs, f, &parentPath)) {
        if (rep_.Report(kProblemSecondName, name.c_str(), dirShown.c_str(), fs, parentPath.c_str())) return remove();
        // The fnode is left unclaimed here, for the entry in its own parent to claim.
        incomplete_ = true;
        return true;
    }
    if (Claimed(fs)) {
        // Following a second entry for a directory would walk its tree twice or in a circle, so
        // that entry can be removed. For a file the clash is only reported and nothing is changed.
        if (entryDir) {
            if (rep_.Report(kProblemDirectoryLoop, path.c_str(), fs)) return remove();
        } else {
            rep_.Report(kProblemClaimedTwice, fs, fs, Format("the fnode of %s", path.c_str()).c_str());
            incomplete_ = true;
        }
        return true;
    }
    if (unreadable || f.Signature != hpfs::kFnodeSig) {
        if (rep_.Report(kProblemFnodeDamaged, name.c_str(), dirShown.c_str(), fs,
                        unreadable ? "unreadable" : "no fnode signature"))
            return remove();
        // The entry stays, so the sector it names still has to count as in use.
        Claim(fs, 1, "the fnode of " + path);
        incomplete_ = true;
        return true;
    }
    const bool fnodeDir = f.DirFlag & 1;
    bool entryChanged = false;
    // Points into *copy, so it must be set again whenever *copy is replaced, as happens when the
    // name is cut.
    auto* kept = reinterpret_cast<hpfs::DirEntry*>(copy->data());
    if (fnodeDir != entryDir) {
        // While entry and fnode disagree, it is open whether the runs hold file data or a top
        // dnode, so after a refusal nothing below the fnode is examined.
        if (!rep_.Report(kProblemDirFlag, path.c_str(), fs)) {
            Claim(fs, 1, "the fnode of " + path);
            incomplete_ = true;
            return true;
        }
        // The fnode's flag wins, and the entry's attribute is made to follow it.
        kept->Attributes = uint8_t(fnodeDir ? (kept->Attributes | hpfs::kAttrDirectory)
                                            : (kept->Attributes & ~hpfs::kAttrDirectory));
        entryChanged = true;
    }
    Claim(fs, 1, "the fnode of " + path);
    bool fnodeChanged = false;
    if (f.Parent != dir.fnode && rep_.Report(kProblemFnodeParent, fs, path.c_str(), uint32_t(f.Parent), dir.fnode)) {
        f.Parent = dir.fnode;
        fnodeChanged = true;
    }
    // A name that runs on into bytes no name holds (a zero, a control
    // character) where its fnode gives the shorter length and the same
    // first bytes: the entry's length is what is wrong. The directory is
    // written again with the name cut.
    const uint32_t fnodeLength = f.NameLength;
    bool nameCut = false;
    // For example, an entry of length 9 holding REPORT and three zeros, with an fnode giving
    // length 6, is cut to 6. The comparison stops at 15 bytes because the fnode stores no more of
    // the name. Report comes last, so it is asked only when everything else fits.
    if (e.NameLength > fnodeLength && fnodeLength > 0 &&
        std::all_of(raw + fnodeLength, raw + e.NameLength, [](uint8_t c) { return c < 0x20; }) &&
        std::memcmp(f.Name, e.Name, fnodeLength < 15 ? fnodeLength : 15) == 0 &&
        rep_.Report(kProblemEntryNameLength, name.c_str(), dirShown.c_str(), uint32_t(e.NameLength), fs, fnodeLength)) {
        hpfs::DirEntry head = e;
        head.NameLength = uint8_t(fnodeLength);
        EntryBytes cut(hpfs::DirEntryLength(fnodeLength, false) + 1, 0);
        std::memcpy(cut.data(), &head, hpfs::kDirEntryFixed);
        std::memcpy(cut.data() + hpfs::kDirEntryFixed, e.Name, fnodeLength);
        reinterpret_cast<hpfs::DirEntry*>(cut.data())->Length = uint16_t(hpfs::DirEntryLength(fnodeLength, false));
        const EntryBytes before = *copy;
        *copy = cut;
        kept = reinterpret_cast<hpfs::DirEntry*>(copy->data());
        // The cut entry was built from e, which still has the attributes found on disk. A
        // directory flag corrected above would be lost without this.
        kept->Attributes = reinterpret_cast<const hpfs::DirEntry*>(before.data())->Attributes;
        entryRebuild_ = true;
        nameCut = true;
    }
    uint32_t stored = e.NameLength < 15 ? e.NameLength : 15;
    // Skipped after a cut: there the fnode was taken to be right, and e, still with the long name,
    // would overwrite it.
    if (!nameCut && (f.NameLength != e.NameLength || std::memcmp(f.Name, e.Name, stored) != 0)) {
        uint32_t shownLength = f.NameLength < 15 ? f.NameLength : 15;
        if (rep_.Report(kProblemFnodeName, fs, path.c_str(),
                        Name(reinterpret_cast<const uint8_t*>(f.Name), shownLength).c_str())) {
            // The full length is stored even though only 15 bytes of the name fit. A name of 20
            // bytes gives NameLength 20 and its first 15 bytes.
            f.NameLength = e.NameLength;
            std::memset(f.Name, 0, sizeof f.Name);
            std::memcpy(f.Name, e.Name, stored);
            fnodeChanged = true;
        }
    }
    if (CheckEas(fs, f, path)) fnodeChanged = true;
    if (fnodeDir) {
        ++figures_->directories;
        ++directoriesKnown_;
        // Only the header is checked for a directory. Its dnodes are claimed by WalkDnode when the
        // directory's turn comes.
        if (CheckAllocHeader(&f.Alloc, hpfs::kFnodeLeaves, hpfs::kFnodeInternals, "the fnode of " + path))
            fnodeChanged = true;
        found->push_back(Directory{fs, uint32_t(f.Runs.Leaves[0].PhysicalSector), path, dir.fnode});
        // NamedByItsParent takes from here the path it shows for a parent directory.
        directoryPaths_[fs] = path;
    } else {
        ++figures_->files;
        // A local copy, as e lies in the dnode buffer and is const. A difference afterwards means
        // the new size was accepted.
        uint32_t entrySize = e.FileSize;
        CheckFileSize(path, fs, &f, &entrySize, &fnodeChanged);
        if (entrySize != e.FileSize) {
            kept->FileSize = entrySize;
            entryChanged = true;
        }
    }
    if (entryChanged) {
        DirFix& fix = dirFixes_[dir.fnode];
        fix.path = dirShown;
        // Filed under the name as it stands on disk, even if the copy now carries a shorter one.
        fix.replace.emplace_back(rawName, *copy);
    }
    if (fnodeChanged) fnodeFixes_[fs] = f;
    return true;
}

// Tells whether the fnode's Parent is another directory that is in use and really lists this
// fnode, which makes the entry in dir the stale one. Whatever cannot be confirmed gives false, so
// that no entry is removed on a guess.
bool Walker::NamedByItsParent(const Directory& dir, uint32_t fs, const hpfs::Fnode& f, std::string* parentPath) {
    hpfs::Fnode p;
    if (f.Signature != hpfs::kFnodeSig) return false;
    const uint32_t parent = f.Parent;
    // If Parent is dir itself, this entry is the rightful one and there is nothing to look up.
    if (parent == dir.fnode || parent == fs || !InVolume(parent, 1) || parent < 18) return false;
    if (Read(parent, 1, &p) || p.Signature != hpfs::kFnodeSig || !(p.DirFlag & 1)) return false;
    // A directory removed since keeps its fnode and dnodes as they were,
    // naming what was moved out of it before: only one in use can claim
    // the name.
    if (!MarkedUsed(parent)) return false;
    DirList* list = nullptr;
    uint8_t buffer[kEntryBufferSize];
    uint32_t r = FindFirst(d_, &list, parent, &p, buffer);
    bool named = false;
    if (list && (r & 0xFFFF0000u) == 0 && (r & 0xFFFF) == 0) {
        // FindFirst has already put an entry into buffer, so it is tested before FindNext is
        // called.
        do {
            const auto& e = *reinterpret_cast<const hpfs::DirEntry*>(buffer);
            // The special entry may name the parent's own parent, which does not show that the
            // fnode is listed there.
            named = e.Fnode == fs && !IsSpecialEntry(e);
        } while (!named && FindNext(d_, list, buffer) == 0);
    }
    if (list) CloseFind(&list);
    if (!named) return false;
    // Directories are walked breadth first, so the parent may not have been met yet and then has
    // only its sector number to show.
    auto known = directoryPaths_.find(parent);
    *parentPath = parent == d_->superblock.RootFnode ? "/"
                  : known != directoryPaths_.end() ? known->second
                                                   : Format("at fnode %u", parent);
    return true;
}

// Looks the sector up in its band's free-space bitmap. When the bitmap cannot be used, is
// misplaced or cannot be read, the answer is true, so that doubt does not make a directory count
// as removed.
bool Walker::MarkedUsed(uint32_t sector) {
    const uint32_t band = hpfs::BandOf(sector);
    // The bitmap list holds one 4-byte sector number per band, hence kSectorSize / 4 bands for
    // each of its sectors.
    if (!bitmapsUsable_ || !d_->bitmapList || band >= d_->bitmapListSectors * (hpfs::kSectorSize / 4) ||
        BitmapMisplaced(band))
        return true;
    const uint32_t bit = sector % hpfs::kBandSectors;
    uint8_t bytes[hpfs::kSectorSize];
    // Only the bitmap sector that holds the bit is read. With 512-byte sectors one covers 4096
    // bits: bit 5000 lies in the second, at bit 904 there, which is bit 0 of byte 113.
    if (Read(d_->bitmapList[band] + bit / (hpfs::kSectorSize * 8), 1, bytes)) return true;
    const uint32_t inSector = bit % (hpfs::kSectorSize * 8);
    // A set bit marks a free sector, so the test is negated.
    return !((bytes[inSector / 8] >> (inSector % 8)) & 1);
}

// The allocation decides: a size it does not cover is cut to what it
// holds, and the entry's size follows the fnode's.
void Walker::CheckFileSize(const std::string& path, uint32_t fs, hpfs::Fnode* f, uint32_t* entrySize,
                           bool* fnodeChanged) {
    uint32_t nextLogical = 0, sectors = 0;
    std::string why;
    if (CheckAllocHeader(&f->Alloc, hpfs::kFnodeLeaves, hpfs::kFnodeInternals, "the fnode of " + path))
        *fnodeChanged = true;
    // On failure sectors covers only part of the file, so no size may be cut to it. The damage is
    // reported and both sizes stay as they are.
    if (!WalkAlloc(f->Alloc, f->Runs.Raw, hpfs::kFnodeLeaves, hpfs::kFnodeInternals, fs, 0, "the data of " + path,
                   &nextLogical, &sectors, &why)) {
        rep_.Report(kProblemAllocDamaged, path.c_str(), why.c_str());
        incomplete_ = true;
        return;
    }
    const uint64_t held = uint64_t(sectors) * hpfs::kSectorSize;
    // Only a size beyond the allocation is wrong: with 8 sectors, 5000 bytes become 4096, while
    // 4000 stay. The product is kept in 64 bits so that it cannot wrap.
    if (f->FileSize > held) {
        if (rep_.Report(kProblemSizeAllocation, path.c_str(), uint32_t(f->FileSize), sectors)) {
            f->FileSize = uint32_t(held);
            *fnodeChanged = true;
        }
    }
    // Done after the cut above, so that the entry receives the corrected size.
    if (*entrySize != f->FileSize &&
        rep_.Report(kProblemSizeMismatch, path.c_str(), *entrySize, uint32_t(f->FileSize), fs))
        *entrySize = f->FileSize;
}

// Takes UsedEntries as given and derives the other two fields from it. With an 8-byte header and
// room for 8 leaves of 12 bytes, 2 in use give 6 free and FirstFree 32. It changes only the
// caller's copy; on true the caller must store that.
bool Walker::CheckAllocHeader(hpfs::AllocHeader* header, uint32_t leaves, uint32_t internals,
                              const std::string& what) {
    const bool internal = header->Flags & hpfs::kAllocInternal;
    const uint32_t capacity = internal ? internals : leaves;
    const uint32_t size = internal ? sizeof(hpfs::AllocInternal) : sizeof(hpfs::AllocLeaf);
    const uint32_t used = header->UsedEntries, free = header->FreeEntries, firstFree = header->FirstFree;
    if (used > capacity) return false;   // the walk reports what it cannot follow
    if (used + free == capacity && firstFree == sizeof(hpfs::AllocHeader) + used * size) return false;
    if (!rep_.Report(kProblemAllocHeader, what.c_str(), used, free, firstFree)) return false;
    header->FreeEntries = uint8_t(capacity - used);
    header->FirstFree = uint16_t(sizeof(hpfs::AllocHeader) + used * size);
    return true;
}

// Follows an allocation tree and claims its allocation sectors and runs. nextLogical and sectors
// run on through the whole recursion, so the caller starts them at 0. owner is the sector that
// holds this header. On false *why is set, and what was claimed up to then stays claimed.
bool Walker::WalkAlloc(const hpfs::AllocHeader& header, const uint8_t* body, uint32_t leaves, uint32_t internals,
                       uint32_t owner, uint32_t depth, const std::string& what, uint32_t* nextLogical,
                       uint32_t* sectors, std::string* why) {
    const uint32_t used = header.UsedEntries;
    if (header.Flags & hpfs::kAllocInternal) {
        if (used > internals) {
            *why = Format("%u child entries where %u fit", used, internals);
            return false;
        }
        if (depth >= kAllocMaxDepth) {
            *why = "a tree deeper than any sound one";
            return false;
        }
        for (uint32_t i = 0; i < used; ++i) {
            hpfs::AllocInternal in;
            std::memcpy(&in, body + i * sizeof in, sizeof in);
            const uint32_t child = in.ChildSector;
            if (!InVolume(child, 1) || child < 18) {
                *why = Format("allocation sector %u outside the volume", child);
                return false;
            }
            if (Claimed(child)) {
                *why = Format("allocation sector %u is used twice", child);
                return false;
            }
            // Claimed before it is read and followed, so a tree that points back into itself ends
            // at the Claimed test above.
            Claim(child, 1, what);
            hpfs::AllocSector as;
            if (Read(child, 1, &as)) {
                *why = Format("allocation sector %u cannot be read", child);
                return false;
            }
            // Parent must name the sector that led here, so the recursion below passes child on as
            // the new owner.
            if (as.Signature != hpfs::kAllocSig || as.Self != child || as.Parent != owner) {
                *why = Format("allocation sector %u has lost its signature, Self or Parent", child);
                return false;
            }
            if (CheckAllocHeader(&as.Alloc, hpfs::kAllocSectorLeaves, hpfs::kAllocSectorInternals,
                                 Format("allocation sector %u", child)))
                allocFixes_[child] = as;
            if (!WalkAlloc(as.Alloc, as.Runs.Raw, hpfs::kAllocSectorLeaves, hpfs::kAllocSectorInternals, child,
                           depth + 1, what, nextLogical, sectors, why))
                return false;
        }
        return true;
    }
    if (used > leaves) {
        *why = Format("%u runs where %u fit", used, leaves);
        return false;
    }
    for (uint32_t i = 0; i < used; ++i) {
        hpfs::AllocLeaf leaf;
        std::memcpy(&leaf, body + i * sizeof leaf, sizeof leaf);
        const uint32_t logical = leaf.LogicalSector, length = leaf.RunLength, physical = leaf.PhysicalSector;
        // Runs must follow each other without gap or overlap: after a run of 10 sectors at file
        // sector 0, the next has to begin at 10, even if it lies in another allocation sector.
        if (logical != *nextLogical) {
            *why = Format("a run begins at file sector %u, not %u", logical, *nextLogical);
            return false;
        }
        if (!InVolume(physical, length) || physical < 18) {
            *why = Format("the run of %u sectors at %u leaves the volume", length, physical);
            return false;
        }
        bool shared = false;
        // The whole run is tested before any of it is claimed, because a run is either claimed as
        // a whole or treated as shared as a whole.
        for (uint32_t s = physical; s < physical + length && !shared; ++s) shared = Claimed(s);
        if (!shared) {
            Claim(physical, length, what);
        } else {
            if (rep_.Report(kProblemRunShared, physical, physical + length - 1, what.c_str()))
                clones_.push_back(Clone{owner, depth == 0, i, physical, length, what});
            // The run may be shared only in part, so the rest of it is marked here as well. Each
            // word covers 64 sectors: sector 130 is bit 2 of word 2.
            for (uint32_t s = physical; s < physical + length; ++s) claims_[s / 64] |= uint64_t(1) << (s % 64);
        }
        *nextLogical += length;
        *sectors += length;
    }
    return true;
}

// Checks the list inside the fnode, then the one outside, and stops at the first damage. Returns
// true when f was changed, and the caller then has to store it.
bool Walker::CheckEas(uint32_t fnodeSector, hpfs::Fnode& f, const std::string& what) {
    const std::string shown = what.empty() ? "/" : what;
    // damage may point into this string or into outside, so both have to live until the report is
    // made.
    std::string why;
    const char* damage = nullptr;
    const uint32_t inlineLength = f.EaInline, inlineOffset = f.EaOffset;
    if (inlineLength) {
        if (inlineOffset < hpfs::kFnodeEaOffset || inlineOffset + inlineLength > sizeof f)
            damage = "the list in the fnode leaves the fnode";
        else if (!ClaimEaList(reinterpret_cast<const uint8_t*>(&f) + inlineOffset, inlineLength,
                              "an attribute of " + shown, &why))
            damage = why.c_str();
    }
    const uint32_t size = f.EaSize, sector = f.EaSector;
    std::string outside;
    if (size && !damage) {
        if (f.Reserved54 & kFnodeEaAnode) {
            hpfs::AllocSector as;
            uint32_t next = 0, sectors = 0;
            if (!InVolume(sector, 1) || sector < 18 || Claimed(sector)) {
                damage = "its allocation sector is outside the volume or used twice";
            } else {
                Claim(sector, 1, "the attributes of " + shown);
                if (Read(sector, 1, &as) || as.Signature != hpfs::kAllocSig || as.Self != sector ||
                    as.Parent != fnodeSector)
                    damage = "its allocation sector is damaged";
                else if (!WalkAlloc(as.Alloc, as.Runs.Raw, hpfs::kAllocSectorLeaves, hpfs::kAllocSectorInternals,
                                    sector, 1, "the attributes of " + shown, &next, &sectors, &outside))
                    damage = outside.c_str();
            }
        } else {
            // Rounded up to whole sectors, so 513 bytes take 2. The read fills whole sectors,
            // while only size bytes are parsed.
            const uint32_t count = (size + hpfs::kSectorSize - 1) / hpfs::kSectorSize;
            if (size > kMaxEaListBytes || !InVolume(sector, count) || sector < 18) {
                damage = "the list outside the fnode leaves the volume";
            } else {
                Claim(sector, count, "the attributes of " + shown);
                std::vector<uint8_t> list(size_t(count) * hpfs::kSectorSize);
                if (Read(sector, count, list.data())) damage = "the list outside the fnode cannot be read";
                else if (!ClaimEaList(list.data(), size, "an attribute of " + shown, &outside))
                    damage = outside.c_str();
            }
        }
    }
    if (!damage) return false;
    if (!rep_.Report(kProblemEaDamaged, shown.c_str(), damage)) {
        incomplete_ = true;
        return false;
    }
    // Damage in either list drops both: with the two lengths at 0 neither is looked at again. The
    // Anode flag goes too, as there is no longer a sector for it to describe.
    f.EaInline = 0;
    f.EaSize = 0;
    f.EaSector = 0;
    f.Reserved54 = uint8_t(f.Reserved54 & ~kFnodeEaAnode);
    return true;
}

// Steps through a packed list of attributes and claims the sectors of values held outside it. Each
// entry is a flag byte, the name's length, a 16-bit value length, the name, a zero and the value.
bool Walker::ClaimEaList(const uint8_t* list, uint32_t length, const std::string& what, std::string* why) {
    uint32_t pos = 0;
    while (pos < length) {
        // The four fixed bytes must be present before they are read. Comparing with length - pos,
        // which cannot go below zero here, avoids a sum that might wrap.
        if (length - pos < 4) {
            *why = "the last entry is cut short";
            return false;
        }
        const uint8_t flags = list[pos];
        const uint32_t nameLength = list[pos + 1];
        const uint32_t valueLength = GetLe16(list + pos + 2);
        const uint32_t size = hpfs::EaEntrySize(nameLength, valueLength);  // flags, lengths, name, 0, value
        if (size > length - pos) {
            *why = Format("an entry at offset %u runs past the list's %u bytes", pos, length);
            return false;
        }
        if (flags & kEaIndirect) {
            // A value held outside leaves 8 bytes in the list: its length in bytes, then its
            // sector.
            if (valueLength != 8) {
                *why = Format("an entry held outside gives %u bytes, not 8", valueLength);
                return false;
            }
            // Past the four fixed bytes, the name and its zero: with a name of 4 bytes the value
            // begins 9 bytes into the entry.
            const uint8_t* value = list + pos + 4 + nameLength + 1;
            const uint32_t bytes = GetLe32(value), sector = GetLe32(value + 4);
            const uint32_t count = (bytes + hpfs::kSectorSize - 1) / hpfs::kSectorSize;
            if (flags & kEaAnode) {
                if (!InVolume(sector, 1) || sector < 18 || Claimed(sector)) {
                    *why = Format("an attribute's allocation sector %u is outside the volume or used twice", sector);
                    return false;
                }
                Claim(sector, 1, what);
                hpfs::AllocSector as;
                uint32_t next = 0, sectors = 0;
                if (Read(sector, 1, &as) || as.Signature != hpfs::kAllocSig || as.Self != sector) {
                    *why = Format("an attribute's allocation sector %u is damaged", sector);
                    return false;
                }
                if (!WalkAlloc(as.Alloc, as.Runs.Raw, hpfs::kAllocSectorLeaves, hpfs::kAllocSectorInternals, sector,
                               1, what, &next, &sectors, why))
                    return false;
            } else if (count) {
                // Reached only when the value has at least one byte; an empty one occupies no
                // sectors and its sector number is not looked at.
                if (!InVolume(sector, count) || sector < 18) {
                    *why = Format("an attribute's %u sectors at %u leave the volume", count, sector);
                    return false;
                }
                Claim(sector, count, what);
            }
        }
        pos += size;
    }
    return true;
}

}  // namespace fsck
