/*
 * Checks single-sector and multi-sector transfers on a 20000-sector volume with bad, hot-fixed and
 * unreadable sectors planted beforehand. The fixture puts the bad list and hot-fix cache straight
 * into the drive record and writes known bytes to the image past the functions under test, so each
 * side can be compared with the other. Single-sector calls describe the sector in a SectorClass
 * beside their status, while multi-sector calls refuse a range by return code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hpfs/tavrel.h"
#include "test_volume.h"
#include "tests/support/transfer_log.h"

using tavrel_test::TestVolume;
using tavrel_test::VolumeSpec;

namespace {

constexpr uint32_t kTotal = 20000;
constexpr int32_t kBad = 300;
constexpr int32_t kHotFixed = 310;
constexpr int32_t kReplacement = 19000;
constexpr int32_t kFaulty = 400;   // reads fail with a CRC error

// Since 512 * 7 is a multiple of 256, the first two terms repeat in every sector; i / 512 is what
// makes neighbours differ, so a transfer that lands one sector off is noticed. Callers seed with
// the low byte of the sector number: 300 gives 44, 310 gives 54 and 19000 gives 56.
std::vector<uint8_t> Pattern(uint8_t seed, uint32_t sectors) {
    std::vector<uint8_t> v(size_t(sectors) * 512);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(seed + i * 7 + i / 512);
    return v;
}

class TavrelSectorIO : public ::testing::Test {
protected:
    void SetUp() override {
        VolumeSpec spec;
        spec.totalSectors = kTotal;
        platform::FaultRule rule;
        rule.first = rule.last = kFaulty;
        rule.read = true;
        rule.error = 23;
        spec.faults.push_back(rule);
        vol = std::make_unique<TestVolume>(spec);
        ASSERT_TRUE(vol->opened()) << vol->openStatus();
        d = vol->drive();
        d->superblock.BadSectors = 1;
        d->badList[1] = kBad;
        // With two slots, the first two cache entries are the replaced sectors and the next two
        // their replacements in the same order: 310 goes to 19000 and 300 to 19001.
        d->spareblock.MaxHotFixes = 2;
        d->hotFixCache[0] = kHotFixed;
        d->hotFixCache[1] = kBad;  // bad and hot-fixed at once
        d->hotFixCache[2] = kReplacement;
        d->hotFixCache[3] = kReplacement + 1;
        for (int32_t s : {kBad, kHotFixed, kReplacement, 500}) {
            auto data = Pattern(uint8_t(s), 1);
            vol->writeRaw(s, data.data(), 1);
        }
    }
    // The fill of ones makes a flag that a call fails to clear show up. The pointer is reset
    // afterwards, or it would hold the fill bytes as an address.
    SectorClass Fresh(int32_t sector) {
        SectorClass c;
        std::memset(&c, 0x01, sizeof c);
        c.sector = sector;
        c.remapSector = 0x1234;
        c.fileRuns = nullptr;
        return c;
    }
    std::unique_ptr<TestVolume> vol;
    DriveRecord* d = nullptr;
};

TEST_F(TavrelSectorIO, ReadSectorPlain) {
    SectorClass c = Fresh(500);
    c.fileView = 2;
    uint8_t buffer[512];
    ASSERT_EQ(ReadSector(d, &c, buffer), 0u);
    EXPECT_EQ(std::memcmp(buffer, Pattern(uint8_t(500), 1).data(), 512), 0);
    EXPECT_EQ(c.sector, 500);
    EXPECT_EQ(c.sectorValid, 1);
    EXPECT_EQ(c.remapSector, 0u);
    EXPECT_EQ(c.bufferChanged, 0);
    EXPECT_EQ(c.fileView, 2);  // the editor's own field is left alone
    const uint8_t* flags = ClassFlags(&c);
    for (size_t i = 0; i < kClassFlagBytes; ++i) EXPECT_EQ(flags[i], 0) << "flag byte " << i;
}

TEST_F(TavrelSectorIO, ReadSectorReportsAndDoesNotRedirect) {
    // Sector 300 is in slot 1, so its replacement is entry 1 + 2 = 3, which is 19001. Sector 19000
    // only serves as a replacement and reports nothing itself.
    struct {
        int32_t sector;
        uint8_t bad, hotFixed;
        uint32_t remap;
    } cases[] = {
        {kBad, 1, 1, kReplacement + 1},
        {kHotFixed, 0, 1, kReplacement},
        {kReplacement, 0, 0, 0},
    };
    for (auto& k : cases) {
        SectorClass c = Fresh(k.sector);
        uint8_t buffer[512];
        ASSERT_EQ(ReadSector(d, &c, buffer), 0u) << k.sector;
        EXPECT_EQ(std::memcmp(buffer, Pattern(uint8_t(k.sector), 1).data(), 512), 0) << k.sector;
        EXPECT_EQ(c.badSector, k.bad) << k.sector;
        EXPECT_EQ(c.hotFixed, k.hotFixed) << k.sector;
        EXPECT_EQ(c.remapSector, k.remap) << k.sector;
    }

    // Following the replacement is the caller's second read.
    SectorClass c = Fresh(kHotFixed);
    uint8_t buffer[512];
    ASSERT_EQ(ReadSector(d, &c, buffer), 0u);
    c.sector = int32_t(c.remapSector);
    ASSERT_EQ(ReadSector(d, &c, buffer), 0u);
    EXPECT_EQ(std::memcmp(buffer, Pattern(uint8_t(kReplacement), 1).data(), 512), 0);
    EXPECT_EQ(c.hotFixed, 0);
}

TEST_F(TavrelSectorIO, ReadSectorInvalidAndFailing) {
    // The fixture's volume starts at sector 63 of a partitioned image: the
    // partition sector and the hidden sectors after it can be read, nothing
    // before them.
    for (int32_t s : {int32_t(kTotal), -64, INT32_MAX, INT32_MIN}) {
        // An invalid number still returns status 0; only sectorValid tells the caller that the
        // buffer was not filled.
        SectorClass c = Fresh(s);
        uint8_t buffer[512];
        std::memset(buffer, 0xAB, sizeof buffer);
        EXPECT_EQ(ReadSector(d, &c, buffer), 0u) << s;
        EXPECT_EQ(c.sectorValid, 0) << s;
        EXPECT_EQ(c.badSector, 0) << s;
        EXPECT_EQ(buffer[0], 0xAB) << s;
        EXPECT_EQ(buffer[511], 0xAB) << s;
    }

    SectorClass hidden = Fresh(-63);
    uint8_t mbr[512];
    EXPECT_EQ(ReadSector(d, &hidden, mbr), 0u);
    EXPECT_EQ(hidden.sectorValid, 1);
    EXPECT_EQ(GetLe16(mbr + 510), 0xAA55);
    EXPECT_EQ(mbr[446 + 4], 7);

    // The fault's code comes back unchanged. sectorValid stays 1 because it speaks of the sector
    // number, not of how the read went.
    SectorClass c = Fresh(kFaulty);
    uint8_t buffer[512];
    EXPECT_EQ(ReadSector(d, &c, buffer), 23u);
    EXPECT_EQ(c.sector, kFaulty);
    EXPECT_EQ(c.sectorValid, 1);
    EXPECT_EQ(c.bufferChanged, 0);
}

TEST_F(TavrelSectorIO, WriteSector) {
    SectorClass c = Fresh(kHotFixed);
    c.dnodeSector = 1;
    c.bufferChanged = 1;
    auto data = Pattern(0x77, 1);
    ASSERT_EQ(WriteSector(d, &c, data.data()), 0u);
    EXPECT_EQ(vol->readRaw(kHotFixed, 1), data);             // the sector itself, not its replacement
    EXPECT_EQ(vol->readRaw(kReplacement, 1), Pattern(uint8_t(kReplacement), 1));
    EXPECT_EQ(c.sectorValid, 1);
    EXPECT_EQ(c.hotFixed, 1);
    EXPECT_EQ(c.badSector, 0);
    EXPECT_EQ(c.remapSector, uint32_t(kReplacement));
    EXPECT_EQ(c.dnodeSector, 1);      // other flags stay
    EXPECT_EQ(c.bufferChanged, 1);    // and so does the caller's change flag

    // One past the last sector: the status is 0 here too, and the stale flag and remap are
    // cleared.
    SectorClass outside = Fresh(int32_t(kTotal));
    outside.badSector = 1;
    EXPECT_EQ(WriteSector(d, &outside, data.data()), 0u);
    EXPECT_EQ(outside.sectorValid, 0);
    EXPECT_EQ(outside.badSector, 0);
    EXPECT_EQ(outside.remapSector, 0u);
}

TEST_F(TavrelSectorIO, MultiRefusals) {
    // 301 to 310 just misses the bad sector, 295 to 314 holds both kinds, and 19998 to 20000
    // passes the end by one. 0xFFFFFFF0 is -16 when signed, a hidden sector, but multi-sector
    // calls refuse it. In the last case first + count wraps to 19989, which a plain 32-bit sum
    // would take for a valid end.
    struct {
        uint32_t first, count, rc;
    } cases[] = {
        {kHotFixed - 9, 10, kMultiHotFixed},   // only the last sector is hot-fixed
        {kBad, 1, kMultiBad},                  // bad and hot-fixed: bad wins
        {kBad - 5, 20, kMultiBad},
        {kTotal - 2, 3, kMultiInvalid},
        {0xFFFFFFF0, 4, kMultiInvalid},
        {kTotal - 10, 0xFFFFFFFF, kMultiInvalid},
    };
    transfer_log::Start();
    for (auto& c : cases) {
        uint32_t count = c.count;
        // Capped at 20 sectors even for the huge count, which works only because a refused call
        // moves no data.
        std::vector<uint8_t> small(size_t(std::min(count, 20u)) * 512, 0xCD);
        EXPECT_EQ(ReadMulti(d, c.first, count, small.data()), c.rc) << c.first << "+" << count;
        for (uint8_t b : small) ASSERT_EQ(b, 0xCD);
        EXPECT_EQ(WriteMulti(d, c.first, count, small.data()), c.rc) << c.first << "+" << count;
    }
    EXPECT_TRUE(transfer_log::Stop().empty());
    EXPECT_EQ(vol->readRaw(kHotFixed, 1), Pattern(uint8_t(kHotFixed), 1));
}

TEST_F(TavrelSectorIO, MultiTransfers) {
    auto data = Pattern(0x31, 8);
    ASSERT_EQ(WriteMulti(d, 1000, 8, data.data()), 0u);
    EXPECT_EQ(vol->readRaw(1000, 8), data);
    std::vector<uint8_t> back(8 * 512);
    ASSERT_EQ(ReadMulti(d, 1000, 8, back.data()), 0u);
    EXPECT_EQ(back, data);

    uint8_t none[1] = {0x5A};
    // A count of 0 is not refused even on a hot-fixed sector, and the empty transfer still reaches
    // the log.
    transfer_log::Start();
    ReadMulti(d, kHotFixed, 0, none);  // nothing checked, nothing moved
    EXPECT_EQ(transfer_log::Stop(), (std::vector<transfer_log::Transfer>{{kHotFixed, 0, kSectorRead}}));
    EXPECT_EQ(none[0], 0x5A);

    std::vector<uint8_t> run(5 * 512);
    EXPECT_EQ(ReadMulti(d, kFaulty - 2, 5, run.data()), 23u);

    // Not treated as HPFS: only invalid sector numbers stop a transfer.
    d->isHPFS = 0;
    // The same 295 to 314 that MultiRefusals sees refused; sector 300 lands at index 5 of the run.
    std::vector<uint8_t> across(20 * 512);
    EXPECT_EQ(ReadMulti(d, kBad - 5, 20, across.data()), 0u);
    EXPECT_EQ(std::memcmp(&across[5 * 512], Pattern(uint8_t(kBad), 1).data(), 512), 0);
    EXPECT_EQ(ReadMulti(d, kTotal - 1, 2, across.data()), kMultiInvalid);
}

TEST_F(TavrelSectorIO, Trace) {
    d->debugFlags = kDebugEntry;
    SectorClass c = Fresh(500);
    uint8_t buffer[512];
    testing::internal::CaptureStderr();
    ReadSector(d, &c, buffer);
    WriteSector(d, &c, buffer);
    ReadMulti(d, 500, 1, buffer);
    WriteMulti(d, 500, 1, buffer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "readsector\nisitgood\nwritesector\nisitgood\n"
              "readmulti\nisitgood\nwritemulti\nisitgood\n");
}

}  // namespace
