// The editor on assembled volumes, drawn on the screen model and driven by
// keys from memory: without --write no key sequence changes a byte of the
// image, even on a drive opened for writing (every command code on many
// kinds of sector, and random key streams); and sectors of any bytes at
// all shown in every window and followed by every command never crash it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "drive/ruddock.h"
#include "drive/volume_check.h"
#include "edit/editor.h"
#include "edit/key_input.h"
#include "ondisk/layout.h"
#include "platform/vio.h"
#include "tests/support/volume_fixture.h"

namespace {

constexpr uint32_t kVolumeSectors = 20000;
constexpr uint32_t kPartitionStart = 2048;
// A file fnode laid into free space by hand (not in the bitmaps: a
// deleted file as the Linux driver leaves it), with one run of three
// sectors behind it.
constexpr uint32_t kLooseFnode = 18000;
constexpr uint32_t kLooseData = 18001;

const char* F(int n) {
    static const char* keys[] = {"",         "\x1bOP",    "\x1bOQ",    "\x1bOR",    "\x1bOS",
                                 "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~",
                                 "\x1b[21~", "\x1b[23~", "\x1b[24~"};
    return keys[n];
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void PutSector(const std::string& path, uint32_t sector, const uint8_t* data) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data, 512, off_t(uint64_t(kPartitionStart) + sector) * 512), 512);
    ::close(fd);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

class EditorVolume : public ::testing::Test {
protected:
    void SetUp() override {
        vio::UseModelOnly(true);
        path_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".img";
        volume_fixture::ImageShape shape;
        shape.path = path_;
        shape.volumeSectors = kVolumeSectors;
        shape.partitioned = true;
        shape.partitionStart = kPartitionStart;
        ASSERT_EQ(volume_fixture::CreateImage(shape), "");
        volume_fixture::AssembleOptions options;
        options.timeStamp = 852559509;
        auto made = volume_fixture::AssembleImage('C', path_, options);
        ASSERT_TRUE(made.ok()) << made.what;

        uint8_t fnode[512] = {};
        Put32(fnode, hpfs::kFnodeSig);
        fnode[12] = 5;
        std::memcpy(fnode + 13, "a.txt", 5);
        fnode[56 + 4] = 7;   // free entries
        fnode[56 + 5] = 1;   // used entries
        fnode[56 + 6] = 20;  // first free
        Put32(fnode + 64, 0);
        Put32(fnode + 68, 3);
        Put32(fnode + 72, kLooseData);
        Put32(fnode + 160, 1500);
        Put32(fnode + 28, 100);  // a parent inside the volume
        PutSector(path_, kLooseFnode, fnode);
        uint8_t data[512];
        for (uint32_t s = 0; s < 3; ++s) {
            std::memset(data, 'a' + int(s), sizeof data);
            PutSector(path_, kLooseData + s, data);
        }
        // Answers to the go-to prompt, one a line, for as long as a run
        // asks: numbers of the volume, before it, past it, and no number.
        // Named after the test: ctest runs this binary's tests side by side
        // in one directory.
        goto_ = path_ + ".goto";
        std::ofstream lines(goto_);
        for (int i = 0; i < 200; ++i)
            lines << "16\n-2048\n" << kLooseFnode << "\n0x10\n-1\n99999999\n\n1\nnot a number\n0\n";
        lines.close();
        ASSERT_NE(std::freopen(goto_.c_str(), "r", stdin), nullptr);
    }

    // Opens the image as hpfs-edit does, but for writing: whatever stays
    // unwritten stays so because the editor did not write it.
    void Open() {
        ASSERT_EQ(volume_fixture::OpenImage('C', path_, &drive_), 0u);
        volcheck::ClassifyVolume(&drive_);
    }

    void TearDown() override {
        if (drive_.ruddock) CloseDrive(&drive_);
        std::remove(path_.c_str());
        std::remove(goto_.c_str());
        std::remove("editor_test.prn");
    }

    // Runs the editor over `keys` from `start`, again and again while keys
    // are left (the exit key ends a run early).
    void Drive(const std::string& keys, int32_t start, uint16_t rows = 24) {
        edit::EditorSettings s;
        s.write = false;
        s.undoFile = "editor_test.undo";
        s.printFile = "editor_test.prn";
        s.volumeName = path_;
        edit::StringByteSource in(keys);
        do {
            edit::Editor editor(&drive_, s, &in);
            editor.Run(start, rows, 80);
        } while (!in.Done());
    }

    std::string path_;
    std::string goto_;
    DriveRecord drive_{};
};

std::string Row(uint16_t r) { return vio::RowText(r); }

TEST_F(EditorVolume, KeysReachTheStructures) {
    // The walk the other cases take for granted: boot record, root fnode,
    // its directory, the hand-laid file's fnode and its data.
    Open();
    Drive(F(4), 0);
    EXPECT_NE(Row(0).find("read-only"), std::string::npos) << Row(0);
    EXPECT_NE(Row(5).find("Operating System"), std::string::npos) << Row(5);
    Drive(F(9) + std::string(F(4)), 0);
    EXPECT_NE(Row(2).find("Root Directory Fnode"), std::string::npos) << Row(2);
    Drive(F(9) + std::string(F(4)) + F(9), 0);
    EXPECT_NE(Row(2).find("Root Directory   initial segment"), std::string::npos) << Row(2);
    EXPECT_NE(Row(6).find("Directory"), std::string::npos) << Row(6);
    Drive(F(4) + std::string(F(9)), int32_t(kLooseFnode));
    EXPECT_NE(Row(2).find("a.txt  Sector 0"), std::string::npos) << Row(2);
    EXPECT_NE(Row(6).find("61 61 61 61"), std::string::npos) << Row(6);
    Drive(F(4) + std::string(F(9)) + "\x1b[6~\x1b[6~", int32_t(kLooseFnode));
    EXPECT_NE(Row(2).find("a.txt  Sector 1"), std::string::npos) << Row(2);
    EXPECT_NE(Row(6).find("62 62 62 62"), std::string::npos) << Row(6);
    Drive(F(4) + std::string(F(9)) + F(12), int32_t(kLooseFnode));
    EXPECT_NE(Row(2).find("Sector 18000"), std::string::npos) << Row(2);
    EXPECT_NE(Row(5).find("Filename"), std::string::npos) << Row(5);
}

TEST_F(EditorVolume, EveryCommandWithoutWriteLeavesTheImageAlone) {
    const std::string before = FileBytes(path_);
    Open();
    // Every function key in the hex view and in the structure window of
    // each kind of sector, each answered yes where it asks; edits made in
    // both panes and saved, boot record fixed and updated, undelete asked.
    std::string keys;
    for (int n = 1; n <= 12; ++n) keys += std::string("A5\tzq") + F(n) + "y" + F(4) + F(n) + "y" + F(2) + "y";
    keys += F(9) + std::string("y") + F(4) + F(9) + "y" + F(12) + "y" + F(11) + "y" + F(2) + "y";
    std::vector<int32_t> starts = {0, 16, 17, int32_t(drive_.rootFnode), int32_t(drive_.rootDnode), -2048, -1,
                                   int32_t(kLooseFnode), int32_t(kLooseData), 20, 100, int32_t(kVolumeSectors - 1)};
    for (int32_t start : starts) {
        for (uint16_t rows : {uint16_t(24), uint16_t(40)}) Drive(keys + F(3) + "y", start, rows);
    }
    CloseDrive(&drive_);
    EXPECT_TRUE(FileBytes(path_) == before) << "the image changed";
}

TEST_F(EditorVolume, RandomKeyStreamsWithoutWriteLeaveTheImageAlone) {
    const std::string before = FileBytes(path_);
    Open();
    const std::vector<std::string> vocabulary = {
        F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10), F(11), F(12),
        "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[H", "\x1b[F", "\x1b[5~", "\x1b[6~",
        "\x1b[5;5~", "\x1b[6;5~", "\t", "\x1b[Z", "\x1b", "\r", "?", "+", "-", "y", "Y", "n", "0",
        "7", "a", "F", "x", " ", "\x7f", "\x01", "\xff", "\x1b[99~", "\x1b" "2", "\x1b=",
    };
    std::mt19937 random(20261224);
    for (int run = 0; run < 24; ++run) {
        std::string keys;
        for (int i = 0; i < 300; ++i) keys += vocabulary[random() % vocabulary.size()];
        // Now and then bytes no terminal would send.
        for (int i = 0; i < 20; ++i) keys.insert(random() % keys.size(), 1, char(random() % 256));
        Drive(keys, int32_t(random() % 200) - 40, run % 3 ? 24 : 40);
    }
    CloseDrive(&drive_);
    EXPECT_TRUE(FileBytes(path_) == before) << "the image changed";
}

TEST_F(EditorVolume, DamagedSectorsInEveryWindowNeverCrashIt) {
    // The structures the windows and file views read, overwritten with
    // random bytes that keep, now and then, the signature that makes the
    // editor take them for what they claim to be.
    std::mt19937 random(151515);
    Open();
    const std::vector<uint32_t> targets = {16, 17, drive_.rootFnode, drive_.rootDnode, drive_.rootDnode + 1,
                                           kLooseFnode, 20, 21, 8000, 8004, 8008};
    CloseDrive(&drive_);
    const uint32_t signatures[] = {hpfs::kFnodeSig, hpfs::kDnodeSig, hpfs::kAllocSig, hpfs::kSuperSig1,
                                   hpfs::kSpareSig1, 0};
    const std::vector<std::string> walk = {F(4), F(9), F(10), F(11), F(12), F(6), "\x1b[B", "\x1b[6~",
                                           "\x1b[5~", "\r", "\x1b", F(5), "y", "+", "-", F(4), F(9)};
    for (int round = 0; round < 12; ++round) {
        for (uint32_t sector : targets) {
            uint8_t junk[512];
            for (auto& b : junk) b = uint8_t(random());
            uint32_t sig = signatures[random() % 6];
            if (sig) Put32(junk, sig);
            if (sig == hpfs::kSuperSig1) Put32(junk + 4, hpfs::kSuperSig2);
            if (sig == hpfs::kSpareSig1) Put32(junk + 4, hpfs::kSpareSig2);
            // Pointers into the damaged sectors themselves, so that one
            // structure leads to the next.
            if (random() % 2) Put32(junk + 72, targets[random() % targets.size()]);
            if (random() % 2) Put32(junk + 12, targets[random() % targets.size()]);
            PutSector(path_, sector, junk);
        }
        // The boot record: its parameter block kept (so the volume still
        // opens), everything else any bytes at all, the serial number and
        // label and file system names included.
        {
            int fd = ::open(path_.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            uint8_t boot[512];
            ASSERT_EQ(::pread(fd, boot, 512, off_t(kPartitionStart) * 512), 512);
            for (int i = 0; i < 512; ++i)
                if (i < 11 || i >= 36) boot[i] = uint8_t(random());
            if (round % 3 == 0) boot[0] = 0xEB, boot[510] = 0x55, boot[511] = 0xAA;
            ASSERT_EQ(::pwrite(fd, boot, 512, off_t(kPartitionStart) * 512), 512);
            ::close(fd);
        }
        Open();
        std::string keys;
        for (int i = 0; i < 150; ++i) keys += walk[random() % walk.size()];
        for (uint32_t start : targets) Drive(keys + F(3) + "y", int32_t(start), round % 2 ? 24 : 40);
        Drive(F(4) + std::string(F(9)) + F(4) + F(4) + keys + F(3) + "y", 0, 24);
        CloseDrive(&drive_);
    }
}

}  // namespace
