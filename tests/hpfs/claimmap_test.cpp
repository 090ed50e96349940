// The caller's whole-volume claim map: only the superblock copy's
// TotalSectors matters, so no volume is opened.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hpfs/tavrel.h"

namespace {

constexpr uint32_t kTotal = 1000;

class TavrelClaimMap : public ::testing::Test {
protected:
    void SetUp() override {
        ClearDriveRecord(d.get());
        d->superblock.TotalSectors = kTotal;
        // Exactly as many words as the volume needs, on the heap so that a
        // write past them is caught.
        map = std::make_unique<uint32_t[]>(words);
        ASSERT_EQ(EmptyBitmap(d.get(), map.get(), words * 4), words * 32 - kTotal);
    }
    bool Claimed(uint32_t s) const { return !((map[s / 32] >> (s % 32)) & 1); }

    std::unique_ptr<DriveRecord> d = std::make_unique<DriveRecord>();
    const uint32_t words = (kTotal + 31) / 32;
    std::unique_ptr<uint32_t[]> map;
};

TEST_F(TavrelClaimMap, EmptyLeavesOnlyTheVolumeUnclaimed) {
    for (uint32_t s = 0; s < kTotal; ++s) ASSERT_FALSE(Claimed(s)) << s;
    for (uint32_t s = kTotal; s < words * 32; ++s) ASSERT_TRUE(Claimed(s)) << s;
}

TEST_F(TavrelClaimMap, EmptyOfOddLengths) {
    for (uint32_t bytes : {125u, 126u, 127u, 129u, 131u, 200u}) {
        std::vector<uint8_t> raw(bytes + 4, 0x11);
        uint32_t cleared = EmptyBitmap(d.get(), reinterpret_cast<uint32_t*>(raw.data()), bytes);
        EXPECT_EQ(cleared, bytes * 8 > kTotal ? bytes * 8 - kTotal : 0u) << bytes;
        for (uint32_t i = bytes; i < bytes + 4; ++i) EXPECT_EQ(raw[i], 0x11) << bytes;
        for (uint32_t s = 0; s < bytes * 8; ++s)
            ASSERT_EQ((raw[s / 8] >> (s % 8)) & 1, s < kTotal ? 1 : 0) << bytes << " bit " << s;
    }
}

TEST_F(TavrelClaimMap, MarkThenCheck) {
    EXPECT_EQ(CheckBitmap(d.get(), map.get(), 0, kTotal), 0u);
    ASSERT_EQ(MarkBitmap(d.get(), map.get(), 10, 5), 0u);
    ASSERT_EQ(MarkBitmap(d.get(), map.get(), 20, 1), 0u);
    for (uint32_t s = 9; s <= 21; ++s) EXPECT_EQ(Claimed(s), (s >= 10 && s < 15) || s == 20) << s;

    struct {
        int32_t first;
        uint32_t count, bits;
    } cases[] = {
        {0, 10, 0},           // all unclaimed
        {10, 5, 0x1},         // all claimed
        {5, 7, 0x1},          // unclaimed then claimed
        {12, 5, 0x4001},      // claimed then unclaimed
        {10, 11, 0x4001},     // claimed, unclaimed, claimed
        {-1, 3, 0x2000},
        {int32_t(kTotal) - 1, 1, 0},
        {int32_t(kTotal) - 1, 2, 0x800},
        {int32_t(kTotal), 1, 0x800},
        {0, 0xFFFFFFFF, 0x800},
    };
    for (auto& c : cases) EXPECT_EQ(CheckBitmap(d.get(), map.get(), c.first, c.count), c.bits) << c.first << "+" << c.count;
}

TEST_F(TavrelClaimMap, MarkRangeChecks) {
    EXPECT_EQ(MarkBitmap(d.get(), map.get(), -5, 1), 1u);
    // The range's last sector must be a sector of the volume: with a map
    // of exactly the volume's words, claiming sector TotalSectors would
    // write past it when TotalSectors is a multiple of 32.
    EXPECT_EQ(MarkBitmap(d.get(), map.get(), int32_t(kTotal) - 1, 2), 0x800u);
    EXPECT_EQ(MarkBitmap(d.get(), map.get(), 5, 0xFFFFFFFF), 0x800u);
    EXPECT_EQ(CheckBitmap(d.get(), map.get(), 0, kTotal), 0u);
    EXPECT_EQ(MarkBitmap(d.get(), map.get(), 0, kTotal), 0u);
    EXPECT_EQ(CheckBitmap(d.get(), map.get(), 0, kTotal), 0x1u);

    ClearDriveRecord(d.get());
    d->superblock.TotalSectors = 64;
    std::vector<uint32_t> two(2);
    EXPECT_EQ(EmptyBitmap(d.get(), two.data(), 8), 0u);
    EXPECT_EQ(MarkBitmap(d.get(), two.data(), 63, 1), 0u);
    EXPECT_EQ(two[1], 0x7FFFFFFFu);
    EXPECT_EQ(MarkBitmap(d.get(), two.data(), 63, 2), 0x800u);
}

}  // namespace
