// The bitmap cache and the cells of the volume map.
#include "optimize/volume_map.h"

#include <algorithm>
#include <cstring>

#include "drive/ruddock.h"
#include "optimize/context.h"
#include "platform/doscalls.h"

namespace sorbek {
namespace {

// Bands the bitmap list names: the entries before the first 0, at most as
// many as its sectors hold and as the volume has.
uint32_t ListedBands(const DriveRecord& d) {
    if (!d.bitmapList) return 0;
    // Each list sector holds 128 four-byte entries. The scan also stops at the volume's own band
    // count, so leftover entries beyond the volume are not taken for bands.
    uint64_t room = uint64_t(d.bitmapListSectors) * 128;
    uint64_t volumeBands = hpfs::BandCount(d.superblock.TotalSectors);
    uint64_t limit = std::min(room, volumeBands);
    uint32_t n = 0;
    while (n < limit && d.bitmapList[n] != 0) ++n;
    return n;
}

// Puts a band's bitmap at band * kBlockBytes, so the cache reads as one continuous bitmap that
// CellState can index by sector / 8. A band past the listed ones gives false without any read.
bool ReadBand(OptimizerContext* c, uint32_t band) {
    if (band >= c->bitmapBands) return false;
    int32_t sector = int32_t(c->drive.bitmapList[band]);
    if (sector == 0) return true;
    return SectorIO(&c->drive, &sector, c->bitmapCache + uint64_t(band) * hpfs::kBlockBytes,
                    hpfs::kBlockSectors, kSectorRead) == 0;
}

MapSource SourceOf(const OptimizerContext* c) {
    const hpfs::Superblock& sb = c->drive.superblock;
    MapSource s{sb.TotalSectors, sb.DirBandStart, sb.DirBandEnd, c->bitmapCache,
                uint64_t(c->bitmapBands) * hpfs::kBlockBytes, {}};
    for (uint32_t b = 0; b < c->bitmapBands; ++b) s.bitmaps.push_back(c->drive.bitmapList[b]);
    // CellState finds bitmap blocks by binary search, which needs ascending order.
    std::sort(s.bitmaps.begin(), s.bitmaps.end());
    return s;
}

}  // namespace

uint32_t AllocBitmaps(OptimizerContext* c) {
    c->bitmapBands = ListedBands(c->drive);
    void* p = nullptr;
    // At least one block is allocated even when no band is listed, because DrawMap takes a null
    // cache as a reason to stop the run.
    uint32_t bytes = std::max<uint32_t>(c->bitmapBands, 1) * hpfs::kBlockBytes;
    if (uint32_t rc = DosAllocMem(&p, bytes, PAG_COMMIT | PAG_READ | PAG_WRITE | PAG_EXECUTE)) return rc;
    c->bitmapCache = static_cast<uint8_t*>(p);
    return 0;
}

void FreeBitmaps(OptimizerContext* c) {
    if (c->bitmapCache) DosFreeMem(c->bitmapCache);
    c->bitmapCache = nullptr;
}

void ReadBitmaps(OptimizerContext* c) {
    if (!c->bitmapCache) return;
    for (uint32_t b = 0; b < c->bitmapBands; ++b) {
        if (!ReadBand(c, b)) {
            c->Call(kDefragBitmapFailed, 0, 0);
            c->abortRequested = true;
            return;
        }
    }
}

// Rereads the bands touched by the moves still in the ring. A span that runs past the last band is
// cut off by the range check in ReadBand.
void RefreshBands(OptimizerContext* c) {
    for (const RingSlot& s : c->ring) {
        for (uint32_t j = 0; j < s.bandCount; ++j) {
            ReadBand(c, s.sourceBand + j);
            ReadBand(c, s.copyBand + j);
        }
    }
}

void RecordBands(OptimizerContext* c, uint32_t sourceBand, uint32_t copyBand, uint32_t fileSize) {
    // One band maps 8 MiB, hence the shift by 23: a 20 MiB file gives 2 + 1 = 3 bands. The slot
    // must be stored before DrawMap, which refreshes from the ring.
    c->ring[c->ringNext] = RingSlot{sourceBand, copyBand, ((fileSize >> 23) + 1) % 16};
    c->ringNext = (c->ringNext + 1) % 8;
    DrawMap(c);
}

// Rounding up to whole bitmap bytes keeps usedCells within cells. For 1000000 sectors and 1000
// cells: 126 bytes and 1008 sectors per cell, 993 cells used.
MapGeometry GeometryFor(uint32_t totalSectors, uint32_t cells) {
    MapGeometry g{};
    if (cells == 0) return g;
    g.bytesPerCell = totalSectors / cells / 8 + 1;
    g.sectorsPerCell = 8 * g.bytesPerCell;
    g.usedCells = totalSectors / g.sectorsPerCell + 1;
    return g;
}

int32_t CellState(const MapSource& s, const MapGeometry& g, uint32_t i) {
    uint64_t first = uint64_t(i) * g.sectorsPerCell;
    uint64_t end = first + g.sectorsPerCell;
    // A bitmap block (four sectors) that reaches into the cell.
    auto it = std::lower_bound(s.bitmaps.begin(), s.bitmaps.end(),
                               uint32_t(first >= hpfs::kBlockSectors ? first - hpfs::kBlockSectors + 1 : 0));
    if (it != s.bitmaps.end() && *it < end) return kCellBitmap;
    if (s.dirBandStart <= first && end <= s.dirBandEnd) return kCellDirBand;
    if (end < 132) return kCellSystem;
    bool allFree = true, noRoom = true;
    bool done = false;
    // The run counter goes on across bytes; whole bytes (0, 0xFF) neither
    // add to it nor reset it.
    uint32_t run = 0;
    uint64_t byte0 = uint64_t(i) * g.bytesPerCell;
    for (uint64_t k = 0; k < g.bytesPerCell && !done; ++k) {
        // A set bit is a free sector. Bytes past the cache count as 0, fully used.
        uint8_t b = byte0 + k < s.cacheBytes ? s.cache[byte0 + k] : 0;
        if (b == 0xFF) {
            noRoom = false;
            continue;
        }
        allFree = false;
        if (b == 0) continue;
        for (int bit = 0; bit < 8; ++bit) {
            if (b & (1u << bit)) {
                if (++run == 4) {
                    noRoom = false;
                    // Later bytes cannot change the result, as allFree and noRoom are both false
                    // by now.
                    done = true;
                    break;
                }
            } else {
                run = 0;
            }
        }
    }
    int32_t state = noRoom ? kCellNoRoom : allFree ? kCellFree : kCellPartlyUsed;
    // True when a band boundary falls inside the cell or exactly on its first sector.
    bool bandStart = first / hpfs::kBandSectors != (end - 1) / hpfs::kBandSectors ||
                     first % hpfs::kBandSectors == 0;
    return bandStart ? int32_t(uint32_t(state) | kCellBandStart) : state;
}

void DrawMap(OptimizerContext* c) {
    if (!c->bitmapCache) {
        c->abortRequested = true;
        return;
    }
    RefreshBands(c);
    int32_t cells = c->Call(kDefragCells, 0, 0);
    if (cells <= 0) return;
    const MapSource source = SourceOf(c);
    const MapGeometry g = GeometryFor(source.totalSectors, uint32_t(cells));
    // With 1000 cells and 993 used, cells 993 to 999 are reported as beyond the end.
    for (uint32_t i = g.usedCells; i < uint32_t(cells); ++i) c->Call(kDefragCellState, i, kCellBeyondEnd);
    // The cell that holds the end of the volume is not reported.
    for (uint32_t i = 0; i + 1 < g.usedCells && !c->abortRequested; ++i)
        c->Call(kDefragCellState, i, CellState(source, g, i));
}

}  // namespace sorbek
