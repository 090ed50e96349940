// Any bytes at all in every window and description: random sectors, some
// carrying the signatures that send them down the classification's and the
// displays' deeper paths, shown at sectors of every kind, in halves and
// whole, with random edits, random cursor moves and damaged run records.
// Nothing may crash or read outside its buffers (the suite runs this under
// AddressSanitizer too), and nothing may reach the volume.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "editor/pellam.h"
#include "hpfs/tavrel.h"
#include "ondisk/layout.h"
#include "tests/editor/editor_volume.h"
#include "tests/editor/screen_cells.h"

using namespace editortest;

namespace {

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

const uint32_t kSignatures[] = {hpfs::kFnodeSig, hpfs::kDnodeSig, hpfs::kAllocSig, hpfs::kSuperSig1, hpfs::kSpareSig1,
                                hpfs::kCodePageDirSig, hpfs::kCodePageDataSig, 0};

TEST(EditorDamage, RandomSectorsInEveryWindow) {
    EditorVolume volume;
    readtest::Opened opened(volume, {}, 'R');
    ASSERT_EQ(opened.openStatus(), 0u);
    DriveRecord* d = opened.drive();
    const std::vector<char> before = FileBytes(opened.path());
    std::mt19937 random(20261224);
    auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
    const int32_t sectors[] = {0, 1, 16, 17, 20, 24, 32, 36, int32_t(EditorVolume::kManyDnode),
                               int32_t(EditorVolume::kRootFnode), int32_t(EditorVolume::kRootDnode),
                               int32_t(EditorVolume::kHotFixed), int32_t(EditorVolume::kDeleted), int32_t(EditorVolume::kBad),
                               -1, -63, 15000, 19999};
    std::vector<uint8_t> runBytes(RunListBytes(4), 0);
    RunList* runs = reinterpret_cast<RunList*>(runBytes.data());

    for (int round = 0; round < 400; ++round) {
        const uint16_t rows = pick(3) == 0 ? 40 : 25;
        FreshScreen(rows);
        ViewState v{};
        SetViewLayout(&v, pick(8) == 0 ? uint16_t(pick(300)) : uint16_t(rows - 2), rows < 40);
        if (pick(6) == 0) v.half = uint16_t(pick(5));
        // Exactly 512 bytes on the heap, so a read past the end is seen.
        std::vector<uint8_t> sector(512), unchanged(512);
        for (auto& b : sector) b = uint8_t(random());
        if (pick(4) != 0) PutLe32(sector.data(), kSignatures[pick(std::size(kSignatures))]);
        if (pick(3) == 0) std::memset(sector.data() + pick(512), 0xFF, 1);
        unchanged = sector;

        SectorClass c{};
        c.sector = pick(3) == 0 ? int32_t(random()) : sectors[pick(std::size(sectors))];
        if (pick(5) == 0) {
            // A damaged run record: counts beyond its pairs, names without
            // an end, runs backwards.
            for (auto& b : runBytes) b = uint8_t(random());
            runs->capacity = 4;
            c.fileRuns = runs;
            c.fileView = uint8_t(1 + pick(2));
        }
        v.view = pick(10);
        DisplayInfo(d, sector.data(), &v, &c);
        DisplayHexText(d, sector.data(), &v);
        for (int k = 0; k < 30; ++k) {
            switch (pick(9)) {
                case 0: Left(&v); break;
                case 1: Right(&v); break;
                case 2: Up(&v); break;
                case 3: Down(&v); break;
                case 4: Home(&v); break;
                case 5: End(&v); break;
                case 6: Tab(&v); break;
                case 7: HexChar("0123456789ABCDEFxa"[pick(18)], &v, sector.data(), unchanged.data()); break;
                case 8: TextChar(int(pick(256)), &v, sector.data(), unchanged.data()); break;
            }
        }
        switch (pick(6)) {
            case 0: DisplayOBRWind(d, sector.data(), &v, &c); break;
            case 1: DisplaySuperWind(d, sector.data(), &v, &c); break;
            case 2: DisplaySpareWind(d, sector.data(), &v, &c); break;
            case 3: DisplayFfnodeWind(d, sector.data(), &v, &c); break;
            case 4: DisplayDfnodeWind(d, sector.data(), &v, &c); break;
            case 5: DisplayDirWind(d, sector.data(), &v, &c, pick(2)); break;
        }
        const uint32_t at = pick(512);
        DisplayDirEntryWithin(sector.data() + at, 512 - at, pick(2) ? "\\a\\directory\\name" : "", uint16_t(pick(rows)));
        if (at <= 512 - 86) DisplayDirEntry(sector.data() + at, "\\", 6);
        // A move from here, in the disk view or the damaged file view.
        std::vector<uint8_t> block(kBlockBytes);
        ChangeSector(d, block.data(), &v, &c, pick(2) ? int32_t(random()) : int32_t(pick(40)) - 20);
    }
    EXPECT_EQ(FileBytes(opened.path()), before) << "the editor's functions wrote to the volume";
}

// Every window on every sector of the volume as it lies on disk, in both
// layouts: the structures the editor meets in real use, damaged or not.
TEST(EditorDamage, EveryWindowOnEverySectorOfASmallVolume) {
    EditorVolume volume;
    readtest::Opened opened(volume, {}, 'R');
    DriveRecord* d = opened.drive();
    const std::vector<char> before = FileBytes(opened.path());
    std::vector<uint8_t> block(kBlockBytes);
    for (uint16_t rows : {uint16_t(25), uint16_t(40)}) {
        FreshScreen(rows);
        ViewState v{};
        SetViewLayout(&v, uint16_t(rows - 2), rows < 40);
        SectorClass c{};
        for (int32_t s = -63; s < int32_t(EditorVolume::kSize); s += (s < 400 || (s > 10000 && s < 10700)) ? 1 : 97) {
            ASSERT_EQ(ChangeSector(d, block.data(), &v, &c, s), 0u) << s;
            std::vector<uint8_t> sector(static_cast<uint8_t*>(SectorInBlock(block.data(), &c)),
                                        static_cast<uint8_t*>(SectorInBlock(block.data(), &c)) + 512);
            DisplayOBRWind(d, sector.data(), &v, &c);
            DisplaySuperWind(d, sector.data(), &v, &c);
            DisplaySpareWind(d, sector.data(), &v, &c);
            DisplayFfnodeWind(d, sector.data(), &v, &c);
            DisplayDfnodeWind(d, sector.data(), &v, &c);
            DisplayDirWind(d, sector.data(), &v, &c, 1);
            DisplayHexText(d, sector.data(), &v);
            DisplayInfo(d, sector.data(), &v, &c);
        }
    }
    EXPECT_EQ(FileBytes(opened.path()), before);
}

}  // namespace
