// The editor on a FAT volume made by mkfs.fat (a 1.44 MB diskette image
// with fixed options): the FAT keys, the description of the FATs, the root
// directory and the data, and the boot record window of a FAT boot record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/pellam.h"
#include "hpfs/tavrel.h"
#include "tests/editor/screen_cells.h"
#include "tests/support/drive_fixture.h"

using namespace editortest;

namespace {

// Runs the editor's moves and windows on a newly made FAT12 diskette image, opened as removable
// drive A. SetUp makes the image, opens it and lets CheckFAT settle the volume kind before the
// screen is laid out. The tests then call ChangeSector, which fills the block and the sector's
// class, draw from Data(), and read the result back from the screen cells and the key slots.
class EditorFat : public testsupport::DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        if (std::system("command -v mkfs.fat >/dev/null 2>&1 || test -x /usr/sbin/mkfs.fat") != 0)
            GTEST_SKIP() << "mkfs.fat not installed";
        // The -C option creates the image and refuses a file that already exists, so one left by
        // an earlier test has to go first.
        std::remove("fat.img");
        // These options fix the layout the cases rely on: one reserved sector, two FATs of 9
        // sectors (1 to 9, 10 to 18), then 224 entries of 32 bytes, which fill 14 sectors (19 to
        // 32). Data starts at 33, and 1440 KB make 2880 sectors.
        const char* make =
            "PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 -f 2 -r 224 -s 1 -R 1 -i 1234ABCD -n EDITORTEST fat.img 1440 "
            ">/dev/null 2>&1";
        ASSERT_EQ(std::system(make), 0);
        ASSERT_EQ(testsupport::BindAndOpen(&d, 'A', "fat.img", "removable"), 0u);
        CheckFAT(&d);
        ASSERT_EQ(d.isFAT, 1u);
        ASSERT_EQ(d.isHPFS, 0u);
        FreshScreen(25);
        SetViewLayout(&v, 23, 1);
    }
    uint8_t* Data() { return static_cast<uint8_t*>(SectorInBlock(block.data(), &c)); }
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlockBytes, 0);
    ViewState v{};
    SectorClass c{};
};

TEST_F(EditorFat, DescriptionsAndKeys) {
    struct Case {
        int32_t sector;
        const char* what;
    } cases[] = {
        {0, "OS/2 Boot Record"}, {1, "First FAT"},      {9, "First FAT"},   {10, "Second FAT"},
        {18, "Second FAT"},      {19, "Root Directory"}, {32, "Root Directory"}, {33, "Data Sector"},
        {2879, "Data Sector"},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(ChangeSector(&d, block.data(), &v, &c, k.sector), 0u) << k.sector;
        DisplayHexText(&d, Data(), &v);
        DisplayInfo(&d, Data(), &v, &c);
        char line[96];
        std::snprintf(line, sizeof line, "   Drive A:  Sector %-14d  %s", k.sector, k.what);
        EXPECT_EQ(Trimmed(kMessageRow), line);
        const Key want[6] = {{"F7 PTbl ", 'o', 0},  {"F8 OBR  ", 'k', 8},  {"F9 FAT1 ", 'k', 11},
                             {"F10 FAT2", 'k', 12}, {"F11 RtDr", 'k', 10}, {"F12 Data", 'k', 28}};
        for (unsigned i = 0; i < 6; ++i) {
            // Slots count from 0, so F7 is slot 6 and F12 slot 11.
            Key got = KeyAt(v, 6 + i);
            EXPECT_EQ(got.label, want[i].label) << k.sector;
            EXPECT_EQ(got.attr, want[i].attr) << k.sector;
            EXPECT_EQ(got.code, want[i].code) << k.sector;
        }
    }
    // Past the diskette: not a sector of the volume.
    EXPECT_EQ(ChangeSector(&d, block.data(), &v, &c, 2880), 27u);
    // A diskette has no partition table and hidden sectors ahead of its boot record, so sector 0
    // is the lowest one.
    EXPECT_EQ(ChangeSector(&d, block.data(), &v, &c, -1), 27u);
}

TEST_F(EditorFat, BootRecordWindow) {
    ASSERT_EQ(ChangeSector(&d, block.data(), &v, &c, 0), 0u);
    DisplayOBRWind(&d, Data(), &v, &c);
    EXPECT_EQ(v.view, kViewBootRecord);
    EXPECT_EQ(Text(5, 24, 8), "mkfs.fat");
    EXPECT_EQ(Text(6, 2, 20), "volume serial number");
    // The serial given to mkfs.fat with -i, shown as two halves.
    EXPECT_EQ(Text(6, 24, 9), "1234:ABCD");
    EXPECT_EQ(Text(7, 24, 11), "EDITORTEST ");
    EXPECT_EQ(Text(5, 71, 5), " 2880");
    EXPECT_EQ(Text(6, 73, 3), "512");
    // A removable medium: F12 UpDt disabled; F9 Fix as on any medium.
    Key f9 = KeyAt(v, 8), f12 = KeyAt(v, 11);
    EXPECT_EQ(f9.label, "F9 Fix  ");
    EXPECT_EQ(f9.code, 21);
    EXPECT_EQ(f12.label, "F12 UpDt");
    EXPECT_EQ(f12.attr, 'o');
    EXPECT_EQ(f12.code, 0);
}

}  // namespace
