// Placing the FAT, root directory and clusters from a boot record, and the
// FAT type its cluster count implies.
#include <gtest/gtest.h>

#include "ondisk/fat_geometry.h"

namespace {

// The defaults form a complete volume: 1 reserved sector and 2 FATs of 9 put the root at sector
// 19, and 224 entries of 32 bytes fill 14 sectors, so data starts at 33 and 2880 - 33 leaves 2847
// clusters. The cases override single fields by designated initializers, which have to follow the
// order of declaration here.
struct Bpb {
    uint16_t bytesPerSector = 512;
    uint8_t clusterSectors = 1;
    uint16_t reserved = 1;
    uint8_t fats = 2;
    uint16_t rootEntries = 224;
    uint16_t total16 = 2880;
    uint32_t total32 = 0;
    uint16_t fatSectors = 9;
};

hpfs::BootRecord Record(const Bpb& b) {
    hpfs::BootRecord r{};
    r.Bpb.BytesPerSector = b.bytesPerSector;
    r.Bpb.SectorsPerCluster = b.clusterSectors;
    r.Bpb.ReservedSectors = b.reserved;
    r.Bpb.NumberOfFATs = b.fats;
    r.Bpb.RootEntries = b.rootEntries;
    r.Bpb.TotalSectors16 = b.total16;
    r.Bpb.TotalSectors32 = b.total32;
    r.Bpb.SectorsPerFAT = b.fatSectors;
    return r;
}

TEST(FatGeometry, DisketteLayout) {
    fatgeo::Geometry g = fatgeo::Describe(Record({}));
    ASSERT_TRUE(g.usable);
    EXPECT_EQ(g.fatBits, 12);
    EXPECT_EQ(g.rootStart, 19u);
    EXPECT_EQ(g.rootSectors, 14u);
    EXPECT_EQ(g.dataStart, 33u);
    EXPECT_EQ(g.clusters, 2847u);
    EXPECT_EQ(g.volumeSectors, 2880u);
}

// The totals are picked to land on either side of a limit. With 2 FATs of 12 sectors the data
// starts at 1 + 24 + 14 = 39, so 4123 sectors give 4084 clusters and one more sector gives 4085,
// which turns 12 bits into 16.
TEST(FatGeometry, TypeFollowsTheClusterCount) {
    // 1 reserved + 2 FATs + 14 root sectors before the data.
    struct Case {
        const char* what;
        Bpb bpb;
        uint32_t clusters;
        // 0 stands for a volume that is laid out properly but has too many clusters for a 12 or
        // 16-bit FAT; it still counts as usable.
        int bits;
    } cases[] = {
        {"4084 clusters", {.total16 = 4123, .fatSectors = 12}, 4084, 12},
        {"4085 clusters", {.total16 = 4124, .fatSectors = 12}, 4085, 16},
        {"65524 clusters", {.total16 = 0, .total32 = 66051, .fatSectors = 256}, 65524, 16},
        {"65525 clusters: a 32-bit FAT", {.total16 = 0, .total32 = 66052, .fatSectors = 256}, 65525, 0},
        {"4 sectors per cluster", {.clusterSectors = 4, .reserved = 4, .rootEntries = 512, .total16 = 40000,
                                   .fatSectors = 40}, 9971, 16},
        {"a set 16-bit total wins", {.total16 = 2880, .total32 = 5760}, 2847, 12},
        {"the 32-bit total when the 16-bit one is 0", {.total16 = 0, .total32 = 5760}, 5727, 16},
        {"root entries filling part of a sector", {.rootEntries = 20}, 2880 - 21, 12},
        {"a single cluster", {.total16 = 34}, 1, 12},
    };
    for (const Case& c : cases) {
        fatgeo::Geometry g = fatgeo::Describe(Record(c.bpb));
        ASSERT_TRUE(g.usable) << c.what;
        EXPECT_EQ(g.clusters, c.clusters) << c.what;
        EXPECT_EQ(g.fatBits, c.bits) << c.what;
    }
}

// Sizes are tried around the default data start of 33: a total of 30 or 33 leaves no data sector,
// and 40 leaves 7, fewer than the 8 of one cluster.
TEST(FatGeometry, FieldsThatDescribeNoFatVolume) {
    struct Case {
        const char* what;
        Bpb bpb;
    } cases[] = {
        {"no sector size", {.bytesPerSector = 0}},
        {"odd sector size", {.bytesPerSector = 300}},
        {"no cluster size", {.clusterSectors = 0}},
        {"cluster size not a power of two", {.clusterSectors = 3}},
        {"cluster size 255", {.clusterSectors = 255}},
        {"no reserved sector", {.reserved = 0}},
        {"no FAT", {.fats = 0}},
        {"empty FAT", {.fatSectors = 0}},
        {"no root directory", {.rootEntries = 0}},
        {"no size", {.total16 = 0}},
        {"ends inside the root", {.total16 = 30}},
        {"ends with the root", {.total16 = 33}},
        {"no whole cluster", {.clusterSectors = 8, .total16 = 40}},
        {"FATs beyond any size", {.fats = 255, .total16 = 0, .total32 = 0xFFFFFFFF, .fatSectors = 0xFFFF}},
    };
    for (const Case& c : cases) {
        fatgeo::Geometry g = fatgeo::Describe(Record(c.bpb));
        // Either answer refuses the volume: not usable, or usable without a FAT type. A caller
        // therefore has to look at both fields.
        EXPECT_FALSE(g.usable && g.fatBits) << c.what;
    }
}

// A trailing part of an entry is not counted: 5 bytes are 40 bits, which hold three 12-bit entries
// and 4 bits over. A width of 32 gives 0.
TEST(FatGeometry, EntriesAFatHolds) {
    EXPECT_EQ(fatgeo::EntriesHeld(4608, 12), 3072u);
    EXPECT_EQ(fatgeo::EntriesHeld(5, 12), 3u);
    EXPECT_EQ(fatgeo::EntriesHeld(4, 12), 2u);
    EXPECT_EQ(fatgeo::EntriesHeld(512, 16), 256u);
    EXPECT_EQ(fatgeo::EntriesHeld(512, 32), 0u);
}

}  // namespace
