// Files: create, open, read, write, truncate and delete.
//
// A file's size change is written in this order: the new sectors claimed in
// the bitmaps, their data written, the allocation sectors of a new tree
// written, the fnode pointed at all that, and only then the replaced tree
// and the cut sectors given back and the directory entry's size changed.
// Until the fnode is written the file is as it was; after it, at worst the
// entry shows the old size.
#include <algorithm>
#include <cstring>

#include "engine/internal.h"
#include "hpfs/sectorio.h"
#include "platform/doscalls.h"

namespace engine {

using namespace hpfs;

namespace {

constexpr uint32_t kChunkSectors = 8192;  // 4 MiB per transfer
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

uint32_t SectorsFor(uint64_t bytes) { return uint32_t((bytes + 511) / 512); }

// The volume sector of file sector `logical`, 0 when the runs do not hold it.
uint32_t Physical(const std::vector<Run>& runs, uint32_t logical, uint32_t* runLeft) {
    for (const Run& r : runs)
        if (logical >= r.logical && logical - r.logical < r.length) {
            *runLeft = r.length - (logical - r.logical);
            return r.physical + (logical - r.logical);
        }
    return 0;
}

// Writes bytes [from, to) of the file: from `data`, or zeros when it is
// null, a run's worth per transfer. A partial sector is read, changed and
// written back where it holds file bytes (below `validEnd`); past that its
// rest is zeros. A long stretch of whole sectors of data goes to the disk
// straight from `data`; a short one goes with its partial edge sectors in
// one transfer.
uint32_t WriteBytes(Volume::State& s, const std::vector<Run>& runs, uint64_t from, uint64_t to, const uint8_t* data,
                    uint64_t validEnd) {
    constexpr uint32_t kShortSectors = 128;  // 64 KiB
    std::vector<uint8_t> buf;
    uint64_t at = from;
    while (at < to) {
        uint32_t logical = uint32_t(at / 512), left;
        uint32_t phys = Physical(runs, logical, &left);
        if (!phys) return kEngineDamaged;
        const uint64_t chunkStart = uint64_t(logical) * 512;
        uint32_t n = std::min({left, SectorsFor(to) - logical, kChunkSectors});
        const bool partialHead = at > chunkStart;
        const bool partialTail = std::min<uint64_t>(chunkStart + uint64_t(n) * 512, to) < chunkStart + uint64_t(n) * 512;
        // A long stretch: its partial edge sector on its own, the whole
        // sectors straight from the caller.
        if ((partialHead || partialTail) && n > kShortSectors) n = partialHead ? 1 : n - 1;
        const uint64_t chunkEnd = std::min<uint64_t>(chunkStart + uint64_t(n) * 512, to);
        if (data && at == chunkStart && chunkEnd == chunkStart + uint64_t(n) * 512) {
            if (uint32_t rc = WriteMulti(&s.drive, phys, n, data + (at - from))) return Failed(s, rc);
            at = chunkEnd;
            continue;
        }
        buf.assign(size_t(n) * 512, 0);
        const uint64_t tailStart = chunkStart + uint64_t(n - 1) * 512;
        const bool keepHead = at > chunkStart && chunkStart < validEnd;
        const bool keepTail = chunkEnd < tailStart + 512 && chunkEnd < validEnd;
        if (keepHead)
            if (uint32_t rc = ReadMulti(&s.drive, phys, 1, buf.data())) return rc;
        if (keepTail && (n > 1 || !keepHead))
            if (uint32_t rc = ReadMulti(&s.drive, phys + n - 1, 1, buf.data() + (tailStart - chunkStart))) return rc;
        if (data) std::memcpy(buf.data() + (at - chunkStart), data + (at - from), size_t(chunkEnd - at));
        else std::memset(buf.data() + (at - chunkStart), 0, size_t(chunkEnd - at));
        if (uint32_t rc = WriteMulti(&s.drive, phys, n, buf.data())) return Failed(s, rc);
        at = chunkEnd;
    }
    return 0;
}

struct FileState {
    Fnode fnode;
    std::vector<Run> runs;
    std::vector<uint32_t> tree;  // allocation sectors
};

uint32_t LoadFile(Volume::State& s, uint32_t sector, FileState* f) {
    if (uint32_t rc = ReadFnode(s, sector, &f->fnode, 0)) return rc;
    return ReadRuns(s, sector, f->fnode, &f->runs, &f->tree);
}

// Points the fnode at `runs` with size `size`, then gives back the old
// tree and the sectors `cut` that no run holds any more.
uint32_t StoreFile(Volume::State& s, uint32_t sector, FileState* f, const std::vector<Run>& runs, uint32_t size,
                   const std::vector<Run>& cut) {
    Fnode next = f->fnode;
    std::vector<uint32_t> tree;
    if (uint32_t rc = BuildRuns(s, sector, &next, runs, &tree)) return rc;
    next.FileSize = size;
    if (uint32_t rc = WriteFnode(s, sector, next)) return rc;
    for (uint32_t a : f->tree) Release(s, a, 1);
    for (const Run& r : cut) Release(s, r.physical, r.length);
    f->fnode = next;
    f->runs = runs;
    f->tree = tree;
    return 0;
}

// Grows the file to `size`, the new bytes (and those past the old end in
// its last sector) reading as zeros, unless the caller writes them at once:
// `zeroFrom` is where zeros start, the caller fills from zeroTo on.
uint32_t Grow(Volume::State& s, uint32_t sector, FileState* f, uint64_t size, uint64_t zeroTo,
              const uint8_t* data, uint64_t dataAt) {
    const uint32_t oldSize = f->fnode.FileSize;
    const uint32_t have = SectorsFor(oldSize), need = SectorsFor(size);
    std::vector<Run> runs = f->runs;
    if (need > have) {
        // Sectors set aside for the file first, then any others.
        uint32_t taken = 0;
        uint32_t rc = TakeReserved(s, sector, have, need - have, &runs, &taken);
        uint32_t near = runs.empty() ? sector + 1 : runs.back().physical + runs.back().length;
        if (!rc && need - have > taken) rc = Allocate(s, near, have + taken, need - have - taken, &runs);
        if (rc) {
            for (const Run& r : runs)
                if (r.logical + r.length > have) {
                    uint32_t from = std::max(r.logical, have);
                    Release(s, r.physical + (from - r.logical), r.logical + r.length - from);
                }
            return rc;
        }
    }
    auto giveBack = [&]() {
        for (const Run& r : runs)
            if (r.logical + r.length > have) {
                uint32_t from = std::max(r.logical, have);
                Release(s, r.physical + (from - r.logical), r.logical + r.length - from);
            }
    };
    uint32_t rc = 0;
    if (zeroTo > oldSize) rc = WriteBytes(s, runs, oldSize, zeroTo, nullptr, oldSize);
    if (!rc && data) rc = WriteBytes(s, runs, dataAt, size, data, std::max<uint64_t>(oldSize, zeroTo));
    if (!rc) rc = StoreFile(s, sector, f, runs, uint32_t(size), {});
    if (rc) giveBack();
    return rc;
}

uint32_t Shrink(Volume::State& s, uint32_t sector, FileState* f, uint32_t size) {
    const uint32_t keep = SectorsFor(size);
    std::vector<Run> runs, cut;
    for (const Run& r : f->runs) {
        if (r.logical + r.length <= keep) {
            runs.push_back(r);
        } else if (r.logical >= keep) {
            cut.push_back(r);
        } else {
            uint32_t kept = keep - r.logical;
            runs.push_back({r.logical, kept, r.physical});
            cut.push_back({keep, r.length - kept, r.physical + kept});
        }
    }
    return StoreFile(s, sector, f, runs, size, cut);
}

// The size the entry will get: every open of the file waits for the
// close to write it.
void NoteSize(Volume::State& s, uint32_t fnode, uint32_t size) {
    const uint32_t now = Now();
    for (auto& [h, of] : s.files)
        if (of.fnode == fnode) {
            of.entryPending = true;
            of.pendingSize = size;
            of.pendingTime = now;
        }
}

uint64_t FreeSectors(const Volume::State& s) { return s.freeCount; }

// Where a new file of `path` goes: its directory found, the name not
// there yet and valid, the volume marked changing. Nothing is claimed.
uint32_t PlaceNewFile(Volume::State& s, const std::string& path, Where* w) {
    if (uint32_t rc = Resolve(s, path, w)) return rc;
    if (w->isRoot) return ERROR_ACCESS_DENIED;
    if (w->found) return kEngineExists;
    if (uint32_t rc = CheckName(w->name)) return rc;
    return BeginChange(s);
}

}  // namespace

uint32_t Volume::Create(const std::string& path, uint8_t attributes, uint32_t initialSize, Handle* out) {
    State& s = *s_;
    if (!s.open || !out) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = PlaceNewFile(s, path, &w)) return rc;
    std::vector<Run> place;
    if (uint32_t rc = Allocate(s, w.dirFnode + 1, 0, 1, &place)) return rc;
    const uint32_t fnode = place[0].physical;
    FileState f{};
    Fnode& fn = f.fnode;
    fn = NewFnode(w.name, w.dirFnode);
    uint32_t rc = WriteFnode(s, fnode, fn);
    if (!rc && initialSize) rc = Grow(s, fnode, &f, initialSize, initialSize, nullptr, 0);
    DirTree tree(s, w.dirFnode, w.dirTop);
    if (!rc) {
        rc = tree.Insert(MakeEntry(w.name, uint8_t(attributes & ~kAttrDirectory), fnode, initialSize, Now()));
        if (!rc) rc = tree.Commit();
        else tree.Abandon();
    }
    if (rc) {
        // Nothing points at the fnode or its sectors: give them back.
        for (uint32_t a : f.tree) Release(s, a, 1);
        for (const Run& r : f.runs) Release(s, r.physical, r.length);
        Release(s, fnode, 1);
        return rc;
    }
    DirectoryChanged(s, w.dirFnode, path);
    Handle h = s.nextHandle++;
    s.files[h] = OpenFile{fnode, w.dirFnode, w.name, true};
    *out = h;
    return 0;
}

uint32_t Volume::CreateFilled(const std::string& path, uint8_t attributes, const void* data, uint32_t length,
                              int64_t access, int64_t write) {
    State& s = *s_;
    if (!s.open || (length && !data)) return ERROR_INVALID_PARAMETER;
    for (int64_t t : {access, write})
        if (t != kKeepTime && (t < 0 || t > int64_t(0xFFFFFFFF))) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = PlaceNewFile(s, path, &w)) return rc;
    // The fnode and its data in one claim: one run right after the fnode
    // where free space allows.
    std::vector<Run> place;
    if (uint32_t rc = Allocate(s, w.dirFnode + 1, 0, 1 + SectorsFor(length), &place)) return rc;
    const uint32_t fnode = place[0].physical;
    std::vector<Run> runs;
    for (const Run& r : place) {
        Run d{r.logical == 0 ? 0 : r.logical - 1, r.length, r.physical};
        if (r.logical == 0) {
            ++d.physical;
            --d.length;
        }
        if (d.length) runs.push_back(d);
    }
    std::vector<uint32_t> tree;
    auto giveBack = [&]() {
        for (uint32_t a : tree) Release(s, a, 1);
        for (const Run& r : place) Release(s, r.physical, r.length);
    };
    Fnode fn = NewFnode(w.name, w.dirFnode);
    uint32_t rc = BuildRuns(s, fnode, &fn, runs, &tree);
    fn.FileSize = length;
    const uint32_t sectors = SectorsFor(length);
    if (!rc && sectors && sectors <= kChunkSectors && runs.size() == 1 && runs[0].physical == fnode + 1) {
        // The fnode and the data behind it in one transfer: nothing points
        // at either until the entry is written, so their order within it
        // does not matter.
        std::vector<uint8_t> both(size_t(1 + sectors) * 512, 0);
        std::memcpy(both.data(), &fn, sizeof fn);
        std::memcpy(both.data() + 512, data, length);
        if (uint32_t e = WriteMulti(&s.drive, fnode, 1 + sectors, both.data())) rc = Failed(s, e);
    } else if (!rc) {
        if (length) rc = WriteBytes(s, runs, 0, length, static_cast<const uint8_t*>(data), 0);
        if (!rc) rc = WriteFnode(s, fnode, fn);
    }
    if (!rc) {
        // A written file has the archive bit, as a close after writes gives it.
        const uint32_t now = Now();
        const uint8_t kept = uint8_t((attributes & ~kAttrDirectory) | (length ? kAttrArchive : 0));
        std::vector<uint8_t> raw = MakeEntry(w.name, kept, fnode, length, now);
        auto& e = *reinterpret_cast<DirEntry*>(raw.data());
        if (access != kKeepTime) e.AccessTime = uint32_t(access);
        if (write != kKeepTime) e.WriteTime = uint32_t(write);
        DirTree dir(s, w.dirFnode, w.dirTop);
        rc = dir.Insert(raw);
        if (!rc) rc = dir.Commit();
        else dir.Abandon();
    }
    // Nothing points at the fnode or its sectors until the entry is in.
    if (rc) giveBack();
    return rc;
}

uint32_t Volume::Open(const std::string& path, bool write, Handle* out) {
    State& s = *s_;
    if (!s.open || !out) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = Resolve(s, path, &w)) return rc;
    if (!w.isRoot && !w.found) return ERROR_FILE_NOT_FOUND;
    if (w.IsDirectory()) return ERROR_ACCESS_DENIED;
    if (write && s.readOnly) return ERROR_WRITE_PROTECT;
    if (write && (w.entry.entry().Attributes & kAttrReadOnly)) return ERROR_ACCESS_DENIED;
    Handle h = s.nextHandle++;
    s.files[h] = OpenFile{w.Fnode(), w.dirFnode, w.entry.Name(), write};
    *out = h;
    return 0;
}

std::function<void(DirEntry&)> TakePending(Volume::State& s, uint32_t fnode) {
    const OpenFile* waiting = nullptr;
    for (auto& [h, of] : s.files)
        if (of.fnode == fnode && of.entryPending) waiting = &of;
    if (!waiting) return {};
    const uint32_t size = waiting->pendingSize, time = waiting->pendingTime;
    for (auto& [h, of] : s.files)
        if (of.fnode == fnode) of.entryPending = false;
    return [size, time](DirEntry& e) {
        e.FileSize = size;
        e.WriteTime = time;
        e.Attributes = uint8_t(e.Attributes | kAttrArchive);
    };
}

uint32_t WriteEntry(Volume::State& s, OpenFile& of) {
    if (!of.entryPending) return 0;
    return UpdateEntry(s, of.dirFnode, of.name, TakePending(s, of.fnode));
}

uint32_t FlushPending(Volume::State& s, uint32_t fnode) {
    for (auto& [h, of] : s.files)
        if (of.fnode == fnode && of.entryPending) return WriteEntry(s, of);
    return 0;
}

void Overlay(const Volume::State& s, Stat* st) {
    for (const auto& [h, of] : s.files)
        if (of.fnode == st->fnode && of.entryPending) {
            st->size = of.pendingSize;
            st->allocated = (uint64_t(of.pendingSize) + 511) / 512 * 512;
            st->write = of.pendingTime;
            return;
        }
}

uint32_t Volume::Close(Handle handle) {
    State& s = *s_;
    auto it = s.files.find(handle);
    if (it == s.files.end()) return ERROR_INVALID_HANDLE;
    bool wrote = it->second.write;
    const uint32_t fnode = it->second.fnode;
    uint32_t rc = WriteEntry(s, it->second);
    s.files.erase(it);
    // What was set aside for the file and not written goes back with its
    // last handle.
    bool held = false;
    for (const auto& [h, of] : s.files) held = held || of.fnode == fnode;
    if (!held) DropReserved(s, fnode);
    if (rc) return rc;
    return wrote ? s.failure : 0;
}

uint32_t Volume::StatOpen(Handle handle, Stat* out) {
    State& s = *s_;
    auto it = s.files.find(handle);
    if (it == s.files.end() || !out) return ERROR_INVALID_HANDLE;
    uint32_t top;
    if (uint32_t rc = DirTopOf(s, it->second.dirFnode, &top)) return rc;
    DirTree tree(s, it->second.dirFnode, top);
    Ent e;
    if (uint32_t rc = tree.Find(it->second.name, &e)) return rc == ERROR_FILE_NOT_FOUND ? kEngineDamaged : rc;
    *out = StatOf(e, it->second.dirFnode);
    Overlay(s, out);
    return 0;
}

uint32_t Volume::Read(Handle handle, uint64_t offset, void* buffer, uint32_t length, uint32_t* actual) {
    State& s = *s_;
    if (!actual) return ERROR_INVALID_PARAMETER;
    *actual = 0;
    auto it = s.files.find(handle);
    if (it == s.files.end()) return ERROR_INVALID_HANDLE;
    FileState f;
    if (uint32_t rc = LoadFile(s, it->second.fnode, &f)) return rc;
    const uint64_t size = f.fnode.FileSize;
    if (offset >= size || length == 0) return 0;
    const uint64_t end = std::min<uint64_t>(size, offset + length);
    auto* out = static_cast<uint8_t*>(buffer);
    std::vector<uint8_t> buf;
    uint64_t at = offset;
    while (at < end) {
        uint32_t logical = uint32_t(at / 512), left;
        uint32_t phys = Physical(f.runs, logical, &left);
        if (!phys) return kEngineDamaged;
        uint32_t n = std::min({left, SectorsFor(end) - logical, kChunkSectors});
        buf.resize(size_t(n) * 512);
        if (uint32_t rc = ReadMulti(&s.drive, phys, n, buf.data())) return rc;
        uint64_t chunkStart = uint64_t(logical) * 512;
        uint64_t chunkEnd = std::min<uint64_t>(chunkStart + uint64_t(n) * 512, end);
        std::memcpy(out + (at - offset), buf.data() + (at - chunkStart), size_t(chunkEnd - at));
        at = chunkEnd;
    }
    *actual = uint32_t(end - offset);
    return 0;
}

uint32_t Volume::Write(Handle handle, uint64_t offset, const void* buffer, uint32_t length, uint32_t* actual) {
    State& s = *s_;
    if (!actual) return ERROR_INVALID_PARAMETER;
    *actual = 0;
    auto it = s.files.find(handle);
    if (it == s.files.end()) return ERROR_INVALID_HANDLE;
    if (!it->second.write) return ERROR_ACCESS_DENIED;
    if (length == 0) return 0;
    if (offset + length > kMaxFileSize) return ERROR_DISK_FULL;
    if (uint32_t rc = BeginChange(s)) return rc;
    const OpenFile of = it->second;
    FileState f;
    if (uint32_t rc = LoadFile(s, of.fnode, &f)) return rc;
    const auto* data = static_cast<const uint8_t*>(buffer);
    const uint64_t oldSize = f.fnode.FileSize;
    if (offset + length <= oldSize) {
        if (uint32_t rc = WriteBytes(s, f.runs, offset, offset + length, data, oldSize)) return rc;
        *actual = length;
        NoteSize(s, of.fnode, uint32_t(oldSize));
        return 0;
    }
    // The part inside the file first, then the growth.
    uint32_t inside = 0;
    if (offset < oldSize) {
        inside = uint32_t(oldSize - offset);
        if (uint32_t rc = WriteBytes(s, f.runs, offset, oldSize, data, oldSize)) return rc;
    }
    uint64_t from = offset + inside;
    uint64_t want = offset + length;
    uint32_t rc = Grow(s, of.fnode, &f, want, from, data + inside, from);
    if (rc == ERROR_DISK_FULL) {
        // As much as the free space takes, leaving room for the
        // allocation sectors a longer run list needs.
        uint64_t free = FreeSectors(s) + ReservedCount(s, of.fnode);
        uint64_t reserve = 2 + (f.runs.size() + 64) / kAllocSectorLeaves;
        uint64_t room = free > reserve ? (free - reserve) * 512 : 0;
        uint64_t lastSectorEnd = uint64_t(SectorsFor(oldSize)) * 512;
        uint64_t reach = std::max<uint64_t>(oldSize, lastSectorEnd) + room;
        for (int tries = 0; tries < 4 && reach > from; ++tries) {
            uint64_t end = std::min(want, reach);
            rc = Grow(s, of.fnode, &f, end, from, data + inside, from);
            if (rc != ERROR_DISK_FULL) {
                if (rc == 0) {
                    *actual = uint32_t(end - offset);
                    NoteSize(s, of.fnode, uint32_t(end));
                    return ERROR_DISK_FULL;
                }
                break;
            }
            reach = from + (reach - from) / 2;
        }
        if (inside) {
            *actual = inside;
            NoteSize(s, of.fnode, uint32_t(oldSize));
        }
        return rc;
    }
    if (rc) return rc;
    *actual = length;
    NoteSize(s, of.fnode, uint32_t(want));
    return 0;
}

uint32_t Volume::Truncate(Handle handle, uint64_t size) {
    State& s = *s_;
    auto it = s.files.find(handle);
    if (it == s.files.end()) return ERROR_INVALID_HANDLE;
    if (!it->second.write) return ERROR_ACCESS_DENIED;
    if (size > kMaxFileSize) return ERROR_INVALID_PARAMETER;
    if (uint32_t rc = BeginChange(s)) return rc;
    const OpenFile of = it->second;
    FileState f;
    if (uint32_t rc = LoadFile(s, of.fnode, &f)) return rc;
    const uint32_t oldSize = f.fnode.FileSize;
    uint32_t rc = 0;
    if (size > oldSize) {
        rc = Grow(s, of.fnode, &f, size, size, nullptr, 0);
    } else if (size < oldSize) {
        // A file cut shorter gives up what it had set aside, as its sectors.
        DropReserved(s, of.fnode);
        rc = Shrink(s, of.fnode, &f, uint32_t(size));
    }
    if (rc) return rc;
    NoteSize(s, of.fnode, uint32_t(size));
    return 0;
}

uint32_t Volume::Reserve(Handle handle, uint64_t bytes) {
    State& s = *s_;
    auto it = s.files.find(handle);
    if (it == s.files.end()) return ERROR_INVALID_HANDLE;
    if (!it->second.write) return ERROR_ACCESS_DENIED;
    if (bytes > kMaxFileSize) return ERROR_INVALID_PARAMETER;
    const uint32_t fnode = it->second.fnode;
    FileState f;
    if (uint32_t rc = LoadFile(s, fnode, &f)) return rc;
    const uint64_t held = uint64_t(SectorsFor(f.fnode.FileSize)) + ReservedCount(s, fnode);
    const uint32_t need = SectorsFor(bytes);
    if (need <= held) return 0;
    // Right after what the file holds or has set aside already.
    uint32_t near = f.runs.empty() ? fnode + 1 : f.runs.back().physical + f.runs.back().length;
    auto r = s.reserved.find(fnode);
    if (r != s.reserved.end() && !r->second.empty()) near = r->second.back().first + r->second.back().second;
    return ReserveSectors(s, fnode, near, uint32_t(need - held));
}

void NameFnode(Fnode* f, const std::string& name) {
    f->NameLength = uint8_t(name.size());
    std::memset(f->Name, 0, sizeof f->Name);
    std::memcpy(f->Name, name.data(), std::min<size_t>(name.size(), sizeof f->Name));
}

Fnode NewFnode(const std::string& name, uint32_t parent) {
    Fnode f;
    std::memset(&f, 0, sizeof f);
    f.Signature = kFnodeSig;
    NameFnode(&f, name);
    f.Parent = parent;
    f.EaOffset = kFnodeEaOffset;
    f.Alloc.FreeEntries = kFnodeLeaves;
    f.Alloc.FirstFree = sizeof(AllocHeader);
    return f;
}

uint32_t SectorsOfFile(Volume::State& s, uint32_t fnode, std::vector<Run>* out) {
    FileState f;
    if (uint32_t rc = LoadFile(s, fnode, &f)) return rc;
    std::vector<Run> eaRuns;
    if (uint32_t rc = EaRunsOf(s, fnode, f.fnode, &eaRuns)) return rc;
    out->clear();
    out->push_back(Run{0, 1, fnode});
    out->insert(out->end(), f.runs.begin(), f.runs.end());
    for (uint32_t a : f.tree) out->push_back(Run{0, 1, a});
    out->insert(out->end(), eaRuns.begin(), eaRuns.end());
    return 0;
}

void ReleaseAll(Volume::State& s, const std::vector<Run>& runs) {
    for (const Run& r : runs) Release(s, r.physical, r.length);
}

uint32_t Volume::Unlink(const std::string& path) {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_PARAMETER;
    Where w;
    if (uint32_t rc = Resolve(s, path, &w)) return rc;
    if (w.isRoot || w.IsDirectory()) return ERROR_ACCESS_DENIED;
    if (!w.found) return ERROR_FILE_NOT_FOUND;
    const uint32_t fnode = w.Fnode();
    for (const auto& [h, of] : s.files)
        if (of.fnode == fnode) return ERROR_SHARING_VIOLATION;
    if (uint32_t rc = BeginChange(s)) return rc;
    std::vector<Run> held;
    if (uint32_t rc = SectorsOfFile(s, fnode, &held)) return rc;
    DirTree tree(s, w.dirFnode, w.dirTop);
    uint32_t rc = tree.Remove(w.name);
    if (!rc) rc = tree.Commit();
    else tree.Abandon();
    if (rc) return rc;
    ReleaseAll(s, held);
    DirectoryChanged(s, w.dirFnode, path);
    return s.failure;
}

}  // namespace engine
