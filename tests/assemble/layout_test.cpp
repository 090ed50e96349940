// Complete volumes as the formatter lays them out: the places and sizes of
// the structures, and a layout in which nothing overlaps and the bitmaps
// account for every sector.
#include <gtest/gtest.h>

#include "assembled_volume.h"
#include "drive/ruddock.h"
#include "ondisk/layout.h"

namespace assemble_test {
namespace {

using namespace hpfs;

struct LayoutCase {
    const char* name;
    uint32_t sectors;
    bool partitioned;
    uint32_t bitmapListSectors;
    uint32_t bands;
    uint32_t maxHotFixes;
    uint32_t dirBandSectors;
    uint32_t lastBitmap;   // the last band's bitmap
    bool smallLayout;      // root area in the middle of the volume
};

class CorvaneLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CorvaneLayout, PlacesEveryStructureWithoutOverlap) {
    const LayoutCase& c = GetParam();
    AssembledVolume v({c.sectors, c.partitioned, {}, {}});
    ASSERT_EQ(v.setupError(), "");
    ASSERT_TRUE(v.result().ok()) << "step " << v.result().step << " " << v.result().what << " status "
                                 << v.result().status;
    DriveRecord* d = v.drive();
    const Superblock& sb = d->superblock;
    const Spareblock& sp = d->spareblock;

    EXPECT_EQ(d->partitioned != 0, c.partitioned);
    EXPECT_EQ(sb.TotalSectors, c.sectors & ~3u);
    EXPECT_EQ(sb.BitmapList, 20u);
    EXPECT_EQ(d->bitmapListSectors, c.bitmapListSectors);
    EXPECT_EQ(d->bitmapList[0], 20 + c.bitmapListSectors);
    EXPECT_EQ(sb.BadList, 20 + c.bitmapListSectors + 4);
    EXPECT_EQ(sb.BadSectors, 0u);
    EXPECT_EQ(BandCount(sb.TotalSectors), c.bands);
    EXPECT_EQ(d->bitmapList[c.bands - 1], c.lastBitmap);
    EXPECT_EQ(d->bitmapList[c.bands], 0u);
    EXPECT_EQ(sp.MaxHotFixes, c.maxHotFixes);
    EXPECT_EQ(sp.HotFixesUsed, 0u);
    EXPECT_EQ(sp.HotFixList, sb.BadList + 4);
    EXPECT_EQ(v.hotFixList()[c.maxHotFixes], sp.HotFixList + 4);
    EXPECT_EQ(sp.CodePageDir, sp.HotFixList + 4 + c.maxHotFixes);
    EXPECT_EQ(sb.DirBandSectors, c.dirBandSectors);
    EXPECT_EQ(sb.DirBandEnd, sb.DirBandStart + c.dirBandSectors - 1);
    EXPECT_EQ(sb.DirBandStart % 4, 0u);
    EXPECT_EQ(sp.SpareDnodes[0], sb.DirBandEnd + 1);
    EXPECT_EQ(sp.SpareDnodes[19], sb.DirBandEnd + 1 + 19 * 4);
    EXPECT_EQ(sp.FreeSpareDnodes, 20u);
    EXPECT_EQ(sp.CodePages, 2u);
    EXPECT_EQ(sb.RootFnode, d->rootFnode);
    if (c.smallLayout) {
        uint32_t middle = (sb.TotalSectors / 2) & ~7u;
        EXPECT_EQ(d->rootDnode, middle);
        EXPECT_EQ(sb.DirBitMap, middle + 4);
        EXPECT_EQ(sb.UserIdTable, middle + 8);
        EXPECT_EQ(sb.RootFnode, middle + 16);
    } else {
        EXPECT_EQ(sb.DirBitMap + 4, d->rootDnode);
        EXPECT_LT(d->rootDnode, sb.DirBandStart);
        EXPECT_GT(sb.UserIdTable, sp.SpareDnodes[19]);
    }
    EXPECT_EQ(VerifyLayout(v), "");
    EXPECT_EQ(v.ReopenAndCheck(), 0u);
}

// 2880: one band, the diskette minimum of the directory band. 30000: the
// root area at 15000. 32768: the second bitmap in the volume's last four
// sectors. 16384 and 49152: whole bands of an odd count, the last sector
// claimed (a reserved tail, the last even band's bitmap at the volume's
// end). 2 GiB: a band of the 16000-sector maximum, the large layout.
// 0x800000 and more: a second unit of the bitmap list.
INSTANTIATE_TEST_SUITE_P(
    Volumes, CorvaneLayout,
    ::testing::Values(LayoutCase{"diskette", 2880, false, 4, 1, 7, 100, 24, true},
                      LayoutCase{"small_partition", 2880, true, 4, 1, 7, 200, 24, true},
                      LayoutCase{"v30000", 30000, false, 4, 2, 75, 280, 29996, true},
                      LayoutCase{"v16384", 16384, false, 4, 1, 40, 160, 24, true},
                      LayoutCase{"v32768", 32768, true, 4, 2, 81, 320, 32764, false},
                      LayoutCase{"v49152", 49152, true, 4, 3, 100, 480, 49148, false},
                      LayoutCase{"v49150", 49150, true, 4, 3, 100, 460, 32768, false},
                      LayoutCase{"gib2", 4194304, true, 4, 256, 100, 16000, 255 * 16384 + 16380, false},
                      LayoutCase{"over4g", 0x800000 + 40000, false, 8, 515, 100, 16000, 514 * 16384, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST(CorvaneLayout, ThirtyThousandSectorsPutTheRootAreaAt15000) {
    AssembledVolume v({30000, false, {}, {}});
    ASSERT_EQ(v.setupError(), "");
    ASSERT_TRUE(v.result().ok());
    EXPECT_EQ(v.drive()->rootDnode, 15000u);
    EXPECT_EQ(v.drive()->superblock.DirBitMap, 15004u);
    EXPECT_EQ(v.drive()->superblock.UserIdTable, 15008u);
    EXPECT_EQ(v.drive()->superblock.RootFnode, 15016u);
}

// A bad sector among the would-be replacement sectors pushes them up and
// leaves a free gap in front of them, where the first free run lies: the
// directory band must not start in that gap and run over the replacements.
TEST(CorvaneLayout, DirectoryBandStaysClearOfReplacementsPushedUpByABadSector) {
    AssembledVolume v({30000, true, {76}, {}});
    ASSERT_EQ(v.setupError(), "");
    ASSERT_TRUE(v.result().ok()) << v.result().what;
    const uint32_t spares = v.hotFixList()[75];
    ASSERT_EQ(spares, 77u);
    EXPECT_EQ(v.drive()->spareblock.CodePageDir, 36u);
    EXPECT_EQ(v.drive()->superblock.DirBandStart, 152u);
    EXPECT_EQ(VerifyLayout(v), "");
    EXPECT_EQ(v.ReopenAndCheck(), 0u);
}

}  // namespace
}  // namespace assemble_test
