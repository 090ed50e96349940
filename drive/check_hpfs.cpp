// CheckHPFS: check the system structures of the volume, load the drive
// record's copies of them and return the HPFS check result.
//
// Every count and sector number comes from the disk and is bounded before
// it is used: a structure is read only when all of its sectors lie inside
// the volume and behind the fixed sectors 0..17, and a list is walked only
// as far as the copy that holds it. A structure that cannot be loaded
// leaves its copy zeroed, and the libraries that read the copies rely on
// that (a zero bitmap list entry, an empty bad sector list, no hot-fix).
//
// The volume's size is the device's (its parameter block), or the boot
// record's when the device reports none. The file system is taken to span
// that size rounded down to a multiple of 4, which is what the formatter
// records; every structure must lie below it.
//
// The bits, and the rule behind each, are the rows of kHpfsCheckFindings
// (drive/check_findings.h); each step below sets the bits it is named for.
//
// A structure reached only through an unusable superblock (read failed or
// wrong signature) counts as not found or not read: kCheckNoRootDirectory,
// kCheckBitmapListRead and kCheckBadListRead are set and the content checks
// behind them are not made. Likewise an unusable spareblock sets
// kCheckHotFixReadFailed only.
//
// isHPFS is set (never cleared) when the superblock and spareblock both
// carry their signatures and the boot record does not name another file
// system. A destroyed boot record therefore still leaves an HPFS volume
// recognised, which the boot record repair and the bootblock restore need,
// while a stale superblock under a boot record that names FAT does not.
//
// The directory band bitmap (four sectors at DirBitMap) is loaded into
// dirBitmapCache when its sectors lie in the volume; no bit reports it, and
// a bitmap that cannot be loaded leaves the cache zero (no dnode of the
// band looks free).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drive/check_findings.h"
#include "drive/ruddock.h"
#include "drive/state.h"
#include "drive/trace.h"
#include "drive/volume_check.h"

namespace {

using namespace hpfs;

constexpr uint32_t kBadListWords = 2048;  // 16 sectors
constexpr uint32_t kHotFixWords = 512;

class VolumeCheck {
public:
    explicit VolumeCheck(DriveRecord& drive) : d_(drive) {}

    uint32_t Run() {
        ResetCopies();
        size_ = volcheck::VolumeSize(d_);
        limit_ = size_ ? (size_ & ~3u) : 0;  // refined once the superblock is known

        if (!volcheck::NamesHPFS(d_.obr)) result_ |= kCheckNotHPFS;
        if (d_.obr.Bpb.BytesPerSector != volcheck::kUsableSectorSize) result_ |= kCheckSectorSize;

        bool superOk = LoadSuperblock();
        bool spareOk = LoadSpareblock();
        CheckPartitionEntry();

        if (superOk) {
            CheckTotalSectors();
            CheckRootDirectory();
            LoadBitmapList();
            LoadBadList();
            LoadDirBitmap();
        } else {
            result_ |= kCheckNoRootDirectory | kCheckBitmapListRead | kCheckBadListRead;
        }
        if (spareOk)
            LoadHotFixList();
        else
            result_ |= kCheckHotFixReadFailed;

        if (superOk && spareOk && !volcheck::NamesOtherFileSystem(d_.obr)) d_.isHPFS = 1;
        d_.checkResult = result_;
        TraceLine(&d_, kDebugFailures, "checkhpfs result %X\n", result_);
        return result_;
    }

private:
    void ResetCopies() {
        std::memset(&d_.superblock, 0, sizeof d_.superblock);
        std::memset(&d_.spareblock, 0, sizeof d_.spareblock);
        std::memset(d_.badList, 0, sizeof d_.badList);
        std::memset(d_.hotFixCache, 0, sizeof d_.hotFixCache);
        std::memset(d_.dirBitmapCache, 0, sizeof d_.dirBitmapCache);
        d_.rootFnode = 0;
        d_.rootDnode = 0;
        // A band bitmap cached through the old bitmap list may no longer be
        // the one the new list names.
        d_.bitmapCacheValid = 0;
        if (d_.bitmapList && d_.bitmapListSectors)
            std::memset(d_.bitmapList, 0, size_t(d_.bitmapListSectors) * kSectorSize);
    }

    // [first, first + count) lies inside the file system and behind the
    // fixed sectors. With no size known only SectorIO's own bound applies.
    bool Placed(uint64_t first, uint64_t count) const {
        if (count == 0 || first < volcheck::kFirstPlacedSector) return false;
        if (limit_ && first + count > limit_) return false;
        return first + count <= uint64_t(INT32_MAX) + 1;
    }

    // Reads `count` sectors; on failure the buffer is zeroed again.
    bool Read(uint32_t first, uint32_t count, void* buffer, const char* what) {
        int32_t sector = int32_t(first);
        uint32_t rc = SectorIO(&d_, &sector, buffer, count, kSectorRead);
        if (rc == 0) return true;
        std::memset(buffer, 0, size_t(count) * kSectorSize);
        TraceLine(&d_, kDebugFailures, "checkhpfs: %s read failed rc %u sector %d\n", what, rc, sector);
        return false;
    }

    // A fixed sector (16, 17): the volume must reach it.
    bool ReadFixed(uint32_t sector, void* buffer, const char* what) {
        if (size_ && sector >= size_) return false;
        return Read(sector, 1, buffer, what);
    }

    bool LoadSuperblock() {
        if (!ReadFixed(kSuperblockSector, &d_.superblock, "superblock")) {
            result_ |= kCheckSuperRead;
            return false;
        }
        if (d_.superblock.Signature1 != kSuperSig1 || d_.superblock.Signature2 != kSuperSig2) {
            result_ |= kCheckSuperSignature;
            return false;
        }
        // With no size from the device or boot record, the superblock's own
        // count is all there is; SectorIO still bounds every transfer.
        if (!size_) limit_ = d_.superblock.TotalSectors & ~3u;
        return true;
    }

    bool LoadSpareblock() {
        if (!ReadFixed(kSpareblockSector, &d_.spareblock, "spareblock")) {
            result_ |= kCheckSpareRead;
            return false;
        }
        if (d_.spareblock.Signature1 != kSpareSig1 || d_.spareblock.Signature2 != kSpareSig2) {
            result_ |= kCheckSpareSignature;
            return false;
        }
        return true;
    }

    void CheckPartitionEntry() {
        if (d_.removable || !d_.partitioned) return;
        // A GPT partition has no MBR-style entry to miss.
        if (const RuddockState* st = ruddock::StateOf(&d_); st && st->gpt) return;
        const PartitionEntry* entry = volcheck::VolumeEntry(d_);
        uint32_t device = volcheck::DeviceSize(d_);
        if (!entry || (device && entry->SectorCount != device)) result_ |= kCheckNoPartitionEntry;
    }

    void CheckTotalSectors() {
        uint32_t total = d_.superblock.TotalSectors;
        bool wrong = size_ ? total != (size_ & ~3u) : (total == 0 || (total & 3));
        if (wrong) result_ |= kCheckTotalSectors;
    }

    void CheckRootDirectory() {
        uint32_t fnodeSector = d_.superblock.RootFnode;
        d_.rootFnode = fnodeSector;
        if (!FindRootDnode(fnodeSector)) result_ |= kCheckNoRootDirectory;
    }

    bool FindRootDnode(uint32_t fnodeSector) {
        if (!Placed(fnodeSector, 1)) return false;
        Fnode fnode;
        if (!Read(fnodeSector, 1, &fnode, "root fnode")) return false;
        if (fnode.Signature != kFnodeSig || !(fnode.DirFlag & 1)) return false;

        uint32_t dnodeSector = fnode.Runs.Leaves[0].PhysicalSector;
        if (!Placed(dnodeSector, kBlockSectors)) return false;
        Dnode dnode;
        if (!Read(dnodeSector, kBlockSectors, &dnode, "root dnode")) return false;
        if (dnode.Signature != kDnodeSig || dnode.Self != dnodeSector ||
            !(dnode.Flags & kDnodeTop) || dnode.Parent != fnodeSector)
            return false;
        d_.rootDnode = dnodeSector;
        return true;
    }

    void LoadBitmapList() {
        // Sized as the formatter sizes it: from the volume's own count.
        uint32_t listSectors = BitmapListSectorsFor(size_ ? size_ : uint32_t(d_.superblock.TotalSectors));
        // AllocBitmapList replaces a list of another length.
        if (d_.bitmapList == nullptr || d_.bitmapListSectors != listSectors) {
            d_.bitmapListSectors = listSectors;
            if (!AllocBitmapList(&d_) || d_.bitmapList == nullptr) {
                d_.bitmapListSectors = 0;
                result_ |= kCheckBitmapListRead;
                return;
            }
        }
        uint32_t listStart = d_.superblock.BitmapList;
        if (!Placed(listStart, listSectors) ||
            !Read(listStart, listSectors, d_.bitmapList, "bitmap list")) {
            result_ |= kCheckBitmapListRead;
            return;
        }

        uint64_t capacity = uint64_t(listSectors) * (kSectorSize / 4);
        uint32_t bands = uint32_t(std::min<uint64_t>(BandCount(limit_), capacity));
        std::vector<uint32_t> starts;
        starts.reserve(bands);
        bool invalid = false;
        for (uint32_t b = 0; b < bands; ++b) {
            uint32_t e = d_.bitmapList[b];
            bool onList = e < uint64_t(listStart) + listSectors && uint64_t(e) + kBlockSectors > listStart;
            if ((e & 3) || !Placed(e, kBlockSectors) || onList) invalid = true;
            starts.push_back(e);
        }
        std::sort(starts.begin(), starts.end());
        if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) invalid = true;
        if (invalid) result_ |= kCheckBitmapListEntry;
    }

    void LoadBadList() {
        uint32_t counted = d_.superblock.BadSectors;
        if (counted > kMaxBadSectors) result_ |= kCheckTooManyBadSectors;
        counted = std::min(counted, kBadListWords - 1);

        uint32_t runSectors = BadListSectorsFor(counted);
        uint32_t listStart = d_.superblock.BadList;
        if (!Placed(listStart, runSectors) || !Read(listStart, runSectors, d_.badList, "bad sector list")) {
            result_ |= kCheckBadListRead;
            return;
        }
        for (uint32_t i = 1; i <= counted; ++i) {
            uint32_t s = d_.badList[i];
            if (s == 0 || (limit_ && s >= limit_)) {
                result_ |= kCheckBadListInvalid;
                break;
            }
        }
        uint32_t runWords = runSectors * (kSectorSize / 4);
        for (uint32_t i = counted + 1; i < runWords; ++i) {
            if (d_.badList[i] != 0) {
                result_ |= kCheckBadListOverfull;
                break;
            }
        }
    }

    void LoadDirBitmap() {
        uint32_t start = d_.superblock.DirBitMap;
        if (Placed(start, kBlockSectors)) Read(start, kBlockSectors, d_.dirBitmapCache, "directory bitmap");
    }

    void LoadHotFixList() {
        uint32_t n = d_.spareblock.MaxHotFixes;
        if (n < 1 || n > kMaxHotFixes) {
            result_ |= kCheckHotFixReadFailed | kCheckHotFixInvalid;
            return;
        }
        uint32_t listStart = d_.spareblock.HotFixList;
        if (!Placed(listStart, kBlockSectors) ||
            !Read(listStart, kBlockSectors, d_.hotFixCache, "hot-fix list")) {
            result_ |= kCheckHotFixReadFailed;
            return;
        }
        if (!HotFixMapValid(n)) result_ |= kCheckHotFixInvalid;
    }

    bool HotFixMapValid(uint32_t n) const {
        if (d_.spareblock.HotFixesUsed > n) return false;
        const uint32_t* replaced = d_.hotFixCache;
        const uint32_t* spare = d_.hotFixCache + n;
        for (uint32_t k = 0; k < n; ++k) {
            if (replaced[k] && limit_ && replaced[k] >= limit_) return false;
            if (!Placed(spare[k], 1)) return false;
            for (uint32_t j = 0; j < k; ++j) {
                if (spare[j] == spare[k]) return false;
                if (replaced[k] && replaced[j] == replaced[k]) return false;
            }
        }
        return true;
    }

    DriveRecord& d_;
    uint32_t result_ = 0;
    uint32_t size_ = 0;   // sectors of the volume, 0 when unknown
    uint32_t limit_ = 0;  // sectors the structures may lie in, 0 when unknown
};

static_assert(sizeof(DriveRecord::badList) == kBadListWords * 4);
static_assert(sizeof(DriveRecord::hotFixCache) == kHotFixWords * 4);

}  // namespace

extern "C" uint32_t CheckHPFS(DriveRecord* drive) {
    if (!drive) return kCheckAllBits;
    TraceLine(drive, kDebugEntry, "checkhpfs\n");
    return VolumeCheck(*drive).Run();
}
