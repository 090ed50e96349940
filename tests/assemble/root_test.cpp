// The written root directory, directory band bitmap and user ID table, and
// the trace lines of a whole assembly.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "assemble/corvane.h"
#include "assembled_volume.h"
#include "drive/ruddock.h"
#include "ondisk/layout.h"

namespace assemble_test {
namespace {

using namespace hpfs;

TEST(CorvaneRootDir, WritesTheTopDnodeWithTheSpecialAndEndEntries) {
    AssembledVolume v({2880, false, {}, {}});
    ASSERT_EQ(v.setupError(), "");
    ASSERT_TRUE(v.result().ok()) << v.result().what;
    const uint32_t dnode = v.drive()->rootDnode;
    const uint32_t fnode = v.drive()->superblock.RootFnode;
    std::vector<uint8_t> got = v.Raw(dnode, 4);
    uint8_t want[2048] = {};
    PutLe32(want + 0, 0x77E40AAE);
    PutLe32(want + 4, 88);
    PutLe32(want + 8, 1);
    PutLe32(want + 12, fnode);
    PutLe32(want + 16, dnode);
    PutLe16(want + 20, 36);
    want[22] = 0x01;
    want[23] = 0x10;
    PutLe32(want + 24, fnode);
    PutLe32(want + 28, 1700000000);  // write
    PutLe32(want + 36, 1700000000);  // access
    PutLe32(want + 40, 1700000000);  // create
    want[50] = 2;
    want[51] = 0x01;
    want[52] = 0x01;
    PutLe16(want + 56, 32);
    want[58] = 0x08;
    want[86] = 1;
    want[87] = 0xFF;
    EXPECT_EQ(std::memcmp(got.data(), want, 2048), 0);

    // The fnode as written points at it.
    EXPECT_EQ(v.Word(fnode, 0), kFnodeSig);
    EXPECT_EQ(v.Word(fnode, 28), fnode);
    EXPECT_EQ(v.Word(fnode, 72), dnode);
}

TEST(CorvaneRootDir, DirectoryBitmapAndUserIdTableAsWritten) {
    // A bad sector inside the directory band of a partition.
    AssembledVolume probe({30000, true, {}, {}}, "probe");
    ASSERT_TRUE(probe.result().ok());
    const uint32_t band = probe.drive()->superblock.DirBandStart;
    AssembledVolume v({30000, true, {band + 13}, {}});
    ASSERT_TRUE(v.result().ok()) << v.result().what;
    DriveRecord* d = v.drive();
    ASSERT_EQ(d->superblock.DirBandStart, band);
    std::vector<uint8_t> bits = v.Raw(d->superblock.DirBitMap, 4);
    EXPECT_EQ(std::memcmp(bits.data(), d->dirBitmapCache, 2048), 0);
    const uint32_t dnodes = d->superblock.DirBandSectors / 4;
    for (uint32_t k = 0; k < 16384; ++k)
        ASSERT_EQ(bool(bits[k / 8] & (1u << (k % 8))), k < dnodes && k != 3) << k;
    // The user ID table was written with zeros over whatever lay there.
    for (uint8_t b : v.Raw(d->superblock.UserIdTable, 8)) ASSERT_EQ(b, 0);
    EXPECT_EQ(VerifyLayout(v), "");
}

TEST(CorvaneTrace, EntryPointsAndWritesUnderBit1) {
    // The formatter copies its debug word into debugFlags; every function
    // announces itself and the writes name their sectors, in call order.
    volume_fixture::ImageShape image{"trace.img", 2880, false, 2048};
    ASSERT_EQ(volume_fixture::CreateImage(image), "");
    DriveRecord drive;
    ASSERT_EQ(volume_fixture::OpenImage('W', image.path, &drive), 0u);
    drive.debugFlags = kDebugEntry | kDebugStructures;
    ::testing::internal::CaptureStderr();
    volume_fixture::AssembleResult r = volume_fixture::AssembleVolume(&drive, {});
    std::string err = ::testing::internal::GetCapturedStderr();
    CloseDrive(&drive);
    ASSERT_TRUE(r.ok()) << r.what;

    const char* lines[] = {
        "   MakeSuper\n",
        "MakeFSBitmaps\n",
        "   writing bitmap list  sector 20\n",
        "   writing bitmap  sector 24\n",
        "   MakeSpare\n",
        "   MakeHotFix\n",
        "   MakeDirArea\n",
        "makedefblist\n",
        "   MakeAccess\n",
        "   writing accl  sector 43\n",
        "   writing accb  sector 224\n",
        "makedirbitmap\n",
        "emptydirbitmap\n",
        "   writing directory bitmap  sector 1444\n",
        "   MakeZeros\n",
        "   MakeRootFnode\n",
        "   MakeRootDir\n",
    };
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = err.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
        at = found + std::strlen(line);
    }
}

// Traced or not, a volume of several bands gets the same bytes, and the
// trace names every band's bitmap in band order (bitmaps meeting at a band
// boundary are otherwise written together; a bad sector keeps band 2's
// away from band 1's).
TEST(CorvaneTrace, EveryBandBitmapIsNamedAndTheBytesDoNotDependOnTheTrace) {
    const uint32_t total = 5 * kBandSectors + 1000;
    std::vector<uint8_t> images[2];
    std::string err;
    for (int traced = 0; traced < 2; ++traced) {
        volume_fixture::ImageShape image{traced ? "bands-traced.img" : "bands.img", total, false, 2048};
        ASSERT_EQ(volume_fixture::CreateImage(image), "");
        DriveRecord drive;
        ASSERT_EQ(volume_fixture::OpenImage('W', image.path, &drive), 0u);
        drive.debugFlags = traced ? kDebugEntry : 0;
        ::testing::internal::CaptureStderr();
        volume_fixture::AssembleResult r = volume_fixture::AssembleVolume(&drive, {{2 * kBandSectors + 1}, "", 1});
        if (traced) err = ::testing::internal::GetCapturedStderr();
        else ::testing::internal::GetCapturedStderr();
        CloseDrive(&drive);
        ASSERT_TRUE(r.ok()) << r.what;
        std::ifstream f(image.path, std::ios::binary);
        images[traced].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(images[0].size(), images[1].size());
    EXPECT_TRUE(images[0] == images[1]);

    const uint32_t bitmaps[] = {24, 32764, 32772, 65532, 65536, total - 4};
    size_t at = err.find("   writing bitmap list  sector 20\n");
    ASSERT_NE(at, std::string::npos);
    for (uint32_t sector : bitmaps) {
        std::string line = "   writing bitmap  sector " + std::to_string(sector) + "\n";
        size_t found = err.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
        at = found + line.size();
    }
}

TEST(CorvaneTrace, QuietWithoutTheBits) {
    volume_fixture::ImageShape image{"quiet.img", 2880, false, 2048};
    ASSERT_EQ(volume_fixture::CreateImage(image), "");
    DriveRecord drive;
    ASSERT_EQ(volume_fixture::OpenImage('W', image.path, &drive), 0u);
    ::testing::internal::CaptureStderr();
    volume_fixture::AssembleResult r = volume_fixture::AssembleVolume(&drive, {});
    std::string err = ::testing::internal::GetCapturedStderr();
    CloseDrive(&drive);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace assemble_test
