// Replacing one file by a better placed copy of itself.
//
// Order of the steps, each of which keeps the file whole:
//   1. a temporary file is made in the file's directory with the whole size
//      up front, so the file system places it in as few runs as it can;
//   2. the file is copied onto it and the copy flushed to stable storage;
//   3. the copy is compared with the file: the file services' status of
//      both (dates, size, allocation, attributes, extended attribute size)
//      and, on disk, the copy's directory entry and fnode against the
//      file's (attributes, size, write time, extended attributes, runs); a
//      copy that lost anything, or that is not better placed, is deleted
//      and the file left as it was;
//   4. the file is deleted and the copy renamed to its name. Between the
//      two, the run table records that the copy is the only one.
#include <cstring>

#include "drive/ruddock.h"
#include "optimize/run_table.h"
#include "optimize/steps.h"
#include "optimize/volume_map.h"
#include "platform/doscalls.h"

namespace sorbek {
namespace {

constexpr uint32_t kExclusive = OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE;
constexpr uint32_t kTempMode = OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NO_CACHE |
                               OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE;
constexpr uint32_t kMinTempSize = 204800;

uint32_t OpenExisting(const std::string& name, uint32_t* handle) {
    uint32_t action = 0;
    return DosOpen(name.c_str(), handle, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                   kExclusive, nullptr);
}

bool Close(FileRecord* r) {
    if (!r->open) return true;
    r->open = false;
    uint32_t h = r->handle;
    r->handle = kNotOpen;
    return DosClose(h) == 0;
}

// The runs of a record's fnode as a list of leaves: none for an allocation
// tree (its count is 9 anyway).
const hpfs::AllocLeaf* Leaves(const FileRecord& r, uint32_t* count) {
    if ((r.fnode.Alloc.Flags & hpfs::kAllocInternal) || r.runs > hpfs::kFnodeLeaves) {
        *count = 0;
        return nullptr;
    }
    *count = r.runs;
    return r.fnode.Runs.Leaves;
}

// The leading runs of the copy that cover `sectors`: 0 when eight do not.
uint32_t CoveringRuns(const FileRecord& copy, uint32_t sectors) {
    if (copy.fnode.Alloc.Flags & hpfs::kAllocInternal) return 9;
    uint32_t used = std::min<uint32_t>(copy.fnode.Alloc.UsedEntries, hpfs::kFnodeLeaves);
    uint64_t covered = 0;
    for (uint32_t i = 0; i < used; ++i) {
        covered += copy.fnode.Runs.Leaves[i].RunLength;
        if (covered >= sectors) return i + 1;
    }
    return 0;
}

// The on-disk comparison of the copy with the file, after the copy was
// flushed: what the file services of a back end may not report (the
// system attribute, extended attributes through a host mount) is read
// from the volume itself. Also the copy must really be better placed.
bool CopyKeepsAll(OptimizerContext* c) {
    FileRecord copy;
    copy.directoryPath = c->temp.directoryPath;
    copy.name = c->temp.name;
    if (WaitForFile(c, &copy) != 0) return false;
    const hpfs::DirEntry& s = c->current.entry.entry;
    const hpfs::DirEntry& t = copy.entry.entry;
    if (t.FileSize != s.FileSize || copy.fnode.FileSize != c->current.fnode.FileSize) return false;
    if ((t.Attributes | hpfs::kAttrArchive) != (s.Attributes | hpfs::kAttrArchive)) return false;
    if (t.WriteTime != s.WriteTime) return false;
    if (t.EaSize != s.EaSize || copy.fnode.EaSize != c->current.fnode.EaSize ||
        copy.fnode.EaInline != c->current.fnode.EaInline)
        return false;
    // Better placed than the file: fewer runs, or as few and (only then
    // worth it) its data right behind its fnode where the file's is not.
    uint32_t n = 0, m = 0;
    const hpfs::AllocLeaf* sl = Leaves(c->current, &n);
    const hpfs::AllocLeaf* cl = Leaves(copy, &m);
    const uint32_t se = sl ? EffectiveRuns(sl, n) : 9, ce = cl ? EffectiveRuns(cl, m) : 9;
    if (ce > se || (ce == se && (c->current.gap == 0 || copy.gap != 0))) return false;
    c->copyBand = copy.dataBand;
    return true;
}

// Whether the file's status is still `before` (asked through an open that
// denies nobody, so it succeeds while others have the file open).
bool Unchanged(const std::string& name, const FILESTATUS4& before) {
    uint32_t h = 0, action = 0;
    if (DosOpen(name.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr) != 0)
        return false;
    FILESTATUS4 now{};
    bool same = DosQueryFileInfo(h, FIL_QUERYEASIZE, &now, sizeof now) == 0 && std::memcmp(&now, &before, sizeof now) == 0;
    DosClose(h);
    return same;
}

// Step 11: the copy goes, the file stays.
int CleanUp(OptimizerContext* c) {
    bool ok = Close(&c->temp);
    if (c->temp.Exists() && DeleteTempFile(c, &c->temp) != 0) ok = false;
    c->tempName.clear();
    if (!Close(&c->current)) ok = false;
    return ok ? kLeftAlone : kCloseFailed;
}

void Pending(OptimizerContext* c, uint32_t state) {
    PendingStep step;
    step.state = state;
    if (state != kPendingNone) {
        step.tempPath = c->temp.relativePath;
        step.filePath = c->current.relativePath;
    }
    SetPending(c->drive.letter, step);
}

}  // namespace

bool FileExists(const std::string& path) {
    uint32_t h = 0, action = 0;
    if (DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr) != 0)
        return false;
    DosClose(h);
    return true;
}

uint32_t EffectiveRuns(const hpfs::AllocLeaf* leaves, uint32_t count) {
    uint32_t runs = count;
    for (uint32_t i = 1; i < count; ++i) {
        uint64_t end = uint64_t(leaves[i - 1].PhysicalSector) + leaves[i - 1].RunLength;
        uint64_t start = leaves[i].PhysicalSector;
        if (start >= end + 1 && start <= end + 64) --runs;
    }
    return runs;
}

bool IsWorthMoving(const FileRecord& source, const FileRecord& copy, uint32_t neededSize, uint32_t* sourceRuns,
                   uint32_t* copyRuns) {
    *sourceRuns = *copyRuns = 1;
    if (source.size == 0 || (source.runs == 1 && source.gap == 0)) return false;
    uint32_t covering = CoveringRuns(copy, neededSize / 512 + 1);
    if (covering == 0) return false;
    *copyRuns = covering;
    if (source.runs > hpfs::kFnodeLeaves) {
        *sourceRuns = 9;
        return true;
    }
    *sourceRuns = source.runs;
    uint32_t effSource = EffectiveRuns(source.fnode.Runs.Leaves, source.runs);
    if (effSource == 1 && source.gap == 0) return false;
    uint32_t effCopy = covering > hpfs::kFnodeLeaves ? 9 : EffectiveRuns(copy.fnode.Runs.Leaves, covering);
    // Moving a file for its data to follow its fnode is worth it only when
    // the copy's does, and the copy is not in more pieces: else the copy
    // would be made only to be found no better and deleted.
    return effSource > effCopy || (source.gap != 0 && copy.gap == 0 && effCopy <= effSource);
}

uint32_t DeleteTempFile(OptimizerContext* c, FileRecord* r) {
    const std::string path = r->directoryPath + r->name;
    const std::string relative = r->relativePath;
    uint32_t rc = DosForceDelete(path.c_str());
    int gone = WaitFileGone(c, relative);
    if (rc == 0) {
        *r = FileRecord{};
        Pending(c, kPendingNone);
    }
    if (gone == 0) c->dirChanged = true;
    return rc ? rc : uint32_t(gone);
}

uint32_t MakeTempFile(OptimizerContext* c, uint32_t neededSize) {
    if (c->temp.Exists()) {
        if (c->temp.size > neededSize && c->temp.directoryPath == c->current.directoryPath) return 0;
        DeleteTempFile(c, &c->temp);
    }
    const uint32_t size = neededSize > kMinTempSize ? neededSize + 2048 : kMinTempSize;
    std::string name;
    uint32_t handle = 0;
    for (int n = 100000; n <= 100009; ++n) {
        const std::string candidate = std::to_string(n);
        // Recorded before it is made, so that a run killed while the file
        // is being made (its size written) leaves no stray file: a name
        // that exists already is never recorded.
        if (FileExists(candidate)) continue;
        c->temp = FileRecord{};
        c->temp.directoryPath = c->current.directoryPath;
        c->temp.name = candidate;
        c->temp.relativePath = c->current.directoryPath.substr(2) + candidate;
        Pending(c, kPendingTemp);
        uint32_t action = 0;
        if (DosOpen(candidate.c_str(), &handle, &action, size, FILE_NORMAL,
                    OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, kTempMode, nullptr) == 0) {
            name = candidate;
            break;
        }
        Pending(c, kPendingNone);
        c->temp = FileRecord{};
    }
    if (name.empty()) return 80;
    if (DosClose(handle) != 0) {
        c->Call(kDefragTempCloseFailed, name, c->current.directoryPath);
        return uint32_t(-1);
    }
    WaitForFile(c, &c->temp);
    c->tempName = name;
    c->dirChanged = true;
    return 0;
}

int ReplaceFile(OptimizerContext* c) {
    FileRecord& src = c->current;
    FileRecord& tmp = c->temp;
    c->lastReplaced = false;
    if (src.runs == 1 && src.gap == 0) return kLeftAlone;
    std::string dir = src.directoryPath;
    if (dir.size() > 3) dir.pop_back();  // "C:\" keeps its '\'
    if (DosSetCurrentDir(dir.c_str()) != 0) return kCannotOpen;
    uint32_t h = 0;
    if (OpenExisting(src.name, &h) != 0) return kCannotOpen;
    if (DosClose(h) != 0) return kCloseFailed;
    const uint32_t needed = src.size + src.fnode.EaInline;
    if (MakeTempFile(c, needed) != 0) return kLeftAlone;
    uint32_t sourceRuns = 0, copyRuns = 0;
    if (!IsWorthMoving(src, tmp, needed, &sourceRuns, &copyRuns)) return kLeftAlone;

    c->replacePending = true;
    const uint32_t gap = src.gap;
    DosSleep(0);
    if (DosCopy(src.name.c_str(), tmp.name.c_str(), DCPY_EXISTING) != 0) return CleanUp(c);
    if (OpenExisting(tmp.name, &tmp.handle) != 0) return CleanUp(c);
    tmp.open = true;
    if (OpenExisting(src.name, &src.handle) != 0) return CleanUp(c);
    src.open = true;
    // The copy on stable storage before anything else.
    if (DosResetBuffer(tmp.handle) != 0) return CleanUp(c);
    FILESTATUS4 a{}, b{};
    if (DosQueryFileInfo(src.handle, FIL_QUERYEASIZE, &a, sizeof a) != 0 ||
        DosQueryFileInfo(tmp.handle, FIL_QUERYEASIZE, &b, sizeof b) != 0)
        return CleanUp(c);
    if ((a.attrFile ^ b.attrFile) == FILE_ARCHIVED) b.attrFile = a.attrFile;
    if (std::memcmp(&a, &b, sizeof a) != 0) return CleanUp(c);
    if (!CopyKeepsAll(c)) return CleanUp(c);
    if (DosSetFileInfo(tmp.handle, FIL_STANDARD, &b, sizeof(FILESTATUS3)) != 0) return CleanUp(c);
    DosSleep(0);
    SetCriticalPriority();

    if (!Close(&tmp) || !Close(&src)) return kCloseFailed;
    // Other programs of the host are not held off by the share mode: one
    // that changed the file since it was compared keeps its change.
    if (!Unchanged(src.name, a)) return CleanUp(c);
    const uint32_t size = src.size;
    Pending(c, kPendingMoveBack);
    if (DosForceDelete(src.relativePath.c_str()) != 0) {
        Pending(c, kPendingTemp);
        c->Call(kDefragDeleteFailed, src.relativePath, tmp.relativePath);
        return kStop;
    }
    src.size = 0;  // the file is gone: the temporary file is its only copy
    if (DosMove(tmp.relativePath.c_str(), src.relativePath.c_str()) != 0) {
        c->Call(kDefragMoveFailed, tmp.relativePath, src.relativePath);
        return kStop;
    }
    Pending(c, kPendingNone);
    src.size = size;
    tmp = FileRecord{};
    c->tempName.clear();
    if (gap != 0) {
        ++c->counters.movedBehind;
        c->Call(kDefragMovedBehind, src.relativePath);
    } else if (copyRuns < sourceRuns) {
        ++c->counters.defragmented;
        c->Call(kDefragDone, src.relativePath);
    }
    ++c->counters.replaced;
    c->lastReplaced = true;
    return kReplaced;
}

int OptimizeFile(OptimizerContext* c) {
    if (c->current.skip) return kLeftAlone;
    const uint32_t sourceBand = c->current.dataBand, size = c->current.size;
    int r = ReplaceFile(c);
    SetIdlePriority();
    switch (r) {
    case kReplaced:
        RecordBands(c, sourceBand, c->copyBand, size);
        return kReplaced;
    case kCannotOpen:
        c->Call(kDefragSkipped, c->current.relativePath);
        return kCannotOpen;
    case kLeftAlone:
        c->Call(kDefragUnchanged, c->current.relativePath);
        return kLeftAlone;
    case kCloseFailed:
        c->Call(kDefragCloseFailed, c->current.relativePath);
        return kStop;
    default:
        return r;
    }
}

}  // namespace sorbek
