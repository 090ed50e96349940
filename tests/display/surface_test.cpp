// FindBad and FormatFloppy on image files bound as drives, with fault rules
// standing in for failing sectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "display/surface.h"
#include "drive/ruddock.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"

namespace {

constexpr char kLetter = 'S';

void MakeImage(const std::string& path, uint64_t bytes, uint8_t fill = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(512, char(fill));
    for (uint64_t i = 0; i < bytes / 512; ++i) out.write(block.data(), 512);
}

std::vector<uint8_t> ReadSectorOf(const std::string& path, uint64_t sector) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(sector * 512));
    std::vector<uint8_t> b(512);
    in.read(reinterpret_cast<char*>(b.data()), 512);
    return b;
}

class Surface : public ::testing::Test {
protected:
    // Binds an image of `bytes` with the given fault rules and opens it.
    void Open(uint64_t bytes, const std::string& faults = "", bool removable = false, uint8_t fill = 0) {
        path_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".img";
        MakeImage(path_, bytes, fill);
        platform::DriveBinding b;
        b.letter = kLetter;
        b.path = path_;
        b.removable = removable;
        std::string why;
        ASSERT_TRUE(platform::ParseFaults(faults, &b.faults, &why)) << why;
        platform::BindDrive(b);
        ClearDriveRecord(&d_);
        d_.letter = kLetter;
        d_.openMode = kOpenModeExclusive;
        ASSERT_EQ(OpenDrive(&d_), 0u);
        hpfs::DeviceParams p = d_.deviceBPB;
        ASSERT_EQ(SetDeviceParams(&d_, &p, kParamsSetMedium), 0u);
    }
    void TearDown() override {
        CloseDrive(&d_);
        platform::ClearDrives();
    }
    int Find(uint32_t slots, uint32_t flags, std::string* out = nullptr) {
        ::testing::internal::CaptureStdout();
        int rc = FindBad(&d_, slots, flags);
        std::fflush(stdout);
        std::string text = ::testing::internal::GetCapturedStdout();
        if (out) *out = text;
        return rc;
    }
    std::vector<uint32_t> Listed(int count) const {
        return std::vector<uint32_t>(d_.badList + 1, d_.badList + 1 + count);
    }
    static std::vector<uint32_t> Group(uint32_t first) {
        std::vector<uint32_t> g;
        for (uint32_t s = first; s < first + 16; ++s) g.push_back(s);
        return g;
    }

    DriveRecord d_{};
    std::string path_;
};

// The percentages a track-by-track test shows over [1, end) when the
// given chunk starts are visited: multiples of 5, each once.
std::string ExpectedProgress(const std::vector<uint32_t>& starts, uint32_t end) {
    std::string s;
    int last = 1;
    for (uint32_t at : starts) {
        int p = int(uint64_t(at) * 100 / end);
        if (p % 5 || p == last) continue;
        last = p;
        char line[32];
        std::snprintf(line, sizeof line, "   %4d%% tested\r", p);
        s += line;
    }
    return s;
}

std::vector<uint32_t> TrackStarts(uint32_t from, uint32_t end, uint32_t spt) {
    std::vector<uint32_t> v;
    for (uint32_t s = from; s < end; s += spt - s % spt) v.push_back(s);
    return v;
}

TEST_F(Surface, CleanVerifyFindsNothingAndAllocatesNoBuffer) {
    Open(1474560);
    std::string out;
    EXPECT_EQ(Find(2048, kFindBadVerify, &out), 0);
    EXPECT_EQ(d_.surfaceBuffer, nullptr);
    EXPECT_EQ(out.rfind("   Testing disk surfaces, please wait\n", 0), 0u);
    EXPECT_NE(out.find("   Test completed\n   0 bad sectors found\n\n"), std::string::npos);
}

// One unreadable sector on an 18-sector track records its group of 16; the
// test resumes behind the group (sector 48), so a second failure at 50,
// in the 6-sector chunk up to the track boundary at 54, is found too.
TEST_F(Surface, FailingSectorsAreRecordedInGroupsOfSixteen) {
    Open(1474560, "37 verify 23\n50 verify 23\n2000-2001 any 23\n");
    ASSERT_EQ(d_.deviceBPB.Bpb.SectorsPerTrack.get(), 18);
    std::string out;
    int n = Find(2048, kFindBadVerify, &out);
    ASSERT_EQ(n, 48);
    std::vector<uint32_t> want = Group(32);
    for (uint32_t g : {48u, 2000u & ~15u})
        for (uint32_t s : Group(g)) want.push_back(s);
    EXPECT_EQ(Listed(n), want);
    EXPECT_NE(out.find("   48 bad sectors found\n\n"), std::string::npos);
}

// A wipe writes the fill pattern everywhere but sector 0 and frees its
// buffer; a failing write is recorded like a failing verify.
TEST_F(Surface, WipeFillsTheSurfaceAndRecordsFailingWrites) {
    Open(737280, "100 write 29\n", false, 0x11);
    std::string out;
    int n = Find(2048, kFindBadWipe | kFindBadVerify, &out);
    ASSERT_EQ(n, 16);
    EXPECT_EQ(Listed(n), Group(96));
    EXPECT_EQ(d_.surfaceBuffer, nullptr);
    CloseDrive(&d_);
    EXPECT_EQ(ReadSectorOf(path_, 0)[0], 0x11);
    for (uint64_t s : {1ull, 95ull, 112ull, 1439ull}) EXPECT_EQ(ReadSectorOf(path_, s)[7], 0xF6) << s;
}

// Long runs move where nothing fails; what is shown and recorded is what
// the track-by-track test shows and records.
TEST_F(Surface, LongRunsShowTheTrackByTrackPercentages) {
    const uint32_t sectors = 64 * 2048;  // 64 MiB
    Open(uint64_t(sectors) * 512, "70001 verify 23\n");
    uint32_t spt = d_.deviceBPB.Bpb.SectorsPerTrack;
    ASSERT_GT(spt, 1u);
    std::string out;
    int n = Find(2048, kFindBadVerify, &out);
    ASSERT_EQ(n, 16);
    EXPECT_EQ(Listed(n), Group(70000 & ~15u));
    uint32_t end = sectors;
    // The chunk that holds 70001 starts before the group and is followed
    // by the rest of the track behind it.
    std::vector<uint32_t> all;
    for (uint32_t s : TrackStarts(1, end, spt)) {
        if (s <= 70001 && 70001 < s + spt - s % spt) {
            all.push_back(s);
            for (uint32_t t : TrackStarts(70016, end, spt)) all.push_back(t);
            break;
        }
        all.push_back(s);
    }
    std::string shown = out.substr(out.find('\n') + 1);
    shown = shown.substr(0, shown.find("   Test completed"));
    EXPECT_EQ(shown, ExpectedProgress(all, end));
    EXPECT_NE(shown.find("   95% tested\r"), std::string::npos);
    EXPECT_EQ(shown.find("100%"), std::string::npos);
}

// The last, partial cylinder of a fixed disk's volume is tested too, up to
// the last sector HPFS can use; a group is cut there.
TEST_F(Surface, TheTailBehindTheLastWholeCylinderIsTested) {
    Open(uint64_t(131066) * 512, "131000 verify 23\n131060 verify 23\n");
    const auto& p = d_.deviceBPB;
    ASSERT_LT(uint64_t(p.Bpb.Heads.get()) * p.Bpb.SectorsPerTrack.get() * p.Cylinders.get(), 131000u);
    int n = Find(2048, kFindBadVerify);
    std::vector<uint32_t> want = Group(131000 & ~15u);
    for (uint32_t s = 131056; s < 131064; ++s) want.push_back(s);  // the volume ends at 131064
    ASSERT_EQ(n, int(want.size()));
    EXPECT_EQ(Listed(n), want);
}

// FindBad writes only the slots it fills: behind them an older list stays
// (the formatter clears it), and slot 0, the link word, is never touched.
TEST_F(Surface, SlotsBehindTheNewEntriesKeepTheirOldValues) {
    Open(1474560, "40 verify 23\n");
    for (uint32_t i = 0; i < 40; ++i) d_.badList[i] = 9000 + i;
    ASSERT_EQ(Find(2048, kFindBadVerify), 16);
    EXPECT_EQ(Listed(16), Group(32));
    EXPECT_EQ(d_.badList[0], 9000u);
    EXPECT_EQ(d_.badList[17], 9017u);
    EXPECT_EQ(d_.badList[39], 9039u);
}

TEST_F(Surface, AFullListStopsTheTest) {
    Open(1474560, "40 verify 23\n400 verify 23\n");
    EXPECT_EQ(Find(20, kFindBadVerify), kFindBadListFull);  // room for one group of 16 only
    EXPECT_EQ(Listed(16), Group(32));
}

TEST_F(Surface, RefusedTransfersEndTheTest) {
    struct Case {
        const char* faults;
        uint32_t flags;
        int want;
    } const cases[] = {
        {"200 write 87\n", kFindBadWipe, kFindBadWriteRefused},
        {"200 verify 87\n", kFindBadVerify, kFindBadVerifyRefused},
        {"200 verify 87\n", kFindBadWipe | kFindBadVerify, kFindBadVerifyRefused},
    };
    for (const Case& c : cases) {
        Open(737280, c.faults);
        EXPECT_EQ(Find(2048, c.flags), c.want) << c.faults;
        // The program's exit handler frees a wipe's buffer after these.
        EXPECT_EQ(d_.surfaceBuffer != nullptr, bool(c.flags & kFindBadWipe)) << c.faults;
        if (d_.surfaceBuffer) DosFreeMem(d_.surfaceBuffer);
        d_.surfaceBuffer = nullptr;
        CloseDrive(&d_);
    }
}

TEST_F(Surface, OtherFlagBitsAloneAreRefused) {
    Open(737280);
    EXPECT_EQ(Find(2048, 0x4), kFindBadNoBuffer);
}

// Quick mode counts the old list; a volume that fails the check gives -4.
TEST_F(Surface, QuickModeNeedsSoundStructures) {
    Open(1474560);
    std::string out;
    EXPECT_EQ(Find(2048, 0, &out), kFindBadDamaged);
}

TEST_F(Surface, FloppyFormatSetsTheMarkAndShowsProgress) {
    Open(1474560, "", true);
    ASSERT_TRUE(d_.removable);
    ::testing::internal::CaptureStdout();
    uint32_t rc = FormatFloppy(&d_);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(d_.obr.FormatMark.get(), hpfs::kFormatMark);
    EXPECT_EQ(out.rfind("      0% formatted\r      5% formatted\r", 0), 0u) << out;
    EXPECT_EQ(out.find("100%"), std::string::npos);
}

TEST_F(Surface, FloppyFormatRefusesAPartitionedMedium) {
    Open(1474560, "", true);
    d_.partitioned = 1;
    EXPECT_EQ(FormatFloppy(&d_), 87u);
}

}  // namespace
