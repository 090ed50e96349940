// Free-space bitmaps of the volume and a caller's whole-volume claim map.
#include "hpfs/bitmaps.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "drive/transfers.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

namespace {

using hpfs::kBandSectors;
using hpfs::kBlockBytes;
using hpfs::kBlockSectors;

constexpr uint32_t kBitmapListPerSector = hpfs::kSectorSize / 4;
constexpr uint32_t kBadListHeld = 2047;      // badList[1..2047]
constexpr uint32_t kHotFixWords = 512;       // hotFixCache

bool InVolume(DriveRecord* drive, int64_t sector) {
    if (sector < 0 || sector > INT32_MAX) return false;
    return CheckSectorRange(drive, int32_t(sector)) == 0;
}

// Whether the volume has band `band`: it must start below both sector
// counts we know of (the boot record's and, once built, the superblock's).
bool BandExists(const DriveRecord* drive, uint32_t band) {
    uint64_t start = uint64_t(band) * kBandSectors;
    if (start >= hpfs::VolumeSectors(drive->obr)) return false;
    uint32_t superTotal = drive->superblock.TotalSectors;
    return superTotal == 0 || start < superTotal;
}

// First sector of the band's bitmap as the in-memory list names it, after
// making sure the list has the entry and its four sectors lie in the volume.
bool BitmapSector(DriveRecord* drive, uint32_t band, int32_t* sector) {
    if (!drive->bitmapList) return false;
    if (uint64_t(band) >= uint64_t(drive->bitmapListSectors) * kBitmapListPerSector) return false;
    uint32_t first = drive->bitmapList[band];
    if (first == 0) return false;
    if (!InVolume(drive, first) || !InVolume(drive, int64_t(first) + kBlockSectors - 1)) return false;
    *sector = int32_t(first);
    return true;
}

// The first bit at or after `from` that is set (or clear, for `set`
// false), or `bits` when there is none; `bits` is a multiple of 64. Bit i
// is bit i % 8 of byte i / 8, so on the little-endian host 64 bits load as
// one word.
uint32_t NextBit(const uint8_t* map, uint32_t bits, uint32_t from, bool set) {
    static_assert(std::endian::native == std::endian::little);
    for (uint32_t w = from / 64; w < bits / 64; ++w) {
        uint64_t word;
        std::memcpy(&word, map + 8 * w, sizeof word);
        if (!set) word = ~word;
        if (w == from / 64) word &= ~uint64_t(0) << (from % 64);
        if (word) return 64 * w + uint32_t(std::countr_zero(word));
    }
    return bits;
}

bool BitIsSet(const uint8_t* bits, uint32_t index) { return (bits[index >> 3] >> (index & 7)) & 1; }
void SetBit(uint8_t* bits, uint32_t index) { bits[index >> 3] |= uint8_t(1u << (index & 7)); }
void ClearBit(uint8_t* bits, uint32_t index) { bits[index >> 3] &= uint8_t(~(1u << (index & 7))); }

bool WordBit(const uint32_t* words, uint64_t index) { return (words[index >> 5] >> (index & 31)) & 1; }

uint32_t MarkRun(DriveRecord* drive, uint32_t count, int32_t first, uint32_t mode) {
    int64_t start = first;
    int64_t remaining = count;
    while ((start + remaining - 1) / kBandSectors > start / kBandSectors) {
        int64_t part = kBandSectors - start % kBandSectors;
        uint32_t rc = MarkFSBitmap(drive, uint32_t(part), int32_t(start), mode);
        if (rc) return rc;
        start += part;
        remaining -= part;
    }
    return MarkFSBitmap(drive, uint32_t(remaining), int32_t(start), mode);
}

// Both checks of a claim-map range; 0 when it lies within the volume.
uint32_t ClaimRangeCheck(const DriveRecord* drive, int32_t first, uint32_t count) {
    if (first < 0) return kClaimNegative;
    if (int64_t(first) + count > int64_t(drive->superblock.TotalSectors)) return kClaimPastEnd;
    return 0;
}

}  // namespace

extern "C" {

int FindFree(DriveRecord* drive, uint32_t* length, uint32_t* sector) {
    const uint32_t wanted = *length;
    const uint32_t start = *sector;
    *length = 0;
    *sector = 0;
    TraceLine(drive, kDebugEntry, "FindFree  len %d  start %d\n", int(wanted), int(start));

    if (wanted > kFindFreeMaxLength) return ERROR_INVALID_PARAMETER;
    if (int32_t(start) < 0 || CheckSectorRange(drive, int32_t(start)) != 0) return ERROR_SECTOR_NOT_FOUND;

    // Two bands side by side; a band that is not there stays all in use.
    uint8_t window[2 * kBlockBytes] = {};
    const uint32_t band = start / kBandSectors;
    int32_t where = 0;
    if (!BitmapSector(drive, band, &where) || ruddock::ReadSectors(drive, where, window, kBlockSectors) != 0)
        return kFindFreeBitmapError;
    if (BandExists(drive, band + 1)) {
        if (!BitmapSector(drive, band + 1, &where) || ruddock::ReadSectors(drive, where, window + kBlockBytes, kBlockSectors) != 0)
            return kFindFreeBitmapError;
    }

    // The run may begin no earlier than the start; the first one of at
    // least `wanted` sectors counts, to its end or the window's end.
    const uint32_t windowBits = 8 * sizeof(window);
    const uint32_t bandBase = band * kBandSectors;
    uint32_t runStart = 0;
    uint32_t runLength = 0;
    bool found = false;
    for (uint32_t bit = start - bandBase; wanted != 0 && bit < windowBits;) {
        const uint32_t first = NextBit(window, windowBits, bit, true);
        if (first == windowBits) break;
        const uint32_t end = NextBit(window, windowBits, first, false);
        if (end - first >= wanted) {
            found = true;
            runStart = bandBase + first;
            runLength = end - first;
            break;
        }
        bit = end;
    }
    if (!found) return kFindFreeNoRun;
    TraceLine(drive, kDebugEntry, "findfree found %d sectors at %d\n", int(runLength), int(runStart));
    *length = runLength;
    *sector = runStart;
    return 0;
}

uint32_t MarkUsed(DriveRecord* drive, uint32_t count, int32_t first) {
    TraceLine(drive, kDebugEntry, "MarkUsed %d sectors at %d\n", int(count), first);
    if (!InVolume(drive, first)) return 1;
    if (count > 1 && !InVolume(drive, int64_t(first) + count - 1)) return 1;
    return MarkRun(drive, count, first, 0);
}

uint32_t MarkFree(DriveRecord* drive, uint32_t count, int32_t first) {
    TraceLine(drive, kDebugEntry, "   MarkUsed\n");
    if (!InVolume(drive, first)) return 1;
    if (!InVolume(drive, int64_t(first) + count - 1)) return 1;
    return MarkRun(drive, count, first, 1);
}

uint32_t MarkFSBitmap(DriveRecord* drive, uint32_t count, int32_t first, uint32_t mode) {
    TraceLine(drive, kDebugEntry, "MarkFSBitmap\n");
    if (first < 0) return ERROR_INVALID_PARAMETER;
    const uint32_t offset = uint32_t(first) % kBandSectors;
    if (uint64_t(offset) + count > kBandSectors) return ERROR_INVALID_PARAMETER;

    int32_t where = 0;
    if (!BitmapSector(drive, uint32_t(first) / kBandSectors, &where)) return ERROR_SECTOR_NOT_FOUND;
    uint8_t block[kBlockBytes];
    uint32_t rc = ruddock::ReadSectors(drive, where, block, kBlockSectors);
    if (rc) return rc;
    for (uint32_t i = offset; i < offset + count; ++i) {
        if (mode == 0)
            ClearBit(block, i);
        else
            SetBit(block, i);
    }
    TraceLine(drive, kDebugEntry, "writing bitmap  sector %d\n", where);
    rc = ruddock::WriteSectors(drive, where, block, kBlockSectors);
    drive->bitmapCacheValid = 0;
    return rc;
}

uint32_t IsItUsed(DriveRecord* drive, int32_t sector) {
    TraceLine(drive, kDebugEntry, "isitused\n");
    if (!drive->isHPFS) return 0;
    if (sector < 0) return kUsedSector;

    const uint32_t band = uint32_t(sector) / kBandSectors;
    if (!drive->bitmapCacheValid || drive->cachedBand != band) {
        drive->bitmapCacheValid = 0;
        int32_t where = 0;
        if (!BitmapSector(drive, band, &where) || ruddock::ReadSectors(drive, where, drive->bitmapCache, kBlockSectors) != 0)
            return kUsedReadFailed;
        drive->cachedBand = band;
        drive->bitmapCacheValid = 1;
    }
    if (BitIsSet(drive->bitmapCache, uint32_t(sector) % kBandSectors)) return 0;

    uint32_t result = kUsedSector;
    const uint32_t s = uint32_t(sector);
    const uint32_t dirStart = drive->superblock.DirBandStart;
    if (s >= dirStart && s <= drive->superblock.DirBandEnd) {
        result |= kUsedInDirBand;
        // A block past what the directory band bitmap can describe has no
        // bit to be used by.
        uint32_t block = (s - dirStart) / kBlockSectors;
        if (block < 8 * sizeof(drive->dirBitmapCache) && !BitIsSet(drive->dirBitmapCache, block))
            result |= kUsedDirBlock;
    }
    return result;
}

uint32_t IsItGood(DriveRecord* drive, int32_t sector, uint32_t* replacement) {
    TraceLine(drive, kDebugEntry, "isitgood\n");
    if (!drive->isHPFS) return 0;
    uint32_t result = 0;

    uint32_t bad = drive->superblock.BadSectors;
    if (bad > kBadListHeld) bad = kBadListHeld;
    for (uint32_t i = 1; i <= bad; ++i) {
        if (drive->badList[i] == uint32_t(sector)) {
            result |= kGoodBadSector;
            break;
        }
    }

    if (sector > 0 && !(drive->checkResult & kCheckHotFixReadFailed)) {
        // Only entries whose replacement word is inside the list can pair up.
        const uint32_t n = drive->spareblock.MaxHotFixes;
        for (uint32_t k = 0; k < n && uint64_t(n) + k < kHotFixWords; ++k) {
            if (drive->hotFixCache[k] == uint32_t(sector)) {
                if (replacement) *replacement = drive->hotFixCache[n + k];
                result |= kGoodHotFixed;
                break;
            }
        }
    }
    return result;
}

uint32_t EmptyBitmap(DriveRecord* drive, uint32_t* bitmap, uint32_t lengthBytes) {
    // The caller's words are native; on a little-endian host bit s is bit
    // s % 8 of byte s / 8, which lets a length that is not a whole number of
    // words be handled without touching a byte past it.
    static_assert(std::endian::native == std::endian::little);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(bitmap);
    std::memset(bytes, 0xFF, lengthBytes);
    const uint64_t bits = uint64_t(lengthBytes) * 8;
    const uint64_t total = drive->superblock.TotalSectors;
    if (bits <= total) return 0;
    uint64_t i = total;
    for (; i < bits && (i & 7); ++i) bytes[i >> 3] &= uint8_t(~(1u << (i & 7)));
    if (i < bits) std::memset(bytes + i / 8, 0, size_t((bits - i) / 8));
    return uint32_t(bits - total);
}

uint32_t MarkBitmap(DriveRecord* drive, uint32_t* bitmap, int32_t first, uint32_t count) {
    uint32_t rc = ClaimRangeCheck(drive, first, count);
    if (rc) return rc == kClaimNegative ? 1 : rc;
    for (uint64_t s = uint32_t(first); s < uint64_t(uint32_t(first)) + count; ++s)
        bitmap[s >> 5] &= ~(1u << (s & 31));
    return 0;
}

uint32_t CheckBitmap(DriveRecord* drive, const uint32_t* bitmap, int32_t first, uint32_t count) {
    uint32_t rc = ClaimRangeCheck(drive, first, count);
    if (rc) return rc;
    uint32_t result = 0;
    for (uint64_t s = uint32_t(first); s < uint64_t(uint32_t(first)) + count; ++s) {
        if (!WordBit(bitmap, s))
            result |= kClaimAlready;
        else if (result & kClaimAlready)
            result |= kClaimGap;
    }
    return result;
}

}  // extern "C"
