// Extended attribute recovery: FindEAs, UneraseEAs and RecoverEAs on
// fnodes whose entry lists a test builds, inline and with values in
// sectors of their own, and through Unerase on a file deleted the way the
// system's own file system deletes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/transfers.h"
#include "hpfs/tavrel.h"
#include "tests/hpfs/undelete_volume.h"

namespace undeletetest {
namespace {

// Builds an entry list in an fnode from offset 196.
class EaBuilder {
public:
    explicit EaBuilder(uint8_t* fnode) : f_(fnode) { PutLe16(f_ + offsetof(hpfs::Fnode, EaOffset), 196); }
    EaBuilder& Inline(const std::string& name, const std::string& value) {
        Put(0, name, value);
        return *this;
    }
    EaBuilder& Outside(const std::string& name, uint32_t length, uint32_t first) {
        std::string value(8, '\0');
        PutLe32(reinterpret_cast<uint8_t*>(value.data()), length);
        PutLe32(reinterpret_cast<uint8_t*>(value.data()) + 4, first);
        Put(kEaFlagOutside, name, value);
        return *this;
    }
    // Sets EaInline to the bytes written; returns them.
    uint16_t Seal() {
        PutLe16(f_ + offsetof(hpfs::Fnode, EaInline), uint16_t(at_ - 196));
        return uint16_t(at_ - 196);
    }
    uint32_t Bytes() const { return at_ - 196; }

private:
    void Put(uint8_t flags, const std::string& name, const std::string& value) {
        ASSERT_LE(at_ + 5 + name.size() + value.size(), 512u);
        f_[at_] = flags;
        f_[at_ + 1] = uint8_t(name.size());
        PutLe16(f_ + at_ + 2, uint16_t(value.size()));
        std::memcpy(f_ + at_ + 4, name.data(), name.size());
        f_[at_ + 4 + name.size()] = 0;
        std::memcpy(f_ + at_ + 5 + name.size(), value.data(), value.size());
        at_ += uint32_t(5 + name.size() + value.size());
    }
    uint8_t* f_;
    uint32_t at_ = 196;
};

class EaRecovery : public LinuxVolume {
protected:
    void SetUp() override {
        Load("linux_deleted");
        list_.resize(RunListBytes(8));
        List()->capacity = 8;
        std::memset(fnode_, 0, sizeof fnode_);
    }
    RunList* List() { return reinterpret_cast<RunList*>(list_.data()); }
    // `count` free sectors in a row (not marked), near the end of the
    // volume, where no deleted file lay.
    uint32_t FreeRun(uint32_t count) {
        uint32_t length = count, sector = d.superblock.TotalSectors - 300;
        EXPECT_EQ(FindFree(&d, &length, &sector), 0);
        return sector;
    }
    uint32_t Find(uint16_t* total, uint16_t* length) { return FindEAs(&d, fnode_, total, length, List()); }

    uint8_t fnode_[512];
    std::vector<uint8_t> list_;
};

// One outside value of 1000 bytes at free sectors: a run of two, the
// total the list plus 992. Cleared EaInline: FindEAs sees nothing,
// UneraseEAs finds the list again, and FindEAs accepts it.
TEST_F(EaRecovery, OutsideValueFoundAgainAfterEaInlineIsLost) {
    const uint32_t first = FreeRun(2);
    EaBuilder b(fnode_);
    b.Inline("A.TYPE", std::string("\xFD\xFF\x04\x00text", 8)).Outside("BIG", 1000, first);
    const uint16_t bytes = b.Seal();
    uint16_t total = 0, length = 0;
    EXPECT_EQ(Find(&total, &length), 0u);
    EXPECT_EQ(length, bytes);
    EXPECT_EQ(total, bytes + 992u);
    ASSERT_EQ(List()->eaRunCount, 1u);
    EXPECT_EQ(List()->eaRuns[0][0], first);
    EXPECT_EQ(List()->eaRuns[0][1], first + 1);

    PutLe16(fnode_ + offsetof(hpfs::Fnode, EaInline), 0);
    EXPECT_EQ(Find(&total, &length), 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(UneraseEAs(&d, fnode_, &total, &length, List()), 0u);
    EXPECT_EQ(length, bytes);
    EXPECT_EQ(total, bytes + 992u);
    PutLe16(fnode_ + offsetof(hpfs::Fnode, EaInline), length);
    EXPECT_EQ(Find(&total, &length), 0u);
    EXPECT_EQ(total, bytes + 992u);

    EXPECT_EQ(RecoverEAs(&d, fnode_, &total), 0u);
    EXPECT_EQ(total, bytes + 992u);
    EXPECT_TRUE(IsItUsed(&d, int32_t(first)) & kUsedSector);
    EXPECT_TRUE(IsItUsed(&d, int32_t(first + 1)) & kUsedSector);
}

TEST_F(EaRecovery, ProblemsFindEAsReports) {
    const uint32_t free = FreeRun(4);
    const uint32_t used = d.rootFnode;  // a sector in use
    const uint32_t past = d.superblock.TotalSectors;
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> outside;  // (length, first)
        uint32_t bits;
    } cases[] = {
        {"free run", {{1000, free}}, 0},
        {"one sector in use, looked up whole", {{512, used}}, kUsedSector},
        {"two values sharing a sector", {{1000, free}, {100, free + 1}}, kEaOverlap},
        {"a value past the end of the volume", {{2048, past - 2}}, kEaOffVolume},
        {"a value larger than the total can hold", {{70000, free}}, kEaTotalTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(fnode_, 0, sizeof fnode_);
        EaBuilder b(fnode_);
        std::string name = "V";
        for (auto [length, first] : c.outside) {
            b.Outside(name, length, first);
            name += 'V';
        }
        b.Seal();
        uint16_t total = 1, length = 0;
        EXPECT_EQ(Find(&total, &length) & ~kUsedDirBlock & ~kUsedInDirBand, c.bits);
        if (c.bits & kEaTotalTooLarge) {
            EXPECT_EQ(total, 0u);
        }
    }
}

// 22 outside entries: FindEAs records 22 runs and gives up; UneraseEAs
// stops before the 22nd.
TEST_F(EaRecovery, TwentyTwoOutsideEntries) {
    const uint32_t free = FreeRun(22);
    EaBuilder b(fnode_);
    for (uint32_t i = 0; i < 21; ++i) b.Outside(std::string(1, char('A' + i)), 100, free + i);
    const uint32_t twentyOne = b.Bytes();
    b.Outside("Z", 100, free + 21);
    b.Seal();
    uint16_t total = 0, length = 0;
    EXPECT_EQ(Find(&total, &length), kEaUnusable);
    EXPECT_EQ(List()->eaRunCount, 22u);
    EXPECT_EQ(UneraseEAs(&d, fnode_, &total, &length, List()), 0u);
    EXPECT_EQ(length, twentyOne);
}

TEST_F(EaRecovery, UneraseEAsNeedsTheStandardPlaceAndPlausibleEntries) {
    EaBuilder b(fnode_);
    b.Inline("ONE", "1234").Inline("TWO", "5678");
    const uint16_t bytes = b.Seal();
    uint16_t total = 0, length = 0;
    UneraseEAs(&d, fnode_, &total, &length, List());
    EXPECT_EQ(length, bytes);
    // An entry of flags 2 ends the scan.
    fnode_[196 + 12] = 2;
    UneraseEAs(&d, fnode_, &total, &length, List());
    EXPECT_EQ(length, 12u);
    PutLe16(fnode_ + offsetof(hpfs::Fnode, EaOffset), 200);
    UneraseEAs(&d, fnode_, &total, &length, List());
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(total, 0u);
}

// Lists that run past their end or past the sector are unusable, and
// nothing past the sector is read (ASan would see it).
TEST_F(EaRecovery, ListsPastTheSector) {
    EaBuilder b(fnode_);
    b.Inline("X", std::string(300, 'x'));
    b.Seal();
    uint16_t total = 0, length = 0;
    PutLe16(fnode_ + offsetof(hpfs::Fnode, EaInline), 100);  // ends inside the entry
    EXPECT_EQ(Find(&total, &length), kEaUnusable);
    PutLe16(fnode_ + offsetof(hpfs::Fnode, EaOffset), 500);
    PutLe16(fnode_ + offsetof(hpfs::Fnode, EaInline), 316);
    EXPECT_EQ(Find(&total, &length), kEaUnusable);
    PutLe16(fnode_ + offsetof(hpfs::Fnode, EaOffset), 196);
    PutLe16(fnode_ + 196 + 2, 0xFFFF);  // value length past the sector
    EXPECT_EQ(UneraseEAs(&d, fnode_, &total, &length, List()), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(RecoverEAs(&d, fnode_, &total), 0u);
}

TEST_F(EaRecovery, RecoverEAsWithoutOutsideEntriesMarksNothing) {
    EaBuilder b(fnode_);
    const uint16_t bytes = b.Inline("ONE", "1234").Seal();
    const std::vector<uint8_t> map = BitmapCopy(&d);
    uint16_t total = 0;
    EXPECT_EQ(RecoverEAs(&d, fnode_, &total), 0u);
    EXPECT_EQ(total, bytes);
    EXPECT_TRUE(BitmapCopy(&d) == map);
}

// Through Unerase: a file deleted the way the system deletes, with an
// inline and an outside attribute, comes back with both; when another file
// has taken the outside value's sector, the attributes are dropped and the
// file comes back without them.
TEST_F(EaRecovery, UneraseKeepsOrDropsTheAttributes) {
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "sector taken" : "sectors free");
        Load("linux_deleted");
        const std::string path = "/live/plain.txt";
        const uint32_t sector = FnodeOf(path);
        const uint32_t first = FreeRun(2);
        ASSERT_EQ(MarkUsed(&d, 2, int32_t(first)), 0u);
        std::vector<uint8_t> value(1024, 0x5A);
        ASSERT_EQ(ruddock::WriteSectors(&d, int32_t(first), value.data(), 2), 0u);
        ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(sector), fnode_, 1), 0u);
        EaBuilder b(fnode_);
        const uint16_t bytes = b.Inline("A", "abc").Outside("BIG", 1000, first).Seal();
        ASSERT_EQ(ruddock::WriteSectors(&d, int32_t(sector), fnode_, 1), 0u);
        ASSERT_TRUE(DeleteLikeTheSystem(&d, path, 0x12345678));
        EXPECT_FALSE(IsItUsed(&d, int32_t(first)) & kUsedSector);
        if (taken) {
            ASSERT_EQ(MarkUsed(&d, 1, int32_t(first + 1)), 0u);
        }
        Reopen();
        UneraseOutcome r = Back(path);
        EXPECT_EQ(r.result, taken ? kUneraseEasDropped : 0u);
        ExpectRestored(path);
        Found f = Lookup(&d, path);
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(sector), fnode_, 1), 0u);
        const auto& fn = *reinterpret_cast<const hpfs::Fnode*>(fnode_);
        if (taken) {
            EXPECT_EQ(f.entry.EaSize, 0u);
            EXPECT_EQ(fn.EaInline, 0u);
            EXPECT_FALSE(IsItUsed(&d, int32_t(first)) & kUsedSector) << "a dropped value's sector was marked";
        } else {
            EXPECT_EQ(f.entry.EaSize, bytes + 992u);
            EXPECT_EQ(fn.EaInline, bytes);
            EXPECT_TRUE(IsItUsed(&d, int32_t(first)) & kUsedSector);
            EXPECT_TRUE(IsItUsed(&d, int32_t(first + 1)) & kUsedSector);
        }
        Reopen();
        CloseDrive(&d);
    }
}

// An attribute list kept outside the fnode (EaSize bytes from EaSector)
// comes back when it is one run of free sectors; in an allocation tree
// (the flag before DirFlag) or on a taken sector it is dropped.
TEST_F(EaRecovery, ListOutsideTheFnode) {
    struct Case {
        const char* what;
        uint8_t tree;
        bool taken;
        uint32_t result;
    } cases[] = {
        {"a plain free run", 0, false, 0},
        {"in an allocation tree", 1, false, kUneraseEasDropped},
        {"a sector taken since", 0, true, kUneraseEasDropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load("linux_deleted");
        const uint32_t sector = FnodeOf("/docs/report.txt");
        const uint32_t first = FreeRun(2);
        ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(sector), fnode_, 1), 0u);
        auto& f = *reinterpret_cast<hpfs::Fnode*>(fnode_);
        f.EaSize = 700;
        f.EaSector = first;
        f.Reserved54 = c.tree;
        ASSERT_EQ(ruddock::WriteSectors(&d, int32_t(sector), fnode_, 1), 0u);
        if (c.taken) {
            ASSERT_EQ(MarkUsed(&d, 1, int32_t(first + 1)), 0u);
        }
        Reopen();
        UneraseOutcome r = Back("/docs/report.txt");
        EXPECT_EQ(r.result, c.result);
        Found found = Lookup(&d, "/docs/report.txt");
        ASSERT_TRUE(found.ok);
        ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(sector), fnode_, 1), 0u);
        if (c.result == 0) {
            EXPECT_EQ(found.entry.EaSize, 700u);
            EXPECT_EQ(f.EaSize, 700u);
            EXPECT_TRUE(IsItUsed(&d, int32_t(first)) & kUsedSector);
            EXPECT_TRUE(IsItUsed(&d, int32_t(first + 1)) & kUsedSector);
        } else {
            EXPECT_EQ(found.entry.EaSize, 0u);
            EXPECT_EQ(f.EaSize, 0u);
            EXPECT_EQ(f.EaSector, 0u);
            EXPECT_FALSE(IsItUsed(&d, int32_t(first)) & kUsedSector);
        }
        CloseDrive(&d);
    }
}

}  // namespace
}  // namespace undeletetest
