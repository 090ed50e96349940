/*
 * Checks the disk structures on buffers in memory: byte order of the fields, size arithmetic, the
 * bounds of directory entries, and the clearing of a drive record.
 */
#include <gtest/gtest.h>

#include <array>

#include "drive/drive.h"
#include "ondisk/layout.h"

using namespace hpfs;

TEST(LittleEndian, FieldsReadTheBytesAsTheyLieOnDisk) {
    std::array<uint8_t, 512> sector{};
    sector[16] = 0x00; sector[17] = 0x40; sector[18] = 0x01; sector[19] = 0x00;  // 0x14000
    auto* sb = reinterpret_cast<Superblock*>(sector.data());
    EXPECT_EQ(sb->TotalSectors.get(), 0x14000u);
    sb->DirBitMap = 0x11223344;
    EXPECT_EQ(sector[60], 0x44);
    EXPECT_EQ(sector[63], 0x11);
}

TEST(Layout, HelpersFollowTheVolumeRules) {
    EXPECT_EQ(BitmapListSectorsFor(2880), 4u);
    EXPECT_EQ(BitmapListSectorsFor(0x800000), 4u);
    // At 16384 sectors a band, 0x800000 sectors are 512 bands, whose 4-byte list entries just fill
    // 4 sectors; one sector more needs another group of 4.
    EXPECT_EQ(BitmapListSectorsFor(0x800001), 8u);
    EXPECT_EQ(BitmapListSectorsFor(0xFFFFFFFF), 512u * 4u);
    EXPECT_EQ(BandCount(32768), 2u);
    EXPECT_EQ(BandCount(32769), 3u);
    EXPECT_EQ(DirEntryLength(8, true), 44u);
}

// The entry starts at 2008: a length of 292 would end at 2300, while 36 ends at 2044 and fits. A
// name length of 255 cannot fit in 36 bytes.
TEST(Layout, EntryValidityNeverReachesPastTheDnode) {
    Dnode d{};
    auto* raw = reinterpret_cast<uint8_t*>(&d);
    // An entry that claims 292 bytes but starts 40 bytes before the end.
    uint32_t at = 2048 - 40;
    PutLe16(raw + at, 292);
    raw[at + 30] = 5;
    EXPECT_FALSE(DirEntryValidAt(d, at));
    PutLe16(raw + at, 36);
    EXPECT_TRUE(DirEntryValidAt(d, at));
    raw[at + 30] = 255;
    EXPECT_FALSE(DirEntryValidAt(d, at));
    EXPECT_FALSE(DirEntryValidAt(d, 2040));
}

TEST(DriveRecord, ClearedRecordIsAllZero) {
    static DriveRecord drive;
    drive.isHPFS = 1;
    drive.letter = 'C';
    ClearDriveRecord(&drive);
    EXPECT_EQ(drive.isHPFS, 0u);
    EXPECT_EQ(drive.letter, 0);
    EXPECT_EQ(drive.bitmapList, nullptr);
}
