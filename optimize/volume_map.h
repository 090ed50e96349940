// The volume map: a copy of every free-space bitmap of the volume (the
// bitmap cache), refreshed where recent replacements took and gave back
// space, and the state of each map cell reported through the callback.
#pragma once

#include <cstdint>
#include <vector>

struct OptimizerContext;

namespace sorbek {

// The cache for every band that the bitmap list names (entries before the
// first 0): 0, or the allocation's error.
uint32_t AllocBitmaps(OptimizerContext* c);
void FreeBitmaps(OptimizerContext* c);
// Reads every band's bitmap into the cache; a failed read reports 112,
// sets abortRequested and ends the reading.
void ReadBitmaps(OptimizerContext* c);
// Reads again the bands that the recent-band ring names; errors ignored.
void RefreshBands(OptimizerContext* c);
// Records a replaced file's bands in the ring and draws the map.
void RecordBands(OptimizerContext* c, uint32_t sourceBand, uint32_t copyBand, uint32_t fileSize);
// Refreshes the recent bands, asks for the number of cells and reports the
// state of each.
void DrawMap(OptimizerContext* c);

// How cells divide the volume.
struct MapGeometry {
    uint32_t bytesPerCell;   // of the bitmap cache
    uint32_t sectorsPerCell;
    uint32_t usedCells;      // cells that hold sectors of the volume
};
MapGeometry GeometryFor(uint32_t totalSectors, uint32_t cells);

// What the cell states are computed from.
struct MapSource {
    uint32_t totalSectors;
    uint32_t dirBandStart;
    uint32_t dirBandEnd;
    const uint8_t* cache;            // bit k: sector k, 1 = free
    uint64_t cacheBytes;
    std::vector<uint32_t> bitmaps;   // first sectors of the bands' bitmaps, sorted
};
// The state of cell i (with kCellBandStart added where a band begins).
int32_t CellState(const MapSource& source, const MapGeometry& g, uint32_t i);

}  // namespace sorbek
