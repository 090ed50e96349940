// Allocation tests on hand-built files: the header rebuild of a deleted
// file, the run checks, the repair of deleted allocation sectors on disk,
// trees that point back into themselves, and the read-only ListRuns.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hpfs/tavrel.h"
#include "tree_volume.h"

using namespace readtest;

namespace {

// Builds small HPFS volumes by hand, deletes or damages files on them, and checks what the
// allocation functions report and what they write back. A test shapes its TreeVolume first, then
// opens it and passes a copy of an fnode, often with a run list, to TestGood, ListRuns or TestUse.
// TestGood rebuilds the header in the fnode it is given and repairs allocation sectors on the disk
// itself, so tests look in both places. The last test compares two ways in which ReadMulti checks
// a run.
struct Runs {
    std::unique_ptr<uint8_t[]> storage;
    RunList* list;
    // The trailing () zeroes the bytes, so runCount starts at 0 without being set. The list lies
    // inside storage and lives only as long as this object.
    explicit Runs(uint32_t capacity, uint32_t owner = 0) : storage(new uint8_t[RunListBytes(capacity)]()) {
        list = reinterpret_cast<RunList*>(storage.get());
        list->capacity = capacity;
        list->ownerFnode = owner;
    }
    std::vector<std::pair<int32_t, int32_t>> Pairs() const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (uint32_t i = 0; i < list->runCount; ++i) out.emplace_back(RunAt(list, i)->first, RunAt(list, i)->last);
        return out;
    }
};

// An fnode in memory with the given leaf runs (first, length) as HPFS
// leaves a deleted file: used count 0, all eight entries free.
hpfs::Fnode DeletedLeafFnode(uint32_t size, const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    hpfs::Fnode f{};
    f.Signature = 0;
    f.FileSize = size;
    f.Alloc.FreeEntries = 8;
    uint32_t logical = 0;
    // Logical sectors follow on from run to run: lengths 1, 2 and 5 start at 0, 1 and 3. The fnode
    // has eight leaf entries and the loop does not check, so pass eight runs at most.
    for (size_t i = 0; i < runs.size(); ++i) {
        f.Runs.Leaves[i].LogicalSector = logical;
        f.Runs.Leaves[i].PhysicalSector = runs[i].first;
        f.Runs.Leaves[i].RunLength = runs[i].second;
        logical += runs[i].second;
    }
    return f;
}

class AllocTest : public ::testing::Test {
protected:
    TreeVolume v;
    std::unique_ptr<Opened> o;
    // Shape the volume before calling this, and call it before d(), which goes through o. Since v
    // is declared first, it outlives the opened drive.
    void Open() { o = std::make_unique<Opened>(v); }
    DriveRecord* d() { return o->drive(); }
};

TEST_F(AllocTest, DeletedOneByteFileGetsItsHeaderBack) {
    Open();
    // One byte still needs a whole sector, so a run of length 1 fits the size. FirstFree is then 8
    // bytes of header plus one leaf entry of 12, which makes 20.
    hpfs::Fnode f = DeletedLeafFnode(1, {{12000, 1}});
    Runs r(8);
    EXPECT_EQ(TestGood(d(), &f, r.list), kAllocSound);
    EXPECT_EQ(f.Alloc.UsedEntries, 1);
    EXPECT_EQ(f.Alloc.FreeEntries, 7);
    EXPECT_EQ(f.Alloc.FirstFree, 20);
    EXPECT_EQ(r.Pairs(), (std::vector<std::pair<int32_t, int32_t>>{{12000, 12000}}));
}

TEST_F(AllocTest, EmptyFileOwnsNothing) {
    Open();
    hpfs::Fnode f = DeletedLeafFnode(0, {});
    Runs r(8);
    // A stale count is planted to show that TestGood resets the list even when there is nothing to
    // add.
    r.list->runCount = 5;
    EXPECT_EQ(TestGood(d(), &f, r.list), kAllocSound);
    EXPECT_EQ(r.list->runCount, 0u);
}

// The size is in bytes and each run is (first sector, length). wantUsed is the used count TestGood
// must leave in the fnode, including when it refuses the runs.
struct Leaf {
    const char* label;
    uint32_t size;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    uint32_t capacity;
    uint32_t want;
    uint8_t wantUsed;
};

// The sizes are chosen so that one thing is wrong at a time. In the first case 1 + 2 sectors reach
// the size of 3, so the third entry is not counted. The overlapping runs add up to exactly 26 and
// 27 sectors, so only their positions can be at fault. In ListFillsUp the used count is 3 although
// the list holds two runs.
const Leaf kLeaves[] = {
    {"RebuildStopsAtTheRunReachingTheSize", 3 * 512, {{12000, 1}, {12010, 2}, {12020, 5}}, 8, kAllocSound, 2},
    {"RunsAddUpToMore", 3 * 512, {{12000, 2}, {12010, 2}}, 8, kAllocUnsound, 2},
    {"RunsAddUpToLess", 10 * 512, {{12000, 2}, {12010, 2}}, 8, kAllocUnsound, 8},  // all eight taken
    {"RunsOverlapAtTheirEnds", 26 * 512, {{12100, 10}, {12105, 16}}, 8, kAllocUnsound, 2},
    {"RunInsideAnother", 27 * 512, {{12100, 21}, {12105, 6}}, 8, kAllocUnsound, 2},
    {"RunPastTheVolumesEnd", 20 * 512, {{HandVolume::kSize - 10, 20}}, 8, kAllocUnsound, 1},
    {"RunOfLengthZero", 512, {{12000, 0}, {12010, 1}}, 8, kAllocUnsound, 2},
    {"ListFillsUp", 3 * 512, {{12000, 1}, {12010, 1}, {12020, 1}}, 2, kAllocListFull, 3},
    {"ListJustFits", 2 * 512, {{12000, 1}, {12010, 1}}, 2, kAllocSound, 2},
};

// Found by GoogleTest through the argument's type; without it a failing case would be shown as raw
// bytes.
void PrintTo(const Leaf& l, std::ostream* os) { *os << l.label; }

class TestGoodLeaf : public AllocTest, public ::testing::WithParamInterface<Leaf> {};

TEST_P(TestGoodLeaf, ChecksTheRuns) {
    Open();
    const Leaf& c = GetParam();
    hpfs::Fnode f = DeletedLeafFnode(c.size, c.runs);
    Runs r(c.capacity);
    EXPECT_EQ(TestGood(d(), &f, r.list), c.want);
    EXPECT_EQ(f.Alloc.UsedEntries, c.wantUsed);
    EXPECT_EQ(f.Alloc.FreeEntries, 8 - c.wantUsed);
}

// The labels become test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TestGoodLeaf, ::testing::ValuesIn(kLeaves),
                         [](const auto& info) { return std::string(info.param.label); });

// A file of three runs of two sectors below one allocation sector, then
// "deleted" the way HPFS deletes: signatures gone, used counts cleared.
struct TreeFile {
    uint32_t fnode, alloc;
};
TreeFile MakeDeletedTree(TreeVolume& v) {
    TreeFile t;
    t.fnode = v.MakeTreeFile(HandVolume::kRootFnode, "tree", 3, 2, &t.alloc);
    auto& f = v.FnodeAt(t.fnode);
    f.Signature = 0;
    f.Alloc.UsedEntries = 0;
    // The free counts are those of empty headers: 12 internal entries of 8 bytes in the fnode, 40
    // leaf entries of 12 bytes in the allocation sector. The entries themselves stay. With Flags
    // at 0, nothing in the fnode's header says any more that its entry points to an allocation
    // sector.
    f.Alloc.FreeEntries = 12;
    f.Alloc.Flags = 0;
    auto& a = *reinterpret_cast<hpfs::AllocSector*>(v.Sector(t.alloc));
    a.Signature = 0;
    a.Alloc.UsedEntries = 0;
    a.Alloc.FreeEntries = 40;
    a.Alloc.FirstFree = 8;
    return t;
}

TEST_F(AllocTest, DeletedTreeIsRepairedOnDisk) {
    TreeFile t = MakeDeletedTree(v);
    Open();
    // This is a copy, so the rebuilt header appears in f only, while the allocation sector is
    // repaired on the disk and has to be read back from there.
    hpfs::Fnode f = v.FnodeAt(t.fnode);
    Runs r(16, t.fnode);
    ASSERT_EQ(TestGood(d(), &f, r.list), kAllocSound);
    EXPECT_EQ(f.Alloc.Flags, hpfs::kAllocInternal);
    EXPECT_EQ(f.Alloc.UsedEntries, 1);
    EXPECT_EQ(f.Alloc.FreeEntries, 11);
    EXPECT_EQ(f.Alloc.FirstFree, 16);
    auto pairs = r.Pairs();
    // One entry for the allocation sector itself, which comes first, and three for the data runs.
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], std::make_pair(int32_t(t.alloc), int32_t(t.alloc)));
    // The allocation sector on disk has its signature and counts again.
    hpfs::AllocSector disk;
    int32_t s = int32_t(t.alloc);
    ASSERT_EQ(SectorIO(d(), &s, &disk, 1, kSectorRead), 0u);
    EXPECT_EQ(disk.Signature, hpfs::kAllocSig);
    EXPECT_EQ(disk.Alloc.UsedEntries, 3);
    EXPECT_EQ(disk.Alloc.FreeEntries, 37);
    EXPECT_EQ(disk.Alloc.FirstFree, 8 + 3 * 12);

    // Its data sectors are free in the bitmap copy: TestUse agrees; one
    // claimed sector makes it 1.
    std::vector<uint8_t> bitmap(HandVolume::kSize / 8 + 1, 0xFF);
    f.Signature = hpfs::kFnodeSig;
    EXPECT_EQ(TestUse(d(), &f, bitmap.data()), 0u);
    uint32_t third = uint32_t(pairs[3].first);
    // A set bit means a free sector, lowest bit first: sector 12000 would be bit 0 of byte 1500.
    // Clearing one bit claims the first sector of the third data run.
    bitmap[third / 8] &= uint8_t(~(1u << (third % 8)));
    EXPECT_EQ(TestUse(d(), &f, bitmap.data()), 1u);

    // Marked used again: data and allocation sectors.
    EXPECT_EQ(MarkAllocUsed(d(), t.alloc), 0u);
    // Starts at 1 to pass over pairs[0], the allocation sector, and go through the data runs.
    for (size_t i = 1; i < pairs.size(); ++i)
        for (int32_t s2 = pairs[i].first; s2 <= pairs[i].second; ++s2) EXPECT_EQ(IsItUsed(d(), s2) & 1u, 1u) << s2;
}

TEST_F(AllocTest, LiveTreeGivesTheSameRunsAsListRuns) {
    uint32_t alloc = 0;
    uint32_t fnode = v.MakeTreeFile(HandVolume::kRootFnode, "tree", 5, 3, &alloc);
    Open();
    hpfs::Fnode f = v.FnodeAt(fnode);
    Runs listed(16, fnode), tested(16, fnode);
    ASSERT_EQ(ListRuns(d(), fnode, &f, listed.list), kAllocSound);
    ASSERT_EQ(TestGood(d(), &f, tested.list), kAllocSound);
    auto t = tested.Pairs();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], std::make_pair(int32_t(alloc), int32_t(alloc)));
    // TestGood lists the allocation sector ahead of the data, ListRuns lists data only. With that
    // entry gone the two must match exactly.
    t.erase(t.begin());
    EXPECT_EQ(listed.Pairs(), t);
    std::vector<uint8_t> bitmap(HandVolume::kSize / 8 + 1, 0xFF);
    EXPECT_EQ(TestUse(d(), &f, bitmap.data()), 0u);
}

TEST_F(AllocTest, ListRunsJoinsAdjacentRunsAndNeedsTheWholeSize) {
    uint32_t fnode = v.MakeFile(HandVolume::kRootFnode, "f", 5 * 512, {2, 3});
    auto& f = v.FnodeAt(fnode);
    // Make the second run follow the first on disk.
    f.Runs.Leaves[1].PhysicalSector = f.Runs.Leaves[0].PhysicalSector + 2;
    Open();
    hpfs::Fnode copy = f;
    Runs r(4, fnode);
    ASSERT_EQ(ListRuns(d(), fnode, &copy, r.list), kAllocSound);
    uint32_t first = f.Runs.Leaves[0].PhysicalSector;
    EXPECT_EQ(r.Pairs(), (std::vector<std::pair<int32_t, int32_t>>{{int32_t(first), int32_t(first + 4)}}));
    // Five sectors are mapped. A size of six leaves one missing and a size of four leaves one too
    // many; both are refused.
    copy.FileSize = 6 * 512;
    EXPECT_EQ(ListRuns(d(), fnode, &copy, r.list), kAllocUnsound);
    copy.FileSize = 4 * 512;
    EXPECT_EQ(ListRuns(d(), fnode, &copy, r.list), kAllocUnsound);
}

// Trees that must end with a status: no hang, no run used.
struct BadTree {
    const char* label;
    void (*damage)(TreeVolume& v, uint32_t fnode, uint32_t alloc);
};

// Turns a leaf sector into an internal one. The same space holds 60 entries of 8 bytes instead of
// 40 of 12, so at most 60 children fit. For one child this gives 1 used, 59 free and FirstFree 16.
void MakeInternal(TreeVolume& v, uint32_t alloc, std::vector<uint32_t> children) {
    auto& a = *reinterpret_cast<hpfs::AllocSector*>(v.Sector(alloc));
    a.Alloc.Flags = hpfs::kAllocInternal;
    a.Alloc.UsedEntries = uint8_t(children.size());
    a.Alloc.FreeEntries = uint8_t(60 - children.size());
    a.Alloc.FirstFree = uint16_t(8 + 8 * children.size());
    // The old leaf entries must go, or their bytes could be read as child entries.
    std::memset(a.Runs.Raw, 0, sizeof a.Runs.Raw);
    for (size_t i = 0; i < children.size(); ++i) {
        // The last entry gets 0xFFFFFFFF as its logical sector, as the end of the tree; the ones
        // before it only need rising values.
        a.Runs.Internals[i].LogicalSector = i + 1 == children.size() ? 0xFFFFFFFF : uint32_t(i);
        a.Runs.Internals[i].ChildSector = children[i];
    }
}

const BadTree kBadTrees[] = {
    {"ChildIsItself", [](TreeVolume& v, uint32_t, uint32_t a) { MakeInternal(v, a, {a}); }},
    {"ChildIsTheFnode", [](TreeVolume& v, uint32_t f, uint32_t a) { MakeInternal(v, a, {f}); }},
    {"TwoLevelLoop",
     [](TreeVolume& v, uint32_t, uint32_t a) {
         uint32_t b = v.Take(1);
         auto& s = *reinterpret_cast<hpfs::AllocSector*>(v.Sector(b));
         s = *reinterpret_cast<hpfs::AllocSector*>(v.Sector(a));
         // As a copy of a, the new sector would still carry a's number and parent. With both set
         // to fit its place, the entry leading back to a is what is wrong with it.
         s.Self = b;
         s.Parent = a;
         MakeInternal(v, b, {a});
         MakeInternal(v, a, {b});
     }},
    {"ChildOutsideTheVolume", [](TreeVolume& v, uint32_t, uint32_t a) { MakeInternal(v, a, {0x7FFFFF00}); }},
    {"MoreSectorsThanTheFile",
     [](TreeVolume& v, uint32_t f, uint32_t) { v.FnodeAt(f).FileSize = 512; }},
    {"LeavesOutOfOrder",
     [](TreeVolume& v, uint32_t, uint32_t a) {
         // The runs start at logical sectors 0, 2 and 4; after the swap the order is 2, 0, 4.
         auto& s = *reinterpret_cast<hpfs::AllocSector*>(v.Sector(a));
         std::swap(s.Runs.Leaves[0], s.Runs.Leaves[1]);
     }},
    {"BadCounts",
     [](TreeVolume& v, uint32_t, uint32_t a) {
         // Three used and 200 free entries cannot fit a sector with room for 40 leaves.
         reinterpret_cast<hpfs::AllocSector*>(v.Sector(a))->Alloc.FreeEntries = 200;
     }},
};

void PrintTo(const BadTree& b, std::ostream* os) { *os << b.label; }

class DamagedTree : public AllocTest, public ::testing::WithParamInterface<BadTree> {};

TEST_P(DamagedTree, EndsWithAStatus) {
    uint32_t alloc = 0;
    uint32_t fnode = v.MakeTreeFile(HandVolume::kRootFnode, "tree", 3, 2, &alloc);
    GetParam().damage(v, fnode, alloc);
    Open();
    hpfs::Fnode f = v.FnodeAt(fnode);
    // Room for 64 runs is far more than these trees hold, so a full list is not what ends the
    // walk.
    Runs listed(64, fnode), tested(64, fnode);
    // ListRuns goes first because it only reads, while TestGood may change the fnode and the
    // sectors. TestGood may answer with any status but sound.
    EXPECT_EQ(ListRuns(d(), fnode, &f, listed.list), kAllocUnsound);
    EXPECT_NE(TestGood(d(), &f, tested.list), kAllocSound);
    std::vector<uint8_t> bitmap(HandVolume::kSize / 8 + 1, 0xFF);
    // The results of these two calls are not checked: returning at all is the test, since a walk
    // that followed a loop would hang here.
    TestUse(d(), &f, bitmap.data());   // ends, whatever it finds
    MarkAllocUsed(d(), alloc);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTree, ::testing::ValuesIn(kBadTrees),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(AllocTest, NoAllocationSectorAnyMore) {
    uint32_t fnode = v.MakeFile(HandVolume::kRootFnode, "f", 512);
    Open();
    std::vector<uint8_t> bitmap(HandVolume::kSize / 8 + 1, 0xFF);
    // An fnode is no allocation sector: 2, passed on by TestUse.
    EXPECT_EQ(TestAllocUsed(d(), fnode, bitmap.data()), 2u);
    // An internal fnode made by hand whose only child is the fnode of an ordinary file, so the
    // walk meets a sector of the wrong kind.
    hpfs::Fnode f{};
    f.Alloc.Flags = hpfs::kAllocInternal;
    f.Alloc.UsedEntries = 1;
    f.Alloc.FreeEntries = 11;
    f.Runs.Internals[0].LogicalSector = 0xFFFFFFFF;
    f.Runs.Internals[0].ChildSector = fnode;
    EXPECT_EQ(TestUse(d(), &f, bitmap.data()), 2u);
    EXPECT_EQ(MarkAllocUsed(d(), fnode), 2u);
}

}  // namespace

namespace {

// ReadMulti checks a run as a whole against the bad sector and hot-fix
// lists; traced, it walks sector by sector as it always did. Both ways
// must refuse the same runs with the same code.
TEST(ReadMultiRuns, WholeRunCheckAgreesWithTheSectorWalk) {
    TreeVolume v;
    // The two bad sectors stand in words 1 and 2 of their list, the three hot fixes in words 0 to
    // 2 of theirs. Sector 12205 is in both, so the two ways must also agree on which list decides
    // the code.
    v.Super().BadSectors = 2;
    v.Word(HandVolume::kBadList, 1) = 12100;
    v.Word(HandVolume::kBadList, 2) = 12205;
    v.Spare().HotFixesUsed = 3;
    v.Word(HandVolume::kHotFixList, 0) = 12150;
    v.Word(HandVolume::kHotFixList, 1) = 12205;
    v.Word(HandVolume::kHotFixList, 2) = 12300;
    Opened o(v);
    ASSERT_EQ(o.openStatus(), 0u);
    // Must hold the longest run tried, 300 sectors.
    std::vector<uint8_t> buffer(400 * 512);
    int compared = 0;
    // The starts lie before, on and just behind listed sectors, at the end of the volume, and so
    // high that first + count overflows 32 bits. For example, 12090 + 60 takes in 12100 and stops
    // at 12149, one short of the hot fix at 12150.
    for (uint32_t first : {0u, 12090u, 12100u, 12101u, 12149u, 12150u, 12200u, 12205u, 12206u, 12299u, 12301u,
                           HandVolume::kSize - 3, HandVolume::kSize, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
        for (uint32_t count : {0u, 1u, 5u, 60u, 120u, 300u}) {
            o.drive()->debugFlags = 0;
            uint32_t whole = ReadMulti(o.drive(), first, count, buffer.data());
            // This flag selects the walk sector by sector. Its trace goes to stderr, which is
            // captured to keep it out of the test's output.
            o.drive()->debugFlags = kDebugEntry;
            ::testing::internal::CaptureStderr();
            uint32_t walked = ReadMulti(o.drive(), first, count, buffer.data());
            ::testing::internal::GetCapturedStderr();
            o.drive()->debugFlags = 0;
            EXPECT_EQ(whole, walked) << first << " + " << count;
            ++compared;
        }
    }
    // 15 starts times 6 counts; adjust this when either list changes.
    EXPECT_EQ(compared, 90);
}

}  // namespace
