// Directory modification: AddFile, RemoveFile, AddDirectory,
// RewriteDirectory, DeleteFile.
#include "hpfs/dirmodify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "hpfs/bitmaps.h"
#include "hpfs/dirbitmap.h"
#include "hpfs/names.h"
#include "hpfs/readblock.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

namespace {

using hpfs::DirEntry;
using hpfs::kBlockBytes;
using hpfs::kBlockSectors;

constexpr uint32_t kSingleMaxEnd = 2023;   // a list up to here fits one dnode
constexpr uint32_t kLeafRoom = 1992;
constexpr uint32_t kUpperRoom = 1984;
constexpr uint32_t kSpecialLength = 36;
constexpr uint32_t kEndLength = 32;
constexpr uint32_t kDnodesBytes = 2048;
constexpr uint32_t kClaimTries = 100000;   // FindDirFree claims a new block at every call

const DirEntry* EntryAt(const void* base, uint32_t offset) {
    return reinterpret_cast<const DirEntry*>(static_cast<const uint8_t*>(base) + offset);
}

// An entry of a list, or one to insert: the fixed fields fit in `room`,
// its length is a multiple of 4 that holds its name and no down pointer.
bool EntryHoldsTogether(const DirEntry& e, uint32_t room) {
    if (room < hpfs::kDirEntryFixed) return false;
    const uint32_t length = e.Length;
    if (e.NameLength == 0 || length > room || (length & 3)) return false;
    if (length < hpfs::DirEntryLength(e.NameLength, false) || length > hpfs::kDirEntryMaxLength - 4) return false;
    return true;
}

// Offsets of the list's entries; false when they do not lead exactly to
// its end, or when the list's own fields do not hold together.
bool ListEntries(const DirList* list, std::vector<uint32_t>* offsets) {
    if (list->end < kDirListFirst || list->end > list->allocSize) return false;
    for (uint32_t at = kDirListFirst; at < list->end;) {
        const DirEntry& e = *EntryAt(list, at);
        if (!EntryHoldsTogether(e, list->end - at)) return false;
        if (offsets) offsets->push_back(at);
        at += e.Length;
    }
    return true;
}

int Compare(DriveRecord* drive, const DirEntry& a, const DirEntry& b) {
    return tavrel::CompareNames(tavrel::VolumeCaseMap(drive), reinterpret_cast<const uint8_t*>(a.Name), a.NameLength,
                                reinterpret_cast<const uint8_t*>(b.Name), b.NameLength);
}

void Release(DirList* list) {
    if (!list) return;
    std::free(list->dnodes);
    std::free(list);
}

DirList* NewList() {
    auto* list = static_cast<DirList*>(std::calloc(1, kDirListInitial));
    if (!list) return nullptr;
    list->allocSize = kDirListInitial;
    list->current = kDirListFirst;
    list->end = kDirListFirst;
    list->dnodes = static_cast<int32_t*>(std::calloc(kDnodesBytes / 4, sizeof(int32_t)));
    if (!list->dnodes) {
        std::free(list);
        return nullptr;
    }
    return list;
}

// ------------------------------------------------------------ the rewrite

uint32_t WriteBlock(DriveRecord* drive, uint32_t first, const void* block) {
    if (!tavrel::RangeInVolume(drive, first, kBlockSectors)) return ERROR_SECTOR_NOT_FOUND;
    int32_t s = int32_t(first);
    return SectorIO(drive, &s, const_cast<void*>(block), kBlockSectors, kSectorWrite);
}

bool Proves(DriveRecord* drive, uint32_t first) {
    uint8_t block[kBlockBytes];
    return tavrel::ReadSectors(drive, first, kBlockSectors, block) == 0 && WriteBlock(drive, first, block) == 0;
}

// Where the rewrite's blocks come from: old dnodes of the directory first,
// then new ones. Remembers what it took so that a rewrite that cannot get
// all its blocks gives them back untouched.
class Supplier {
public:
    Supplier(DriveRecord* drive, DirList* list) : drive_(drive), list_(list) {}

    uint32_t Take(bool reuseSpecial) {
        DirList* l = list_;
        const uint32_t special = l->dotDotDnode;
        if (reuseSpecial && int32_t(special) < l->dnodeCount && l->dnodes[special] != 0) {
            uint32_t s = uint32_t(l->dnodes[special]);
            if (Proves(drive_, s)) return Reused(special, s);
        }
        for (int32_t i = 0; i < l->dnodeCount; ++i) {
            if (uint32_t(i) == special || l->dnodes[i] == 0) continue;
            uint32_t s = uint32_t(l->dnodes[i]);
            if (!InBand(s)) continue;
            if (Proves(drive_, s)) return Reused(uint32_t(i), s);
        }
        for (uint32_t tries = 0; tries < kClaimTries; ++tries) {
            uint32_t s = FindDirFree(drive_);
            if (s == 0) return 0;
            claimed_.push_back(s);
            (void)MarkDirUsed(drive_, s);
            if (Proves(drive_, s)) return s;
        }
        return 0;
    }

    // Undo every take: the old dnodes are the directory's again, the new
    // blocks free.
    void GiveBack() {
        for (auto& [index, sector] : reused_) list_->dnodes[index] = int32_t(sector);
        for (uint32_t s : claimed_) (void)MarkDirFree(drive_, s);
        reused_.clear();
        claimed_.clear();
    }
    // After a failed write: when no old dnode was written over, the new
    // blocks can go back, as the old tree is whole and nothing names them.
    void GiveBackIfUntouched() {
        if (reused_.empty()) GiveBack();
    }

private:
    bool InBand(uint32_t s) const {
        return s >= drive_->superblock.DirBandStart && s <= drive_->superblock.DirBandEnd;
    }
    uint32_t Reused(uint32_t index, uint32_t sector) {
        list_->dnodes[index] = 0;
        reused_.push_back({index, sector});
        return sector;
    }
    DriveRecord* drive_;
    DirList* list_;
    std::vector<std::pair<uint32_t, uint32_t>> reused_;
    std::vector<uint32_t> claimed_;
};

struct Node {
    bool leaf = true;
    bool special = false;             // holds the special first entry (the leftmost leaf)
    std::vector<uint32_t> entries;    // list offsets of its entries
    std::vector<size_t> children;     // above the leaves: one per entry, then the end entry's
    uint32_t block = 0;
    size_t parent = SIZE_MAX;
};

// Splits `items` (lengths as they will stand in the dnode) into groups:
// every group takes items while its bytes stay below both `room` minus the
// next item and `target`; the item that ends a group goes up between it
// and the next. A group left empty at the end takes back the item that
// went up last, and the group before it gives its own last item up
// instead, so every group holds at least one item.
// `firstUsed` is what the first group holds before any item.
// False when a group cannot be made to hold an item.
bool Split(const std::vector<uint32_t>& lengths, uint32_t room, uint32_t target, uint32_t firstUsed,
           std::vector<std::vector<size_t>>* groups, std::vector<size_t>* ups) {
    groups->assign(1, {});
    ups->clear();
    uint32_t used = firstUsed;
    for (size_t i = 0; i < lengths.size(); ++i) {
        const uint32_t len = lengths[i];
        if (used + len < room && used < target) {
            groups->back().push_back(i);
            used += len;
        } else {
            ups->push_back(i);
            groups->push_back({});
            used = 0;
        }
    }
    if (groups->back().empty() && !ups->empty()) {
        auto& before = (*groups)[groups->size() - 2];
        if (before.empty()) return false;
        groups->back().push_back(ups->back());
        ups->back() = before.back();
        before.pop_back();
    }
    for (size_t g = 1; g < groups->size(); ++g)
        if ((*groups)[g].empty()) return false;
    return true;
}

void PutEntry(uint8_t* dnode, uint32_t* at, const void* entry, uint32_t length) {
    std::memcpy(dnode + *at, entry, length);
    *at += length;
}

void PutEnd(uint8_t* dnode, uint32_t* at, uint32_t down) {
    uint8_t e[36] = {};
    PutLe16(e, uint16_t(down ? 36 : kEndLength));
    e[2] = down ? uint8_t(hpfs::kEntryEnd | hpfs::kEntryDown) : hpfs::kEntryEnd;
    e[30] = 1;
    e[31] = 0xFF;
    if (down) PutLe32(e + 32, down);
    PutEntry(dnode, at, e, down ? 36 : kEndLength);
}

void PutSpecial(const DirList* list, uint8_t* dnode, uint32_t* at) {
    uint8_t e[kSpecialLength] = {};
    PutLe16(e, kSpecialLength);
    e[2] = hpfs::kEntryFirst;
    e[3] = hpfs::kAttrDirectory;
    PutLe32(e + 4, list->dirFnode);
    PutLe32(e + 8, list->dotDotTime);
    PutLe32(e + 16, list->dotDotTime);
    PutLe32(e + 20, list->dotDotTime);
    PutLe32(e + 24, list->dotDotEaSize);
    e[30] = 2;
    e[31] = 1;
    e[32] = 1;
    PutEntry(dnode, at, e, kSpecialLength);
}

// The dnode of `node` as it is to be written.
void Build(const DirList* list, const std::vector<Node>& nodes, size_t index, uint32_t flags, uint8_t* out) {
    const Node& n = nodes[index];
    std::memset(out, 0, kBlockBytes);
    PutLe32(out, hpfs::kDnodeSig);
    PutLe32(out + 8, flags);
    PutLe32(out + 12, n.parent == SIZE_MAX ? list->dirFnode : nodes[n.parent].block);
    PutLe32(out + 16, n.block);
    uint32_t at = hpfs::kDnodeHeader;
    if (n.special) PutSpecial(list, out, &at);
    for (size_t i = 0; i < n.entries.size(); ++i) {
        const DirEntry& e = *EntryAt(list, n.entries[i]);
        const uint32_t length = e.Length;
        PutEntry(out, &at, &e, length);
        uint8_t* copy = out + at - length;
        copy[2] = uint8_t(copy[2] & ~(hpfs::kEntryFirst | hpfs::kEntryDown | hpfs::kEntryEnd));
        if (!n.leaf) {
            PutLe16(copy, uint16_t(length + 4));
            copy[2] |= hpfs::kEntryDown;
            PutLe32(out + at, nodes[n.children[i]].block);
            at += 4;
        }
    }
    PutEnd(out, &at, n.leaf ? 0 : nodes[n.children.back()].block);
    PutLe32(out + 4, at);
}

uint32_t DnodeFlags(const std::vector<Node>& nodes, size_t index, size_t top) {
    if (nodes.size() == 1) return 3;
    if (index == top) return 1;
    if (nodes[index].special) return 2;
    return 0;
}

bool PointFnode(DriveRecord* drive, uint32_t fnodeSector, uint32_t top) {
    hpfs::Fnode f;
    if (tavrel::ReadSectors(drive, fnodeSector, 1, &f) != 0) return false;
    if (f.Signature != hpfs::kFnodeSig || !(f.DirFlag & 1)) return false;
    f.Runs.Leaves[0].PhysicalSector = top;
    int32_t s = int32_t(fnodeSector);
    return SectorIO(drive, &s, &f, 1, kSectorWrite) == 0;
}

}  // namespace

extern "C" {

uint32_t AddFile(DriveRecord* drive, DirList** listp, const void* entryBuffer) {
    return AddFileWithin(drive, listp, entryBuffer, kDirListLimit);
}

uint32_t AddFileWithin(DriveRecord* drive, DirList** listp, const void* entryBuffer, uint32_t limit) {
    if (!listp || !*listp || !entryBuffer) return kDirModInvalid;
    DirList* list = *listp;
    if (list->end > limit) return kAddListFull;
    const DirEntry& entry = *static_cast<const DirEntry*>(entryBuffer);
    if (!EntryHoldsTogether(entry, hpfs::kDirEntryMaxLength)) return kDirModInvalid;
    std::vector<uint32_t> offsets;
    if (!ListEntries(list, &offsets)) return kDirModInvalid;

    // The first entry that does not sort below the new one.
    uint32_t at = list->end;
    int32_t index = int32_t(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        int c = Compare(drive, *EntryAt(list, offsets[i]), entry);
        if (c == 0) {
            list->current = offsets[i];
            list->currentIndex = int32_t(i);
            return kAddExists;
        }
        if (c > 0) {
            at = offsets[i];
            index = int32_t(i);
            break;
        }
    }

    const uint32_t length = entry.Length;
    if (length + list->end + 4 >= list->allocSize) {
        size_t bytes = size_t(list->allocSize) + kDirListGrowth;
        auto* grown = static_cast<DirList*>(std::realloc(list, bytes));
        if (!grown) {
            TraceLine(drive, kDebugFailures, "pdir realloc failed in addfile\n");
            Release(list);
            *listp = nullptr;
            return kDirModNoMemory;
        }
        list = grown;
        std::memset(DirListAt(list, list->allocSize), 0, kDirListGrowth);
        list->allocSize = uint32_t(bytes);
        *listp = list;
    }
    std::memmove(DirListAt(list, at + length), DirListAt(list, at), list->end - at);
    std::memcpy(DirListAt(list, at), &entry, length);
    // The list holds no down pointers nor the flags that go with the places
    // of entries in dnodes; the rewrite sets them.
    uint8_t* copy = DirListAt(list, at);
    copy[2] = uint8_t(copy[2] & ~(hpfs::kEntryFirst | hpfs::kEntryDown | hpfs::kEntryEnd));
    list->entryCount++;
    list->end += length;
    list->current = at;
    list->currentIndex = index;
    TraceLine(drive, kDebugStructures, "entries %u, dirend %u current %u\n", unsigned(list->entryCount),
              unsigned(list->end), unsigned(list->current));
    return list->end > limit ? kAddNowFull : 0;
}

uint32_t RemoveFile(DriveRecord*, DirList* list, const char* name) {
    if (!list || !name) return kDirModInvalid;
    std::vector<uint32_t> offsets;
    if (!ListEntries(list, &offsets)) return kDirModInvalid;
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < offsets.size(); ++i) {
        const DirEntry& e = *EntryAt(list, offsets[i]);
        list->current = offsets[i];
        list->currentIndex = int32_t(i);
        if (e.NameLength != n || std::memcmp(e.Name, name, n) != 0) continue;
        const uint32_t length = e.Length;
        std::memmove(DirListAt(list, offsets[i]), DirListAt(list, offsets[i] + length),
                     list->end - offsets[i] - length);
        list->end -= length;
        list->entryCount--;
        std::memset(DirListAt(list, list->end), 0, length);
        return 0;
    }
    return kRemoveMissing;
}

uint32_t AddDirectory(DriveRecord* drive, DirList** parent, DirList** newList, uint32_t fnodeSector,
                      const void* entry) {
    if (!parent || !*parent || !newList) return kDirModInvalid;
    if (uint32_t rc = AddFile(drive, parent, entry)) return rc;
    Release(*newList);
    *newList = nullptr;
    DirList* list = NewList();
    if (!list) return kDirModNoMemory;
    list->parentFnode = int32_t((*parent)->dirFnode);
    if (fnodeSector) {
        list->dirFnode = fnodeSector;
        list->topDnode = int32_t(FindDirFree(drive));
    }
    *newList = list;
    return 0;
}

uint32_t RewriteDirectory(DriveRecord* drive, DirList* list) {
    return RewriteDirectoryWithin(drive, list, kDirListLimit);
}

uint32_t RewriteDirectoryWithin(DriveRecord* drive, DirList* list, uint32_t limit) {
    if (!drive || !list) return kDirModInvalid;
    std::vector<uint32_t> offsets;
    if (!ListEntries(list, &offsets)) return kDirModInvalid;
    if (list->end > limit) return kRewriteTooLarge;
    if (list->dnodeCount < 0 || (list->dnodeCount > 0 && !list->dnodes)) return kDirModInvalid;
    // A tree out of order would hide names from every search.
    for (size_t i = 1; i < offsets.size(); ++i)
        if (Compare(drive, *EntryAt(list, offsets[i - 1]), *EntryAt(list, offsets[i])) >= 0) return kDirModInvalid;
    {
        hpfs::Fnode f;
        if (tavrel::ReadSectors(drive, list->dirFnode, 1, &f) != 0) return kDirModInvalid;
        if (f.Signature != hpfs::kFnodeSig || !(f.DirFlag & 1)) return kDirModInvalid;
    }

    // The whole tree, before anything is written.
    std::vector<Node> nodes;
    size_t top = 0;
    if (list->end <= kSingleMaxEnd) {
        Node n;
        n.special = true;
        n.entries = offsets;
        nodes.push_back(n);
    } else {
        const uint32_t count = list->end / kLeafRoom;
        const uint32_t target = list->end / (count + 1);
        std::vector<uint32_t> lengths;
        for (uint32_t o : offsets) lengths.push_back(EntryAt(list, o)->Length);
        std::vector<std::vector<size_t>> groups;
        std::vector<size_t> ups;
        if (!Split(lengths, kLeafRoom, target, kSpecialLength, &groups, &ups)) return kDirModInvalid;
        std::vector<size_t> level;
        for (size_t g = 0; g < groups.size(); ++g) {
            Node n;
            n.special = g == 0;
            for (size_t i : groups[g]) n.entries.push_back(offsets[i]);
            level.push_back(nodes.size());
            nodes.push_back(n);
        }
        std::vector<uint32_t> upOffsets;
        for (size_t i : ups) upOffsets.push_back(offsets[i]);
        // Levels above, until one dnode holds the entries that went up.
        for (;;) {
            std::vector<uint32_t> upLengths;
            uint32_t total = 0;
            for (uint32_t o : upOffsets) {
                upLengths.push_back(EntryAt(list, o)->Length + 4u);
                total += EntryAt(list, o)->Length + 4u;
            }
            std::vector<std::vector<size_t>> g2;
            std::vector<size_t> ups2;
            if (!Split(upLengths, kUpperRoom + 4, UINT32_MAX, 0, &g2, &ups2)) return kDirModInvalid;
            if (g2.size() > 1) {
                const uint32_t parts = total / kUpperRoom;
                if (!Split(upLengths, kUpperRoom + 4, total / (parts + 1), 0, &g2, &ups2)) return kDirModInvalid;
            }
            std::vector<size_t> next;
            size_t child = 0;
            for (auto& g : g2) {
                Node n;
                n.leaf = false;
                for (size_t i : g) {
                    n.entries.push_back(upOffsets[i]);
                    n.children.push_back(level[child++]);
                }
                n.children.push_back(level[child++]);
                next.push_back(nodes.size());
                nodes.push_back(n);
            }
            for (size_t k = 0; k < nodes.size(); ++k)
                for (size_t c : nodes[k].children) nodes[c].parent = k;
            std::vector<uint32_t> nextUps;
            for (size_t i : ups2) nextUps.push_back(upOffsets[i]);
            level = next;
            upOffsets = nextUps;
            if (level.size() == 1) break;
        }
        top = level[0];
    }

    // Blocks: from the top down, the leftmost leaf (or the one dnode) on
    // the block that held the special entry.
    Supplier supplier(drive, list);
    std::vector<size_t> order;
    order.push_back(top);
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t c : nodes[order[i]].children) order.push_back(c);
    for (size_t i : order) {
        nodes[i].block = supplier.Take(nodes[i].special);
        if (nodes[i].block == 0) {
            supplier.GiveBack();
            return kRewriteNoBlock;
        }
    }

    // Children before their parents: the reverse of the order above.
    uint8_t block[kBlockBytes];
    for (size_t k = order.size(); k-- > 0;) {
        const size_t i = order[k];
        Build(list, nodes, i, DnodeFlags(nodes, i, top), block);
        TraceLine(drive, kDebugStructures, "writing dnode %u\n", unsigned(nodes[i].block));
        if (WriteBlock(drive, nodes[i].block, block) == 0) continue;
        if (!nodes[i].leaf || i == top) {
            supplier.GiveBackIfUntouched();
            return kRewriteUpperFailed;
        }
        // A leaf moves until a block takes it; its parent is written later.
        for (;;) {
            uint32_t other = supplier.Take(false);
            if (other == 0) {
                supplier.GiveBackIfUntouched();
                return kRewriteNoBlock;
            }
            nodes[i].block = other;
            Build(list, nodes, i, DnodeFlags(nodes, i, top), block);
            if (WriteBlock(drive, other, block) == 0) break;
        }
    }

    // Only a directory that names its new top may lose its old dnodes.
    const uint32_t topBlock = nodes[top].block;
    if (!PointFnode(drive, list->dirFnode, topBlock)) return kRewriteUpperFailed;
    list->topDnode = int32_t(topBlock);
    // The path walks start from the record's copy of the root's top dnode.
    if (list->dirFnode == drive->rootFnode) drive->rootDnode = topBlock;
    list->current = kDirListFirst;
    list->currentIndex = 0;
    for (int32_t i = 0; i < list->dnodeCount; ++i) {
        if (list->dnodes[i] == 0) continue;
        uint32_t rc = MarkDirFree(drive, uint32_t(list->dnodes[i]));
        if (rc) TraceLine(drive, kDebugFailures, "markdirfree rc %d\n", int(rc));
    }
    list->dnodeCount = 0;
    list->dotDotDnode = 0;
    auto* dnodes = static_cast<int32_t*>(std::realloc(list->dnodes, kDnodesBytes));
    if (!dnodes) {
        TraceLine(drive, kDebugFailures, "realloc failed in rewritedirectory\n");
        return kDirModNoMemory;
    }
    std::memset(dnodes, 0, kDnodesBytes);
    list->dnodes = dnodes;
    return 0;
}

uint32_t DeleteFile(FileRecord* record) {
    if (!record) return kDirModInvalid;
    const size_t dirLength = strnlen(record->dir, sizeof record->dir);
    const size_t nameLength = strnlen(record->name, sizeof record->name);
    if (dirLength == sizeof record->dir || nameLength == sizeof record->name) return kDirModInvalid;
    std::vector<char> path(dirLength + nameLength + 1);
    std::memcpy(path.data(), record->dir, dirLength);
    std::memcpy(path.data() + dirLength, record->name, nameLength + 1);
    uint32_t rc = DosForceDelete(path.data());
    if (rc) return rc;
    std::memset(record, 0, sizeof *record);
    return 0;
}

}  // extern "C"
