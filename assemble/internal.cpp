/*
 * Answers which sectors are bad or already claimed, for the steps that place structures on the
 * volume. RecordedBadSectors sets how much of the bad list counts, and BadBlocks turns that part
 * into sorted block starts. BitmapReader looks up one sector's bit and keeps the last band's
 * bitmap, so lookups that run upward through a band cost one read.
 */
#include "assemble/internal.h"

#include <algorithm>

#include "drive/ruddock.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

namespace corvane {

uint32_t RecordedBadSectors(const DriveRecord* drive) {
    constexpr uint32_t kHeld = sizeof(drive->badList) / sizeof(drive->badList[0]) - 1;
    uint32_t n = 0;
    while (n < kHeld && drive->badList[n + 1] != 0) ++n;
    return n;
}

BadBlocks::BadBlocks(const DriveRecord* drive) {
    uint32_t n = RecordedBadSectors(drive);
    blocks_.reserve(n);
    for (uint32_t i = 1; i <= n; ++i) blocks_.push_back(hpfs::BlockStart(drive->badList[i]));
    std::sort(blocks_.begin(), blocks_.end());
    // Several bad sectors can share a block; unique needs the sort above to bring them together.
    blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());
}

bool BadBlocks::Contains(uint32_t blockStart) const {
    return std::binary_search(blocks_.begin(), blocks_.end(), blockStart);
}

uint32_t TotalSectors(const DriveRecord* drive) { return drive->superblock.TotalSectors; }

uint32_t BitmapReader::IsClaimed(uint32_t sector, bool* used) {
    uint32_t band = hpfs::BandOf(sector);
    if (!valid_ || band_ != band) {
        // Dropped before the read, so that a failed one cannot leave half-replaced bits passing
        // for the earlier band.
        valid_ = false;
        uint32_t total = TotalSectors(drive_);
        uint32_t entries = drive_->bitmapListSectors * (hpfs::kSectorSize / 4);
        if (!drive_->bitmapList || band >= entries || band >= hpfs::BandCount(total)) return ERROR_SECTOR_NOT_FOUND;
        uint32_t at = drive_->bitmapList[band];
        if (at == 0 || uint64_t(at) + hpfs::kBlockSectors > total) return ERROR_SECTOR_NOT_FOUND;
        uint32_t rc = ruddock::ReadSectors(drive_, int32_t(at), bits_, hpfs::kBlockSectors);
        if (rc) return rc;
        band_ = band;
        valid_ = true;
    }
    uint32_t bit = sector % hpfs::kBandSectors;
    *used = !(bits_[bit / 8] & (1u << (bit % 8)));
    return 0;
}

}  // namespace corvane
