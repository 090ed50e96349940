// SectorIO: bounds, partial transfers, faults, shrinking images, and that
// a bound partition keeps every write inside itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "drive/ruddock.h"
#include "drive_fixture.h"
#include "platform/drivetable.h"

using namespace testsupport;

namespace {

std::vector<uint8_t> Pattern(uint32_t sectors, uint8_t seed) {
    std::vector<uint8_t> v(size_t(sectors) * 512);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(seed + i * 7 + i / 512);
    return v;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class SectorIOTest : public DriveTest {};

TEST_F(SectorIOTest, ReadWriteVerifyRoundTrip) {
    ASSERT_TRUE(MakeImage("v.img", 1000));
    ASSERT_EQ(BindAndOpen(&d, 'X', "v.img"), 0u);
    auto data = Pattern(300, 1);  // more than one host chunk
    int32_t s = 600;
    ASSERT_EQ(SectorIO(&d, &s, data.data(), 300, kSectorWrite), 0u);
    EXPECT_EQ(s, 600);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(SectorIO(&d, &s, back.data(), 300, kSectorRead), 0u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(SectorIO(&d, &s, nullptr, 300, kSectorVerify), 0u);  // verify needs no buffer
    EXPECT_EQ(ReadImageSectors("v.img", 600, 300), data);
}

TEST_F(SectorIOTest, BadParameters) {
    ASSERT_TRUE(MakeImage("v.img", 100));
    ASSERT_EQ(BindAndOpen(&d, 'X', "v.img"), 0u);
    uint8_t buf[512];
    int32_t s = 0;
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, 99), 87u);
    EXPECT_EQ(SectorIO(&d, nullptr, buf, 1, kSectorRead), 87u);
    EXPECT_EQ(SectorIO(&d, &s, nullptr, 1, kSectorRead), 87u);
    EXPECT_EQ(SectorIO(&d, &s, nullptr, 1, kSectorWrite), 87u);
    EXPECT_EQ(SectorIO(nullptr, &s, buf, 1, kSectorRead), 87u);
    EXPECT_EQ(SectorIO(&d, &s, nullptr, 0, kSectorRead), 0u);  // nothing to move
}

TEST_F(SectorIOTest, RunsPastTheVolumeStopAtItsEnd) {
    ASSERT_TRUE(MakeImage("v.img", 100));
    ASSERT_EQ(BindAndOpen(&d, 'X', "v.img"), 0u);
    auto data = Pattern(10, 3);
    int32_t s = 95;
    EXPECT_EQ(SectorIO(&d, &s, data.data(), 10, kSectorWrite), 27u);
    EXPECT_EQ(s, 100);  // the first sector that is not there
    EXPECT_EQ(ReadImageSectors("v.img", 95, 5), std::vector<uint8_t>(data.begin(), data.begin() + 5 * 512));
    EXPECT_EQ(ReadAll("v.img").size(), 100u * 512);  // the image did not grow
    s = -1;
    EXPECT_EQ(SectorIO(&d, &s, data.data(), 2, kSectorRead), 27u);
    EXPECT_EQ(s, -1);
    s = 0x7FFFFFFF;
    EXPECT_EQ(SectorIO(&d, &s, data.data(), 10, kSectorRead), 27u);
}

TEST_F(SectorIOTest, WritesThroughAPartitionChangeNothingOutsideIt) {
    if (!HaveSfdisk()) GTEST_SKIP() << "sfdisk not installed";
    ASSERT_TRUE(MakeImage("disk.img", 131072));
    ASSERT_TRUE(Sfdisk("disk.img",
                       "label: dos\nstart=2048, size=20480, type=7\nstart=22528, size=100000, type=5\n"
                       "start=24576, size=20480, type=7\nstart=47104, size=20480, type=6\n"));
    // Fill every sector with a marker so any stray byte shows.
    {
        auto before = ReadAll("disk.img");
        for (size_t i = 0; i < before.size(); ++i)
            if (i % 512 < 446 || (i / 512 != 0 && i / 512 != 22528 && i / 512 != 45056)) before[i] = 0xC3;
        std::ofstream f("disk.img", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(before.data()), std::streamsize(before.size()));
    }
    const auto original = ReadAll("disk.img");
    ASSERT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=5"), 0u);
    const uint64_t start = 24576, count = 20480, table = 22528;

    // The whole volume, the hidden sectors and the partition sector, in
    // runs that also try to step over both ends.
    auto big = Pattern(4096, 9);
    for (int32_t first = 0; first < int32_t(count); first += 4096) {
        int32_t s = first;
        ASSERT_EQ(SectorIO(&d, &s, big.data(), 4096, kSectorWrite), 0u);
    }
    int32_t s = int32_t(count) - 2;
    EXPECT_EQ(SectorIO(&d, &s, big.data(), 8, kSectorWrite), 27u);
    s = d.partTableSector - 1;
    EXPECT_EQ(SectorIO(&d, &s, big.data(), 4, kSectorWrite), 27u);
    s = d.partTableSector;
    ASSERT_EQ(SectorIO(&d, &s, big.data(), 2048, kSectorWrite), 0u);  // partition sector + hidden
    s = INT32_MIN;
    EXPECT_EQ(SectorIO(&d, &s, big.data(), 1, kSectorWrite), 27u);
    CloseDrive(&d);

    const auto after = ReadAll("disk.img");
    ASSERT_EQ(after.size(), original.size());
    size_t changedOutside = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        uint64_t sector = i / 512;
        bool inside = sector >= table && sector < start + count;
        if (!inside && after[i] != original[i]) ++changedOutside;
    }
    EXPECT_EQ(changedOutside, 0u);
    EXPECT_NE(ReadImageSectors("disk.img", start, 1), std::vector<uint8_t>(original.begin() + start * 512,
                                                                           original.begin() + (start + 1) * 512));
}

TEST_F(SectorIOTest, FaultsFailTheirSectorsAfterMovingTheOnesBefore) {
    ASSERT_TRUE(MakeImage("f.img", 200));
    {
        std::ofstream f("faults");
        f << "37 read 23\n50-52 write 19\n60 verify 27\n70 any 30\n";
    }
    ASSERT_EQ(BindAndOpen(&d, 'X', "f.img", "faults=faults"), 0u);
    auto data = Pattern(20, 5);
    struct Case { int32_t first; uint32_t count, function, code; int32_t failing; uint32_t moved; };
    const Case cases[] = {
        {30, 20, kSectorRead, 23, 37, 7},
        {37, 1, kSectorRead, 23, 37, 0},
        {30, 20, kSectorWrite, 0, 30, 20},      // read faults do not stop writes
        {45, 10, kSectorWrite, 19, 50, 5},
        {51, 1, kSectorWrite, 19, 51, 0},
        {55, 10, kSectorVerify, 27, 60, 0},
        {55, 10, kSectorRead, 0, 55, 10},
        {65, 10, kSectorRead, 30, 70, 5},
        {65, 10, kSectorWrite, 30, 70, 5},
        {65, 10, kSectorVerify, 30, 70, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(size_t(c.count) * 512, 0xEE);
        if (c.function == kSectorWrite) buf.assign(data.begin(), data.begin() + c.count * 512);
        int32_t s = c.first;
        EXPECT_EQ(SectorIO(&d, &s, buf.data(), c.count, c.function), c.code) << c.first << "/" << c.function;
        EXPECT_EQ(s, c.failing) << c.first << "/" << c.function;
        if (c.function == kSectorRead) {
            // The sectors before the failing one arrived, the rest did not.
            for (uint32_t k = 0; k < c.count; ++k) {
                bool arrived = buf[k * 512] != 0xEE || buf[k * 512 + 1] != 0xEE;
                EXPECT_EQ(arrived, k < c.moved) << c.first << " sector " << k;
            }
        }
    }
}

TEST_F(SectorIOTest, AnImageThatShrinksWhileOpen) {
    ASSERT_TRUE(MakeImage("s.img", 100));
    ASSERT_EQ(BindAndOpen(&d, 'X', "s.img"), 0u);
    ASSERT_EQ(truncate("s.img", 40 * 512 + 100), 0);
    auto data = Pattern(20, 7);
    int32_t s = 30;
    EXPECT_EQ(SectorIO(&d, &s, data.data(), 20, kSectorRead), 27u);
    EXPECT_EQ(s, 40);
    s = 30;
    EXPECT_EQ(SectorIO(&d, &s, data.data(), 20, kSectorWrite), 27u);
    EXPECT_EQ(s, 40);
    EXPECT_EQ(ReadAll("s.img").size(), 40u * 512 + 100);  // not grown back
    s = 10;
    EXPECT_EQ(SectorIO(&d, &s, data.data(), 5, kSectorRead), 0u);
}

// Long reads of an image that is mostly holes: whatever was written, by
// this drive or through another handle and not yet flushed, reads back;
// the rest reads as zeros.
TEST_F(SectorIOTest, LongReadsOfASparseImageSeeEveryWrittenByte) {
    const uint32_t total = 8192;  // 4 MiB: many host chunks, most of them holes
    ASSERT_TRUE(MakeImage("h.img", total));
    auto before = Pattern(1, 1);
    ASSERT_TRUE(WriteImageSectors("h.img", 300, before.data(), 1));
    ASSERT_EQ(BindAndOpen(&d, 'X', "h.img"), 0u);
    auto mine = Pattern(3, 2);
    int32_t s = 4095;  // across a host chunk boundary
    ASSERT_EQ(SectorIO(&d, &s, mine.data(), 3, kSectorWrite), 0u);
    auto other = Pattern(1, 3);
    ASSERT_TRUE(WriteImageSectors("h.img", 6000, other.data(), 1));

    std::vector<uint8_t> expected(size_t(total) * 512, 0);
    std::copy(before.begin(), before.end(), expected.begin() + 300 * 512);
    std::copy(mine.begin(), mine.end(), expected.begin() + 4095 * 512);
    std::copy(other.begin(), other.end(), expected.begin() + 6000 * 512);
    std::vector<uint8_t> back(expected.size(), 0xEE);
    s = 0;
    ASSERT_EQ(SectorIO(&d, &s, back.data(), total, kSectorRead), 0u);
    EXPECT_TRUE(back == expected);
    EXPECT_EQ(SectorIO(&d, &s, nullptr, total, kSectorVerify), 0u);
    EXPECT_EQ(ReadAll("h.img").size(), size_t(total) * 512);  // short writes into holes grow nothing
}

// A long read over the end of an image that shrank while open, where the
// part it lost is a hole: the sectors still there arrive, the first one
// gone fails with 27.
TEST_F(SectorIOTest, LongReadsStopWhereAShrunkImageNowEnds) {
    struct Case {
        uint64_t newBytes;
        int32_t first;
        int32_t failing;
    };
    const Case cases[] = {
        {600 * 512, 500, 600},        // ends on a sector boundary inside the run
        {600 * 512 + 100, 500, 600},  // a partial last sector counts as gone
        {600 * 512, 700, 700},        // the whole run lies past the new end
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(MakeImage("s.img", 1000));
        ASSERT_EQ(BindAndOpen(&d, 'X', "s.img"), 0u);
        ASSERT_EQ(truncate("s.img", off_t(c.newBytes)), 0);
        std::vector<uint8_t> buf(256 * 512, 0xEE);
        int32_t s = c.first;
        EXPECT_EQ(SectorIO(&d, &s, buf.data(), 256, kSectorRead), 27u) << c.newBytes << "/" << c.first;
        EXPECT_EQ(s, c.failing) << c.newBytes << "/" << c.first;
        size_t arrived = size_t(c.failing - c.first) * 512;
        EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + arrived, [](uint8_t b) { return b == 0; }));
        s = c.first;
        EXPECT_EQ(SectorIO(&d, &s, nullptr, 256, kSectorVerify), 27u);
        EXPECT_EQ(s, c.failing);
        CloseDrive(&d);
        EXPECT_EQ(ReadAll("s.img").size(), c.newBytes);
    }
}

TEST_F(SectorIOTest, MemoryMediumShrinking) {
    auto m = MakeMemoryImage("shrink", 100);
    ASSERT_EQ(BindAndOpen(&d, 'X', "mem:shrink"), 0u);
    m->Resize(10 * 512);
    uint8_t buf[512 * 4];
    int32_t s = 8;
    EXPECT_EQ(SectorIO(&d, &s, buf, 4, kSectorRead), 27u);
    EXPECT_EQ(s, 10);
    ruddock::RegisterMemoryMedium("shrink", nullptr);
}

TEST_F(SectorIOTest, ReadOnlyOpenRefusesWrites) {
    ASSERT_TRUE(MakeImage("r.img", 100));
    ASSERT_EQ(BindAndOpen(&d, 'X', "r.img", "", kOpenModeReadOnly), 0u);
    uint8_t buf[512] = {1};
    int32_t s = 5;
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorWrite), 19u);
    EXPECT_EQ(SectorIO(&d, &s, buf, 1, kSectorRead), 0u);
    EXPECT_EQ(buf[0], 0);
}

}  // namespace
