// The volume map as the optimizer reports it: the cells' states, drawn on
// a terminal in colour (with a legend and a status line) or written as an
// SVG picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace defrag {

class MapView {
public:
    // `columns` cells a row, `rows` rows.
    MapView(uint32_t columns, uint32_t rows) : columns_(columns), rows_(rows), cells_(columns * rows, -1) {}
    uint32_t Cells() const { return columns_ * rows_; }
    void Set(uint32_t cell, int32_t state) {
        if (cell < cells_.size()) cells_[cell] = state;
    }
    // Draws the map, the legend and the status line at the cursor; a later
    // call draws over the earlier drawing.
    void Draw(FILE* out, const std::string& status);
    // Forgets where the last drawing was (after other output).
    void Detach() { drawn_ = 0; }
    // The map as an SVG picture with its legend and a title.
    bool WriteSvg(const std::string& path, const std::string& title) const;
    const std::vector<int32_t>& States() const { return cells_; }

private:
    uint32_t columns_, rows_;
    std::vector<int32_t> cells_;
    uint32_t drawn_ = 0;  // lines of the last drawing
};

// The legend: one entry per state, in order.
struct StateLook {
    int32_t state;
    const char* name;
    int ansiBackground;   // 40 + colour
    const char* svgColour;
};
const std::vector<StateLook>& Legend();

}  // namespace defrag
