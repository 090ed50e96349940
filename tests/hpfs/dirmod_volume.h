// A complete volume assembled the way the formatter builds it, in an image
// file of the running test's own, opened and checked, for the tests of the
// directory band bitmap and of directory modification.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hpfs/tavrel.h"
#include "ondisk/layout.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/test_names.h"
#include "tests/support/volume_fixture.h"

namespace dirmod_test {

constexpr char kLetter = 'T';

class DirVolume : public ::testing::Test {
protected:
    // Volume sectors; a test suite may pick another size before SetUp.
    uint32_t sectors_ = 2 * hpfs::kBandSectors;

    void SetUp() override {
        path_ = testsupport::PerTestName("img");
        volume_fixture::ImageShape shape;
        shape.path = path_;
        shape.volumeSectors = sectors_;
        ASSERT_EQ(volume_fixture::CreateImage(shape), "");
        volume_fixture::AssembleOptions options;
        options.timeStamp = 0x60000000;
        auto r = volume_fixture::AssembleImage(kLetter, path_, options);
        ASSERT_TRUE(r.ok()) << "step " << r.step << " " << r.what << " status " << r.status;
        Reopen();
    }
    void TearDown() override { CloseDrive(&d); }

    // Opens the image afresh (with the given failing sectors) and checks it.
    void Reopen(const std::vector<platform::FaultRule>& faults = {}) {
        CloseDrive(&d);
        ASSERT_EQ(volume_fixture::OpenImage(kLetter, path_, &d, faults), 0u);
        ASSERT_EQ(CheckHPFS(&d), 0u);
        ASSERT_EQ(d.isHPFS, 1u);
    }
    static platform::FaultRule Failing(int64_t first, int64_t last, bool read, bool write) {
        platform::FaultRule f;
        f.first = first;
        f.last = last;
        f.read = read;
        f.write = write;
        f.error = 21;
        return f;
    }

    std::vector<uint8_t> Raw(uint32_t sector, uint32_t count) const {
        return testsupport::ReadImageSectors(path_, sector, count);
    }
    void PutRaw(uint32_t sector, const void* data, uint32_t count) const {
        ASSERT_TRUE(testsupport::WriteImageSectors(path_, sector, data, count));
    }
    uint32_t FirstWord(uint32_t sector) const { return GetLe32(Raw(sector, 1).data()); }
    void PutFirstWord(uint32_t sector, uint32_t word) const {
        std::vector<uint8_t> s = Raw(sector, 1);
        PutLe32(s.data(), word);
        PutRaw(sector, s.data(), 1);
    }

    uint32_t BandStart() const { return d.superblock.DirBandStart; }
    uint32_t BandEnd() const { return d.superblock.DirBandEnd; }
    uint32_t BandBlocks() const { return (BandEnd() - BandStart() + 1) / 4; }
    // The block's bit in the band bitmap on disk (true = free).
    bool DirBitFree(uint32_t block) const {
        std::vector<uint8_t> map = Raw(d.superblock.DirBitMap, 4);
        return (map[block / 8] >> (block % 8)) & 1;
    }
    void SetDirBit(uint32_t block, bool free) const {
        std::vector<uint8_t> map = Raw(d.superblock.DirBitMap, 4);
        if (free)
            map[block / 8] |= uint8_t(1u << (block % 8));
        else
            map[block / 8] &= uint8_t(~(1u << (block % 8)));
        PutRaw(d.superblock.DirBitMap, map.data(), 4);
    }
    // The sector's bit in its band's free-space bitmap on disk (true = free).
    bool SectorFree(uint32_t sector) const {
        std::vector<uint8_t> map = Raw(d.bitmapList[sector / hpfs::kBandSectors], 4);
        uint32_t i = sector % hpfs::kBandSectors;
        return (map[i / 8] >> (i % 8)) & 1;
    }

    std::string path_;
    DriveRecord d{};
};

}  // namespace dirmod_test
