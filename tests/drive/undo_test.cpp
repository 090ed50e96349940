// Undo files: every sector a run changes is saved before the write and put
// back by ApplyUndo, newest run first; a file that belongs elsewhere, or is
// damaged, is refused before anything is written; a write whose old
// contents cannot be saved is not done.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive/undo.h"
#include "drive_fixture.h"

using namespace testsupport;

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An image whose every sector holds its own number, so a sector put back
// in the wrong place shows.
void Patterned(const std::string& path, uint64_t sectors) {
    ASSERT_TRUE(MakeImage(path, sectors));
    std::vector<uint8_t> data(sectors * 512);
    for (uint64_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i / 512) * 13 + i % 7);
    ASSERT_TRUE(WriteImageSectors(path, 0, data.data(), uint32_t(sectors)));
}

uint32_t Write(DriveRecord* d, int32_t first, uint32_t count, uint8_t fill) {
    std::vector<uint8_t> data(size_t(count) * 512, fill);
    return SectorIO(d, &first, data.data(), count, kSectorWrite);
}

class UndoTest : public DriveTest {
protected:
    // One run of writes on `image` recorded into `undo`.
    void Run(const std::string& image, const std::string& undo, const std::string& options,
             const std::vector<std::pair<int32_t, uint32_t>>& writes, uint8_t fill, bool bootstrap = false) {
        ASSERT_EQ(BindAndOpen(&d, 'U', image, options), 0u) << ruddock::LastOpenFailure();
        ASSERT_EQ(ruddock::StartUndo(&d, undo), 0u) << ruddock::LastUndoFailure();
        EXPECT_TRUE(ruddock::UndoRecording(&d));
        for (auto [first, count] : writes) ASSERT_EQ(Write(&d, first, count, fill), 0u) << first;
        if (bootstrap) {
            // The partition sector's boot code changes; its table stays.
            uint8_t mbr[512];
            int32_t at = d.partTableSector;
            ASSERT_EQ(SectorIO(&d, &at, mbr, 1, kSectorRead), 0u);
            mbr[7] ^= 0xFF;
            ASSERT_EQ(SectorIO(&d, &at, mbr, 1, kSectorWrite), 0u);
        }
        ASSERT_EQ(CloseDrive(&d), 0u);
    }
};

TEST_F(UndoTest, RunsOnAWholeImageAndOnAPartitionArePutBackNewestFirst) {
    struct Case {
        const char* name;
        bool partitioned;
    };
    for (const Case& c : {Case{"whole image", false}, Case{"partition 1", true}}) {
        SCOPED_TRACE(c.name);
        const std::string image = std::string("undo-") + (c.partitioned ? "part" : "whole") + ".img";
        const std::string undo = image + ".undo";
        std::remove(undo.c_str());
        Patterned(image, 600);
        std::string options;
        int32_t low = 0;
        if (c.partitioned) {
            if (!HaveSfdisk()) continue;
            const std::vector<uint8_t> zero(512, 0);  // a plain partition sector
            ASSERT_TRUE(WriteImageSectors(image, 0, zero.data(), 1));
            ASSERT_TRUE(Sfdisk(image, "label: dos\nstart=100, size=400, type=7\n"));
            options = "part=1";
            low = -50;  // a hidden sector
        }
        const std::vector<uint8_t> original = FileBytes(image);
        // Two runs that overlap, the second one writing sectors the first
        // wrote, the boot record, and a run across several records.
        Run(image, undo, options, {{0, 1}, {5, 3}, {6, 1}, {low, 1}, {20, 300}}, 0xA1, c.partitioned);
        Run(image, undo, options, {{6, 4}, {0, 2}, {399, 1}}, 0xB2);
        ASSERT_NE(FileBytes(image), original);

        ruddock::UndoFileInfo info;
        std::string why;
        ASSERT_EQ(ruddock::ReadUndoFile(undo, &info, &why), 0u) << why;
        ASSERT_EQ(info.runs.size(), 2u);
        // Once per sector per run: 1 + 3 + (6 already) + 1 + 300 (+ the partition
        // sector), then 6..9, 0..1, 399.
        // (On a whole image the partition sector is the boot record, written already.)
        EXPECT_EQ(info.runs[0].sectors, c.partitioned ? 306u : 304u);
        EXPECT_EQ(info.runs[1].sectors, 7u);
        EXPECT_TRUE(info.runs[0].ended);
        EXPECT_EQ(info.runs[0].volume.path, image);
        EXPECT_EQ(info.runs[0].volume.boundPartition, c.partitioned ? 1 : 0);
        EXPECT_EQ(info.runs[0].volume.volumeStart, c.partitioned ? 100u : 0u);
        EXPECT_EQ(info.runs[0].volume.volumeSectors, c.partitioned ? 400u : 600u);
        struct stat sb {};
        ASSERT_EQ(::stat(undo.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 0777, 0600u);  // it holds the volume's data

        ruddock::UndoReport report;
        EXPECT_EQ(ruddock::ApplyUndoFile(undo, "", 'U', &report), 0u) << report.refused;
        EXPECT_TRUE(report.failures.empty());
        EXPECT_EQ(report.restored, c.partitioned ? 313u : 311u);
        EXPECT_EQ(FileBytes(image), original);
        // Applied again, it finds the volume not as its runs left it.
        EXPECT_EQ(ruddock::ApplyUndoFile(undo, image, 'U', &report), 17u);
        EXPECT_EQ(FileBytes(image), original);
    }
}

TEST_F(UndoTest, AFileForAnotherVolumeOrADamagedOneIsRefusedBeforeAnyWrite) {
    Patterned("a.img", 300);
    std::remove("a.undo");
    Run("a.img", "a.undo", "", {{0, 1}, {40, 2}}, 0xC3);
    const std::vector<uint8_t> good = FileBytes("a.undo");

    // Another volume of the same size, another boot record.
    Patterned("b.img", 300);
    {
        std::vector<uint8_t> boot(512, 0x77);
        ASSERT_TRUE(WriteImageSectors("b.img", 0, boot.data(), 1));
    }
    Patterned("c.img", 200);  // another length
    struct Case {
        const char* name;
        std::string image;
        std::vector<uint8_t> file;
        uint32_t status;
    };
    std::vector<uint8_t> flipped = good;
    flipped[40] ^= 1;  // inside the run's start record: a record fails its check
    std::vector<uint8_t> notUndo(good.size(), 'x');
    const Case cases[] = {
        {"another boot record", "b.img", good, 17},
        {"another length", "c.img", good, 17},
        {"damaged before its end", "a.img", flipped, 23},
        {"no undo file", "a.img", notUndo, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream("x.undo", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.file.data()), std::streamsize(c.file.size()));
        const std::vector<uint8_t> before = FileBytes(c.image);
        ruddock::UndoReport report;
        EXPECT_EQ(ruddock::ApplyUndoFile("x.undo", c.image, 'U', &report), c.status);
        EXPECT_FALSE(report.refused.empty());
        EXPECT_EQ(report.restored, 0u);
        EXPECT_EQ(FileBytes(c.image), before);
    }
    ruddock::UndoReport report;
    EXPECT_EQ(ruddock::ApplyUndoFile("missing.undo", "a.img", 'U', &report), 2u);

    // A new run is not appended to the file of another volume either.
    ASSERT_EQ(BindAndOpen(&d, 'U', "b.img"), 0u);
    EXPECT_EQ(ruddock::StartUndo(&d, "a.undo"), 17u);
    EXPECT_NE(std::string(ruddock::LastUndoFailure()), "");
    EXPECT_FALSE(ruddock::UndoRecording(&d));
    CloseDrive(&d);
    EXPECT_EQ(FileBytes("a.undo"), good);
}

TEST_F(UndoTest, ASectorChangedSinceTheRunIsRefusedAndAWriteThatFailedIsNot) {
    Patterned("since.img", 300);
    std::remove("since.undo");
    const std::vector<uint8_t> original = FileBytes("since.img");
    Run("since.img", "since.undo", "", {{30, 4}, {60, 1}}, 0x3C);
    const std::vector<uint8_t> after = FileBytes("since.img");
    // Someone writes sector 31 without an undo file: putting the run back
    // would tear what they wrote.
    std::vector<uint8_t> other(512, 0x99);
    ASSERT_TRUE(WriteImageSectors("since.img", 31, other.data(), 1));
    const std::vector<uint8_t> changed = FileBytes("since.img");
    ruddock::UndoReport report;
    EXPECT_EQ(ruddock::ApplyUndoFile("since.undo", "since.img", 'U', &report), 17u);
    EXPECT_NE(report.refused.find("sector 31 "), std::string::npos) << report.refused;
    EXPECT_EQ(FileBytes("since.img"), changed);
    // Written back as the run left it, the file applies.
    ASSERT_TRUE(WriteImageSectors("since.img", 31, after.data() + 31 * 512, 1));
    EXPECT_EQ(ruddock::ApplyUndoFile("since.undo", "since.img", 'U', &report), 0u) << report.refused;
    EXPECT_EQ(FileBytes("since.img"), original);

    // A write refused partway (a fault of the medium) leaves the rest as it
    // was: the file still applies.
    std::remove("since.undo");
    std::ofstream("faults.txt") << "61 write 29\n";
    ASSERT_EQ(BindAndOpen(&d, 'U', "since.img", "faults=faults.txt"), 0u);
    ASSERT_EQ(ruddock::StartUndo(&d, "since.undo"), 0u);
    EXPECT_EQ(Write(&d, 60, 2, 0x5E), 29u);  // 60 written, 61 not
    ASSERT_EQ(CloseDrive(&d), 0u);
    EXPECT_EQ(ruddock::ApplyUndoFile("since.undo", "since.img", 'U', &report), 0u) << report.refused;
    EXPECT_EQ(FileBytes("since.img"), original);
}

TEST_F(UndoTest, ARunCutShortIsPutBackFromItsWholeRecords) {
    Patterned("cut.img", 300);
    std::remove("cut.undo");
    const std::vector<uint8_t> original = FileBytes("cut.img");
    ASSERT_EQ(BindAndOpen(&d, 'U', "cut.img"), 0u);
    ASSERT_EQ(ruddock::StartUndo(&d, "cut.undo"), 0u);
    ASSERT_EQ(Write(&d, 10, 2, 0xD4), 0u);
    ASSERT_EQ(Write(&d, 50, 1, 0xD4), 0u);
    ASSERT_EQ(FlushDrive(&d), 0u);
    // The program dies here: no end record, and the record of a write
    // that was never done is torn.
    const std::vector<uint8_t> recorded = FileBytes("cut.undo");
    CloseDrive(&d);
    std::vector<uint8_t> torn = recorded;
    torn.resize(torn.size() + 300, 0);
    std::ofstream("cut.undo", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(torn.data()), std::streamsize(torn.size()));

    ruddock::UndoFileInfo info;
    std::string why;
    ASSERT_EQ(ruddock::ReadUndoFile("cut.undo", &info, &why), 0u) << why;
    EXPECT_TRUE(info.tornTail);
    ASSERT_EQ(info.runs.size(), 1u);
    EXPECT_FALSE(info.runs[0].ended);
    ruddock::UndoReport report;
    EXPECT_EQ(ruddock::ApplyUndoFile("cut.undo", "cut.img", 'U', &report), 0u) << report.refused;
    EXPECT_EQ(FileBytes("cut.img"), original);

    // A new run cuts the torn record off and follows the whole ones.
    Run("cut.img", "cut.undo", "", {{70, 1}}, 0xE5);
    ASSERT_EQ(ruddock::ReadUndoFile("cut.undo", &info, &why), 0u) << why;
    EXPECT_FALSE(info.tornTail);
    EXPECT_EQ(info.runs.size(), 2u);
}

// Undo files damaged every way, with a fixed seed: cut anywhere, bytes
// changed anywhere, records repeated. Nothing crashes (the ASan and UBSan
// builds run this too); a file that is refused writes nothing, and one that
// is taken puts back only sectors of the volume.
TEST_F(UndoTest, DamagedUndoFilesFuzzedWithAFixedSeed) {
    Patterned("fz.img", 200);
    std::remove("fz.undo");
    const std::vector<uint8_t> original = FileBytes("fz.img");
    Run("fz.img", "fz.undo", "", {{0, 1}, {10, 3}, {150, 40}}, 0x42);
    Run("fz.img", "fz.undo", "", {{11, 1}, {199, 1}}, 0x43);
    const std::vector<uint8_t> changed = FileBytes("fz.img");
    const std::vector<uint8_t> good = FileBytes("fz.undo");
    ruddock::UndoFileInfo whole;
    std::string reason;
    ASSERT_EQ(ruddock::ReadUndoFile("fz.undo", &whole, &reason), 0u) << reason;
    const uint64_t all = whole.runs[0].sectors + whole.runs[1].sectors;
    int applied = 0, refused = 0;
    std::mt19937 rng(7031);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bad = good;
        switch (round % 3) {
            case 0: bad.resize(rng() % good.size()); break;
            case 1:
                for (int k = 0; k < 1 + int(rng() % 4); ++k) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
                break;
            default: {
                size_t from = rng() % bad.size(), n = rng() % 700;
                n = std::min(n, bad.size() - from);
                bad.insert(bad.begin() + long(rng() % bad.size()), good.begin() + long(from), good.begin() + long(from + n));
            }
        }
        std::ofstream("fz-bad.undo", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        ASSERT_TRUE(WriteImageSectors("fz.img", 0, changed.data(), 200));
        ruddock::UndoFileInfo info;
        std::string why;
        ruddock::ReadUndoFile("fz-bad.undo", &info, &why);
        ruddock::UndoReport report;
        uint32_t rc = ruddock::ApplyUndoFile("fz-bad.undo", "fz.img", 'U', &report);
        if (!report.refused.empty()) {
            ++refused;
            EXPECT_NE(rc, 0u) << "round " << round;
            EXPECT_EQ(FileBytes("fz.img"), changed) << "round " << round;
        } else {
            ++applied;
            if (rc == 0 && report.restored == all) {
                EXPECT_EQ(FileBytes("fz.img"), original) << "round " << round;
            }
        }
        EXPECT_EQ(FileBytes("fz.img").size(), original.size()) << "round " << round;
    }
    EXPECT_GT(applied, 0);  // cut short after whole records
    EXPECT_GT(refused, 0);
}

TEST_F(UndoTest, AWriteWhoseOldContentsCannotBeSavedIsNotDone) {
    auto m = MakeMemoryImage("undo-full", 400);
    for (size_t i = 0; i < m->Bytes().size(); ++i) m->Bytes()[i] = uint8_t(i / 512);
    const std::vector<uint8_t> before = m->Bytes();
    std::remove("full.undo");
    ASSERT_EQ(BindAndOpen(&d, 'U', "mem:undo-full"), 0u);
    ASSERT_EQ(ruddock::StartUndo(&d, "full.undo"), 0u);
    ASSERT_EQ(Write(&d, 3, 1, 0xF6), 0u);
    // The undo file cannot grow past 8 KiB now.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    uint32_t rc = Write(&d, 100, 40, 0xF6);
    uint32_t after = Write(&d, 200, 1, 0xF6);  // the run is spent: refused too
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(rc, 112u);
    EXPECT_EQ(after, 29u);
    // The refusal after names why the file failed first, which a program shows.
    EXPECT_NE(std::string(ruddock::LastUndoFailure()).find(std::string("failed earlier in this run (") +
                                                            std::strerror(EFBIG) + ")"),
              std::string::npos)
        << ruddock::LastUndoFailure();
    for (uint32_t s : {100u, 139u, 200u})
        EXPECT_EQ(m->Bytes()[s * 512], before[s * 512]) << "sector " << s << " was written";
    CloseDrive(&d);
    // What was saved still puts the one write that was done back.
    ruddock::UndoReport report;
    EXPECT_EQ(ruddock::ApplyUndoFile("full.undo", "mem:undo-full", 'U', &report), 0u) << report.refused;
    EXPECT_EQ(m->Bytes(), before);
    ruddock::RegisterMemoryMedium("undo-full", nullptr);
}

TEST_F(UndoTest, ADryRunWritesNoUndoFileAndTheVolumeIsNoUndoFile) {
    Patterned("dry.img", 100);
    std::remove("dry.undo");
    ASSERT_TRUE(Bind('U', "dry.img"));
    platform::DriveBinding b = *platform::FindDrive('U');
    b.writesInMemory = true;
    platform::BindDrive(b);
    ClearDriveRecord(&d);
    d.letter = 'U';
    d.openMode = kOpenModeExclusive;
    ASSERT_EQ(OpenDrive(&d), 0u);
    EXPECT_EQ(ruddock::StartUndo(&d, "dry.undo"), 0u);
    EXPECT_EQ(Write(&d, 1, 1, 0x11), 0u);
    CloseDrive(&d);
    EXPECT_NE(::access("dry.undo", F_OK), 0);

    ASSERT_EQ(BindAndOpen(&d, 'U', "dry.img"), 0u);
    const std::vector<uint8_t> before = FileBytes("dry.img");
    EXPECT_EQ(ruddock::StartUndo(&d, "dry.img"), 87u);
    EXPECT_EQ(FileBytes("dry.img"), before);
    ASSERT_EQ(BindAndOpen(&d, 'U', "dry.img", "", kOpenModeReadOnly), 0u);
    EXPECT_EQ(ruddock::StartUndo(&d, "dry.undo"), 19u);
}

}  // namespace
