// The editor on a volume pelmark formatted and the Linux kernel's HPFS
// driver filled (tests/editor/editor_volumes.sh makes it and runs these
// cases with the image in the environment; without it they skip). The
// facts come from the guest: inode numbers are fnode sectors, sizes, the
// calendar text of times; a file's runs are checked by the bytes found in
// them through the editor's own moves, in the disk view and the file view.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "editor/pellam.h"
#include "hpfs/tavrel.h"
#include "ondisk/layout.h"
#include "tests/editor/screen_cells.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/driver_facts.h"

using namespace editortest;

namespace {

// Compares the editor's screens, keys and moves on a real HPFS image with the facts recorded by
// the guest. Image and facts file are named by environment variables, and Env treats an empty one
// as unset, so the cases skip. The fixture opens the image read-only; its tests move with Go, draw
// from Data() and match rows built by Right, Dec and Described. The undelete test stands apart: it
// opens a drive record of its own for writing, and only when a third variable allows it.
const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// The guest's facts, asked for by name.
struct Facts : testsupport::DriverFacts {
    uint32_t Inode(const std::string& name) const { return Of(name).inode; }
    // A name the facts do not hold gives size 0, not a failure.
    uint32_t Size(const std::string& name) const {
        auto it = files.find(name);
        return it == files.end() ? 0 : it->second.size;
    }
};

// Places text so that it ends in column last, that column included: "63488" with last 39 starts at
// 35. Text longer than last + 1 characters would wrap the unsigned column.
Piece Right(uint16_t last, const std::string& text) { return {uint16_t(last + 1 - text.size()), text}; }
// The value is printed as signed, so 0xFFFFFFFF becomes -1.
std::string Dec(uint32_t v) { return std::to_string(int32_t(v)); }

// Builds the message line as the editor should draw it. The number is padded to 14 columns, so
// sector 16 is followed by 12 blanks and two more before the description. Trailing blanks go, so
// that the result compares with a trimmed screen row.
std::string Described(int32_t sector, const std::string& what) {
    char line[128];
    std::snprintf(line, sizeof line, "   Drive C:  Sector %-14ld  %s", long(sector), what.c_str());
    std::string s = line;
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

class EditorRealVolume : public testsupport::DriveTest {
protected:
    void SetUp() override {
        const char* image = Env("HPFS_EDITOR_IMAGE");
        const char* facts = Env("HPFS_EDITOR_FACTS");
        if (!image || !facts) GTEST_SKIP() << "run by tests/editor/editor_volumes.sh";
        DriveTest::SetUp();
        ASSERT_TRUE(facts_.Load(facts)) << facts;
        // Read-only, so these cases leave the image as the facts describe it, with gone.txt still
        // deleted.
        ASSERT_EQ(testsupport::BindAndOpen(&d, 'C', image, "part=1", kOpenModeReadOnly), 0u);
        ASSERT_EQ(CheckHPFS(&d), 0u);
        FreshScreen(25);
        SetViewLayout(&v, 23, 1);
    }
    // Points into block at the sector c describes. The next Go may refill the block, so bytes
    // needed for longer must be copied.
    uint8_t* Data() { return static_cast<uint8_t*>(SectorInBlock(block.data(), &c)); }
    // A failed ASSERT in a helper returns from the helper only; the test is marked failed but goes
    // on with its next line.
    void Go(int32_t s) { ASSERT_EQ(ChangeSector(&d, block.data(), &v, &c, s), 0u) << s; }
    std::string Line() { return Trimmed(kMessageRow); }
    // Slots 8 to 11 are F9 to F12, and the list must hold four keys, since it is indexed without a
    // check.
    void ExpectKeys(const std::vector<Key>& f9to12, const char* what) {
        for (unsigned i = 0; i < 4; ++i) {
            Key got = KeyAt(v, 8 + i);
            EXPECT_EQ(got.label, f9to12[i].label) << what << " F" << 9 + i;
            EXPECT_EQ(got.attr, f9to12[i].attr) << what << " F" << 9 + i;
            EXPECT_EQ(got.code, f9to12[i].code) << what << " F" << 9 + i;
        }
    }

    Facts facts_;
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlockBytes, 0);
    ViewState v{};
    SectorClass c{};
};

TEST_F(EditorRealVolume, WalkFromTheBootRecordToTheData) {
    Go(0);
    DisplayOBRWind(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(0, "OS/2 Boot Record"));
    // The partition starts 2048 sectors into the disk, which is why -2048 is the lowest sector the
    // last test of this fixture can reach.
    EXPECT_TRUE(RowIs(9, {{37, "hidden sectors"}, Right(75, "2048")}, 'd', 'd'));
    ExpectKeys({{"F9 Fix  ", 'k', 21}, {"F10 Mod ", 'o', 0}, {"F11 Form", 'o', 0}, {"F12 UpDt", 'k', 24}}, "boot record");

    Go(16);
    DisplaySuperWind(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(16, "Superblock"));
    EXPECT_TRUE(RowIs(7, {{2, "Root Directory Fnode"}, Right(39, Dec(facts_.root))}, 'd', 'd'));
    EXPECT_TRUE(RowIs(8, {{2, "Sectors on Volume"}, Right(39, "63488")}, 'd', 'd'));

    Go(17);
    DisplaySpareWind(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(17, "Spareblock"));
    EXPECT_EQ(Text(5, 12, 10), "Spareblock");
    EXPECT_EQ(Text(8, 2, 12), "Hot-Fix list");

    // The root fnode (the key the superblock's value leads to).
    Go(int32_t(d.rootFnode));
    EXPECT_EQ(d.rootFnode, facts_.root);
    DisplayDfnodeWind(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(int32_t(facts_.root), "Root Directory Fnode"));
    // Offset 72 is the disk sector field of the fnode's first run entry. In a directory's fnode it
    // holds the sector of the top dnode, in a file's fnode the start of the first run.
    const uint32_t rootTop = GetLe32(Data() + 72);
    EXPECT_TRUE(RowIs(8, {{2, "Directory sector"}, Right(34, Dec(rootTop))}, 'd', 'd'));
    ExpectKeys({{"F9 Dir  ", 'k', 15}, {"F10     ", 'o', 0}, {"        ", 'o', 0}, {"F12 Prnt", 'k', 16}}, "root fnode");

    // Its directory.
    Go(int32_t(rootTop));
    DisplayDirWind(&d, Data(), &v, &c, 1);
    EXPECT_EQ(Line(), Described(int32_t(rootTop), "Root Directory   initial segment"));
    ExpectKeys({{"F9 File ", 'k', 18}, {"        ", 'o', 0}, {"        ", 'o', 0}, {"F12 Prnt", 'k', 17}}, "root dnode");

    // one.txt's fnode and its one run, which holds the file's text.
    const uint32_t one = facts_.Inode("one.txt");
    Go(int32_t(one));
    DisplayFfnodeWind(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(int32_t(one), "File Fnode"));
    const uint32_t run = GetLe32(Data() + 72);
    EXPECT_TRUE(RowIs(5, {{2, "Filename"}, Right(34, "one.txt")}, 'd', 'd'));
    EXPECT_TRUE(RowIs(6, {{2, "Filesize"}, Right(34, Dec(facts_.Size("one.txt")))}, 'd', 'd'));
    EXPECT_TRUE(RowIs(11, {{2, "Number of runs"}, Right(34, "1")}, 'd', 'd'));
    // The file fits in one sector, so the run's first and last sector are the same number.
    EXPECT_TRUE(RowIs(12, {{2, "Sector runs"}, Right(32, Dec(run)), {34, "-"}, {36, Dec(run)}}, 'd', 'd'));
    ExpectKeys({{"F9 File ", 'k', 14}, {"F10     ", 'o', 0}, {"F11 Uner", 'o', 0}, {"F12 Prnt", 'k', 16}}, "one.txt");
    Go(int32_t(run));
    DisplayHexText(&d, Data(), &v);
    DisplayInfo(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(int32_t(run), "Data Sector"));
    EXPECT_EQ(Text(6, 60, 5), "hello");
    // The five letters and the newline as hex, with a dash in place of the blank after the fourth
    // byte.
    EXPECT_EQ(Text(6, 8, 17), "68 65 6C 6C-6F 0A");
}

TEST_F(EditorRealVolume, EightRunsInTheWindowAndInTheFileView) {
    const uint32_t fnode = facts_.Inode("eight.bin");
    Go(int32_t(fnode));
    std::vector<uint8_t> f(Data(), Data() + 512);
    DisplayFfnodeWind(&d, f.data(), &v, &c);
    EXPECT_TRUE(RowIs(11, {{2, "Number of runs"}, Right(34, "8")}, 'd', 'd'));
    std::vector<uint8_t> runBytes(RunListBytes(64), 0);
    RunList* runs = reinterpret_cast<RunList*>(runBytes.data());
    // The pairs lie in the same buffer behind the record's fixed part. The capacity has to match
    // the count given to RunListBytes, as it is what tells ListRuns how many pairs fit.
    runs->capacity = 64;
    ASSERT_EQ(ListRuns(&d, fnode, f.data(), runs), 0u);
    ASSERT_EQ(runs->runCount, 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        const RunPair* r = RunAt(runs, i);
        std::vector<Piece> row = {Right(32, Dec(uint32_t(r->first))), {34, "-"}, {36, Dec(uint32_t(r->last))}};
        // Only the first run's row carries the label; it goes in front to keep the pieces in
        // column order.
        if (i == 0) row.insert(row.begin(), Piece{2, "Sector runs"});
        EXPECT_TRUE(RowIs(uint16_t(12 + i), row, 'd', 'd')) << "run " << i;
    }
    // The file view: sector 4k of the file is chunk k's first sector.
    std::strcpy(runs->name, "\\eight.bin");
    // Rounded up to whole sectors: a file of 513 bytes would count as 2.
    runs->fileSectors = (facts_.Size("eight.bin") + 511) / 512;
    runs->ownerFnode = fnode;
    c.fileRuns = runs;
    // From here on the number given to Go counts from the start of the file, and c.sector shows
    // where on the volume it landed.
    c.fileView = 1;
    for (uint32_t k = 0; k < 8; ++k) {
        Go(int32_t(4 * k));
        EXPECT_EQ(c.sector, RunAt(runs, k)->first);
        DisplayHexText(&d, Data(), &v);
        DisplayInfo(&d, Data(), &v, &c);
        char line[64];
        std::snprintf(line, sizeof line, "   \\eight.bin  Sector %u", 4 * k);
        EXPECT_EQ(Line(), line);
        // Chunk k is filled with one letter, A for 0 up to H for 7, so a move into the wrong run
        // shows in the text.
        EXPECT_EQ(Text(6, 60, 16), std::string(16, char('A' + k))) << k;
        Key f12 = KeyAt(v, 11);
        EXPECT_EQ(f12.label, "F12 Fnod");
        EXPECT_EQ(f12.code, 29);
    }
    // One step before the file's first sector leaves the file view and lands on the owner's fnode.
    Go(-1);
    EXPECT_EQ(c.sector, int32_t(fnode));
    EXPECT_EQ(c.fileView, 0);
}

TEST_F(EditorRealVolume, DirectoryWithManyEntries) {
    const uint32_t many = facts_.Inode("many");
    Go(int32_t(many));
    DisplayDfnodeWind(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(int32_t(many), "Directory Fnode"));
    EXPECT_TRUE(RowIs(5, {{2, "Directory name"}, Right(34, "many")}, 'd', 'd'));
    EXPECT_TRUE(RowIs(6, {{2, "Parent fnode"}, Right(34, Dec(facts_.root))}, 'd', 'd'));
    const uint32_t top = GetLe32(Data() + 72);
    EXPECT_TRUE(RowIs(8, {{2, "Directory sector"}, Right(34, Dec(top))}, 'd', 'd'));
    // The dnode: in the hex view, then in the directory window with every
    // entry of its four sectors drawn in turn.
    Go(int32_t(top));
    DisplayHexText(&d, Data(), &v);
    DisplayInfo(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(int32_t(top), "HPFS Directory   initial segment"));
    ExpectKeys({{"F9 RtFn ", 'k', 9}, {"F10 Dirs", 'k', 13}, {"        ", 'o', 0}, {"F12 Prnt", 'k', 17}}, "dnode, hex view");
    const uint8_t* dnode = Data();  // four sectors of one block (dnodes are 4-aligned)
    DisplayDirWind(&d, Data(), &v, &c, 1);
    ExpectKeys({{"F9 File ", 'k', 18}, {"        ", 'o', 0}, {"        ", 'o', 0}, {"F12 Prnt", 'k', 17}}, "dnode window");
    // The dnode's own end offset, held to 2048 bytes, its four sectors, so that a larger value
    // cannot lead the walk out of the dnode.
    const uint32_t end = GetLe32(dnode + 4) < 2048 ? GetLe32(dnode + 4) : 2048;
    int files = 0;
    // Entries begin after the 20-byte dnode header. The fixed part of an entry is 31 bytes, which
    // must fit before its fields are read.
    for (uint32_t at = 20; at + 31 <= end;) {
        const uint8_t* e = dnode + at;
        const uint16_t length = uint16_t(e[0] | e[1] << 8);
        // A length below 32 cannot be a whole entry, and 0 would keep the loop in place for ever.
        // Flag 0x08 marks the entry that closes a dnode and names no file.
        if (length < 32 || at + length > end || (e[2] & 0x08)) break;
        // The name has no terminator; the byte at 30 gives its length.
        const std::string name(reinterpret_cast<const char*>(e + 31), e[30]);
        // Each entry is drawn on a cleared window, so rows left by the one before cannot satisfy
        // the checks.
        ClearDataWindow(&v);
        v.view = kViewDirectory;
        DisplayDirEntryWithin(e, end - at, "\\many", 6);
        EXPECT_TRUE(RowIs(6, {{9, "Directory"}, {25, "\\many"}}, 'd', 'd'));
        // Entries with other names, such as the one for the parent directory, are drawn but not
        // counted.
        if (name.rfind("entry", 0) == 0) {
            ++files;
            EXPECT_TRUE(RowIs(8, {{3, "File name"}, {28, name}}, 'd', 'd'));
            EXPECT_TRUE(RowIs(10, {{3, "File fnode"}, {28, Dec(facts_.Inode("many/" + name))}}, 'd', 'd')) << name;
        }
        at += length;
    }
    // A walk that stopped early would pass every check inside the loop, so the count is checked
    // too.
    EXPECT_EQ(files, 40);
}

TEST_F(EditorRealVolume, DeletedFnodeAndSectorsBeforeTheVolume) {
    const uint32_t gone = facts_.Inode("gone.txt");
    Go(int32_t(gone));
    DisplayHexText(&d, Data(), &v);
    DisplayInfo(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(int32_t(gone), "File Fnode   not in use"));
    // F11 carries a command for the deleted fnode in this view, but is disabled in the file fnode
    // window drawn next.
    ExpectKeys({{"F9 RtFn ", 'k', 9}, {"F10 Dirs", 'k', 13}, {"F11 Uner", 'k', 19}, {"        ", 'k', 0}}, "deleted");
    DisplayFfnodeWind(&d, Data(), &v, &c);
    EXPECT_TRUE(RowIs(5, {{2, "Filename"}, Right(34, "gone.txt")}, 'd', 'd'));
    ExpectKeys({{"F9 File ", 'k', 14}, {"F10     ", 'o', 0}, {"F11 Uner", 'o', 0}, {"F12 Prnt", 'k', 16}}, "deleted window");

    Go(-2048);
    DisplayHexText(&d, Data(), &v);
    DisplayInfo(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(-2048, "Partition Table"));
    EXPECT_EQ(v.blockFirst, -2048);
    v.half = kHalfSecond;
    DisplayHexText(&d, Data(), &v);
    // The second half shows bytes 256 to 511 in 16 rows from row 6, so row 21 is the last. Byte 14
    // of that row starts at column 8 + 14 * 3 = 50, where the partition table's closing signature
    // stands.
    EXPECT_EQ(Text(21, 8 + 14 * 3, 5), "55 AA");
    Go(-5);
    DisplayInfo(&d, Data(), &v, &c);
    EXPECT_EQ(Line(), Described(-5, "Hidden Sector"));
    EXPECT_EQ(ChangeSector(&d, block.data(), &v, &c, -2049), 27u);
    // With 63488 sectors on the volume the last one is 63487, so this is the first number past the
    // end.
    EXPECT_EQ(ChangeSector(&d, block.data(), &v, &c, 63488), 27u);
}

}  // namespace

namespace {

// The undelete key on the file the Linux driver deleted; the scenario then
// has the driver read it back (HPFS_EDITOR_WRITE: this case writes).
TEST(EditorRealVolumeUndelete, TheDriversDeletedFileComesBack) {
    const char* image = Env("HPFS_EDITOR_IMAGE");
    const char* factsPath = Env("HPFS_EDITOR_FACTS");
    // The third variable is asked for because this case changes the image, which the fixture's
    // cases never do.
    if (!image || !factsPath || !Env("HPFS_EDITOR_WRITE")) GTEST_SKIP() << "run by tests/editor/editor_volumes.sh";
    Facts facts;
    ASSERT_TRUE(facts.Load(factsPath));
    DriveRecord d{};
    ASSERT_EQ(testsupport::BindAndOpen(&d, 'C', image, "part=1"), 0u);
    ASSERT_EQ(CheckHPFS(&d), 0u);
    FreshScreen(25);
    ViewState v{};
    SetViewLayout(&v, 23, 1);
    SectorClass c{};
    std::vector<uint8_t> block(kBlockBytes);
    const uint32_t gone = facts.Inode("gone.txt");
    ASSERT_EQ(ChangeSector(&d, block.data(), &v, &c, int32_t(gone)), 0u);
    // A copy of its own, as the editor keeps edited data apart from the block that was read.
    std::vector<uint8_t> edited(static_cast<uint8_t*>(SectorInBlock(block.data(), &c)),
                                static_cast<uint8_t*>(SectorInBlock(block.data(), &c)) + 512);
    DisplayInfo(&d, edited.data(), &v, &c);
    // Index 10 is F11. DisplayInfo must run first, since it sets the key codes, and the test stops
    // here if the sector is not offered for undeleting.
    ASSERT_EQ(v.keyCodes[10], kCommandUndelete);
    char dir[260], name[260];
    EXPECT_EQ(UndeleteFnode(&d, edited.data(), &v, &c, dir, name), 0u);
    EXPECT_STREQ(dir, "\\");
    EXPECT_STREQ(name, "gone.txt");
    // The sector is read again, so the description below comes from the volume and not from the
    // edited copy. The words "not in use" must be gone.
    ASSERT_EQ(ChangeSector(&d, block.data(), &v, &c, int32_t(gone)), 0u);
    DisplayInfo(&d, SectorInBlock(block.data(), &c), &v, &c);
    EXPECT_EQ(Trimmed(kMessageRow), Described(int32_t(gone), "File Fnode"));
    // No fixture closes this record, so the test does it and checks that closing succeeds.
    EXPECT_EQ(CloseDrive(&d), 0u);
}

}  // namespace
