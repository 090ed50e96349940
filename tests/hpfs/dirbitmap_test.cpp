// The directory band bitmap on an assembled volume: marking one block's
// bit, marking and freeing dnode blocks inside and outside the band, and
// the three passes of the search for a new dnode's block.
#include <gtest/gtest.h>

#include <string>

#include "dirmod_volume.h"
#include "tests/support/transfer_log.h"

using dirmod_test::DirVolume;

namespace {

// Exercises MarkDirBitmap, MarkDirUsed, MarkDirFree and FindDirFree on an image assembled anew for
// each test. Block k of the band is the four sectors from BandStart() + 4 * k, and its bit is bit
// k % 8 of byte k / 8 in the map, set while the block is free. The helpers read and write the
// image file by path, beside the open drive d, so results are judged by what reached the disk.
// They find the map and the band through the in-memory d.superblock, so a test that alters those
// fields also changes what the helpers see.
class DirBitmap : public DirVolume {
protected:
    // The first block the band bitmap shows free.
    uint32_t FirstFreeBlock() const {
        for (uint32_t k = 0; k < BandBlocks(); ++k)
            if (DirBitFree(k)) return k;
        // The ASSERT macros return void and cannot stand in a function with a result, so the
        // failure is only recorded and the test runs on with block 0.
        ADD_FAILURE() << "no free block in the band";
        return 0;
    }
    uint32_t BlockSector(uint32_t k) const { return BandStart() + 4 * k; }
    // Clears the bits straight in the image, without MarkDirBitmap. The count comes from the
    // superblock fields, so call this before a test moves the band.
    void UseAllBlocks() const {
        for (uint32_t k = 0; k < BandBlocks(); ++k) SetDirBit(k, false);
    }
};

TEST_F(DirBitmap, MarkUsedAndFreeChangeOnlyTheBlocksBit) {
    // Block k has to be free at the start, since marking it free again below must restore the very
    // bytes saved in `before`.
    const uint32_t k = FirstFreeBlock() + 3;
    std::vector<uint8_t> before = Raw(d.superblock.DirBitMap, 4);
    ASSERT_EQ(MarkDirBitmap(&d, BlockSector(k), 0), 0u);
    std::vector<uint8_t> used = Raw(d.superblock.DirBitMap, 4);
    std::vector<uint8_t> expect = before;
    // For k = 13 this is byte 1 and bit 5, so the byte is masked with 0xDF and its other seven
    // bits stay.
    expect[k / 8] &= uint8_t(~(1u << (k % 8)));
    EXPECT_EQ(used, expect);
    // Any sector of the block names it; any mode but 1 means used.
    ASSERT_EQ(MarkDirBitmap(&d, BlockSector(k) + 3, 1), 0u);
    EXPECT_EQ(Raw(d.superblock.DirBitMap, 4), before);
    // The call before left the block free, so mode 7 has a real change to make here.
    ASSERT_EQ(MarkDirBitmap(&d, BlockSector(k), 7), 0u);
    EXPECT_EQ(Raw(d.superblock.DirBitMap, 4), expect);
}

TEST_F(DirBitmap, MarkDirBitmapTraceAndTransfers) {
    // Looked up before the capture and the log start, so that both cover the single MarkDirBitmap
    // call and nothing else.
    const uint32_t s = BlockSector(FirstFreeBlock());
    const int32_t map = int32_t(d.superblock.DirBitMap);
    d.debugFlags = kDebugEntry;
    testing::internal::CaptureStderr();
    transfer_log::Start();
    ASSERT_EQ(MarkDirBitmap(&d, s, 0), 0u);
    auto log = transfer_log::Stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "markdirbitmap\n   writing directory bitmap  sector " + std::to_string(map) + "\n");
    EXPECT_EQ(log, (std::vector<transfer_log::Transfer>{{map, 4, kSectorRead}, {map, 4, kSectorWrite}}));
}

struct OutsideCase {
    const char* name;
    int64_t offset;   // from DirBandStart (negative: before it), or from DirBandEnd when fromEnd
    bool fromEnd;
};

class DirBitmapOutside : public DirBitmap, public testing::WithParamInterface<OutsideCase> {};

TEST_P(DirBitmapOutside, IsRefusedWithoutATransfer) {
    const OutsideCase& c = GetParam();
    // The sum is done in 64 bits so that a negative offset works on the unsigned band limits; only
    // the result is narrowed to a sector number.
    const uint32_t s = uint32_t((c.fromEnd ? int64_t(BandEnd()) : int64_t(BandStart())) + c.offset);
    std::vector<uint8_t> before = Raw(d.superblock.DirBitMap, 4);
    transfer_log::Start();
    EXPECT_EQ(MarkDirBitmap(&d, s, 0), kDirBitmapNotInBand);
    EXPECT_EQ(MarkDirBitmap(&d, s, 1), kDirBitmapNotInBand);
    // An empty log shows that the range is checked before the bitmap is read, for both modes.
    EXPECT_TRUE(transfer_log::Stop().empty());
    EXPECT_EQ(Raw(d.superblock.DirBitMap, 4), before);
}

// The two cases before the band catch different slips in turning a sector into a block: in signed
// division -1 / 4 is 0, which would hit the band's first block, while -4 / 4 is -1. BandEnd() is
// the last sector inside, so offset 1 is the first one outside.
INSTANTIATE_TEST_SUITE_P(Sectors, DirBitmapOutside,
                         testing::Values(OutsideCase{"JustBeforeTheBand", -1, false},
                                         OutsideCase{"FourBeforeTheBand", -4, false},
                                         OutsideCase{"JustAfterTheBand", 1, true},
                                         OutsideCase{"FarAfterTheBand", 100000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirBitmap, UnreadableBitmapLeavesItUnchanged) {
    const uint32_t map = d.superblock.DirBitMap;
    std::vector<uint8_t> before = Raw(map, 4);
    // One bad sector, the third of the map's four, is enough to fail the whole read. The rule
    // carries error 21, which MarkDirBitmap hands back, while FindDirFree can only report 0 for no
    // block.
    Reopen({Failing(map + 2, map + 2, true, false)});
    EXPECT_EQ(MarkDirBitmap(&d, BlockSector(FirstFreeBlock()), 0), 21u);
    EXPECT_EQ(Raw(map, 4), before);
    EXPECT_EQ(FindDirFree(&d), 0u);
}

// Off the volume, or on the boot record or the superblock and spareblock,
// where a damaged superblock may place it.
TEST_F(DirBitmap, BitmapOffTheVolumeIsNeverTransferred) {
    // Must come before the loop: FirstFreeBlock reads the map through d.superblock.DirBitMap,
    // which the loop overwrites.
    const uint32_t block = BlockSector(FirstFreeBlock());
    // The map takes four sectors, so at TotalSectors - 2 its last two fall off the volume, and at
    // 14 it covers 14 to 17 and so reaches the superblock at 16 and the spareblock at 17.
    for (uint32_t place : {uint32_t(d.superblock.TotalSectors) - 2, 0u, 14u, 16u}) {
        d.superblock.DirBitMap = place;
        transfer_log::Start();
        EXPECT_EQ(MarkDirBitmap(&d, block, 0), 27u) << place;
        EXPECT_EQ(FindDirFree(&d), 0u) << place;
        EXPECT_TRUE(transfer_log::Stop().empty()) << place;
    }
}

TEST_F(DirBitmap, LastBlockOfTheBandIsItsLastBit) {
    const uint32_t last = BandBlocks() - 1;
    ASSERT_TRUE(DirBitFree(last));
    // The sector just past the band belongs to ordinary space; its bit must hold still while the
    // band's last block, which starts at BandEnd() - 3, is marked through the band bitmap.
    const uint32_t freeBefore = SectorFree(BandEnd() + 1);
    ASSERT_EQ(MarkDirUsed(&d, BandEnd() - 3), 0u);
    EXPECT_FALSE(DirBitFree(last));
    EXPECT_TRUE(DirBitFree(last - 1));
    EXPECT_EQ(SectorFree(BandEnd() + 1), freeBefore);
    ASSERT_EQ(MarkDirFree(&d, BandEnd() - 3), 0u);
    EXPECT_TRUE(DirBitFree(last));
}

TEST_F(DirBitmap, BlockPastTheBandGoesToTheFreeSpaceBitmap) {
    // Four free sectors of ordinary space, 4-aligned, well past the band.
    uint32_t length = 8, start = BandEnd() + 200;
    ASSERT_EQ(FindFree(&d, &length, &start), 0);
    const uint32_t block = (start + 3) & ~3u;
    std::vector<uint8_t> dirMap = Raw(d.superblock.DirBitMap, 4);
    ASSERT_EQ(MarkDirUsed(&d, block), 0u);
    // Outside the band a dnode block is four single bits in the free-space bitmap, and the band
    // bitmap must not change.
    for (uint32_t s = block; s < block + 4; ++s) EXPECT_FALSE(SectorFree(s)) << s;
    EXPECT_TRUE(SectorFree(block + 4));
    EXPECT_EQ(Raw(d.superblock.DirBitMap, 4), dirMap);
    ASSERT_EQ(MarkDirFree(&d, block), 0u);
    for (uint32_t s = block; s < block + 4; ++s) EXPECT_TRUE(SectorFree(s)) << s;
    EXPECT_EQ(Raw(d.superblock.DirBitMap, 4), dirMap);
}

TEST_F(DirBitmap, FreeingAnOldDnodeFillsIt) {
    const uint32_t s = BlockSector(FirstFreeBlock());
    ASSERT_EQ(MarkDirUsed(&d, s), 0u);
    std::vector<uint8_t> dnode(2048, 0x11);
    PutLe32(dnode.data(), hpfs::kDnodeSig);
    // The signature has to be on disk before MarkDirFree runs, since the block's content decides
    // whether it is filled. The 0xF6 fill is also what lets the first pass of FindDirFree take the
    // block again.
    PutRaw(s, dnode.data(), 4);
    ASSERT_EQ(MarkDirFree(&d, s), 0u);
    EXPECT_EQ(Raw(s, 4), std::vector<uint8_t>(2048, 0xF6));
    EXPECT_TRUE(DirBitFree(FirstFreeBlock()));
}

TEST_F(DirBitmap, FreeingOtherContentLeavesIt) {
    const uint32_t k = FirstFreeBlock();
    const uint32_t s = BlockSector(k);
    ASSERT_EQ(MarkDirUsed(&d, s), 0u);
    std::vector<uint8_t> data(2048, 0x5A);
    // Any signature but a dnode's keeps the content: the bit is freed, yet the 2048 bytes stay as
    // they were.
    PutLe32(data.data(), hpfs::kFnodeSig);
    PutRaw(s, data.data(), 4);
    ASSERT_EQ(MarkDirFree(&d, s), 0u);
    EXPECT_EQ(Raw(s, 4), data);
    EXPECT_TRUE(DirBitFree(k));
}

TEST_F(DirBitmap, FindTakesTheFirstFreeBlockAndClaimsIt) {
    const uint32_t k = FirstFreeBlock();
    d.debugFlags = kDebugEntry;
    testing::internal::CaptureStderr();
    transfer_log::Start();
    const uint32_t got = FindDirFree(&d);
    auto log = transfer_log::Stop();
    std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_EQ(got, BlockSector(k));
    EXPECT_FALSE(DirBitFree(k));
    const int32_t map = int32_t(d.superblock.DirBitMap), b = int32_t(got);
    // Bitmap, the block proved by a read and a write back, then the claim.
    EXPECT_EQ(log, (std::vector<transfer_log::Transfer>{{map, 4, kSectorRead},
                                                         {b, 4, kSectorRead},
                                                         {b, 4, kSectorWrite},
                                                         {map, 4, kSectorRead},
                                                         {map, 4, kSectorWrite}}));
    // The claim goes through MarkDirBitmap, which reads the map again for itself; that is the
    // second map read in the log above.
    EXPECT_EQ(trace, "finddirfree\nmarkdirbitmap\n   writing directory bitmap  sector " + std::to_string(map) + "\n");
    // The next search takes the next block.
    d.debugFlags = 0;
    EXPECT_EQ(FindDirFree(&d), BlockSector(k + 1));
}

struct ContentCase {
    const char* name;
    uint32_t firstWord;
    bool freeByContent;
};

class DirBitmapContent : public DirBitmap, public testing::WithParamInterface<ContentCase> {};

TEST_P(DirBitmapContent, FirstPassTrustsOnlyFreeContent) {
    const ContentCase& c = GetParam();
    const uint32_t k = FirstFreeBlock();
    // Only the first four bytes of the block change, so the choice between block k and block k + 1
    // hangs on this word alone.
    PutFirstWord(BlockSector(k), c.firstWord);
    EXPECT_EQ(FindDirFree(&d), BlockSector(c.freeByContent ? k : k + 1));
}

// AlmostFreed differs from the fill in a single bit, so the whole word has to match and not just
// part of it.
INSTANTIATE_TEST_SUITE_P(Words, DirBitmapContent,
                         testing::Values(ContentCase{"Zero", 0, true},
                                         ContentCase{"FreedFill", 0xF6F6F6F6, true},
                                         ContentCase{"OldDnode", hpfs::kDnodeSig, false},
                                         ContentCase{"Fnode", hpfs::kFnodeSig, false},
                                         ContentCase{"AlmostFreed", 0xF6F6F6F7, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirBitmap, OldDnodeIsTakenOnlyWhenNothingElseIs) {
    UseAllBlocks();
    const uint32_t k = 5;
    // Block 5 is now the only free one in the band, and its dnode signature makes the first pass
    // refuse it. A later pass accepts it, and the trace line proves that the first one came up
    // empty.
    SetDirBit(k, true);
    PutFirstWord(BlockSector(k), hpfs::kDnodeSig);
    d.debugFlags = kDebugEntry;
    testing::internal::CaptureStderr();
    const uint32_t got = FindDirFree(&d);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, BlockSector(k));
    EXPECT_FALSE(DirBitFree(k));
    EXPECT_NE(trace.find("finddirfree failed to find guaranteed free block\n"), std::string::npos) << trace;
}

TEST_F(DirBitmap, UnreadableOrUnwritableBlocksAreSkipped) {
    const uint32_t k = FirstFreeBlock();
    const uint32_t a = BlockSector(k), b = BlockSector(k + 1);
    // The first block fails when read, the second reads well and fails only when written back, so
    // both halves of the proof are needed to pass them over. Their bits stay free: a skipped block
    // is not marked used.
    Reopen({Failing(a + 1, a + 1, true, false), Failing(b + 3, b + 3, false, true)});
    EXPECT_EQ(FindDirFree(&d), BlockSector(k + 2));
    EXPECT_TRUE(DirBitFree(k));
    EXPECT_TRUE(DirBitFree(k + 1));
    EXPECT_FALSE(DirBitFree(k + 2));
}

TEST_F(DirBitmap, FullBandTakesAlignedBlockOutside) {
    UseAllBlocks();
    // The first free run of seven at or after DirBandEnd + 81 starts one
    // above a multiple of four: the block starts three sectors later.
    uint32_t length = 1, from = BandEnd() + 81;
    ASSERT_EQ(FindFree(&d, &length, &from), 0);
    // With `from` at 1002 the loop stops at run = 1005, and 1002 to 1004 are then marked used.
    // Seven sectors from 1005 reach 1011, just enough for the aligned block 1008 to 1011 after
    // three are lost to rounding.
    uint32_t run = from;
    while (run % 4 != 1) ++run;
    if (run > from) {
        ASSERT_EQ(MarkUsed(&d, run - from, int32_t(from)), 0u);
    }
    const uint32_t got = FindDirFree(&d);
    ASSERT_EQ(got, run + 3);
    for (uint32_t s = got; s < got + 4; ++s) EXPECT_FALSE(SectorFree(s)) << s;
    // The sectors skipped for alignment are not claimed along with the block.
    EXPECT_TRUE(SectorFree(run));
    EXPECT_TRUE(SectorFree(got + 4));
}

TEST_F(DirBitmap, FullBandAndNoFreeSpaceGivesZero) {
    UseAllBlocks();
    // A search from DirBandEnd + 81 would begin at TotalSectors + 31.
    d.superblock.DirBandEnd = d.superblock.TotalSectors - 50;  // the search would start past the volume
    d.superblock.DirBandStart = d.superblock.DirBandEnd + 1 - 4 * BandBlocks();
    EXPECT_EQ(FindDirFree(&d), 0u);
}

TEST_F(DirBitmap, BandRunningOffTheVolumeGivesNoBlockOffIt) {
    // A superblock whose band ends past the volume: the blocks that lie
    // beyond it are never handed out, nor read.
    UseAllBlocks();
    const uint32_t total = d.superblock.TotalSectors;
    // Blocks 0 and 1 are the last eight sectors of the volume, and block 2 would start at
    // TotalSectors itself. With 0 and 1 used, the blocks the map offers from 2 to 39 all lie off
    // the volume.
    d.superblock.DirBandStart = total - 8;
    d.superblock.DirBandEnd = total + 4096 - 1;
    SetDirBit(0, false);
    SetDirBit(1, false);
    for (uint32_t k = 2; k < 40; ++k) SetDirBit(k, true);
    transfer_log::Start();
    const uint32_t got = FindDirFree(&d);
    auto log = transfer_log::Stop();
    EXPECT_EQ(got, 0u);
    // A transfer may end exactly at the volume's end, so first + count may equal total but not
    // pass it.
    for (const auto& t : log) EXPECT_LT(t.first + t.count, int64_t(total) + 1) << t.first;
}

}  // namespace
