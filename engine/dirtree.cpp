/*
 * Keeps the dnodes of one directory in memory, edits them there and writes the result back as a
 * batch. Dnodes are read on demand, checked and split into entries without their down pointers; a
 * search yields the path of dnodes and positions that insert, update and remove then work on.
 * Edits put sectors into the dirty, fresh and freed sets, which decide later what is written,
 * where, and which blocks are given back. New blocks are claimed while editing, so a changed tree
 * has to end in Commit or Abandon.
 */
#include "engine/dirtree.h"

#include <algorithm>
#include <cstring>

#include "engine/internal.h"
#include "hpfs/dirbitmap.h"
#include "hpfs/directory.h"
#include "hpfs/lookup.h"
#include "hpfs/sectorio.h"
#include "platform/doscalls.h"

namespace engine {

using namespace hpfs;

namespace {

// The whole dnode, header included. Node::Bytes counts the header too, so the two can be compared
// directly.
constexpr uint32_t kDnodeRoom = sizeof(Dnode);
// A dnode other than the top below this many bytes is merged with, or
// takes entries from, a neighbour.
constexpr uint32_t kDnodeLow = kDnodeHeader + (kDnodeRoom - kDnodeHeader) / 4;

uint32_t Sum(const std::vector<Ent>& ents, size_t from, size_t to) {
    uint32_t n = 0;
    for (size_t i = from; i < to; ++i) n += ents[i].Bytes();
    return n;
}

// Where to cut a run of entries (the end entry last) into a left part, a
// middle entry that moves up, and a right part of about equal bytes. The
// left part keeps at least one entry, the right part one besides the end.
size_t CutPoint(const std::vector<Ent>& ents) {
    const size_t real = ents.size() - 1;
    // Five entries of 40, 40, 40, 40 and 32 bytes (the end) make 192, so half is 96. The left part
    // starts with 40, takes the second entry (80) and stops, as a third would make 120. The cut is
    // m = 2: two entries left, the third moves up, the fourth and the end go right.
    const uint32_t half = Sum(ents, 0, ents.size()) / 2;
    size_t m = 1;
    uint32_t acc = ents[0].Bytes();
    while (m + 2 < real + 1 && acc + ents[m].Bytes() <= half) acc += ents[m++].Bytes();
    if (m + 1 > real) m = real - 1;
    return m;
}

}  // namespace

uint32_t Node::Bytes() const { return kDnodeHeader + Sum(ents, 0, ents.size()); }

// The buffer starts zeroed, so the padding after the name and the fields not set here are zero.
// NameLength is one byte, so the name may have at most 255 bytes.
std::vector<uint8_t> MakeEntry(const std::string& name, uint8_t attributes, uint32_t fnode, uint32_t size,
                               uint32_t time) {
    std::vector<uint8_t> raw(DirEntryLength(uint32_t(name.size()), false), 0);
    auto& e = *reinterpret_cast<DirEntry*>(raw.data());
    e.Length = uint16_t(raw.size());
    // The long name attribute is worked out from the name itself, so callers need not pass it.
    e.Attributes = uint8_t(attributes | (IsItLongname(name.c_str()) ? kAttrLongName : 0));
    e.Fnode = fnode;
    e.WriteTime = time;
    e.AccessTime = time;
    e.CreateTime = time;
    e.FileSize = size;
    e.NameLength = uint8_t(name.size());
    std::memcpy(raw.data() + kDirEntryFixed, name.data(), name.size());
    return raw;
}

std::vector<uint8_t> MakeEndEntry() {
    std::vector<uint8_t> raw(DirEntryLength(1, false), 0);
    auto& e = *reinterpret_cast<DirEntry*>(raw.data());
    e.Length = uint16_t(raw.size());
    // The flag is what marks the end entry: Compare and ParseDnode look at it and not at the 0xFF
    // name.
    e.Flags = kEntryEnd;
    e.NameLength = 1;
    e.Name[0] = char(0xFF);
    return raw;
}

std::vector<uint8_t> MakeDotDot(uint32_t parentFnode, uint32_t time) {
    std::vector<uint8_t> raw(DirEntryLength(2, false), 0);
    auto& e = *reinterpret_cast<DirEntry*>(raw.data());
    e.Length = uint16_t(raw.size());
    // Ent::IsDotDot tests this flag, which is how Compare sorts the entry before every name and
    // WalkNode skips it.
    e.Flags = kEntryFirst;
    e.Attributes = kAttrDirectory;
    e.Fnode = parentFnode;
    e.WriteTime = time;
    e.AccessTime = time;
    e.CreateTime = time;
    e.NameLength = 2;
    // The stored name is two bytes of value 1, not two dots.
    raw[kDirEntryFixed] = 1;
    raw[kDirEntryFixed + 1] = 1;
    return raw;
}

// Negative when the name sorts before the entry, 0 on a match, positive after it. The end entry is
// greater than every name, so a search always stops at it at the latest, and the special entry is
// smaller than every name, so nothing is inserted before it.
int DirTree::Compare(const std::string& name, const Ent& e) const {
    if (e.IsEnd()) return -1;
    if (e.IsDotDot()) return 1;
    return tavrel::CompareNames(s_.cases, reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()),
                                e.raw.data() + kDirEntryFixed, e.entry().NameLength);
}

// Reads and checks a dnode; its parent must be `expectedParent` (or
// `otherParent` when that is not 0). A dnode already held is taken as held.
static uint32_t ParseDnode(const Dnode& d, uint32_t sector, Node* n) {
    if (d.Signature != kDnodeSig || d.Self != sector) return kEngineDamaged;
    uint32_t firstFree = d.FirstFree;
    // Even the emptiest dnode holds an end entry with a one-byte name, so FirstFree can't lie
    // below the header plus that length.
    if (firstFree < kDnodeHeader + DirEntryLength(1, false) || firstFree > kDnodeRoom) return kEngineDamaged;
    const auto* base = reinterpret_cast<const uint8_t*>(&d);
    uint32_t at = kDnodeHeader;
    bool sawEnd = false;
    int downs = -1;  // -1 unknown, 0 none, 1 all
    while (at < firstFree) {
        if (!DirEntryValidAt(d, at)) return kEngineDamaged;
        const auto& e = *reinterpret_cast<const DirEntry*>(base + at);
        uint32_t len = e.Length;
        bool down = e.Flags & kEntryDown;
        // The down pointer is the last four bytes of the entry and counts in Length. An entry of
        // 40 bytes with a pointer has 36 bare bytes, which must hold the fixed part and the name
        // and be a multiple of 4.
        uint32_t bare = len - (down ? 4u : 0u);
        if (bare < kDirEntryFixed + e.NameLength || (bare & 3) != 0 || at + len > firstFree) return kEngineDamaged;
        // The first entry settles whether this dnode is a leaf; each later one must agree.
        // Node::Leaf relies on this, as it looks at the last entry alone.
        if (downs == -1) downs = down ? 1 : 0;
        if (downs != (down ? 1 : 0)) return kEngineDamaged;
        Ent ent;
        ent.raw.assign(base + at, base + at + bare);
        auto& copy = ent.entry();
        // The copy is made to look like an entry without a pointer, so that it can move between
        // leaves and upper dnodes. Serialize puts the length and the flag back from Ent::down.
        copy.Length = uint16_t(bare);
        copy.Flags = uint8_t(copy.Flags & ~kEntryDown);
        if (down) {
            ent.down = GetLe32(base + at + bare);
            if (ent.down == 0) return kEngineDamaged;
        }
        n->ents.push_back(std::move(ent));
        at += len;
        if (e.Flags & kEntryEnd) {
            sawEnd = true;
            break;
        }
    }
    // The end entry must be there and must finish exactly at FirstFree: neither a missing end nor
    // bytes behind it are accepted.
    if (!sawEnd || at != firstFree) return kEngineDamaged;
    return 0;
}

uint32_t DirTree::Load(uint32_t sector, uint32_t expectedParent, uint32_t depth, bool top, Node** out) {
    // The held copy may carry changes the disk lacks, so it is never read again. Its parent is not
    // compared here; Child does that for itself.
    if (auto it = nodes_.find(sector); it != nodes_.end()) {
        *out = &it->second;
        return 0;
    }
    if (depth > kDirMaxDepth || !SectorsOnVolume(s_, sector, kBlockSectors)) return kEngineDamaged;
    Dnode d;
    if (uint32_t rc = ReadMulti(&s_.drive, sector, kBlockSectors, &d)) return rc;
    Node n;
    n.sector = sector;
    n.depth = depth;
    n.top = top;
    if (uint32_t rc = ParseDnode(d, sector, &n)) return rc;
    n.parent = d.Parent;
    // The top names the directory's fnode as its parent, any other dnode the dnode above it. A
    // mismatch means the pointer led to a block of some other place.
    if (n.parent != expectedParent || bool(d.Flags & kDnodeTop) != top) return kEngineDamaged;
    *out = &nodes_.emplace(sector, std::move(n)).first->second;
    return 0;
}

// Asking for the child of a leaf's entry is reported as damage, so callers test `down` or Leaf
// first where a leaf is possible.
uint32_t DirTree::Child(Node* n, size_t i, Node** out) {
    if (i >= n->ents.size() || n->ents[i].down == 0) return kEngineDamaged;
    if (n->depth >= kDirMaxDepth) return kEngineDamaged;
    if (uint32_t rc = Load(n->ents[i].down, n->sector, n->depth + 1, false, out)) return rc;
    // A dnode already held answers to its own parent only: a down pointer
    // back up the tree (or across it) is damage, not a way round.
    if ((*out)->parent != n->sector || (*out)->top) return kEngineDamaged;
    return 0;
}

// The path runs from the top down as pairs of sector and entry index. On a match the last pair is
// the entry; otherwise it is the place in a leaf where the name belongs. In a leaf with A, C and
// the end, a search for B stops at C and gives index 1.
uint32_t DirTree::Search(const std::string& name, std::vector<std::pair<uint32_t, size_t>>* path, bool* found) {
    path->clear();
    *found = false;
    Node* n;
    if (uint32_t rc = Load(top_, dirFnode_, 0, true, &n)) return rc;
    for (uint32_t steps = 0;; ++steps) {
        if (steps > kDirMaxDepth) return kEngineDamaged;
        size_t i = 0;
        int c = -1;
        for (; i < n->ents.size(); ++i)
            if ((c = Compare(name, n->ents[i])) <= 0) break;
        if (i == n->ents.size()) return kEngineDamaged;  // no end entry: cannot be after a sound load
        path->push_back({n->sector, i});
        if (c == 0) {
            *found = true;
            return 0;
        }
        // No pointer means a leaf: the name is not in the tree, and the status is still 0. Callers
        // must look at *found as well.
        if (n->ents[i].down == 0) return 0;
        if (uint32_t rc = Child(n, i, &n)) return rc;
    }
}

// Copies the entry, so the caller's Ent stays good when the tree changes later.
uint32_t DirTree::Find(const std::string& name, Ent* out) {
    std::vector<std::pair<uint32_t, size_t>> path;
    bool found;
    if (uint32_t rc = Search(name, &path, &found)) return rc;
    if (!found) return ERROR_FILE_NOT_FOUND;
    *out = At(path.back().first)->ents[path.back().second];
    return 0;
}

uint32_t DirTree::WalkNode(uint32_t sector, const std::function<bool(const Ent&)>& each, bool* stop) {
    Node* n = At(sector);
    for (size_t i = 0; i < n->ents.size() && !*stop; ++i) {
        // The subtree under an entry holds the names before it, so it is visited first; this gives
        // sorted order. The end entry is not reported itself, but its subtree holds the greatest
        // names and must be visited too.
        if (n->ents[i].down) {
            Node* c;
            if (uint32_t rc = Child(n, i, &c)) return rc;
            if (uint32_t rc = WalkNode(c->sector, each, stop)) return rc;
            n = At(sector);
        }
        const Ent& e = n->ents[i];
        if (e.IsEnd() || e.IsDotDot()) continue;
        if (!each(e)) *stop = true;
    }
    return 0;
}

uint32_t DirTree::Walk(const std::function<bool(const Ent&)>& each) {
    Node* n;
    if (uint32_t rc = Load(top_, dirFnode_, 0, true, &n)) return rc;
    bool stop = false;
    return WalkNode(top_, each, &stop);
}

// The callback runs for real entries only, so the first call settles the answer. When the walk
// fails, *empty may still be true; the status has to be checked first.
uint32_t DirTree::Empty(bool* empty) {
    *empty = true;
    return Walk([&](const Ent&) {
        *empty = false;
        return false;
    });
}

// The new dnode comes without entries and the caller fills it. Being in fresh_ makes Commit write
// it and Abandon give its block back.
uint32_t DirTree::NewNode(uint32_t parent, uint32_t depth, Node** out) {
    uint32_t sector = FindDirFree(&s_.drive);
    if (sector == 0) return ERROR_DISK_FULL;
    if (!SectorsOnVolume(s_, sector, kBlockSectors)) return kEngineDamaged;
    // Blocks outside the band are counted as used here; Commit and Abandon undo this with NoteFree
    // under the same test, so the two must stay matched.
    if (!InDirBand(s_, sector)) NoteUsed(s_, sector, kBlockSectors);
    Node n;
    n.sector = sector;
    n.parent = parent;
    n.depth = depth;
    fresh_.insert(sector);
    *out = &nodes_.emplace(sector, std::move(n)).first->second;
    return 0;
}

// Call this after entries have moved into a dnode: the children under them must name it as their
// parent. Children that already do are left alone, so they are not written needlessly.
uint32_t DirTree::Reparent(Node* to) {
    const uint32_t toSector = to->sector;
    for (size_t i = 0; i < At(toSector)->ents.size(); ++i) {
        uint32_t down = At(toSector)->ents[i].down;
        if (!down) continue;
        auto it = nodes_.find(down);
        if (it == nodes_.end()) {
            // Not held yet: it still names the dnode it came from, which is
            // held (every entry moved was in a held dnode).
            Dnode d;
            if (!SectorsOnVolume(s_, down, kBlockSectors)) return kEngineDamaged;
            if (uint32_t rc = ReadMulti(&s_.drive, down, kBlockSectors, &d)) return rc;
            // This check is why the merge and the collapse in FixUnderflow call Reparent first and
            // drop the emptied dnode from nodes_ afterwards: children not yet loaded still name
            // it.
            if (nodes_.find(d.Parent) == nodes_.end()) return kEngineDamaged;
            Node* c;
            if (uint32_t rc = Load(down, d.Parent, At(toSector)->depth + 1, false, &c)) return rc;
            it = nodes_.find(down);
        }
        if (it->second.parent != toSector) {
            it->second.parent = toSector;
            it->second.depth = At(toSector)->depth + 1;
            Touch(down);
        }
    }
    return 0;
}

// Splits the dnode if it is too full, then looks at its parent, which has gained an entry, and so
// on until one fits or the top has been split.
uint32_t DirTree::FixOverflow(uint32_t sector) {
    for (;;) {
        Node* n = At(sector);
        if (n->Bytes() <= kDnodeRoom) return 0;
        // A cut needs an entry for the left, one to move up, one for the right and the end entry.
        if (n->ents.size() < 4) return kEngineDamaged;
        size_t m = CutPoint(n->ents);
        std::vector<Ent> left(n->ents.begin(), n->ents.begin() + long(m));
        Ent middle = n->ents[m];
        std::vector<Ent> right(n->ents.begin() + long(m) + 1, n->ents.end());
        Ent end;
        end.raw = MakeEndEntry();
        // The names under the middle entry lie between the left part and the middle one, so they
        // now belong under the left part's end entry.
        end.down = middle.down;
        left.push_back(end);
        // The top has no parent to take the middle entry, so it becomes that parent: it keeps just
        // the middle entry, pointing at the left half, and an end entry pointing at the right
        // half. The tree grows by one level here, for all leaves alike.
        if (n->top) {
            Node *l, *r;
            if (uint32_t rc = NewNode(sector, n->depth + 1, &l)) return rc;
            if (uint32_t rc = NewNode(sector, n->depth + 1, &r)) return rc;
            n = At(sector);
            l->ents = std::move(left);
            r->ents = std::move(right);
            middle.down = l->sector;
            Ent top;
            top.raw = MakeEndEntry();
            top.down = r->sector;
            n->ents = {middle, top};
            Touch(sector);
            if (uint32_t rc = Reparent(l)) return rc;
            if (uint32_t rc = Reparent(r)) return rc;
            return 0;
        }
        const uint32_t parent = n->parent;
        Node* l;
        if (uint32_t rc = NewNode(parent, n->depth, &l)) return rc;
        n = At(sector);
        l->ents = std::move(left);
        // The right half stays in the old sector, so the parent's existing pointer to it remains
        // correct. Only the middle entry, pointing at the new left dnode, has to go in just before
        // it.
        n->ents = std::move(right);
        Touch(sector);
        if (uint32_t rc = Reparent(l)) return rc;
        Node* p = At(parent);
        auto at = std::find_if(p->ents.begin(), p->ents.end(), [&](const Ent& e) { return e.down == sector; });
        if (at == p->ents.end()) return kEngineDamaged;
        middle.down = l->sector;
        p->ents.insert(at, middle);
        Touch(parent);
        sector = parent;
    }
}

// A name that is not found ends the search in a leaf, so a new entry goes in there without a down
// pointer and the leaves stay at one depth.
uint32_t DirTree::Insert(const std::vector<uint8_t>& raw) {
    Ent e;
    e.raw = raw;
    std::vector<std::pair<uint32_t, size_t>> path;
    bool found;
    if (uint32_t rc = Search(e.Name(), &path, &found)) return rc;
    if (found) return kEngineExists;
    Node* leaf = At(path.back().first);
    leaf->ents.insert(leaf->ents.begin() + long(path.back().second), std::move(e));
    Touch(leaf->sector);
    return FixOverflow(leaf->sector);
}

uint32_t DirTree::Update(const std::string& name, const std::function<void(DirEntry&)>& change) {
    std::vector<std::pair<uint32_t, size_t>> path;
    bool found;
    if (uint32_t rc = Search(name, &path, &found)) return rc;
    if (!found) return ERROR_FILE_NOT_FOUND;
    Ent& e = At(path.back().first)->ents[path.back().second];
    // Serialize sets Length and the down flag again, so changes to these don't last. A changed
    // name would break the order that Search depends on.
    change(e.entry());
    Touch(path.back().first);
    return 0;
}

uint32_t DirTree::Remove(const std::string& name, Ent* removed) {
    std::vector<std::pair<uint32_t, size_t>> path;
    bool found;
    if (uint32_t rc = Search(name, &path, &found)) return rc;
    if (!found) return ERROR_FILE_NOT_FOUND;
    const uint32_t sector = path.back().first;
    const size_t i = path.back().second;
    Node* n = At(sector);
    if (removed) *removed = n->ents[i];
    // In a leaf no subtree hangs on the entry, so it can simply go.
    if (n->Leaf()) {
        n->ents.erase(n->ents.begin() + long(i));
        Touch(sector);
        return FixUnderflow(sector);
    }
    // Above the leaves: the next name, the first of the leftmost leaf
    // under the following entry, takes the entry's place.
    Node* c;
    if (uint32_t rc = Child(n, i + 1, &c)) return rc;
    while (!c->Leaf())
        if (uint32_t rc = Child(c, 0, &c)) return rc;
    if (c->ents.size() < 2) return kEngineDamaged;
    const uint32_t leaf = c->sector;
    n = At(sector);
    // Only the bytes are replaced; the down pointer stays, as the subtree of smaller names has not
    // changed. Removing D from "D over x, end over y", where the first name under y is E, gives "E
    // over x, end over y".
    n->ents[i].raw = c->ents[0].raw;
    c->ents.erase(c->ents.begin());
    Touch(sector);
    Touch(leaf);
    // The successor's name may be longer than the removed one, so the upper dnode can overflow.
    // The split comes first and may give the leaf's ancestors new parents; the leaf itself stays
    // held, and FixUnderflow then finds its way up by the current parent links.
    if (uint32_t rc = FixOverflow(sector)) return rc;
    return FixUnderflow(leaf);
}

// Each round leaves a dnode that is full enough, merges two neighbours and goes on with the
// parent, which has lost an entry, or shares entries out between them and ends.
uint32_t DirTree::FixUnderflow(uint32_t sector) {
    for (;;) {
        Node* n = At(sector);
        if (n->top) {
            // A top left with one child and no entry takes the child's.
            if (n->ents.size() != 1 || n->ents[0].down == 0) return 0;
            Node* c;
            if (uint32_t rc = Child(n, 0, &c)) return rc;
            const uint32_t child = c->sector;
            std::vector<Ent> ents = c->ents;
            n = At(sector);
            n->ents = std::move(ents);
            Touch(sector);
            // The child's own children must name the top before the child is forgotten below.
            if (uint32_t rc = Reparent(n)) return rc;
            freed_.push_back(child);
            dirty_.erase(child);
            fresh_.erase(child);
            nodes_.erase(child);
            continue;
        }
        if (n->ents.size() >= 2 && n->Bytes() >= kDnodeLow) return 0;
        const uint32_t parent = n->parent;
        Node* p = At(parent);
        size_t j = 0;
        while (j < p->ents.size() && p->ents[j].down != sector) ++j;
        if (j == p->ents.size()) return kEngineDamaged;
        if (p->ents.size() == 1) {
            sector = parent;  // an only child: the top above collapses
            continue;
        }
        // The separator is the parent's entry between the two neighbours. The left neighbour is
        // preferred: at j = 2 the separator is entry 1, with the left dnode under it and this one
        // under entry 2. At j = 0 there is no left one, so this dnode is the left and entry 1
        // leads to the right.
        const size_t sep = j > 0 ? j - 1 : j;
        Node *l, *r;
        if (uint32_t rc = Child(p, sep, &l)) return rc;
        if (uint32_t rc = Child(p, sep + 1, &r)) return rc;
        const uint32_t ls = l->sector, rs = r->sector;
        // The left dnode's end entry is dropped and the separator comes down in its place, taking
        // over its pointer. Left "A, end over p", separator C and right "E, end" become "A, C over
        // p, E, end".
        std::vector<Ent> all(l->ents.begin(), l->ents.end() - 1);
        Ent middle = At(parent)->ents[sep];
        middle.down = l->ents.back().down;
        all.push_back(middle);
        all.insert(all.end(), r->ents.begin(), r->ents.end());
        if (kDnodeHeader + Sum(all, 0, all.size()) <= kDnodeRoom) {
            // Merge into the right dnode, which the entry after the
            // separator keeps pointing at; the left one is given back.
            At(rs)->ents = std::move(all);
            Touch(rs);
            p = At(parent);
            // Erasing the separator also removes the parent's pointer to the left dnode.
            p->ents.erase(p->ents.begin() + long(sep));
            Touch(parent);
            if (uint32_t rc = Reparent(At(rs))) return rc;
            freed_.push_back(ls);
            dirty_.erase(ls);
            fresh_.erase(ls);
            nodes_.erase(ls);
            sector = parent;
            continue;
        }
        // Too much for one dnode: share the entries out again.
        size_t m = CutPoint(all);
        std::vector<Ent> left(all.begin(), all.begin() + long(m));
        Ent up = all[m];
        Ent end;
        end.raw = MakeEndEntry();
        end.down = up.down;
        left.push_back(end);
        At(ls)->ents = std::move(left);
        At(rs)->ents.assign(all.begin() + long(m) + 1, all.end());
        Touch(ls);
        Touch(rs);
        p = At(parent);
        // The new separator leads to the left dnode; the entry after it still leads to the right
        // one.
        up.down = ls;
        p->ents[sep] = up;
        Touch(parent);
        if (uint32_t rc = Reparent(At(ls))) return rc;
        if (uint32_t rc = Reparent(At(rs))) return rc;
        // The entry moved up may be longer than the one it replaced, so the parent can overflow
        // even though its number of entries is the same.
        return FixOverflow(parent);
    }
}

// The reverse of ParseDnode. The node must fit into a dnode, as nothing is checked here; Commit
// tests this for all changed dnodes beforehand. The block is zeroed first, so no old bytes remain
// behind the last entry.
static void Serialize(const Node& n, Dnode* d) {
    std::memset(d, 0, sizeof *d);
    d->Signature = kDnodeSig;
    d->FirstFree = n.Bytes();
    d->Flags = n.top ? kDnodeTop : 0;
    d->Parent = n.parent;
    d->Self = n.sector;
    auto* base = reinterpret_cast<uint8_t*>(d);
    uint32_t at = kDnodeHeader;
    for (const Ent& e : n.ents) {
        std::memcpy(base + at, e.raw.data(), e.raw.size());
        auto& out = *reinterpret_cast<DirEntry*>(base + at);
        // With a down pointer, 36 raw bytes give a Length of 40 and the pointer goes to offset 36
        // of the entry.
        out.Length = uint16_t(e.Bytes());
        out.Flags = uint8_t(e.down ? (out.Flags | kEntryDown) : (out.Flags & ~kEntryDown));
        if (e.down) PutLe32(base + at + e.raw.size(), e.down);
        at += e.Bytes();
    }
}

// The dnodes from `sector` up to the top, both included; empty when a
// parent on the way is not held (then nothing is relocated).
std::vector<uint32_t> DirTree::PathUp(uint32_t sector) {
    std::vector<uint32_t> path;
    // The limit on the length ends the walk if the parent links should form a loop.
    for (uint32_t at = sector; path.size() <= kDirMaxDepth;) {
        auto it = nodes_.find(at);
        if (it == nodes_.end()) return {};
        path.push_back(at);
        if (it->second.top) return path;
        at = it->second.parent;
    }
    return {};
}

// Follows one changed dnode's path to the top and finds where each other path joins it; the
// highest joint is the answer. With paths 40-20-10, 50-20-10 and 60-30-10 the joints are 20 and
// 10, so the anchor is 10. A single changed dnode is its own anchor. 0 means that no anchor was
// found.
uint32_t DirTree::Lowest(const std::vector<uint32_t>& changed) {
    std::vector<uint32_t> first = PathUp(changed.front());
    if (first.empty()) return 0;
    size_t highest = 0;
    for (uint32_t sector : changed) {
        std::vector<uint32_t> up = PathUp(sector);
        if (up.empty()) return 0;
        auto meet = std::find_first_of(up.begin(), up.end(), first.begin(), first.end());
        if (meet == up.end()) return 0;
        highest = std::max(highest, size_t(std::find(first.begin(), first.end(), *meet) - first.begin()));
    }
    return first[highest];
}

uint32_t DirTree::Relocate(uint32_t* anchor) {
    // Every dnode that changes, except the lowest one whose subtree holds
    // all the changes (the anchor), is written to a new block: nothing
    // points at those until the anchor's one write switches from the old
    // dnodes to the new ones, and the old blocks are given back after it.
    // A dnode that moves takes its children along, since their Parent
    // fields must name the new block, and so on down to the leaves.
    std::vector<uint32_t> changed(dirty_.begin(), dirty_.end());
    changed.insert(changed.end(), fresh_.begin(), fresh_.end());
    *anchor = 0;
    if (changed.empty()) return 0;
    *anchor = Lowest(changed);
    if (*anchor == 0) return 0;
    // Each round replaces one old dnode by a new one, which is not picked again, and may mark its
    // parent and children as changed. The loop ends when only the anchor and new dnodes are left.
    for (;;) {
        uint32_t old = 0;
        for (uint32_t sector : dirty_)
            if (sector != *anchor && !fresh_.count(sector)) {
                old = sector;
                break;
            }
        if (old == 0) return 0;
        const std::vector<uint32_t> up = PathUp(old);
        if (up.size() < 2) {
            *anchor = 0;  // cannot be: every moved dnode lies below the anchor
            return 0;
        }
        Node* fresh;
        // The path counts the dnode itself and the top, so its length less one is the depth, and
        // the full length is the depth of its children.
        if (NewNode(up[1], uint32_t(up.size() - 1), &fresh) != 0) {
            *anchor = 0;  // no room: the rest is written in place
            return 0;
        }
        const uint32_t sector = fresh->sector;
        fresh->ents = At(old)->ents;
        for (Ent& e : At(up[1])->ents)
            if (e.down == old) e.down = sector;
        // The parent's pointer has changed, so unless it is the anchor or already new, it will be
        // moved too. This is how the changes climb to the anchor.
        Touch(up[1]);
        for (const Ent& e : At(sector)->ents) {
            if (!e.down) continue;
            Node* c;
            // On disk the child still names the old dnode, so it is loaded with that as the
            // expected parent. A child already held may name the new one.
            if (uint32_t rc = Load(e.down, old, uint32_t(up.size()), false, &c)) return rc;
            if (c->parent != old && c->parent != sector) return kEngineDamaged;
            c->parent = sector;
            Touch(e.down);
        }
        dirty_.erase(old);
        nodes_.erase(old);
        freed_.push_back(old);
    }
}

uint32_t DirTree::Commit() {
    uint32_t anchor;
    if (uint32_t rc = Relocate(&anchor)) {
        Abandon();
        return rc;
    }
    // All sizes are checked before the first write, so a dnode that is too large stops the commit
    // with the disk's dnodes untouched.
    for (auto& [sector, n] : nodes_)
        if ((fresh_.count(sector) || dirty_.count(sector)) && n.Bytes() > kDnodeRoom) return kEngineDamaged;
    Dnode d;
    // New dnodes go first. Until the dnodes that point at them are written, the tree on disk does
    // not lead to them.
    for (uint32_t sector : fresh_) {
        Serialize(*At(sector), &d);
        if (uint32_t rc = WriteMulti(&s_.drive, sector, kBlockSectors, &d)) return Failed(s_, rc);
    }
    // The anchor alone when everything else moved; else (no room for new
    // blocks) the changed dnodes in place from the top down.
    std::vector<std::pair<size_t, uint32_t>> order;
    for (uint32_t sector : dirty_)
        if (!fresh_.count(sector)) order.push_back({PathUp(sector).size(), sector});
    std::sort(order.begin(), order.end());
    for (auto [depth, sector] : order) {
        Serialize(*At(sector), &d);
        if (uint32_t rc = WriteMulti(&s_.drive, sector, kBlockSectors, &d)) return Failed(s_, rc);
    }
    // Only now does the tree on disk no longer use these blocks; freed earlier, they could be lost
    // to a tree that still needed them after a crash.
    for (uint32_t sector : freed_) {
        if (uint32_t rc = MarkDirFree(&s_.drive, sector)) return Failed(s_, rc);
        if (!InDirBand(s_, sector)) NoteFree(s_, sector, kBlockSectors);
    }
    // The loaded dnodes stay in nodes_ and now match the disk, so the tree can be used further.
    fresh_.clear();
    dirty_.clear();
    freed_.clear();
    return 0;
}

// Also forgets every held dnode, since some may carry changes that were never written; the next
// call reads them again from disk.
void DirTree::Abandon() {
    for (uint32_t sector : fresh_) {
        if (MarkDirFree(&s_.drive, sector) == 0 && !InDirBand(s_, sector)) NoteFree(s_, sector, kBlockSectors);
    }
    fresh_.clear();
    dirty_.clear();
    freed_.clear();
    nodes_.clear();
}

// Writes at once and does not go through Commit. The top's parent is the directory's own fnode, as
// Load expects, while the special entry names the fnode of the parent directory.
uint32_t DirTree::WriteEmptyTop(Volume::State& s, uint32_t top, uint32_t dirFnode, uint32_t parentFnode,
                                uint32_t time) {
    Node n;
    n.sector = top;
    n.parent = dirFnode;
    n.top = true;
    Ent dd, end;
    dd.raw = MakeDotDot(parentFnode, time);
    end.raw = MakeEndEntry();
    n.ents = {dd, end};
    Dnode d;
    Serialize(n, &d);
    if (uint32_t rc = WriteMulti(&s.drive, top, kBlockSectors, &d)) return Failed(s, rc);
    return 0;
}

}  // namespace engine
