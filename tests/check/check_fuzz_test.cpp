// Garbled system sectors: the checks must give their bits, never crash, and
// never ask for a sector outside the volume, whatever sectors 0 to 40 hold.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "garble.h"
#include "hand_volume.h"
#include "platform/drivetable.h"
#include "tests/support/transfer_log.h"
#include "test_files.h"

using namespace checktest;

namespace {

constexpr char kLetter = 'F';
constexpr uint32_t kGarbledSectors = 41;  // sectors 0 to 40
constexpr int kIterations = 300;

class GarbledVolume : public testing::Test {
protected:
    void SetUp() override {
        original_.Save(path_);
        platform::DriveBinding b;
        b.letter = kLetter;
        b.path = path_;
        b.partition = 1;
        platform::ClearDrives();
        platform::BindDrive(b);
    }
    void TearDown() override { platform::ClearDrives(); }

    // Writes sectors 0..40 of the volume from `sectors`.
    void Patch(const std::vector<uint8_t>& sectors) {
        std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(HandVolume::kHidden) * 512);
        f.write(reinterpret_cast<const char*>(sectors.data()), std::streamsize(sectors.size()));
    }

    const std::string path_ = TestFile("img");
    HandVolume original_;
};

TEST_F(GarbledVolume, ChecksNeverCrashOrLeaveTheVolume) {
    std::mt19937 rng(20261222);
    HandVolume& v = original_;
    const std::vector<uint8_t> clean(v.Sector(0), v.Sector(kGarbledSectors));
    int hpfsSeen = 0;

    for (int it = 0; it < kIterations; ++it) {
        std::vector<uint8_t> sectors = clean;
        uint32_t garbled = 1 + rng() % 8;
        for (uint32_t i = 0; i < garbled; ++i) {
            // Mostly the structures that are read first, sometimes anywhere.
            uint32_t pick = rng() % 4 ? std::vector<uint32_t>{0, 16, 17, 20, 28, 32}[rng() % 6]
                                      : rng() % kGarbledSectors;
            Garble(rng, sectors.data() + size_t(pick) * 512, HandVolume::kSize);
        }
        Patch(sectors);

        auto d = std::make_unique<DriveRecord>();
        d->letter = kLetter;
        d->openMode = kOpenModeExclusive;
        ASSERT_EQ(OpenDrive(d.get()), 0u) << "iteration " << it;

        transfer_log::Start();
        uint32_t result = CheckHPFS(d.get());
        uint32_t again = CheckHPFS(d.get());  // a second check reuses the copies
        CheckBootRecord(d.get());
        CheckPartTable(d.get());
        std::vector<transfer_log::Transfer> transfers = transfer_log::Stop();
        if (d->isHPFS) ++hpfsSeen;
        CloseDrive(d.get());

        EXPECT_EQ(result & ~kCheckAllBits, 0u) << "iteration " << it;
        EXPECT_EQ(result, again) << "iteration " << it;
        ASSERT_FALSE(transfers.empty());
        for (const transfer_log::Transfer& t : transfers) {
            ASSERT_EQ(t.function, kSectorRead) << "iteration " << it;
            ASSERT_GE(t.first, 0) << "iteration " << it;
            ASSERT_LE(t.first + t.count, int64_t(HandVolume::kSize)) << "iteration " << it << " read at " << t.first;
        }
    }
    // The loop reached past the signatures often enough to mean something.
    EXPECT_GT(hpfsSeen, kIterations / 10);
}

}  // namespace
