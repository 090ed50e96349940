// Any bytes at all in every structure display: random sectors, sectors of
// one repeated byte and structures with every count at its extreme, drawn
// at every kind of position, from buffers exactly as large as the display
// may read, so that the sanitizers see any read past them. Each display
// must stay within its rows and columns and never crash.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "display/dir_display.h"
#include "display/fnode_display.h"
#include "display/obr_display.h"
#include "display/super_display.h"
#include "ondisk/layout.h"
#include "tests/display/cells.h"

namespace {

constexpr size_t kSector = 512;

using Display = void (*)(const void*, uint16_t, uint16_t, uint32_t);

struct Named {
    const char* name;
    Display draw;
    uint16_t mostRows;  // rows a display may take
};

const Named kDisplays[] = {
    {"DisplayOBR", DisplayOBR, 12},
    {"DisplaySuper", DisplaySuper, 10},
    {"DisplaySpare", DisplaySpare, 6},
    {"DisplayFfnode", DisplayFfnode, 16},
    {"DisplayDfnode", DisplayDfnode, 4},
};

struct Position {
    uint16_t column, row;
} const kPositions[] = {
    {0, 0}, {2, 5}, {kDisplayAtCursor, 0}, {79, 24}, {40, 20}, {0xFFFE, 0}, {0, 0xFFFF}, {100, 3},
};

// The sector in a heap block of its own size.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
    auto p = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(p.get(), bytes.data(), bytes.size());
    return p;
}

std::vector<std::vector<uint8_t>> Sectors() {
    std::vector<std::vector<uint8_t>> all;
    std::mt19937 random(20261224);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> s(kSector);
        for (auto& b : s) b = uint8_t(random());
        all.push_back(s);
    }
    for (int fill : {0x00, 0xFF, 0xF6, 0x80, 0x7F, 0x0A, 0x20})
        all.push_back(std::vector<uint8_t>(kSector, uint8_t(fill)));
    // Fnodes with every allocation count pair that adds up to 8, and their
    // runs at the ends of the sector range.
    for (int used = 0; used <= 8; ++used) {
        std::vector<uint8_t> s(kSector, 0xFF);
        auto* f = reinterpret_cast<hpfs::Fnode*>(s.data());
        f->Alloc.UsedEntries = uint8_t(used);
        f->Alloc.FreeEntries = uint8_t(8 - used);
        all.push_back(s);
    }
    return all;
}

void ExpectScreenIntact() {
    uint16_t row = 0, col = 0;
    VioGetCurPos(&row, &col, 0);
    EXPECT_LT(row, vio::Rows());
    EXPECT_LT(col, vio::Cols());
}

TEST(DisplayGarbage, EveryDisplayEveryPosition) {
    const auto sectors = Sectors();
    for (const Named& d : kDisplays) {
        for (const auto& bytes : sectors) {
            auto sector = Exact(bytes);
            for (const Position& p : kPositions) {
                cells::Clear();
                VioSetCurPos(22, 10, 0);
                d.draw(sector.get(), p.column, p.row, 0x1E);
                ExpectScreenIntact();
            }
        }
    }
}

// Drawn where they fit, the displays keep to their rows: nothing above the
// base row and nothing beyond the rows they may take.
TEST(DisplayGarbage, DisplaysStayWithinTheirRows) {
    const auto sectors = Sectors();
    for (const Named& d : kDisplays) {
        for (const auto& bytes : sectors) {
            auto sector = Exact(bytes);
            cells::Clear();
            d.draw(sector.get(), 2, 3, 0x1E);
            for (uint16_t r = 0; r < vio::Rows(); ++r) {
                if (r >= 3 && r < 3 + d.mostRows) continue;
                EXPECT_EQ(cells::Trimmed(r), "") << d.name << " row " << r;
            }
            ExpectScreenIntact();
        }
    }
}

// Directory entries: every offset of a dnode full of random bytes, the
// entry given the rest of the dnode; and DisplayDir itself on a buffer of
// exactly the bytes it reads (the fixed fields and the name it shows).
TEST(DisplayGarbage, DirectoryEntriesAtEveryOffset) {
    std::mt19937 random(15);
    std::vector<uint8_t> dnode(hpfs::kBlockBytes);
    for (int round = 0; round < 4; ++round) {
        for (auto& b : dnode) b = uint8_t(random());
        auto block = Exact(dnode);
        for (size_t offset = 0; offset <= dnode.size(); ++offset) {
            cells::Clear();
            DisplayDirWithin(block.get() + offset, uint32_t(dnode.size() - offset), 2, 5, 0x1E);
            ExpectScreenIntact();
        }
    }
    for (uint16_t column : {uint16_t(0), uint16_t(2), uint16_t(30), uint16_t(54), uint16_t(79), kDisplayAtCursor}) {
        for (int nameLength = 0; nameLength < 256; ++nameLength) {
            const size_t reads = hpfs::kDirEntryFixed + std::min<uint32_t>(uint32_t(nameLength), 55);
            std::vector<uint8_t> bytes(reads);
            for (auto& b : bytes) b = uint8_t(random());
            bytes[30] = uint8_t(nameLength);
            auto entry = Exact(bytes);
            cells::Clear();
            DisplayDir(entry.get(), column, 1, 0x1E);
            ExpectScreenIntact();
        }
    }
}

}  // namespace
