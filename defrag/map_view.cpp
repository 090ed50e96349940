// Drawing the volume map.
#include "defrag/map_view.h"

#include <fstream>

#include "optimize/sorbek.h"

namespace defrag {

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Its last row is also the look LookOf gives an unknown state, so the beyond-end row has to
// stay last.
const std::vector<StateLook>& Legend() {
    static const std::vector<StateLook> legend = {
        {kCellFree, "free", 42, "#3cb44b"},
        {kCellPartlyUsed, "partly used", 43, "#e6c619"},
        {kCellNoRoom, "full (no 4 free sectors together)", 41, "#d62728"},
        {kCellDirBand, "directory band", 46, "#17becf"},
        {kCellSystem, "boot area and system structures", 45, "#9467bd"},
        {kCellBitmap, "free-space bitmap", 47, "#dddddd"},
        {kCellBeyondEnd, "beyond the end of the volume", 40, "#333333"},
    };
    return legend;
}

namespace {
const StateLook& LookOf(int32_t state) {
    // The band mark is a bit laid over the state, so it is removed before the lookup. The
    // beyond-end state is compared whole first, because masking could turn it into a value without
    // a row.
    int32_t plain = state == kCellBeyondEnd ? state : int32_t(uint32_t(state) & ~kCellBandStart);
    for (const StateLook& l : Legend())
        if (l.state == plain) return l;
    return Legend().back();
}
bool BandStart(int32_t state) { return state != kCellBeyondEnd && (uint32_t(state) & kCellBandStart); }
}  // namespace

void MapView::Draw(FILE* out, const std::string& status) {
    // Going up by the height of the last drawing reaches its first row. At 0 the move is skipped,
    // as terminals take a count of 0 as 1.
    if (drawn_) std::fprintf(out, "\r\033[%uA", drawn_);
    uint32_t lines = 0;
    for (uint32_t r = 0; r < rows_; ++r) {
        std::string line = "   ";
        // No background is -1, so the first cell of a row sets its colour again after the reset
        // that ended the row before.
        int last = -1;
        for (uint32_t col = 0; col < columns_; ++col) {
            int32_t s = cells_[r * columns_ + col];
            int bg = LookOf(s).ansiBackground;
            if (bg != last) {
                line += "\033[30;" + std::to_string(bg) + "m";
                last = bg;
            }
            line += BandStart(s) ? '|' : ' ';
        }
        // The reset comes before the erase, since many terminals clear the rest of a line in the
        // current background.
        line += "\033[0m\033[K\n";
        std::fputs(line.c_str(), out);
        ++lines;
    }
    std::string legend = "  ";
    for (const StateLook& l : Legend()) {
        std::string item = " \033[";
        item += std::to_string(l.ansiBackground) + "m  \033[0m ";
        item += l.name;
        legend += item;
    }
    std::fprintf(out, "%s\033[K\n   (| a band of 8 MB begins)\033[K\n   %s\033[K\n", legend.c_str(), status.c_str());
    // Legend, band note and status take one line each, so 20 rows give 23. The status must hold no
    // line feed, or the next move up falls short.
    lines += 3;
    std::fflush(out);
    drawn_ = lines;
}

bool MapView::WriteSvg(const std::string& path, const std::string& title) const {
    const int cell = 8, left = 10, top = 30;
    const int width = left * 2 + int(columns_) * cell;
    // With 64 columns and 20 rows the picture is 532 wide, the legend starts at 206 and its seven
    // rows make the height 328.
    const int legendTop = top + int(rows_) * cell + 16;
    const int height = legendTop + int(Legend().size()) * 16 + 10;
    std::ofstream out(path);
    if (!out) return false;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    std::string escaped;
    for (char ch : title) {
        if (ch == '<') escaped += "&lt;";
        else if (ch == '&') escaped += "&amp;";
        else if (ch == '>') escaped += "&gt;";
        else escaped += ch;
    }
    out << "<text x=\"" << left << "\" y=\"20\" font-size=\"14\">" << escaped << "</text>\n";
    for (uint32_t i = 0; i < cells_.size(); ++i) {
        int x = left + int(i % columns_) * cell, y = top + int(i / columns_) * cell;
        out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << cell - 1 << "\" height=\"" << cell - 1
            << "\" fill=\"" << LookOf(cells_[i]).svgColour << "\"";
        if (BandStart(cells_[i])) out << " stroke=\"black\" stroke-width=\"1\"";
        out << "/>\n";
    }
    int y = legendTop;
    for (const StateLook& l : Legend()) {
        out << "<rect x=\"" << left << "\" y=\"" << y - 10 << "\" width=\"12\" height=\"12\" fill=\"" << l.svgColour
            << "\"/><text x=\"" << left + 18 << "\" y=\"" << y << "\">" << l.name << "</text>\n";
        y += 16;
    }
    out << "</svg>\n";
    // Closing writes out what is still buffered, so a late write error also returns false.
    out.close();
    return bool(out);
}

}  // namespace defrag
