// The in-memory FAT: entry encoding, searches, cluster arithmetic and the
// freeing of chains, on tables built here with the geometry of real media.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fat/mallow.h"

namespace {

// A table with the geometry of a 1.44 MB diskette or of a small 16-bit
// volume; its copy is zeroed apart from the two reserved entries.
class Table {
public:
    // The numbers depend on each other: 1 reserved sector and 2 FATs of 9 put the root directory
    // at 19, its 14 sectors put the data at 33, and the 2847 sectors left make 2847 clusters,
    // numbered 2 to 2848. The 4608 bytes of the copy have room for 3072 entries, more than the
    // 2849 in use, and some tests below rely on that gap.
    static Table Floppy() { return Table(12, 9, 1, 19, 33, 2880, 2849, 14); }
    // 16-bit: 4 reserved, 2 FATs of 40 sectors, 512 root entries, 4 sectors
    // per cluster, 40002 sectors: 9971 whole clusters and 2 sectors over.
    static Table Volume16() { return Table(16, 40, 4, 84, 116, 40002, 9973, 32); }
    static Table Make(bool sixteen) { return sixteen ? Volume16() : Floppy(); }

    FatTable* operator->() { return &fat_; }
    FatTable* get() { return &fat_; }
    // The bytes belong to the Table. Tests that copy the FatTable record share them, so such a
    // copy must not outlive its Table and must not free them.
    ~Table() { std::free(fat_.table); }
    Table(const Table&) = delete;
    // Copying the record copies the pointer too, so the source gives it up; otherwise both
    // destructors would free the same bytes.
    Table(Table&& other) noexcept : fat_(other.fat_) { other.fat_.table = nullptr; }

    // Sets a chain of clusters, ending it with the end mark.
    void Chain(std::initializer_list<uint16_t> clusters) {
        const uint16_t* c = clusters.begin();
        for (size_t i = 0; i < clusters.size(); ++i) {
            // Each cluster gets the number of the next and the last one the end mark: {5, 6, 7}
            // stores 6 in entry 5, 7 in entry 6 and the end mark in entry 7.
            uint16_t value = i + 1 < clusters.size() ? c[i + 1] : End();
            ASSERT_EQ(SetFATEntry(&fat_, c[i], value), 0);
        }
    }
    uint16_t End() const { return fat_.fatBits == 12 ? kFatEnd12 : kFatEnd16; }
    uint16_t Bad() const { return fat_.fatBits == 12 ? kFatBad12 : kFatBad16; }
    // A full copy of the bytes, so that tests can compare the table before and after a call that
    // must not write.
    std::vector<uint8_t> Bytes() const { return {fat_.table, fat_.table + fat_.tableBytes}; }

private:
    Table(int bits, uint16_t fatSectors, uint16_t clusterSectors, uint32_t rootStart,
          uint32_t dataStart, uint32_t volumeSectors, uint16_t entries, uint16_t rootSectors) {
        fat_.fatBits = bits;
        fat_.tableBytes = fatSectors * 512u;
        // Zeroed bytes mean that every cluster starts out free, since 0 is the value of a free
        // entry.
        fat_.table = static_cast<uint8_t*>(std::calloc(fat_.tableBytes, 1));
        fat_.rootStart = rootStart;
        fat_.dataStart = dataStart;
        fat_.volumeSectors = volumeSectors;
        fat_.fatEntries = entries;
        fat_.fatSectors = fatSectors;
        fat_.clusterSectors = clusterSectors;
        fat_.rootSectors = rootSectors;
        // This has to follow the assignments above: SetFATEntry refuses a cluster outside
        // fatEntries or tableBytes, or a type other than 12 or 16, and its result is not looked at
        // here.
        SetFATEntry(&fat_, 0, bits == 12 ? 0xFF0 : 0xFFF8);
        SetFATEntry(&fat_, 1, End());
    }
    FatTable fat_{};
};

TEST(FatEntries, TwelveBitPackingKeepsNeighbours) {
    Table t = Table::Floppy();
    ASSERT_EQ(SetFATEntry(t.get(), 2, 0x123), 0);
    ASSERT_EQ(SetFATEntry(t.get(), 3, 0x456), 0);
    // Two 12-bit entries share three bytes. Entry 2 starts at byte 3 and puts its low eight bits,
    // 0x23, there; byte 4 takes its top digit 1 as the low half and the last digit of 0x456 as the
    // high half, giving 0x61; byte 5 holds the remaining 0x45.
    EXPECT_EQ(t->table[3], 0x23);
    EXPECT_EQ(t->table[4], 0x61);
    EXPECT_EQ(t->table[5], 0x45);
    EXPECT_EQ(GetFATEntry(t.get(), 2), 0x123);
    EXPECT_EQ(GetFATEntry(t.get(), 3), 0x456);

    // Rewriting one half of a shared byte leaves the other half alone, both ways.
    ASSERT_EQ(SetFATEntry(t.get(), 2, 0xFFF), 0);
    EXPECT_EQ(GetFATEntry(t.get(), 3), 0x456);
    ASSERT_EQ(SetFATEntry(t.get(), 3, 0), 0);
    EXPECT_EQ(GetFATEntry(t.get(), 2), 0xFFF);
    // The low half is still the top digit of entry 2, 0xFFF, and the high half was cleared with
    // entry 3.
    EXPECT_EQ(t->table[4], 0x0F);
    // Reserved entries were laid down as a FAT begins.
    EXPECT_EQ(t->table[0], 0xF0);
    EXPECT_EQ(t->table[1], 0xFF);
    EXPECT_EQ(t->table[2], 0xFF);
}

TEST(FatEntries, TwelveBitValueTakenModulo4096) {
    Table t = Table::Floppy();
    ASSERT_EQ(SetFATEntry(t.get(), 4, 0x345), 0);
    ASSERT_EQ(SetFATEntry(t.get(), 5, 0xABCD), 0);
    EXPECT_EQ(GetFATEntry(t.get(), 5), 0xBCD);
    EXPECT_EQ(GetFATEntry(t.get(), 4), 0x345);
    // Entry 4 is the even one of its pair, so the surplus digit F would land in the half byte that
    // belongs to entry 5 if it were not cut off.
    ASSERT_EQ(SetFATEntry(t.get(), 4, 0xF123), 0);
    EXPECT_EQ(GetFATEntry(t.get(), 4), 0x123);
    EXPECT_EQ(GetFATEntry(t.get(), 5), 0xBCD);
}

TEST(FatEntries, SixteenBitLittleEndianWords) {
    Table t = Table::Volume16();
    ASSERT_EQ(SetFATEntry(t.get(), 2, 0xBEEF), 0);
    ASSERT_EQ(SetFATEntry(t.get(), 3, 0x0102), 0);
    EXPECT_EQ(t->table[4], 0xEF);
    EXPECT_EQ(t->table[5], 0xBE);
    EXPECT_EQ(t->table[6], 0x02);
    EXPECT_EQ(t->table[7], 0x01);
    EXPECT_EQ(GetFATEntry(t.get(), 2), 0xBEEF);
    EXPECT_EQ(GetFATEntry(t.get(), 3), 0x0102);
}

TEST(FatEntries, EveryEntryOfAFullTableRoundTrips) {
    for (bool sixteen : {false, true}) {
        Table t = Table::Make(sixteen);
        const uint16_t mask = t->fatBits == 12 ? 0xFFF : 0xFFFF;
        // The table is filled completely before anything is read back, so a write that spoils a
        // neighbour is caught. The factor 7919 is odd, which gives each cluster of these tables a
        // different value even after the cut to 12 bits; reading the wrong entry cannot pass.
        for (uint32_t c = 2; c < t->fatEntries; ++c)
            ASSERT_EQ(SetFATEntry(t.get(), uint16_t(c), uint16_t(c * 7919u)), 0);
        for (uint32_t c = 2; c < t->fatEntries; ++c)
            ASSERT_EQ(GetFATEntry(t.get(), uint16_t(c)), int32_t(uint16_t(c * 7919u) & mask)) << c;
    }
}

TEST(FatEntries, RefusedWithoutTouchingTheCopy) {
    Table t = Table::Floppy();
    const auto before = t.Bytes();
    struct Case {
        const char* what;
        // Changes the copied record before the calls, to bring about the disagreement being
        // tested. The case gives the cluster to ask for.
        void (*spoil)(FatTable*);
        uint16_t cluster;
    } cases[] = {
        {"cluster equal to fatEntries", [](FatTable*) {}, 2849},
        {"cluster far beyond", [](FatTable*) {}, 0xFFFF},
        {"type 32", [](FatTable* f) { f->fatBits = 32; }, 2},
        {"type 0", [](FatTable* f) { f->fatBits = 0; }, 2},
        {"no copy", [](FatTable* f) { f->table = nullptr; }, 2},
        // A record whose counts disagree with its copy: entries are bound
        // by the bytes there are, not by fatEntries alone.
        {"entry outside the copy", [](FatTable* f) { f->fatEntries = 0xFFFF; }, 3072},
        {"entry straddling the end", [](FatTable* f) { f->tableBytes = 5; f->fatEntries = 100; }, 3},
    };
    for (const Case& c : cases) {
        // The record is copied afresh for each case, so one case's damage does not reach the next.
        // The copy still points at the bytes of t, which is why t can show below whether anything
        // was written.
        FatTable copy = *t.get();
        c.spoil(&copy);
        EXPECT_EQ(GetFATEntry(&copy, c.cluster), kFatError) << c.what;
        EXPECT_EQ(SetFATEntry(&copy, c.cluster, 0x0AB), kFatError) << c.what;
    }
    // The out-of-copy cases are exact: entry 3072 would begin at byte 4608, just past the end, and
    // entry 3 needs bytes 4 and 5 where tableBytes allows 0 to 4.
    EXPECT_EQ(t.Bytes(), before);
    EXPECT_EQ(GetFATEntry(nullptr, 2), kFatError);
    EXPECT_EQ(SetFATEntry(nullptr, 2, 0), kFatError);
    // The last cluster itself is there.
    EXPECT_EQ(GetFATEntry(t.get(), 2848), 0);
}

TEST(FatSearch, FreeClustersAndRuns) {
    Table t = Table::Floppy();
    t.Chain({2, 3, 4});
    t.Chain({6});
    t.Chain({9, 10});
    // A bad cluster is not free, so the last free one is 2847, between this and the used cluster
    // 2846.
    ASSERT_EQ(SetFATEntry(t.get(), 2848, t.Bad()), 0);
    ASSERT_EQ(SetFATEntry(t.get(), 2846, t.End()), 0);

    EXPECT_EQ(FindFirstFreeClus(t.get()), 5);
    EXPECT_EQ(FindLastFreeClus(t.get()), 2847);
    // The free clusters are 5, then 7 and 8, then 11 to 2845, then 2847. The search takes the
    // first run long enough, so 2 clusters are found at 7 and 3 at 11. The longest run has 2835
    // clusters; one more fails, as does a request for none.
    struct Case {
        uint32_t count;
        int32_t first;
    } runs[] = {
        {1, 5}, {2, 7}, {3, 11}, {2835, 11}, {2836, kFatError}, {5000, kFatError}, {0, kFatError},
    };
    for (const Case& r : runs) EXPECT_EQ(FindFreeSpace(t.get(), r.count), r.first) << r.count;
    EXPECT_EQ(FindFreeSpace(t.get(), 1), FindFirstFreeClus(t.get()));
}

TEST(FatSearch, FullTableHasNoFreeCluster) {
    Table t = Table::Volume16();
    for (uint32_t c = 2; c < t->fatEntries; ++c) SetFATEntry(t.get(), uint16_t(c), t.End());
    EXPECT_EQ(FindFirstFreeClus(t.get()), kFatError);
    EXPECT_EQ(FindLastFreeClus(t.get()), kFatError);
    EXPECT_EQ(FindFreeSpace(t.get(), 1), kFatError);
    SetFATEntry(t.get(), 2, 0);
    EXPECT_EQ(FindFirstFreeClus(t.get()), 2);
    EXPECT_EQ(FindLastFreeClus(t.get()), 2);
    EXPECT_EQ(FindFreeSpace(t.get(), 1), 2);
    SetFATEntry(t.get(), uint16_t(t->fatEntries - 1), 0);
    EXPECT_EQ(FindLastFreeClus(t.get()), t->fatEntries - 1);
    // Clusters 2 and 9972 are both free now, but they are not neighbours and so make no run of
    // two.
    EXPECT_EQ(FindFreeSpace(t.get(), 2), kFatError);
}

TEST(FatSearch, DamagedTableEndsTheScanWithTheError) {
    Table t = Table::Floppy();
    FatTable bogus = *t.get();
    bogus.fatEntries = 0xFFFF;  // claims far more entries than its 3072-entry copy holds
    // With all 3070 readable clusters in use, a forward scan finds nothing before it reaches entry
    // 3072, which cannot be read. The scan has to stop there with the error instead of taking the
    // failed read for a free cluster.
    for (uint32_t c = 2; c < 3072; ++c) ASSERT_EQ(SetFATEntry(&bogus, uint16_t(c), t.End()), 0);
    ASSERT_EQ(SetFATEntry(&bogus, 3072, 0), kFatError);
    EXPECT_EQ(FindFirstFreeClus(&bogus), kFatError);
    EXPECT_EQ(FindLastFreeClus(&bogus), kFatError);
    EXPECT_EQ(FindFreeSpace(&bogus, 1), kFatError);
    EXPECT_EQ(FindFirstFreeClus(nullptr), kFatError);
}

struct ArithmeticCase {
    const char* what;
    // Picks the table through Table::Make: true for Volume16, false for Floppy.
    bool sixteen;
    uint32_t sector;
    int32_t cluster;  // ClusterFromSec
};

TEST(FatArithmetic, SectorsToClusters) {
    // A data sector maps to (sector - dataStart) / clusterSectors + 2. On the 16-bit volume sector
    // 39999 gives 39883 / 4 + 2 = 9972, the last cluster, while sector 40000 gives 9973, which
    // equals fatEntries and is refused.
    const ArithmeticCase cases[] = {
        {"first data sector", false, 33, 2},
        {"last root sector", false, 32, kFatError},
        {"boot record", false, 0, kFatError},
        {"last sector", false, 2879, 2848},
        {"one past the volume", false, 2880, kFatError},
        {"far past", false, 0xFFFFFFFF, kFatError},
        {"16: first data sector", true, 116, 2},
        {"16: inside cluster 2", true, 119, 2},
        {"16: cluster 3", true, 120, 3},
        {"16: last sector of the last cluster", true, 39999, 9972},
        // Sectors 40000 and 40001 are on the volume but make no whole
        // cluster, so no cluster holds them.
        {"16: tail after the last cluster", true, 40000, kFatError},
        {"16: last sector of the volume", true, 40001, kFatError},
        {"16: before data", true, 115, kFatError},
    };
    for (const ArithmeticCase& c : cases) {
        Table t = Table::Make(c.sixteen);
        EXPECT_EQ(ClusterFromSec(t.get(), c.sector), c.cluster) << c.what;
        // The way back must agree: the sector has to lie between the first sector of its cluster
        // and the first sector of the next.
        if (c.cluster != kFatError) {
            uint32_t first = SectorFromClus(t.get(), uint16_t(c.cluster));
            EXPECT_LE(first, c.sector) << c.what;
            EXPECT_GT(first + t->clusterSectors, c.sector) << c.what;
        }
    }
}

TEST(FatArithmetic, ClustersToSectors) {
    struct Case {
        bool sixteen;
        uint16_t cluster;
        uint32_t sector;
    } cases[] = {
        {false, 2, 33}, {false, 3, 34}, {false, 2848, 2879}, {false, 2849, 0}, {false, 0xFFFF, 0},
        {false, 0, 0},  {false, 1, 0},  {true, 2, 116},      {true, 3, 120},   {true, 9972, 39996},
        {true, 9973, 0},
    };
    for (const auto& c : cases) {
        Table t = Table::Make(c.sixteen);
        EXPECT_EQ(SectorFromClus(t.get(), c.cluster), c.sector) << c.cluster;
    }
    // A zeroed record has no sectors per cluster, so it must be turned away before any division by
    // that count.
    FatTable empty{};
    EXPECT_EQ(SectorFromClus(&empty, 2), 0u);
    EXPECT_EQ(ClusterFromSec(&empty, 2), kFatError);
    EXPECT_EQ(SectorFromClus(nullptr, 2), 0u);
    EXPECT_EQ(ClusterFromSec(nullptr, 2), kFatError);
}

TEST(FatDelete, OneClusterFile) {
    for (bool sixteen : {false, true}) {
        Table t = Table::Make(sixteen);
        t.Chain({8});
        EXPECT_EQ(FATDelete(t.get(), 8), kDeleteFreed);
        EXPECT_EQ(GetFATEntry(t.get(), 8), 0);
        // The cluster was freed by the call before, and a chain that starts on a free cluster is
        // reported as such. Callers can repeat the call until this result appears.
        EXPECT_EQ(FATDelete(t.get(), 8), kDeleteFreeLink);
        EXPECT_EQ(FATDelete(t.get(), t->fatEntries), kDeleteOutOfRange);
    }
}

TEST(FatDelete, RepeatedCallsFreeTheChainFromItsEnd) {
    for (bool sixteen : {false, true}) {
        Table t = Table::Make(sixteen);
        t.Chain({5, 6, 7});
        t.Chain({8, 9});  // a neighbour that must survive
        // Reads the table anew at each call, so kept holds the pair from before the first deletion
        // and the last check compares it with the pair at that time.
        const auto neighbour = [&] { return std::make_pair(GetFATEntry(t.get(), 8), GetFATEntry(t.get(), 9)); };
        const auto kept = neighbour();

        // One call frees one cluster, the last, and moves the end mark to the one before it. The
        // chain 5, 6, 7 becomes 5, 6, then 5, then nothing, so it is a valid chain after each
        // step.
        EXPECT_EQ(FATDelete(t.get(), 5), kDeleteFreed);
        EXPECT_EQ(GetFATEntry(t.get(), 7), 0);
        EXPECT_EQ(GetFATEntry(t.get(), 6), t.End()) << "the chain must still end";
        EXPECT_EQ(GetFATEntry(t.get(), 5), 6);

        EXPECT_EQ(FATDelete(t.get(), 5), kDeleteFreed);
        EXPECT_EQ(GetFATEntry(t.get(), 6), 0);
        EXPECT_EQ(GetFATEntry(t.get(), 5), t.End());

        EXPECT_EQ(FATDelete(t.get(), 5), kDeleteFreed);
        EXPECT_EQ(GetFATEntry(t.get(), 5), 0);
        EXPECT_EQ(FATDelete(t.get(), 5), kDeleteFreeLink);
        EXPECT_EQ(neighbour(), kept);
    }
}

TEST(FatDelete, DamagedChainsChangeNothing) {
    struct Case {
        const char* what;
        // Lays the damage into a new table. A lambda must capture nothing to be stored as this
        // plain function pointer, so it gets the table as its argument.
        void (*build)(Table&);
        uint16_t start;
        int32_t result;
    } cases[] = {
        {"passes a bad cluster", [](Table& t) { t.Chain({5, 6, 7}); SetFATEntry(t.get(), 6, t.Bad()); }, 5,
         kDeleteBadLink},
        {"starts on a bad cluster", [](Table& t) { SetFATEntry(t.get(), 5, t.Bad()); }, 5, kDeleteBadLink},
        {"ends in a reserved end value", [](Table& t) { t.Chain({5, 6}); SetFATEntry(t.get(), 6, t.Bad() + 1); },
         5, kDeleteBadLink},
        {"runs into a free cluster", [](Table& t) { SetFATEntry(t.get(), 5, 6); }, 5, kDeleteFreeLink},
        {"starts on a free cluster", [](Table&) {}, 5, kDeleteFreeLink},
        {"links to cluster 1", [](Table& t) { SetFATEntry(t.get(), 5, 1); }, 5, kDeleteBadLink},
        {"links past the last cluster", [](Table& t) { SetFATEntry(t.get(), 5, uint16_t(t->fatEntries)); }, 5,
         kDeleteBadLink},
        {"loops", [](Table& t) { t.Chain({5, 6, 7}); SetFATEntry(t.get(), 7, 5); }, 5, kDeleteLoops},
        {"links to itself", [](Table& t) { SetFATEntry(t.get(), 5, 5); }, 5, kDeleteLoops},
        {"starts far beyond the last cluster", [](Table&) {}, 0xFFFF, kDeleteOutOfRange},
        {"starts on reserved cluster 0", [](Table&) {}, 0, kDeleteOutOfRange},
        {"starts on reserved cluster 1", [](Table&) {}, 1, kDeleteOutOfRange},
    };
    for (bool sixteen : {false, true}) {
        for (const Case& c : cases) {
            // A new table for each case, since the builders write only the entries they need and
            // count on the others being free.
            Table t = Table::Make(sixteen);
            c.build(t);
            // Taken after the damage is done, so the comparison shows what FATDelete itself wrote.
            // A chain whose fault comes late, such as 5, 6, 7 leading back to 5, must therefore be
            // walked to the fault before any entry is changed.
            const auto before = t.Bytes();
            EXPECT_EQ(FATDelete(t.get(), c.start), c.result) << c.what << (sixteen ? " (16)" : " (12)");
            EXPECT_EQ(t.Bytes(), before) << c.what;
        }
    }
    EXPECT_EQ(FATDelete(nullptr, 5), kDeleteOutOfRange);
}

TEST(FatDelete, LongestPossibleChainIsNotTakenForALoop) {
    Table t = Table::Floppy();
    // Links clusters 2 to 2848 into one chain of 2847, the most this table can hold. Any limit
    // used to detect loops has to let a chain of that length through.
    for (uint32_t c = 2; c < t->fatEntries; ++c)
        SetFATEntry(t.get(), uint16_t(c), c + 1 < t->fatEntries ? uint16_t(c + 1) : t.End());
    EXPECT_EQ(FATDelete(t.get(), 2), kDeleteFreed);
    EXPECT_EQ(GetFATEntry(t.get(), 2848), 0);
    EXPECT_EQ(GetFATEntry(t.get(), 2847), t.End());
}

}  // namespace
