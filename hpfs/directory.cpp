// Directory reading: FindFirst, FirstEntry, FindNext, CloseFind, ReadDir,
// GetDirectory.
#include "hpfs/directory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "drive/ruddock.h"
#include "drive/structure_checks.h"
#include "drive/trace.h"
#include "hpfs/readblock.h"
#include "ondisk/layout.h"

namespace {

using tavrel::ReadSectors;

// The first 36 bytes of the caller's entry buffer are zeroed before a lookup, so a call that finds
// nothing leaves zeros there rather than the entry of an earlier call.
constexpr uint32_t kCleared = 36;          // bytes of the entry buffer cleared first
constexpr uint32_t kDnodesInitial = 512;   // room in `dnodes` at first
constexpr uint32_t kClimbMax = 128;        // fnodes on the way up to the root
constexpr uint32_t kFnodeForList = kFnodeSignature | kFnodeDirectory;
constexpr uint32_t kFnodeOnPath = 0x101F7;

// Serves both a dnode in memory and the growing list. Positions in the list are kept as offsets
// because realloc may move the whole block, which would leave pointers dangling.
const hpfs::DirEntry* EntryAt(const void* base, uint32_t offset) {
    return reinterpret_cast<const hpfs::DirEntry*>(static_cast<const uint8_t*>(base) + offset);
}

// Copies the list entry at `offset` into the caller's buffer with a zero
// after its name.
void CopyOut(DirList* list, uint32_t offset, void* entry) {
    // The copied length is capped at the largest entry size. The terminating zero goes right
    // behind the name, so the caller's buffer needs room for that byte as well.
    const hpfs::DirEntry* e = EntryAt(list, offset);
    uint32_t length = e->Length;
    if (length > hpfs::kDirEntryMaxLength) length = hpfs::kDirEntryMaxLength;
    std::memcpy(entry, e, length);
    static_cast<uint8_t*>(entry)[hpfs::kDirEntryFixed + e->NameLength] = 0;
}

void Release(DirList* list) {
    if (!list) return;
    std::free(list->dnodes);
    std::free(list);
}

// Either mark is enough, the flag or the two-byte name 1 1. Walk compares the two and reports an
// entry that carries just one of them.
bool IsSpecial(const hpfs::DirEntry& e) {
    return (e.Flags & hpfs::kEntryFirst) ||
           (e.NameLength == 2 && uint8_t(e.Name[0]) == 1 && uint8_t(e.Name[1]) == 1);
}

bool IsEnd(const hpfs::DirEntry& e) {
    return (e.Flags & hpfs::kEntryEnd) || (e.NameLength == 1 && uint8_t(e.Name[0]) == 0xFF);
}

// Linear search over the sectors Walk has accepted so far. A dnode is recorded before its entries
// are followed, so a down pointer to itself or to an ancestor is found here.
bool Visited(const DirList* list, uint32_t dnode) {
    for (int32_t i = 0; i < list->dnodeCount; ++i)
        if (uint32_t(list->dnodes[i]) == dnode) return true;
    return false;
}

// The walk of one dnode at `depth` levels below the directory's top.
uint32_t Walk(DriveRecord* drive, DirList** listp, uint32_t dnodeSector, uint32_t expectedParent, uint32_t* mode,
              uint32_t depth) {
    // The status has two halves: warning flags in the high 16 bits, which add up over the whole
    // tree, and an error code in the low 16 bits, which ends this dnode's walk. The mode is shared
    // by pointer, so the special entry counts as seen for all levels once one has met it.
    DirList* list = *listp;
    uint32_t status = (*mode & kReadDirSeenDotDot) ? 0 : kDirNoDotDot;
    const uint32_t now = uint32_t(std::time(nullptr));

    hpfs::Dnode dnode;
    uint32_t rc = ReadSectors(drive, dnodeSector, hpfs::kBlockSectors, &dnode);
    if (rc) return status | (rc & 0xFFFF);
    // The parent of the top dnode is the directory's fnode sector; below that it is the sector of
    // the dnode whose entry points down. A stale or foreign dnode fails here and is not recorded
    // as visited.
    if (dnode.Signature != hpfs::kDnodeSig || dnode.Self != dnodeSector || dnode.Parent != expectedParent)
        return status | kDirBadDnode;

    // Keep the sector among those visited.
    if (list->dnodeCount < 0) list->dnodeCount = 0;
    uint32_t index = uint32_t(list->dnodeCount);
    list->dnodes[index] = int32_t(dnodeSector);
    list->dnodeCount++;
    // On entry there is always a free slot for one more sector, and this keeps it so. At a count
    // of 512 the array is full and grows to 512 * 4 + 2048 = 4096 bytes, room for 1024. If realloc
    // fails, the old array still belongs to the list and is freed with it.
    if (list->dnodeCount % kDnodesInitial == 0) {
        size_t bytes = size_t(list->dnodeCount) * 4 + 2048;
        auto* grown = static_cast<int32_t*>(std::realloc(list->dnodes, bytes));
        if (!grown) {
            TraceLine(drive, kDebugFailures, "dnode list realloc failed in readdir\n");
            return status | kDirNoMemory;
        }
        list->dnodes = grown;
    }

    uint32_t offset = hpfs::kDnodeHeader;
    for (;;) {
        // The entry must lie within the dnode before anything else is read.
        if (!hpfs::DirEntryValidAt(dnode, offset)) return status | kDirBadEntry;
        const hpfs::DirEntry& e = *EntryAt(&dnode, offset);
        const uint32_t length = e.Length;
        const bool hasDown = e.Flags & hpfs::kEntryDown;
        // The down pointer takes four bytes beyond the fixed part and the name; an entry too short
        // for them is refused before the pointer is read.
        if (hasDown && length < hpfs::kDirEntryFixed + e.NameLength + 4u) return status | kDirBadEntry;

        if (IsSpecial(e)) {
            bool flag = e.Flags & hpfs::kEntryFirst;
            bool name = e.NameLength == 2 && uint8_t(e.Name[0]) == 1 && uint8_t(e.Name[1]) == 1;
            if (flag != name) status |= kDirDotDotMismatch;
            uint32_t t = e.CreateTime;
            // Takes the first nonzero time in the order creation, last write, last access, and
            // then the present time. The flag records just the missing creation time.
            if (t == 0) {
                t = e.WriteTime;
                status |= kDirDotDotNoCreate;
            }
            if (t == 0) t = e.AccessTime;
            if (t == 0) t = now;
            list->dotDotTime = t;
            uint16_t ea = uint16_t(e.EaSize.get() & 0xFFFF);
            // FindFirst hands over a zeroed list, so there a first special entry raises the flag
            // when the low 16 bits of its EA size are not zero.
            if (ea != list->dotDotEaSize) {
                list->dotDotEaSize = ea;
                status |= kDirDotDotEaSize;
            }
            if (*mode & kReadDirSeenDotDot) {
                status |= kDirSecondDotDot;
            } else {
                status &= ~kDirNoDotDot;
                *mode |= kReadDirSeenDotDot;
                // This is an index into the list's dnodes array, not a sector number. A second
                // special entry does not change it.
                list->dotDotDnode = uint16_t(index);
            }
            // A special entry that also carries a down pointer leads nowhere
            // we could list: its subtree would sort before the first name.
            offset += length;
            continue;
        }

        uint32_t down = hasDown ? hpfs::DirEntryDown(e) : 0;
        bool repeat = false;
        if (down && Visited(list, down)) {
            status |= kDirLoop;
            down = 0;
            repeat = true;
        }
        // Recursion is bounded because each level keeps a whole dnode on the stack. The entry
        // itself is still listed; just its subtree is skipped.
        if (down && depth + 1 > kDirMaxDepth) {
            status |= kDirTooDeep;
            down = 0;
            repeat = true;
        }
        if (down && !(*mode & kReadDirNoDown)) {
            // The subtree is walked before the entry is copied, since its names sort before this
            // one; that keeps the list in directory order. The call may move or free the list, so
            // the local pointer must be fetched again. The entry reference stays valid because it
            // points into this level's own dnode.
            uint32_t sub = Walk(drive, listp, down, dnodeSector, mode, depth + 1);
            list = *listp;
            status |= sub & 0xFFFF0000u;
            // The special entry sorts first, so in a tree of several levels
            // it lies in the leftmost leaf: once a subtree has met it, this
            // walk has too.
            if (*mode & kReadDirSeenDotDot) status &= ~kDirNoDotDot;
            if ((sub & 0xFFFF) == kDirNoMemory) return status | kDirNoMemory;
            // A failed subtree costs just its own names: the error code becomes a flag and the
            // walk goes on with this entry.
            if (sub & 0xFFFF) status |= kDirPartLost;
        }
        // Tested after the descent because the end entry may have a down pointer too, to the names
        // that sort after all others in this dnode. The end entry itself is not listed.
        if (IsEnd(e)) break;

        if (length + list->end + 4 >= list->allocSize) {
            size_t bytes = size_t(list->allocSize) + kDirListGrowth;
            auto* grown = static_cast<DirList*>(std::realloc(list, bytes));
            if (!grown) {
                TraceLine(drive, kDebugFailures, "pdir realloc failed in readdir\n");
                // A failed realloc leaves the old block allocated, so it is released here and the
                // caller's pointer cleared. Callers up the recursion must not touch the list after
                // this error.
                Release(list);
                *listp = nullptr;
                return status | kDirNoMemory;
            }
            list = grown;
            *listp = list;
            // The new part begins at the old size, so it has to be cleared before allocSize is
            // updated.
            std::memset(DirListAt(list, list->allocSize), 0, kDirListGrowth);
            list->allocSize = uint32_t(bytes);
        }
        uint8_t* copy = DirListAt(list, list->end);
        std::memcpy(copy, &e, length);
        TraceLine(drive, kDebugNames, "%.*s\n", int(e.NameLength), e.Name);
        list->end += length;
        list->entryCount++;
        auto* c = reinterpret_cast<hpfs::DirEntry*>(copy);
        // The down pointer is dropped from the copy: an entry of 40 bytes is kept as 36, and the
        // list's end moves back by the same 4. After a loop or too deep a level the entry keeps
        // its full length. Either way Length leads exactly to the next record.
        if (hasDown && !repeat) {
            c->Length = uint16_t(length - 4);
            list->end -= 4;
        }
        c->Flags = uint8_t(c->Flags & ~(hpfs::kEntryFirst | hpfs::kEntryDown | hpfs::kEntryEnd));
        offset += length;
    }
    *listp = list;
    return status;
}

bool ReadFnode(DriveRecord* drive, uint32_t sector, hpfs::Fnode* fnode) {
    return ReadSectors(drive, sector, 1, fnode) == 0;
}

}  // namespace

// The mode is a private copy, so the mark for a special entry already seen lasts for this one
// call. The list pointer may change, and is null if the list could not grow.
extern "C" uint32_t ReadDir(DriveRecord* drive, DirList** list, uint32_t dnode, uint32_t expectedParent,
                            uint32_t mode) {
    if (!drive || !list || !*list) return kDirNoList;
    return Walk(drive, list, dnode, expectedParent, &mode, 0);
}

// On entry the list pointer must be null or a live list, which is closed first. The low half of
// the result is 0 for a first entry, 2 for none, or an error; the high half holds Walk's flags.
// When the fnode is refused, the new empty list stays with the caller, who must close it.
extern "C" uint32_t FindFirst(DriveRecord* drive, DirList** listp, uint32_t fnodeSector, const void* fnodeBuffer,
                              void* entry) {
    if (!drive || !listp || !fnodeBuffer || !entry) return kDirNoList;
    if (*listp) CloseFind(listp);
    std::memset(entry, 0, kCleared);

    auto* list = static_cast<DirList*>(std::calloc(1, kDirListInitial));
    if (!list) return kDirNoMemory;
    list->allocSize = kDirListInitial;
    list->current = kDirListFirst;
    list->end = kDirListFirst;
    list->dnodes = static_cast<int32_t*>(std::calloc(kDnodesInitial, sizeof(int32_t)));
    if (!list->dnodes) {
        std::free(list);
        return kDirNoMemory;
    }
    *listp = list;

    const auto& fnode = *static_cast<const hpfs::Fnode*>(fnodeBuffer);
    uint32_t check = CheckFnode(drive, &fnode);
    TraceLine(drive, kDebugStructures, "CheckFnode returns %X\n", check);
    if ((check & kFnodeForList) != kFnodeForList) return kDirNoList;

    list->dirFnode = fnodeSector;
    list->parentFnode = int32_t(fnode.Parent.get());
    list->topDnode = int32_t(fnode.Runs.Leaves[0].PhysicalSector.get());
    TraceLine(drive, kDebugStructures, "directory begins in sector %d\n", list->topDnode);

    uint32_t status = ReadDir(drive, listp, uint32_t(list->topDnode), fnodeSector, 0);
    if ((status & 0xFFFF) == kDirNoMemory) {
        CloseFind(listp);
        return kDirNoMemory;
    }
    // A read or structure error is no failure here: whatever was collected is still served, with
    // the loss shown as a flag.
    if (status & 0xFFFF) status |= kDirPartLost;
    list = *listp;
    uint32_t result = status & 0xFFFF0000u;
    if (list->entryCount == 0) return result | 2;
    CopyOut(list, kDirListFirst, entry);
    return result;
}

extern "C" uint32_t FirstEntry(DriveRecord*, DirList* list, void* entry) {
    if (!list || !entry) return kDirNoList;
    std::memset(entry, 0, kCleared);
    list->current = kDirListFirst;
    list->currentIndex = 0;
    if (list->entryCount == 0) return 2;
    CopyOut(list, kDirListFirst, entry);
    return 0;
}

extern "C" uint32_t FindNext(DriveRecord*, DirList* list, void* entry) {
    if (!list || !entry) return kDirNoList;
    std::memset(entry, 0, kCleared);
    if (list->current >= list->end) return 2;
    uint32_t next = list->current + EntryAt(list, list->current)->Length;
    // The second test stops a record of length zero from holding the search in place. At the last
    // record the position stays, the entry is copied again and 2 is returned, so a loop that runs
    // while the result is 0 sees no entry twice.
    if (next < list->end && next > list->current) {
        CopyOut(list, next, entry);
        list->current = next;
        list->currentIndex++;
        return 0;
    }
    CopyOut(list, list->current, entry);
    return 2;
}

extern "C" void CloseFind(DirList** list) {
    if (!list || !*list) return;
    Release(*list);
    *list = nullptr;
}

namespace {

// Root fallback of GetDirectory.
uint32_t OpenRoot(DriveRecord* drive, DirList** listp, char* path) {
    // The path is set even if the root cannot be read. Such a read error is returned without the
    // root flag, and the caller's list is then left as it was.
    std::strcpy(path, "\\");
    hpfs::Fnode root;
    uint32_t rc = ReadSectors(drive, drive->rootFnode, 1, &root);
    if (rc) return rc;
    uint8_t entry[kEntryBufferSize];
    uint32_t r = FindFirst(drive, listp, drive->rootFnode, &root, entry) | kDirRootTaken;
    if ((r & 0xFFFF) != 0 && (r & 0xFFFF) != 2) CloseFind(listp);
    return r;
}

// The name under which directory `dirFnode` lists `childFnode`, or false.
bool NameIn(DriveRecord* drive, uint32_t dirFnode, uint32_t childFnode, std::string* name) {
    hpfs::Fnode fnode;
    if (!ReadFnode(drive, dirFnode, &fnode)) return false;
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    uint32_t r = FindFirst(drive, &list, dirFnode, &fnode, entry);
    bool found = false;
    if ((r & 0xFFFF) == 0) {
        do {
            const auto* e = reinterpret_cast<const hpfs::DirEntry*>(entry);
            // Matches by fnode sector, since the child's full name is to be learned from its
            // parent's entry. The temporary list is closed whether or not a match turns up.
            if (e->Fnode == childFnode) {
                name->assign(e->Name, e->NameLength);
                found = true;
                break;
            }
        } while (FindNext(drive, list, entry) == 0);
    }
    CloseFind(&list);
    return found;
}

}  // namespace

extern "C" uint32_t GetDirectory(DriveRecord* drive, DirList** listp, const void* fnodeBuffer, char* path) {
    if (!drive || !listp || !fnodeBuffer || !path) return kDirNoList;
    const auto& file = *static_cast<const hpfs::Fnode*>(fnodeBuffer);

    // Climb: the chain from the file's directory up to the root.
    std::vector<uint32_t> chain{file.Parent};
    bool climbed = false;
    while (chain.size() < kClimbMax) {
        uint32_t last = chain.back();
        if (last == drive->rootFnode) {
            climbed = true;
            break;
        }
        bool repeat = false;
        for (size_t i = 0; i + 1 < chain.size(); ++i) repeat = repeat || chain[i] == last;
        if (repeat) break;
        hpfs::Fnode f;
        if (!ReadFnode(drive, last, &f)) break;
        if ((CheckFnode(drive, &f) & kFnodeOnPath) != kFnodeOnPath) break;
        chain.push_back(f.Parent);
    }
    if (!climbed) return OpenRoot(drive, listp, path);

    // Down from the root: the names of the directories on the way.
    std::string built = "\\";
    bool fallBack = false;
    for (size_t i = chain.size() - 1; i > 0; --i) {
        hpfs::Fnode probe;
        // Read separately from NameIn, whose false leads to the root instead: an unreadable
        // directory just cuts the path short, and the listing is still tried.
        if (!ReadFnode(drive, chain[i], &probe)) break;  // the path stays as far as it got
        std::string name;
        if (!NameIn(drive, chain[i], chain[i - 1], &name)) {
            fallBack = true;
            break;
        }
        // Counts the backslash to be added; staying below the limit leaves room for the final
        // zero.
        if (built.size() + name.size() + 1 >= kGetDirectoryPath) {
            fallBack = true;
            break;
        }
        built += name;
        built += '\\';
    }
    if (fallBack) return OpenRoot(drive, listp, path);
    std::memcpy(path, built.c_str(), built.size() + 1);

    hpfs::Fnode dir;
    if (!ReadFnode(drive, chain[0], &dir)) return OpenRoot(drive, listp, path);
    uint8_t entry[kEntryBufferSize];
    uint32_t r = FindFirst(drive, listp, chain[0], &dir, entry);
    if ((r & 0xFFFF) != 0 && (r & 0xFFFF) != 2) {
        CloseFind(listp);
        return OpenRoot(drive, listp, path);
    }
    return r;
}
