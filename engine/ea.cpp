// Extended attributes: a list of entries (flags, name length, value
// length, name, a zero, value) kept inside the fnode after its fixed
// fields when it fits there, else in a run of sectors of its own that the
// fnode names (EaSector, EaSize bytes). Other systems may keep the list
// behind an allocation sector instead (fnode byte 54 bit 0x02: EaSector
// is the top of an allocation tree whose runs hold the list), and a value
// may itself lie in sectors (flag kEaInSectors: the entry holds its length
// and first sector, or with kEaInTree the allocation sector of its runs).
// All of them are read. The engine writes a list inline, as one run, or
// (when no free run takes it whole) as the runs of one allocation sector,
// every value in place.
//
// A change writes the new list first (new sectors claimed and written, and
// the allocation sector over them), then the fnode that points at it, and
// only then gives back the old sectors and any value sectors; the
// directory entry's EaSize follows last.
#include <algorithm>
#include <cstring>

#include "engine/internal.h"
#include "hpfs/runlist.h"
#include "hpfs/sectorio.h"
#include "platform/doscalls.h"

namespace engine {

using namespace hpfs;

namespace {

constexpr uint8_t kEaInTree = 0x02;     // fnode byte 54: the outside list is an allocation tree
constexpr uint32_t kEaListMax = 65536;  // bytes of a list the engine writes
// Bytes of a list the engine reads: one value of the largest size and its
// name fit, with room to spare; a longer list is damage.
constexpr uint32_t kEaReadMax = kEaListMax + 4096;
constexpr uint32_t kInlineRoom = sizeof(Fnode) - kFnodeEaOffset;

struct EaItem {
    uint8_t flags = 0;
    std::string name;
    std::vector<uint8_t> value;
    std::vector<Run> sectors;  // where an outside value lay (its runs and allocation sectors)
};

// Where bytes kept outside the fnode lie: their runs in order, and the
// allocation sectors that hold the runs when they are kept in a tree.
struct Place {
    std::vector<Run> data;
    std::vector<uint32_t> tree;
};

// The runs below allocation sector `sector` (whose Parent must be
// `parent` unless that is 0), appended to place->data from file sector
// place's end on; at most `most` sectors.
uint32_t WalkTree(Volume::State& s, uint32_t sector, uint32_t parent, uint32_t depth, uint32_t most, Place* place) {
    if (depth > kAllocMaxDepth || !SectorsOnVolume(s, sector, 1)) return kEngineDamaged;
    if (std::find(place->tree.begin(), place->tree.end(), sector) != place->tree.end()) return kEngineDamaged;
    AllocSector a;
    if (uint32_t rc = ReadMulti(&s.drive, sector, 1, &a)) return rc;
    if (a.Signature != kAllocSig || a.Self != sector || (parent && a.Parent != parent)) return kEngineDamaged;
    place->tree.push_back(sector);
    const bool internal = a.Alloc.Flags & kAllocInternal;
    const uint32_t used = a.Alloc.UsedEntries, room = used + a.Alloc.FreeEntries;
    if (room != (internal ? kAllocSectorInternals : kAllocSectorLeaves)) return kEngineDamaged;
    for (uint32_t i = 0; i < used; ++i) {
        if (internal) {
            if (uint32_t rc = WalkTree(s, a.Runs.Internals[i].ChildSector, sector, depth + 1, most, place)) return rc;
            continue;
        }
        uint32_t at = 0;
        for (const Run& r : place->data) at += r.length;
        const AllocLeaf& leaf = a.Runs.Leaves[i];
        const uint32_t length = leaf.RunLength, physical = leaf.PhysicalSector;
        if (leaf.LogicalSector != at || length == 0 || length > most - at || !SectorsOnVolume(s, physical, length))
            return kEngineDamaged;
        place->data.push_back({at, length, physical});
    }
    return 0;
}

// Where `bytes` kept outside the fnode lie: from `sector` on, or behind the
// allocation sector `sector` (with `inTree`).
uint32_t PlaceOf(Volume::State& s, uint32_t sector, uint32_t bytes, bool inTree, uint32_t parent, Place* place) {
    *place = Place{};
    if (bytes == 0) return 0;
    const uint32_t count = (bytes + 511) / 512;
    if (!inTree) {
        if (!SectorsOnVolume(s, sector, count)) return kEngineDamaged;
        place->data.push_back({0, count, sector});
        return 0;
    }
    // Runs past what the bytes need are read and given back with them.
    if (uint32_t rc = WalkTree(s, sector, parent, 1, count + 64, place)) return rc;
    uint32_t have = 0;
    for (const Run& r : place->data) have += r.length;
    return have >= count ? 0 : kEngineDamaged;
}

// The first `bytes` bytes of what a place holds.
uint32_t ReadPlace(Volume::State& s, const Place& place, uint32_t bytes, std::vector<uint8_t>* out) {
    out->assign(size_t((bytes + 511) / 512) * 512, 0);
    size_t at = 0;
    for (const Run& r : place.data) {
        if (at >= out->size()) break;
        const uint32_t n = uint32_t(std::min<size_t>(r.length, (out->size() - at) / 512));
        if (uint32_t rc = ReadMulti(&s.drive, r.physical, n, out->data() + at)) return rc;
        at += size_t(n) * 512;
    }
    out->resize(bytes);
    return 0;
}

// Every sector of a place, for giving back.
void AddSectors(const Place& place, std::vector<Run>* runs) {
    runs->insert(runs->end(), place.data.begin(), place.data.end());
    for (uint32_t t : place.tree) runs->push_back({0, 1, t});
}

uint32_t Parse(Volume::State& s, const uint8_t* p, uint32_t size, std::vector<EaItem>* out) {
    uint32_t at = 0;
    while (at < size) {
        if (size - at < 5) return kEngineDamaged;
        const auto& e = *reinterpret_cast<const EaEntry*>(p + at);
        uint32_t nl = e.NameLength, vl = e.ValueLength;
        uint32_t len = EaEntrySize(nl, vl);
        if (len > size - at) return kEngineDamaged;
        EaItem item;
        item.flags = e.Flags;
        item.name.assign(reinterpret_cast<const char*>(p + at + 4), nl);
        const uint8_t* v = p + at + 4 + nl + 1;
        if (e.Flags & kEaInSectors) {
            if (vl != 8) return kEngineDamaged;
            uint32_t length = GetLe32(v), sector = GetLe32(v + 4);
            if (length > 0xFFFF) return kEngineDamaged;
            Place place;
            // Only a value's own place is checked: its allocation sector's
            // Parent is not relied on.
            if (uint32_t rc = PlaceOf(s, sector, length, e.Flags & kEaInTree, 0, &place)) return rc;
            if (uint32_t rc = ReadPlace(s, place, length, &item.value)) return rc;
            item.flags = uint8_t(item.flags & ~(kEaInSectors | kEaInTree));
            AddSectors(place, &item.sectors);
        } else {
            item.value.assign(v, v + vl);
        }
        out->push_back(std::move(item));
        at += len;
    }
    return 0;
}

// The list of the fnode at `fnodeSector`; *outside: every sector of its
// part outside the fnode (runs and allocation sectors).
uint32_t ReadList(Volume::State& s, uint32_t fnodeSector, const Fnode& f, std::vector<EaItem>* out,
                  std::vector<Run>* outside) {
    out->clear();
    outside->clear();
    uint32_t offset = f.EaOffset, inlineSize = f.EaInline;
    if (inlineSize) {
        if (offset < kFnodeEaOffset || offset + inlineSize > sizeof(Fnode)) return kEngineDamaged;
        if (uint32_t rc = Parse(s, reinterpret_cast<const uint8_t*>(&f) + offset, inlineSize, out))
            return rc;
    }
    const uint32_t size = f.EaSize;
    if (size == 0) return 0;
    if (size > kEaReadMax) return kEngineDamaged;
    Place place;
    if (uint32_t rc = PlaceOf(s, f.EaSector, size, f.Reserved54 & kEaInTree, fnodeSector, &place)) return rc;
    std::vector<uint8_t> data;
    if (uint32_t rc = ReadPlace(s, place, size, &data)) return rc;
    if (uint32_t rc = Parse(s, data.data(), size, out)) return rc;
    AddSectors(place, outside);
    return 0;
}

std::vector<uint8_t> Serialize(const std::vector<EaItem>& items) {
    std::vector<uint8_t> out;
    for (const EaItem& i : items) {
        size_t at = out.size();
        out.resize(at + EaEntrySize(uint32_t(i.name.size()), uint32_t(i.value.size())), 0);
        out[at] = i.flags;
        out[at + 1] = uint8_t(i.name.size());
        PutLe16(&out[at + 2], uint16_t(i.value.size()));
        std::memcpy(&out[at + 4], i.name.data(), i.name.size());
        if (!i.value.empty()) std::memcpy(&out[at + 5 + i.name.size()], i.value.data(), i.value.size());
    }
    return out;
}

struct Target {
    Where where;
    uint32_t fnode = 0;
};

uint32_t Find(Volume::State& s, const std::string& path, Target* t) {
    if (uint32_t rc = Resolve(s, path, &t->where)) return rc;
    if (t->where.isRoot) {
        t->fnode = t->where.dirFnode;
        return 0;
    }
    if (!t->where.found) return ERROR_FILE_NOT_FOUND;
    t->fnode = t->where.Fnode();
    return FlushPending(s, t->fnode);
}

// Writes `items` as the file's list (see the order above).
uint32_t Store(Volume::State& s, const Target& t, Fnode f, const std::vector<EaItem>& old,
               const std::vector<Run>& oldOutside, const std::vector<EaItem>& items) {
    std::vector<uint8_t> list = Serialize(items);
    if (list.size() > kEaListMax) return ERROR_DISK_FULL;
    const uint32_t room = kInlineRoom - (uint32_t(f.EaOffset) - kFnodeEaOffset);
    std::memset(reinterpret_cast<uint8_t*>(&f) + f.EaOffset, 0, sizeof(Fnode) - f.EaOffset);
    f.Reserved54 = uint8_t(f.Reserved54 & ~kEaInTree);
    if (list.size() <= room) {
        if (!list.empty()) std::memcpy(reinterpret_cast<uint8_t*>(&f) + f.EaOffset, list.data(), list.size());
        f.EaInline = uint16_t(list.size());
        f.EaSize = 0;
        f.EaSector = 0;
    } else {
        // One run when free space has one that takes the list whole;
        // else its pieces behind an allocation sector, as other systems
        // keep such lists.
        const uint32_t count = uint32_t((list.size() + 511) / 512);
        std::vector<Run> got, top;
        if (uint32_t rc = Allocate(s, t.fnode + 1, 0, count, &got)) return rc;
        auto giveBack = [&]() {
            for (const Run& r : got) Release(s, r.physical, r.length);
            for (const Run& r : top) Release(s, r.physical, r.length);
        };
        if (got.size() > kAllocSectorLeaves) {
            giveBack();
            return ERROR_DISK_FULL;
        }
        if (got.size() > 1)
            if (uint32_t rc = Allocate(s, t.fnode + 1, 0, 1, &top)) {
                giveBack();
                return rc;
            }
        std::vector<uint8_t> data(size_t(count) * 512, 0);
        std::memcpy(data.data(), list.data(), list.size());
        for (const Run& r : got)
            if (uint32_t rc = WriteMulti(&s.drive, r.physical, r.length, data.data() + size_t(r.logical) * 512)) {
                giveBack();
                return Failed(s, rc);
            }
        if (!top.empty()) {
            AllocSector a{};
            a.Signature = kAllocSig;
            a.Self = top[0].physical;
            a.Parent = t.fnode;
            a.Alloc.FreeEntries = uint8_t(kAllocSectorLeaves - got.size());
            a.Alloc.UsedEntries = uint8_t(got.size());
            a.Alloc.FirstFree = uint16_t(sizeof(AllocHeader) + got.size() * sizeof(AllocLeaf));
            for (size_t i = 0; i < got.size(); ++i) {
                a.Runs.Leaves[i].LogicalSector = got[i].logical;
                a.Runs.Leaves[i].RunLength = got[i].length;
                a.Runs.Leaves[i].PhysicalSector = got[i].physical;
            }
            if (uint32_t rc = WriteMulti(&s.drive, a.Self, 1, &a)) {
                giveBack();
                return Failed(s, rc);
            }
            f.Reserved54 = uint8_t(f.Reserved54 | kEaInTree);
        }
        f.EaInline = 0;
        f.EaSize = uint32_t(list.size());
        f.EaSector = top.empty() ? got[0].physical : top[0].physical;
    }
    if (uint32_t rc = WriteFnode(s, t.fnode, f)) return rc;
    for (const Run& r : oldOutside) Release(s, r.physical, r.length);
    for (const EaItem& i : old)
        for (const Run& r : i.sectors) Release(s, r.physical, r.length);
    if (t.where.isRoot) return s.failure;
    const uint32_t total = uint32_t(list.size());
    return UpdateEntry(s, t.where.dirFnode, t.where.entry.Name(), [&](DirEntry& e) { e.EaSize = total; });
}

// The entry `path` names, its fnode and its extended attributes as they
// are stored (the runs outside the fnode in *outside).
uint32_t LoadEas(Volume::State& s, const std::string& path, Target* t, Fnode* f, std::vector<EaItem>* items,
                 std::vector<Run>* outside) {
    if (uint32_t rc = Find(s, path, t)) return rc;
    if (uint32_t rc = ReadFnode(s, t->fnode, f)) return rc;
    return ReadList(s, t->fnode, *f, items, outside);
}

}  // namespace

uint32_t EaRunsOf(Volume::State& s, uint32_t fnodeSector, const Fnode& f, std::vector<Run>* runs) {
    std::vector<EaItem> items;
    if (uint32_t rc = ReadList(s, fnodeSector, f, &items, runs)) return rc;
    for (const EaItem& i : items) runs->insert(runs->end(), i.sectors.begin(), i.sectors.end());
    return 0;
}

uint32_t Volume::ListEa(const std::string& path, std::vector<std::string>* names) {
    State& s = *s_;
    if (!s.open || !names) return ERROR_INVALID_PARAMETER;
    Target t;
    Fnode f;
    std::vector<EaItem> items;
    std::vector<Run> outside;
    if (uint32_t rc = LoadEas(s, path, &t, &f, &items, &outside)) return rc;
    names->clear();
    for (const EaItem& i : items) names->push_back(i.name);
    return 0;
}

uint32_t Volume::GetEa(const std::string& path, const std::string& name, std::vector<uint8_t>* value, uint8_t* flags) {
    State& s = *s_;
    if (!s.open || !value) return ERROR_INVALID_PARAMETER;
    Target t;
    Fnode f;
    std::vector<EaItem> items;
    std::vector<Run> outside;
    if (uint32_t rc = LoadEas(s, path, &t, &f, &items, &outside)) return rc;
    for (const EaItem& i : items)
        if (i.name == name) {
            *value = i.value;
            if (flags) *flags = i.flags;
            return 0;
        }
    return kEngineEaNotFound;
}

uint32_t Volume::SetEa(const std::string& path, const std::string& name, const std::vector<uint8_t>& value,
                       uint32_t mode, uint8_t flags) {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_PARAMETER;
    if (name.empty() || name.size() > 255 || value.size() > 0xFFFF) return ERROR_INVALID_PARAMETER;
    if (name.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
    Target t;
    Fnode f;
    std::vector<EaItem> items;
    std::vector<Run> outside;
    if (uint32_t rc = LoadEas(s, path, &t, &f, &items, &outside)) return rc;
    std::vector<EaItem> next = items;
    auto it = std::find_if(next.begin(), next.end(), [&](const EaItem& i) { return i.name == name; });
    if (it != next.end() && (mode & kEaCreate)) return kEngineExists;
    if (it == next.end() && (mode & kEaReplace)) return kEngineEaNotFound;
    if (uint32_t rc = BeginChange(s)) return rc;
    EaItem item;
    item.flags = uint8_t(flags & ~(kEaInSectors | kEaInTree));
    item.name = name;
    item.value = value;
    if (it != next.end()) *it = item;
    else next.push_back(item);
    for (EaItem& i : next) i.sectors.clear();
    return Store(s, t, f, items, outside, next);
}

uint32_t Volume::RemoveEa(const std::string& path, const std::string& name) {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_PARAMETER;
    Target t;
    Fnode f;
    std::vector<EaItem> items;
    std::vector<Run> outside;
    if (uint32_t rc = LoadEas(s, path, &t, &f, &items, &outside)) return rc;
    std::vector<EaItem> next;
    for (const EaItem& i : items)
        if (i.name != name) next.push_back(i);
    if (next.size() == items.size()) return kEngineEaNotFound;
    if (uint32_t rc = BeginChange(s)) return rc;
    for (EaItem& i : next) i.sectors.clear();
    return Store(s, t, f, items, outside, next);
}

}  // namespace engine
