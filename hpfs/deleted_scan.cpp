// The scan for deleted fnodes (deleted_scan.h).
#include "hpfs/deleted_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive/structure_checks.h"
#include "hpfs/earecovery.h"
#include "hpfs/lookup.h"
#include "hpfs/readblock.h"
#include "hpfs/runlist.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

namespace tavrel {
namespace {

constexpr uint32_t kChunkSectors = 2048;      // 1 MiB per transfer
constexpr uint32_t kBandBitmapBytes = hpfs::kBandSectors / 8;
constexpr uint32_t kClimbMax = 128;
constexpr uint32_t kJudgeRuns = 512;

// CheckFnode's patterns (drive/structure_checks.h).
bool LiveFile(uint32_t r) { return (r & 0x1FF) == 0x0FF; }
bool LiveDirectory(uint32_t r) { return (r & 0x1FF) == 0x1FF || (r & 0x1FF) == 0x1F7; }
bool DeletedFile(uint32_t r) { return (r & 0x17F) == 0x07E; }
bool DeletedDirectory(uint32_t r) { return (r & 0x17F) == 0x17E; }

bool KnownSignature(uint32_t w) {
    return w == hpfs::kFnodeSig || w == hpfs::kDnodeSig || w == hpfs::kAllocSig || w == hpfs::kSuperSig1 ||
           w == hpfs::kSpareSig1 || w == hpfs::kCodePageDirSig || w == hpfs::kCodePageDataSig;
}

// A cheap look before CheckFnode, which most free sectors fail: a name,
// a directory flag of 0 or 1 and a header with room for 8 or 12 entries.
bool MayBeFnode(const hpfs::Fnode& f) {
    const uint32_t sum = uint32_t(f.Alloc.FreeEntries) + f.Alloc.UsedEntries;
    return f.NameLength >= 1 && f.NameLength <= 254 && f.DirFlag <= 1 &&
           (sum == hpfs::kFnodeLeaves || sum == hpfs::kFnodeInternals);
}

// A directory's parent and the name kept in its fnode, for Climb; the name serves when no
// directory entry gave the full one.
struct DirFnode {
    uint32_t parent = 0;
    char name[16] = {};
};

// What a deleted candidate looks like, or false.
bool Candidate(DriveRecord* drive, const hpfs::Fnode& f, DeletedForm* form, bool* directory) {
    if (!MayBeFnode(f)) return false;
    const uint32_t r = CheckFnode(drive, &f);
    // Candidates come from free sectors, so an intact signature is accepted as long as the rest
    // passes as a live fnode.
    if (f.Signature == hpfs::kFnodeSig) {
        if (!LiveFile(r) && !LiveDirectory(r)) return false;
        *form = DeletedForm::LiveSignature;
        *directory = LiveDirectory(r);
        return true;
    }
    if (KnownSignature(f.Signature)) return false;
    if (!DeletedFile(r) && !DeletedDirectory(r)) return false;
    *form = DeletedForm::SignatureChanged;
    *directory = DeletedDirectory(r);
    return true;
}

// One pass over the volume, then a settling step. Run reads chunk by chunk and hands each sector
// to Look, which records deleted fnodes in out_, directories in dirs_ and, through Entries, the
// fnodes and directory names that dnodes in use list. Settle runs only after the last sector,
// since a parent or a listing dnode may lie beyond the fnode it concerns. The bitmap in out_ must
// be loaded beforehand, because Free reads it.
class Scan {
public:
    Scan(DriveRecord* drive, ScanResult* out, uint64_t limit) : d_(drive), out_(out), limit_(limit) {
        const hpfs::Superblock& sb = d_->superblock;
        bandStart_ = sb.DirBandStart;
        bandEnd_ = sb.DirBandEnd;
        root_ = d_->rootFnode ? d_->rootFnode : uint32_t(sb.RootFnode);
    }

    uint32_t Run(const ScanProgress& progress) {
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(kChunkSectors) * hpfs::kSectorSize]);
        if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
        for (uint64_t at = 0; at < limit_;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(kChunkSectors, limit_ - at));
            ReadChunk(uint32_t(at), n, buffer.get());
            for (uint32_t i = 0; i < n; ++i) Look(uint32_t(at + i), buffer.get() + size_t(i) * hpfs::kSectorSize, n - i);
            at += n;
            out_->sectorsScanned = at;
            if (progress) progress(at, limit_);
        }
        Settle();
        return 0;
    }

private:
    // Reads a chunk; a sector that fails is counted and left as zeros, and
    // the read goes on after it.
    void ReadChunk(uint32_t first, uint32_t count, uint8_t* buffer) {
        uint32_t done = 0;
        while (done < count) {
            int32_t s = int32_t(first + done);
            uint8_t* into = buffer + size_t(done) * hpfs::kSectorSize;
            uint32_t rc = SectorIO(d_, &s, into, count - done, kSectorRead);
            if (rc == 0) return;
            uint32_t failed = uint32_t(s);
            // Falling back to the first sector of this transfer keeps the index inside the buffer
            // and makes done grow on every pass, so the loop ends.
            if (failed < first + done || failed >= first + count) failed = first + done;  // not where it says
            // SectorIO is expected to have filled the sectors before the failed one. With first
            // 2048 and a failure at 2100, buffer sector 52 is zeroed and reading resumes at 2101.
            // A zeroed sector has name length 0, so it isn't taken for an fnode.
            std::memset(buffer + size_t(failed - first) * hpfs::kSectorSize, 0, hpfs::kSectorSize);
            ++out_->unreadableSectors;
            done = failed - first + 1;
        }
    }

    bool Free(uint32_t s) const { return BitmapFree(out_->bitmap, s); }

    // bandEnd_ is inclusive, and a band start of 0 means there is no band.
    bool InBand(uint32_t s) const { return bandStart_ && s >= bandStart_ && s <= bandEnd_; }

    // A dnode block in use: the directory band bitmap inside the band, the
    // free-space bitmap elsewhere.
    bool DnodeInUse(uint32_t s) const {
        if (InBand(s)) {
            // One bit stands for one four-sector block, with 0 for in use. For a band starting at
            // 1000, sector 1040 is block 10: byte 1, bit 2.
            const uint32_t block = (s - bandStart_) / hpfs::kBlockSectors;
            if (block / 8 >= sizeof d_->dirBitmapCache) return false;
            return !(d_->dirBitmapCache[block / 8] >> (block % 8) & 1);
        }
        return !Free(s);
    }

    // `left`: sectors of the chunk from this one on.
    void Look(uint32_t s, const uint8_t* data, uint32_t left) {
        const uint32_t word = GetLe32(data);
        if (word == hpfs::kDnodeSig) {
            // A dnode spans four sectors and all of it must be in the buffer. Chunks start at
            // multiples of 2048, so an aligned block isn't split between two; left falls short
            // only at the end of the scanned range.
            if (s % hpfs::kBlockSectors == 0 && left >= hpfs::kBlockSectors && DnodeInUse(s))
                Entries(s, *reinterpret_cast<const hpfs::Dnode*>(data));
            return;
        }
        const auto& f = *reinterpret_cast<const hpfs::Fnode*>(data);
        if (word == hpfs::kFnodeSig && !Free(s)) {
            // A live directory, for the climbs.
            if (f.DirFlag & 1) Remember(s, f);
            return;
        }
        // Past this point only a free sector can be a find. The root fnode and sector 0 are kept
        // out even if the bitmap shows them free.
        if (!Free(s) || s == root_ || s == 0) return;
        DeletedForm form;
        bool directory = false;
        if (!Candidate(d_, f, &form, &directory)) return;
        DeletedFnode found;
        found.sector = s;
        found.directory = directory;
        found.form = form;
        char name[16] = {};
        GetFnodeName(&f, name);
        found.name = name;
        found.nameLength = f.NameLength;
        found.size = directory ? 0 : uint32_t(f.FileSize);
        found.parent = f.Parent;
        out_->found.push_back(std::move(found));
        // Deleted directories join the live ones so that a path can climb through them.
        if (directory) Remember(s, f);
    }

    void Remember(uint32_t s, const hpfs::Fnode& f) {
        DirFnode& d = dirs_[s];
        d.parent = f.Parent;
        GetFnodeName(&f, d.name);
    }

    // The entries of a dnode in use: the fnodes it lists, and the full
    // names of the directories among them.
    void Entries(uint32_t s, const hpfs::Dnode& d) {
        // A dnode names its own sector; a copy lying elsewhere would list stale fnodes.
        if (d.Self != s) return;
        const uint32_t end = std::min<uint32_t>(d.FirstFree, sizeof d);
        for (uint32_t at = hpfs::kDnodeHeader; at < end && hpfs::DirEntryValidAt(d, at);) {
            const auto& e = *reinterpret_cast<const hpfs::DirEntry*>(reinterpret_cast<const uint8_t*>(&d) + at);
            if (e.Flags & hpfs::kEntryEnd) break;
            // The special first entry isn't a child of this directory, so its fnode isn't recorded
            // as listed.
            if (!(e.Flags & hpfs::kEntryFirst)) {
                listed_.push_back(e.Fnode);
                // The fnode keeps only a shortened form of a long name, so the full one is taken
                // from the entry.
                if (e.Attributes & hpfs::kAttrDirectory) entryNames_[e.Fnode].assign(e.Name, e.NameLength);
            }
            at += e.Length;
        }
    }

    void Settle() {
        std::sort(listed_.begin(), listed_.end());
        auto& found = out_->found;
        // A free fnode that a dnode in use still lists is not reported as deleted, only counted.
        // remove_if calls this once per element, so the count is exact.
        auto listed = [&](const DeletedFnode& f) {
            if (!std::binary_search(listed_.begin(), listed_.end(), f.sector)) return false;
            ++out_->listedButFree;
            return true;
        };
        found.erase(std::remove_if(found.begin(), found.end(), listed), found.end());
        for (auto& f : found) Climb(&f);
        listed_.clear();
        listed_.shrink_to_fit();
    }

    // Follows parent numbers upwards through dirs_ until the root, an unknown parent, a repeat or
    // 128 names. The fnode's own sector starts the seen list, so a chain leading back to it stops
    // as well.
    void Climb(DeletedFnode* f) {
        std::vector<uint32_t> seen{f->sector};
        std::vector<std::string> names;  // from the file up
        uint32_t p = f->parent;
        while (names.size() < kClimbMax) {
            if (p == root_) {
                f->reachesRoot = true;
                break;
            }
            auto it = dirs_.find(p);
            if (it == dirs_.end() || std::find(seen.begin(), seen.end(), p) != seen.end()) break;
            seen.push_back(p);
            // A live directory by its entry's full name, a deleted one by its fnode's.
            auto named = entryNames_.find(p);
            names.push_back(named != entryNames_.end() && !Free(p) ? named->second : std::string(it->second.name));
            p = it->second.parent;
        }
        f->depth = uint32_t(names.size());
        std::string path = f->reachesRoot ? "\\" : "?\\";
        for (size_t i = names.size(); i-- > 0;) {
            path += names[i];
            path += '\\';
        }
        f->directoryPath = path;
    }

    DriveRecord* d_;
    ScanResult* out_;
    uint64_t limit_;
    uint32_t bandStart_ = 0, bandEnd_ = 0, root_ = 0;
    std::unordered_map<uint32_t, DirFnode> dirs_;
    std::unordered_map<uint32_t, std::string> entryNames_;
    std::vector<uint32_t> listed_;
};

bool Usable(DriveRecord* drive) {
    return drive && drive->isHPFS && drive->superblock.Signature1 == hpfs::kSuperSig1 && drive->bitmapList &&
           drive->superblock.TotalSectors != 0u;
}

// Sectors the scan may read: the superblock's count, no further than the volume.
uint64_t ScanLimit(DriveRecord* drive) {
    uint64_t total = drive->superblock.TotalSectors;
    ruddock::DriveFacts facts;
    if (ruddock::GetDriveFacts(drive, &facts)) total = std::min<uint64_t>(total, facts.volumeSectors);
    return total;
}

}  // namespace

const char* VerdictText(Verdict v) {
    switch (v) {
        case Verdict::Recoverable: return "recoverable";
        case Verdict::SectorsReused: return "sectors reused";
        case Verdict::AllocationDamaged: return "allocation damaged";
        case Verdict::EasLost: return "extended attributes lost";
        case Verdict::Unjudged: break;
    }
    return "not judged";
}

// Returns 0 even when some bands couldn't be read: those are taken as in use, which hides deleted
// fnodes there but doesn't invent free sectors, and are counted in unreadable.
uint32_t LoadVolumeBitmap(DriveRecord* drive, std::vector<uint8_t>* bitmap, uint32_t* unreadable) {
    if (!Usable(drive) || !bitmap) return ERROR_INVALID_PARAMETER;
    const uint32_t total = drive->superblock.TotalSectors;
    const uint32_t bands = hpfs::BandCount(total);
    const uint64_t limit = ScanLimit(drive);
    const uint64_t entries = uint64_t(drive->bitmapListSectors) * (hpfs::kSectorSize / 4);
    uint32_t bad = 0;
    try {
        bitmap->assign(size_t(bands) * kBandBitmapBytes, 0);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (uint32_t b = 0; b < bands; ++b) {
        uint8_t* into = bitmap->data() + size_t(b) * kBandBitmapBytes;
        // A band past the end of the list gets 0 and so takes the unreadable path without reading
        // beyond the list.
        const uint32_t at = b < entries ? drive->bitmapList[b] : 0;
        if (at == 0 || uint64_t(at) + hpfs::kBlockSectors > limit ||
            ReadSectors(drive, at, hpfs::kBlockSectors, into) != 0) {
            std::memset(into, 0, kBandBitmapBytes);  // taken as in use
            ++bad;
        }
    }
    // Nothing past the volume is free.
    const uint64_t end = uint64_t(bands) * hpfs::kBandSectors;
    uint64_t s = std::min<uint64_t>(total, limit);
    // Clears single bits up to a byte boundary, then whole bytes. With 40001 sectors, bits 1 to 7
    // of byte 5000 go first and then everything from byte 5001.
    for (; s < end && s % 8; ++s) (*bitmap)[s / 8] &= uint8_t(~(1u << (s % 8)));
    if (s < end) std::memset(bitmap->data() + s / 8, 0, bitmap->size() - s / 8);
    if (unreadable) *unreadable = bad;
    return 0;
}

uint32_t ScanDeleted(DriveRecord* drive, ScanResult* result, const ScanProgress& progress) {
    if (!Usable(drive) || !result) return ERROR_INVALID_PARAMETER;
    *result = ScanResult{};
    // The bitmap has to be in the result before the scan starts, as Look and Climb ask it which
    // sectors are free.
    if (uint32_t rc = LoadVolumeBitmap(drive, &result->bitmap, &result->unreadableBitmaps)) return rc;
    Scan scan(drive, result, ScanLimit(drive));
    return scan.Run(progress);
}

Verdict JudgeDeleted(DriveRecord* drive, const std::vector<uint8_t>& bitmap, const DeletedFnode& found) {
    if (!drive || !BitmapFree(bitmap, found.sector)) return Verdict::SectorsReused;
    hpfs::Fnode f;
    // Reads the fnode again, since the disk may have changed after the scan; it must still pass as
    // the same kind.
    if (ReadSectors(drive, found.sector, 1, &f) != 0) return Verdict::SectorsReused;
    DeletedForm form;
    bool directory = false;
    if (!Candidate(drive, f, &form, &directory) || directory != found.directory) return Verdict::SectorsReused;
    // A directory comes back empty, with a new top dnode: only its fnode matters.
    if (directory) return Verdict::Recoverable;
    // calloc zeroes the list, and capacity and owner are set before any check uses it. If it can't
    // be allocated the verdict is Unjudged, which says nothing about the file.
    std::unique_ptr<RunList, decltype(&std::free)> list(static_cast<RunList*>(std::calloc(1, RunListBytes(kJudgeRuns))),
                                                        &std::free);
    if (!list) return Verdict::Unjudged;
    list->capacity = kJudgeRuns;
    list->ownerFnode = found.sector;
    // The order ranks the verdicts: damaged allocation is reported before reused sectors, and
    // either hides lost extended attributes.
    if (TestGood(drive, &f, list.get()) != 0) return Verdict::AllocationDamaged;
    if (TestUse(drive, &f, bitmap.data()) != 0) return Verdict::SectorsReused;
    // The extended attributes as undelete settles them: the list as the
    // fnode gives it, else the one found by its shape.
    uint16_t total = 0, length = 0;
    uint32_t problems = FindEAs(drive, &f, &total, &length, list.get());
    if (total == 0) {
        uint16_t proposed = 0, proposedLength = 0;
        UneraseEAs(drive, &f, &proposed, &proposedLength, list.get());
        if (proposed != 0) {
            // Changes the local copy of the fnode, so the second FindEAs sees the proposed length;
            // its answer replaces the first one. With nothing proposed, the first answer stands.
            f.EaInline = proposedLength;
            problems = FindEAs(drive, &f, &total, &length, list.get());
        }
    }
    return problems ? Verdict::EasLost : Verdict::Recoverable;
}

}  // namespace tavrel
