// One directory's B-tree of dnodes, changed in memory during one operation
// and written back by Commit.
//
// The tree is a B-tree of variable-sized entries: every dnode ends with an
// end entry; in a dnode above the leaves every entry, the end entry
// included, carries a down pointer to the dnode of the names sorting
// before it. Every leaf lies at the same depth. The special ".." entry is
// the smallest name and stays first in the leftmost leaf. The top dnode
// keeps its sector for the directory's life, so the directory's fnode is
// never rewritten: a split of the top moves its halves into two new
// dnodes, and a top left with a single child takes that child's entries.
//
// Insert splits full dnodes upwards; Remove takes an entry out (an entry
// above the leaves is replaced by its successor from a leaf) and merges
// or rebalances a dnode that falls below a quarter full with a neighbour.
//
// Commit makes each change whole at every point of a crash: the lowest
// dnode whose subtree holds every change of the operation (the anchor) is
// the only one written in place, and its one write switches from the old
// dnodes to the new ones. Every other changed dnode is written first to a
// new block that nothing points at yet, and a dnode that moves takes its
// children along to new blocks too, since their Parent fields must name
// it (so a split or merge above the leaves copies the subtrees below the
// dnodes it moves, and a split or collapse of the top the whole tree).
// The old blocks are given back after the anchor's write: a crash leaves
// the old tree or the new one, at worst with blocks lost to the band.
// Only when no block is left for a copy are the rest written in place,
// from the top down.
//
// Everything read is checked: signature, Self, Parent, the top flag, each
// entry against its dnode, the end entry, and a depth below kDirMaxDepth.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/state.h"

namespace engine {

struct Ent {
    std::vector<uint8_t> raw;  // the entry without down pointer (Length = raw.size())
    uint32_t down = 0;         // 0: none
    bool IsEnd() const { return raw.size() > 2 && (raw[2] & hpfs::kEntryEnd); }
    bool IsDotDot() const { return raw.size() > 2 && (raw[2] & hpfs::kEntryFirst); }
    uint32_t Bytes() const { return uint32_t(raw.size()) + (down ? 4u : 0u); }
    const hpfs::DirEntry& entry() const { return *reinterpret_cast<const hpfs::DirEntry*>(raw.data()); }
    hpfs::DirEntry& entry() { return *reinterpret_cast<hpfs::DirEntry*>(raw.data()); }
    std::string Name() const {
        return std::string(reinterpret_cast<const char*>(raw.data()) + hpfs::kDirEntryFixed, entry().NameLength);
    }
};

struct Node {
    uint32_t sector = 0;
    uint32_t parent = 0;  // parent dnode, or the directory fnode for the top
    uint32_t depth = 0;   // 0 the top
    bool top = false;
    std::vector<Ent> ents;  // the end entry last
    uint32_t Bytes() const;
    bool Leaf() const { return ents.empty() || ents.back().down == 0; }
};

// A new entry's bytes (no down pointer), the name after the fixed fields.
std::vector<uint8_t> MakeEntry(const std::string& name, uint8_t attributes, uint32_t fnode, uint32_t size,
                               uint32_t time);
// The end entry and the special first entry.
std::vector<uint8_t> MakeEndEntry();
std::vector<uint8_t> MakeDotDot(uint32_t parentFnode, uint32_t time);

class DirTree {
public:
    DirTree(Volume::State& s, uint32_t dirFnode, uint32_t top) : s_(s), dirFnode_(dirFnode), top_(top) {}

    // The entry of `name` (case by the volume's map) into *out: 0 or
    // ERROR_FILE_NOT_FOUND, or a read/damage status.
    uint32_t Find(const std::string& name, Ent* out);
    // Every entry in order, the special one skipped. false from `each` stops.
    uint32_t Walk(const std::function<bool(const Ent&)>& each);
    // Whether the directory holds entries other than the special one.
    uint32_t Empty(bool* empty);

    // Inserts an entry (kEngineExists when its name is there).
    uint32_t Insert(const std::vector<uint8_t>& raw);
    // Removes the entry of `name`; *removed receives it.
    uint32_t Remove(const std::string& name, Ent* removed = nullptr);
    // Changes the entry of `name` in place with `change` (which may not
    // change the name).
    uint32_t Update(const std::string& name, const std::function<void(hpfs::DirEntry&)>& change);

    // Writes what changed (see above). Blocks of dnodes freed by merges
    // are given back after every write succeeded.
    uint32_t Commit();
    // A tree that will not be committed gives back the dnodes it claimed.
    void Abandon();

    // Builds the top dnode of a new, empty directory in `top` (already
    // claimed) and writes it.
    static uint32_t WriteEmptyTop(Volume::State& s, uint32_t top, uint32_t dirFnode, uint32_t parentFnode,
                                  uint32_t time);

private:
    int Compare(const std::string& name, const Ent& e) const;
    uint32_t Load(uint32_t sector, uint32_t expectedParent, uint32_t depth, bool top, Node** out);
    uint32_t Child(Node* n, size_t i, Node** out);
    uint32_t Search(const std::string& name, std::vector<std::pair<uint32_t, size_t>>* path, bool* found);
    uint32_t NewNode(uint32_t parent, uint32_t depth, Node** out);
    uint32_t Reparent(Node* n);
    uint32_t FixOverflow(uint32_t sector);
    uint32_t FixUnderflow(uint32_t sector);
    std::vector<uint32_t> PathUp(uint32_t sector);
    uint32_t Lowest(const std::vector<uint32_t>& changed);
    uint32_t Relocate(uint32_t* anchor);
    uint32_t WalkNode(uint32_t sector, const std::function<bool(const Ent&)>& each, bool* stop);
    Node* At(uint32_t sector) { return &nodes_.at(sector); }
    void Touch(uint32_t sector) { dirty_.insert(sector); }

    Volume::State& s_;
    uint32_t dirFnode_;
    uint32_t top_;
    std::map<uint32_t, Node> nodes_;
    std::set<uint32_t> dirty_;
    std::set<uint32_t> fresh_;
    std::vector<uint32_t> freed_;
};

}  // namespace engine
