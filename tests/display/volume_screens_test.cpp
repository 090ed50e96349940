// The structure displays on real volumes: an HPFS partition formatted by
// pelmark and filled by the Linux kernel's HPFS driver, and a FAT volume
// made by mkfs.fat. The scenarios tests/scenarios/display_volumes.sh and
// display_fat_volume.sh make the images and run these cases on them; run
// without their environment the cases skip.
//
// Each structure is drawn where the sector editor draws it (base column 2,
// row 5; a directory entry at column 3, row 8) in the editor's data
// attribute, and its rows are compared cell by cell, characters and
// attributes, with the layout. The values come from outside the displays
// wherever they can: the guest's stat (an inode number is the fnode's
// sector, sizes, times and their calendar text from the guest's date), the
// partition table, the file contents found in each run's sectors, and the
// options given to mkfs.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/dir_display.h"
#include "display/fnode_display.h"
#include "display/obr_display.h"
#include "display/super_display.h"
#include "ondisk/layout.h"
#include "tests/support/driver_facts.h"
#include "tests/display/cells.h"

namespace {

using cells::Layout;
using cells::Piece;

constexpr uint8_t kData = 0x1E;
constexpr uint16_t kBaseColumn = 2, kBaseRow = 5;

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// A value whose last character stands in column `last`.
Piece Right(uint16_t last, const std::string& text) { return {uint16_t(last + 1 - text.size()), text}; }
std::string Dec(uint32_t v) { return std::to_string(int32_t(v)); }
std::string Field13(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%13u", v);
    return text;
}
std::string Hex2(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

class Image {
public:
    Image(const std::string& path, uint64_t start) : file_(path, std::ios::binary), start_(start) {}
    bool Ok() const { return bool(file_); }
    std::vector<uint8_t> Read(uint32_t sector, uint32_t count = 1) {
        std::vector<uint8_t> bytes(size_t(count) * 512, 0);
        file_.clear();
        file_.seekg(std::streamoff((start_ + sector) * 512));
        file_.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        return bytes;
    }

private:
    std::ifstream file_;
    uint64_t start_;
};

using Facts = testsupport::DriverFacts;

class HpfsVolume : public ::testing::Test {
protected:
    void SetUp() override {
        const char* image = Env("HPFS_SCREENS_IMAGE");
        const char* facts = Env("HPFS_SCREENS_FACTS");
        const char* start = Env("HPFS_SCREENS_START");
        const char* sectors = Env("HPFS_SCREENS_SECTORS");
        if (!image || !facts || !start || !sectors) GTEST_SKIP() << "run by tests/scenarios/display_volumes.sh";
        start_ = std::strtoul(start, nullptr, 10);
        sectors_ = uint32_t(std::strtoul(sectors, nullptr, 10));
        image_ = std::make_unique<Image>(image, start_);
        ASSERT_TRUE(image_->Ok()) << image;
        ASSERT_TRUE(facts_.Load(facts)) << facts;
        cells::Clear();
    }

    std::vector<uint8_t> Fnode(const std::string& name) { return image_->Read(facts_.Of(name).inode); }
    static uint32_t Word(const std::vector<uint8_t>& b, size_t offset) { return GetLe32(b.data() + offset); }

    // The rows a file fnode's fields take, from the facts.
    std::vector<Layout> FileRows(const std::string& path, const char* shownName, uint32_t start) {
        const auto& f = facts_.Of(path);
        return {
            {{2, "Filename"}, Right(34, shownName)},
            {{2, "Filesize"}, Right(34, Dec(f.size))},
            {{2, "Number of Sectors"}, Right(34, Dec((f.size + 511) / 512))},
            {{2, "Parent directory"}, Right(34, Dec(facts_.root))},
            {{2, "Size of EAs"}, Right(34, "0")},
            {{2, "Start sector"}, Right(34, Dec(start))},
        };
    }

    // A run's sectors hold the file's bytes from its logical sector on.
    void ExpectRunHolds(uint32_t first, uint32_t length, const std::string& content) {
        std::vector<uint8_t> run = image_->Read(first, length);
        EXPECT_EQ(std::string(run.begin(), run.begin() + content.size()), content) << "run at " << first;
    }

    uint64_t start_ = 0;
    uint32_t sectors_ = 0;
    std::unique_ptr<Image> image_;
    Facts facts_;
};

TEST_F(HpfsVolume, BootRecord) {
    auto b = image_->Read(0);
    DisplayOBR(b.data(), kBaseColumn, kBaseRow, kData);
    char serial[10];
    std::snprintf(serial, sizeof serial, "%04X:%04X", Word(b, 39) >> 16, Word(b, 39) & 0xFFFF);
    cells::ExpectRows(kBaseRow, {
        {{2, "Operating System"}, {24, "OS2 20.0"}, {37, "total sectors on volume"}, {63, Field13(sectors_)}},
        {{2, "volume serial number"}, {24, serial}, {37, "bytes per sector"}, {63, Field13(512)}},
        {{2, "volume label"}, {24, "SCREENS    "}, {37, "sectors per track"}, {63, Field13(GetLe16(&b[24]))}},
        {{2, "format"}, {24, "HPFS    "}, {37, "number of heads"}, {63, Field13(GetLe16(&b[26]))}},
        {{37, "hidden sectors"}, {63, Field13(uint32_t(start_))}},
        {{37, "reserved sectors"}, {63, Field13(GetLe16(&b[14]))}},
        {{37, "media descriptor byte"}, {74, Hex2(b[21])}},
        {{37, "extended boot record signature"}, {74, "28"}},
        {{37, "sectors per cluster"}, {63, Field13(b[13])}},
        {{37, "number of FATs"}, {63, Field13(b[16])}},
        {{37, "sectors per FAT"}, {63, Field13(GetLe16(&b[22]))}},
        {{37, "maximum root directory entries"}, {71, Field13(GetLe16(&b[17])).substr(8)}},
        {},
    }, kData);
}

TEST_F(HpfsVolume, Superblock) {
    auto s = image_->Read(hpfs::kSuperblockSector);
    DisplaySuper(s.data(), kBaseColumn, kBaseRow, kData);
    cells::ExpectRows(kBaseRow, {
        {{12, "Superblock"}},
        {},
        {{2, "Root Directory Fnode"}, Right(39, Dec(facts_.root))},
        {{2, "Sectors on Volume"}, Right(39, Dec(sectors_ / 4 * 4))},
        {{2, "Number of Bad Sectors"}, Right(39, "0")},
        {{2, "Free Space Bitmap List"}, Right(39, "20")},
        {{2, "Bad Sector List"}, Right(39, Dec(Word(s, 32)))},
        {{2, "Start of Directory Area"}, Right(39, Dec(Word(s, 52)))},
        {{2, "Length of Directory Area"}, Right(39, Dec(Word(s, 48)))},
        {{2, "FS Bitmap for Directories"}, Right(39, Dec(Word(s, 60)))},
        {},
    }, kData);
}

// A clean unmount clears only the driver's own bit (0x01) of the status
// word and keeps the 0x20 the formatter wrote; the word is one unit, so
// the volume still shows as dirty.
TEST_F(HpfsVolume, Spareblock) {
    auto s = image_->Read(hpfs::kSpareblockSector);
    EXPECT_EQ(Word(s, 8), hpfs::kSpareStatusFormatted);
    DisplaySpare(s.data(), kBaseColumn, kBaseRow, kData);
    cells::ExpectRows(kBaseRow, {
        {{12, "Spareblock"}},
        {},
        {{2, "Dirty bit is set"}},
        {{2, "Hot-Fix list"}, Right(39, Dec(Word(s, 12)))},
        {{2, "Maximum entries in Hot-Fix"}, Right(39, Dec(Word(s, 20)))},
        {{2, "Hot-Fix Sectors in use"}, Right(39, "0")},
        {},
    }, kData);
}

TEST_F(HpfsVolume, FileWithOneRun) {
    auto f = Fnode("one.txt");
    const uint32_t first = Word(f, 72);
    DisplayFfnode(f.data(), kBaseColumn, kBaseRow, kData);
    std::vector<Layout> rows = FileRows("one.txt", "one.txt", first);
    rows.push_back({{2, "Number of runs"}, Right(34, "1")});
    rows.push_back({{2, "Sector runs"}, Right(32, Dec(first)), {34, "-"}, {36, Dec(first)}});
    rows.push_back({});
    cells::ExpectRows(kBaseRow, rows, kData);
    ExpectRunHolds(first, 1, "hello\n");
}

// Eight chunks of 2048 bytes ('A' to 'H'), each followed by another file
// on the disk: eight runs of four sectors, all the fnode has room for.
TEST_F(HpfsVolume, FileWithEightRuns) {
    auto f = Fnode("eight.bin");
    DisplayFfnode(f.data(), kBaseColumn, kBaseRow, kData);
    std::vector<Layout> rows = FileRows("eight.bin", "eight.bin", Word(f, 72));
    rows.push_back({{2, "Number of runs"}, Right(34, "8")});
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t first = Word(f, 64 + 12 * i + 8);
        Layout row = {Right(32, Dec(first)), {34, "-"}, {36, Dec(first + 3)}};
        if (i == 0) row.insert(row.begin(), {2, "Sector runs"});
        rows.push_back(row);
        EXPECT_EQ(Word(f, 64 + 12 * i + 4), 4u) << "run " << i;
        ExpectRunHolds(first, 4, std::string(2048, char('A' + i)));
    }
    rows.push_back({});
    cells::ExpectRows(kBaseRow, rows, kData);
}

// A ninth run made the driver move the runs into an allocation sector:
// the fnode's first entry is now an internal one, and the start sector
// shown is its child (the word at 72 still holds the old first run).
TEST_F(HpfsVolume, FileWhoseRunsMovedToAnAllocationSector) {
    auto f = Fnode("nine.bin");
    EXPECT_EQ(f[56] & hpfs::kAllocInternal, hpfs::kAllocInternal);
    const uint32_t child = Word(f, 68);
    DisplayFfnode(f.data(), kBaseColumn, kBaseRow, kData);
    std::vector<Layout> rows = FileRows("nine.bin", "nine.bin", child);
    rows.push_back({{2, "Start sector points to an allocation sector"}});
    rows.push_back({});
    cells::ExpectRows(kBaseRow, rows, kData);
    auto alloc = image_->Read(child);
    EXPECT_EQ(Word(alloc, 0), hpfs::kAllocSig);
    EXPECT_EQ(Word(alloc, 8), facts_.Of("nine.bin").inode);
}

TEST_F(HpfsVolume, DirectoryFnode) {
    auto f = Fnode("many");
    const uint32_t top = Word(f, 72);
    DisplayDfnode(f.data(), kBaseColumn, kBaseRow, kData);
    cells::ExpectRows(kBaseRow, {
        {{2, "Directory name"}, Right(34, "many")},
        {{2, "Parent fnode"}, Right(34, Dec(facts_.root))},
        {{2, "Size of EAs"}, Right(34, "0")},
        {{2, "Directory sector"}, Right(34, Dec(top))},
        {},
    }, kData);
    // The directory sector is the directory's top dnode.
    auto d = image_->Read(top, 4);
    EXPECT_EQ(Word(d, 0), hpfs::kDnodeSig);
    EXPECT_EQ(Word(d, 12), facts_.Of("many").inode);
    EXPECT_EQ(Word(d, 16), top);
}

// Every entry of the directory's dnode (forty files, a read-only one, a
// subdirectory and a long name), each drawn on a cleared screen as the
// editor draws the entry under its cursor; those the guest reported are
// compared row by row.
TEST_F(HpfsVolume, DnodeWithManyEntries) {
    auto f = Fnode("many");
    auto d = image_->Read(Word(f, 72), 4);
    const auto& dnode = *reinterpret_cast<const hpfs::Dnode*>(d.data());
    const uint32_t end = std::min<uint32_t>(dnode.FirstFree, sizeof dnode);
    const std::map<std::string, std::string> attributes = {
        {"entry0.txt", "Archive "},
        {"entry1.txt", "Read Only  Archive "},
        {"sub", "none"},
        {"A long name with spaces.text", "Archive Longname"},
    };
    size_t entries = 0, compared = 0;
    for (uint32_t at = hpfs::kDnodeHeader; at < end && hpfs::DirEntryValidAt(dnode, at);) {
        const auto* e = reinterpret_cast<const hpfs::DirEntry*>(d.data() + at);
        const uint32_t length = e->Length;
        if (e->Flags & hpfs::kEntryEnd) break;
        ++entries;
        const std::string name(e->Name, e->NameLength);
        cells::Clear();
        DisplayDir(e, 3, 8, kData);
        const std::string path = "many/" + name;
        if (attributes.count(name)) {
            ++compared;
            const auto& fact = facts_.Of(path);
            const bool directory = name == "sub";
            std::vector<Layout> rows = {
                {{3, directory ? "Directory name" : "File name"}, {28, name}},
                {{3, "Attributes"}, {28, attributes.at(name)}},
                {{3, directory ? "Directory fnode" : "File fnode"}, {28, Dec(fact.inode)}},
            };
            if (!directory) rows.push_back({{3, "File size"}, {28, Dec(fact.size)}});
            rows.push_back({{3, "Extended Attributes"}, {28, "0"}});
            rows.push_back({{3, directory ? "Directory created" : "File created"}, {28, facts_.Time(fact.ctime)}});
            if (!directory) {
                rows.push_back({{3, "Last modification"}, {28, facts_.Time(fact.mtime)}});
                rows.push_back({{3, "Last access"}, {28, facts_.Time(fact.atime)}});
            }
            rows.push_back({});
            cells::ExpectRows(8, rows, kData);
        } else if (e->Flags & hpfs::kEntryFirst) {
            EXPECT_TRUE(cells::RowIs(8, {{3, "Directory name"}, {28, "\x01\x01"}}, kData));
        } else {
            // The other thirty-nine files: their own name, a file's eight rows.
            EXPECT_TRUE(cells::RowIs(8, {{3, "File name"}, {28, name}}, kData)) << name;
            EXPECT_EQ(cells::Trimmed(15).substr(0, 14), "   Last access") << name;
            EXPECT_EQ(cells::Cursor().first, 16) << name;
        }
        at += length;
    }
    EXPECT_EQ(compared, attributes.size());
    EXPECT_EQ(entries, 1u + 40u + 1u + 1u);  // the special entry, the files, sub and the long name
}

// A file the guest removed: its fnode is left as it was, and free.
TEST_F(HpfsVolume, DeletedFnode) {
    const uint32_t sector = facts_.Of("gone.txt").inode;
    auto f = image_->Read(sector);
    const uint32_t first = Word(f, 72);
    DisplayFfnode(f.data(), kBaseColumn, kBaseRow, kData);
    std::vector<Layout> rows = FileRows("gone.txt", "gone.txt", first);
    rows.push_back({{2, "Number of runs"}, Right(34, "1")});
    rows.push_back({{2, "Sector runs"}, Right(32, Dec(first)), {34, "-"}, {36, Dec(first)}});
    rows.push_back({});
    cells::ExpectRows(kBaseRow, rows, kData);
    ExpectRunHolds(first, 1, "bye\n");
    // Band 0's bitmap (the bitmap list's first word) has the fnode free.
    auto list = image_->Read(20);
    auto bitmap = image_->Read(Word(list, 0), 4);
    EXPECT_TRUE(bitmap[sector / 8] & (1u << (sector % 8))) << "fnode " << sector << " still in use";
}

// mkfs.fat -F 16 -S 512 -s 4 -R 4 -f 2 -r 512 -M 0xF8 -h 63 -g 16/63
// -i 1234ABCD -n SCREENSFAT (display_fat_volume.sh); the sector count and
// the FAT size are those mkfs.fat -v reported.
TEST(FatVolume, BootRecord) {
    const char* image = Env("HPFS_SCREENS_FAT_IMAGE");
    const char* spf = Env("HPFS_SCREENS_FAT_SECTORS_PER_FAT");
    const char* total = Env("HPFS_SCREENS_FAT_SECTORS");
    if (!image || !spf || !total) GTEST_SKIP() << "run by tests/scenarios/display_fat_volume.sh";
    Image fat(image, 0);
    ASSERT_TRUE(fat.Ok());
    cells::Clear();
    auto b = fat.Read(0);
    DisplayOBR(b.data(), kBaseColumn, kBaseRow, kData);
    cells::ExpectRows(kBaseRow, {
        {{2, "Operating System"}, {24, "mkfs.fat"}, {37, "total sectors on volume"}, {63, Field13(uint32_t(std::strtoul(total, nullptr, 10)))}},
        {{2, "volume serial number"}, {24, "1234:ABCD"}, {37, "bytes per sector"}, {63, Field13(512)}},
        {{2, "volume label"}, {24, "SCREENSFAT "}, {37, "sectors per track"}, {63, Field13(63)}},
        {{2, "format"}, {24, "FAT16   "}, {37, "number of heads"}, {63, Field13(16)}},
        {{37, "hidden sectors"}, {63, Field13(63)}},
        {{37, "reserved sectors"}, {63, Field13(4)}},
        {{37, "media descriptor byte"}, {74, "F8"}},
        {{37, "extended boot record signature"}, {74, "29"}},
        {{37, "sectors per cluster"}, {63, Field13(4)}},
        {{37, "number of FATs"}, {63, Field13(2)}},
        {{37, "sectors per FAT"}, {63, Field13(uint32_t(std::strtoul(spf, nullptr, 10)))}},
        {{37, "maximum root directory entries"}, {71, "  512"}},
        {},
    }, kData);
}

}  // namespace
