// Mount and unmount: the drive opened and checked, the free-space bitmaps
// read into memory, the dirty bit set before the first change and cleared
// at a clean unmount.
#include <algorithm>
#include <cstring>

#include "drive/drive_facts.h"
#include "drive/medium_layer.h"
#include "drive/ruddock.h"
#include "drive/transfers.h"
#include "drive/volume_check.h"
#include "engine/internal.h"
#include "engine/sector_cache.h"
#include "hpfs/sectorio.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"

namespace engine {

using namespace hpfs;

namespace {

constexpr uint32_t kSpareDirty = 0x1;
constexpr uint32_t kUnreadable = kCheckNotHPFS | kCheckSectorSize | kCheckSuperRead | kCheckSuperSignature |
                                 kCheckNoRootDirectory | kCheckBitmapListRead | kCheckBitmapListEntry;

// Every band's bitmap into the copy; bits past the volume stay 0 (in use).
uint32_t LoadBitmaps(Volume::State& s) {
    s.totalSectors = s.drive.superblock.TotalSectors;
    const uint32_t bands = BandCount(s.totalSectors);
    if (!s.drive.bitmapList || s.drive.bitmapListSectors * (kSectorSize / 4) < bands) return kEngineDamaged;
    s.freeMap.assign(size_t(bands) * (kBandSectors / 32), 0);
    for (uint32_t b = 0; b < bands; ++b) {
        uint32_t at = s.drive.bitmapList[b];
        if (at == 0 || !SectorsOnVolume(s, at, kBlockSectors)) return kEngineDamaged;
        if (uint32_t rc = ReadMulti(&s.drive, at, kBlockSectors, &s.freeMap[size_t(b) * (kBandSectors / 32)]))
            return rc;
    }
    // Nothing past the volume's end is ever handed out.
    for (uint64_t sec = s.totalSectors; sec < uint64_t(bands) * kBandSectors; ++sec)
        s.freeMap[sec / 32] &= ~(1u << (sec % 32));
    s.freeCount = 0;
    for (uint32_t w : s.freeMap) s.freeCount += uint32_t(__builtin_popcount(w));
    return 0;
}

uint32_t WriteSpareStatus(Volume::State& s, bool dirty) {
    Spareblock spare;
    if (uint32_t rc = ReadMulti(&s.drive, kSpareblockSector, 1, &spare)) return rc;
    if (spare.Signature1 != kSpareSig1 || spare.Signature2 != kSpareSig2) return kEngineDamaged;
    uint32_t status = spare.Status;
    spare.Status = dirty ? (status | kSpareDirty) : (status & ~kSpareDirty);
    if (uint32_t rc = WriteMulti(&s.drive, kSpareblockSector, 1, &spare)) return rc;
    s.drive.spareblock = spare;
    return 0;
}

}  // namespace

bool SectorsOnVolume(const Volume::State& s, uint32_t first, uint32_t count) {
    return count != 0 && first >= volcheck::kFirstPlacedSector && uint64_t(first) + count <= s.totalSectors;
}

uint32_t BeginChange(Volume::State& s) {
    if (s.readOnly) return ERROR_WRITE_PROTECT;
    if (s.failure) return s.failure;
    if (s.markedDirty) return 0;
    // Dirty before anything else changes, and durable before it does, so
    // a crash in the middle of the changes is seen by the next check.
    if (uint32_t rc = WriteSpareStatus(s, true)) return Failed(s, rc);
    if (uint32_t rc = FlushDrive(&s.drive)) return Failed(s, rc);
    s.markedDirty = true;
    return 0;
}

uint32_t Failed(Volume::State& s, uint32_t status) {
    if (!s.failure) s.failure = status;
    return status;
}

Volume::Volume() : s_(std::make_unique<State>()) {}

Volume::~Volume() { Unmount(); }

bool Volume::readOnly() const { return s_->readOnly; }
DriveRecord* Volume::drive() { return &s_->drive; }

uint32_t Volume::Mount(const MountOptions& options, std::unique_ptr<Volume>* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    out->reset();
    char letter = options.letter;
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return ERROR_INVALID_DRIVE;
    if (!options.image.empty()) {
        platform::DriveBinding binding;
        binding.letter = letter;
        binding.path = options.image;
        binding.partition = options.partition;
        platform::BindDrive(binding);
    }
    std::unique_ptr<Volume> v(new Volume());
    State& s = *v->s_;
    ClearDriveRecord(&s.drive);
    s.drive.letter = letter;
    s.drive.openMode = options.readOnly ? kOpenModeReadOnly : kOpenModeExclusive;
    if (uint32_t rc = OpenDrive(&s.drive)) return rc;
    s.open = true;
    s.readOnly = options.readOnly;
    if (!s.readOnly && LockDrive(&s.drive)) return ERROR_SHARING_VIOLATION;
    // Locked, the volume is changed only through this drive: its sectors
    // can be kept (engine/sector_cache.h).
    if (!s.readOnly) {
        if (uint32_t rc = ruddock::LayerMedium(&s.drive, [](std::unique_ptr<ruddock::Medium> below) {
                return MakeSectorCache(std::move(below));
            }))
            return rc;
    }
    if (!s.readOnly && options.shareWithReaders) {
        if (uint32_t rc = ruddock::ShareWithReadersInProcess(&s.drive)) return rc;
    }
    uint32_t check = CheckHPFS(&s.drive);
    if (check & kUnreadable) return kEngineDamaged;
    // Changes go only to a volume the check finds sound and without
    // hot-fixed sectors, which would have every transfer decide between a
    // sector and its replacement.
    if (!s.readOnly && ((check & ~kCheckNoPartitionEntry) != 0 || s.drive.spareblock.HotFixesUsed != 0))
        return kEngineDamaged;
    s.drive.isHPFS = 1;
    s.dirtyAtMount = (s.drive.spareblock.Status & kSpareDirty) != 0;
    if (!s.readOnly && s.dirtyAtMount && !options.allowDirty) return kEngineDirty;
    if (uint32_t rc = LoadBitmaps(s)) return rc;
    s.cases = tavrel::VolumeCaseMap(&s.drive);
    *out = std::move(v);
    return 0;
}

uint32_t Volume::Sync() {
    State& s = *s_;
    if (!s.open) return ERROR_INVALID_HANDLE;
    if (s.readOnly) return 0;
    for (auto& [h, of] : s.files)
        if (uint32_t rc = WriteEntry(s, of)) return rc;
    if (uint32_t rc = FlushDrive(&s.drive)) return Failed(s, rc);
    return s.failure;
}

uint32_t Volume::Unmount() {
    State& s = *s_;
    if (!s.open) return 0;
    uint32_t rc = 0;
    // Open files are closed: their entries written first.
    for (auto& [h, of] : s.files)
        if (uint32_t e = WriteEntry(s, of); e && !rc) rc = e;
    s.files.clear();
    if (!s.readOnly && s.markedDirty) {
        // Everything written reaches the disk before the volume says it is
        // clean; a failure anywhere leaves it dirty for the next check.
        uint32_t flush = FlushDrive(&s.drive);
        if (!rc) rc = flush;
        if (!rc && !s.failure && !s.dirtyAtMount) rc = WriteSpareStatus(s, false);
        if (!rc && s.failure) rc = s.failure;
    }
    uint32_t close = CloseDrive(&s.drive);
    if (!rc) rc = close;
    s.open = false;
    return rc;
}

uint32_t Volume::StatVolume(StatFs* out) {
    State& s = *s_;
    if (!out) return ERROR_INVALID_PARAMETER;
    if (!s.open) return ERROR_INVALID_HANDLE;
    *out = StatFs{};
    out->totalSectors = s.totalSectors;
    out->freeSectors = uint32_t(s.freeCount);
    // Free dnode blocks of the directory band, from its bitmap on disk.
    const Superblock& sb = s.drive.superblock;
    uint32_t band[kBlockBytes / 4];
    if (sb.DirBandEnd >= sb.DirBandStart && SectorsOnVolume(s, sb.DirBitMap, kBlockSectors) &&
        ReadMulti(&s.drive, sb.DirBitMap, kBlockSectors, band) == 0) {
        uint32_t blocks = std::min<uint32_t>((sb.DirBandEnd - sb.DirBandStart) / kBlockSectors + 1, kBlockBytes * 8);
        for (uint32_t k = 0; k < blocks; ++k) out->dirBandFree += (band[k / 32] >> (k % 32)) & 1;
    }
    return 0;
}

}  // namespace engine
