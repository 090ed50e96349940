// The editor's functions on a hand-laid HPFS volume (editor_volume.h):
// moving over the disk and over a file's sectors, the block buffer, the
// sectors before the volume, the prompt, the description line and key bar
// of every kind of sector, and the structure windows drawn cell by cell.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "editor/pellam.h"
#include "hpfs/tavrel.h"
#include "tests/editor/editor_volume.h"
#include "tests/editor/screen_cells.h"
#include "tests/support/drive_fixture.h"

using namespace editortest;
using readtest::Opened;

namespace {

// Described() has this letter written into its text, so the two must change together.
constexpr char kLetter = 'R';

// One editor session: the drive, block buffer, view and class record as a
// program keeps them, on a 25-row screen in halves.
struct Session {
    // Owns the opened volume. `d` below points into it and is good for as long as this lives.
    std::unique_ptr<Opened> opened;
    DriveRecord* d = nullptr;
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlockBytes, 0);
    ViewState v{};
    SectorClass c{};

    // Opens the volume with the given read faults, then sets up a model screen. The key bar takes
    // the last two rows, so 25 rows put it at 23; a screen of 40 rows or more shows whole sectors
    // instead of halves.
    explicit Session(const EditorVolume& volume, std::vector<platform::FaultRule> faults = {}, uint16_t rows = 25) {
        opened = std::make_unique<Opened>(volume, std::move(faults), kLetter);
        d = opened->drive();
        FreshScreen(rows);
        SetViewLayout(&v, uint16_t(rows - 2), rows < 40);
    }
    // Points into `block` at the sector that `c` names, so the result has to be fetched again
    // after each move. Sector 100 in the block from 96, for example, is at byte 4 * 512 = 2048.
    uint8_t* Data() { return static_cast<uint8_t*>(SectorInBlock(block.data(), &c)); }
    // Moves without drawing anything but the message line; tests that look at the description call
    // DisplayInfo or a window function afterwards.
    uint32_t Go(int32_t s) { return ChangeSector(d, block.data(), &v, &c, s); }
    std::string Line() { return Trimmed(kMessageRow); }
};

// The expected message line of the disk view: the number is left-aligned in 14 columns and two
// blanks follow before the description. Trailing blanks are cut because Line() cuts them from the
// screen row too.
std::string Described(int32_t sector, const char* what) {
    char line[128];
    std::snprintf(line, sizeof line, "   Drive R:  Sector %-14ld  %s", long(sector), what);
    std::string s = line;
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// ---- Moving ----------------------------------------------------------

TEST(EditorNavigation, TheBlockIsReadOnlyWhenTheMoveLeavesIt) {
    // Blocks are 16 sectors and start at multiples of 16, so 100 and 105 share the block 96 to
    // 111, while 112 opens the next one.
    EditorVolume volume;
    volume.Fill(100, 16, 0x11);
    volume.Fill(112, 16, 0x22);
    Session s(volume);
    ASSERT_EQ(s.opened->openStatus(), 0u);
    ASSERT_EQ(s.Go(100), 0u);
    EXPECT_EQ(s.Data()[0], 0x11);
    EXPECT_EQ(s.v.blockFirst, 96);
    // Behind the editor's back: a move within the block shows the buffer,
    // a move out of it reads the disk.
    std::vector<uint8_t> other(512, 0x33);
    // The image starts with 63 sectors in front of the volume, hence the 63 added to the volume's
    // own sector numbers.
    ASSERT_TRUE(testsupport::WriteImageSectors(s.opened->path(), 63 + 105, other.data(), 1));
    ASSERT_TRUE(testsupport::WriteImageSectors(s.opened->path(), 63 + 112, other.data(), 1));
    ASSERT_EQ(s.Go(105), 0u);
    EXPECT_EQ(s.c.sector, 105);
    // The disk already holds 0x33 here; the old 0x11 proves that no read took place.
    EXPECT_EQ(s.Data()[0], 0x11);
    ASSERT_EQ(s.Go(112), 0u);
    EXPECT_EQ(s.v.blockFirst, 112);
    EXPECT_EQ(s.Data()[0], 0x33);
    // A program that wrote to the volume asks for the block again.
    s.v.blockLoaded = 0;
    ASSERT_EQ(s.Go(105), 0u);
    EXPECT_EQ(s.Data()[0], 0x33);
}

TEST(EditorNavigation, SectorsBeforeTheVolume) {
    EditorVolume volume;
    std::memset(volume.Sector(-16), 0x44, 16 * 512);
    Session s(volume);
    // Block 0 is loaded first on purpose. Block starts are rounded down, not towards zero: -5
    // belongs to the block from -16, and rounding towards zero would take it for the block just
    // loaded.
    ASSERT_EQ(s.Go(0), 0u);
    ASSERT_EQ(s.Go(-5), 0u);
    EXPECT_EQ(s.v.blockFirst, -16);
    EXPECT_EQ(s.c.sector, -5);
    EXPECT_EQ(s.Data()[0], 0x44);
    // -5 is the twelfth sector of its block: -5 - (-16) = 11 sectors in.
    EXPECT_EQ(s.Data(), s.block.data() + 11 * 512);
    // The partition sector, 63 before the volume.
    ASSERT_EQ(s.Go(-63), 0u);
    // The block starts one sector before the first sector of the image; the partition sector is
    // its second, and its last two bytes are the usual 0x55 0xAA.
    EXPECT_EQ(s.v.blockFirst, -64);
    EXPECT_EQ(s.Data()[510], 0x55);
    EXPECT_EQ(s.Data()[511], 0xAA);
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.Line(), Described(-63, "Partition Table"));
    // Of the sectors before the volume, the one at -63 is described as the partition table; one in
    // between is merely hidden.
    ASSERT_EQ(s.Go(-20), 0u);
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.Line(), Described(-20, "Hidden Sector"));
}

TEST(EditorNavigation, NumbersOffTheVolumeChangeNothing) {
    EditorVolume volume;
    Session s(volume);
    ASSERT_EQ(s.Go(100), 0u);
    std::vector<uint8_t> before = s.block;
    VioWrtTTY("old message", 11, 0);
    // -64 is the first number too low and kSize the first too high; the two extremes of int32_t
    // show that the range check itself does not overflow.
    for (int32_t n : {-64, -1000, int32_t(EditorVolume::kSize), INT32_MAX, INT32_MIN}) {
        // The message is put back for each number, because a refused move clears the line and
        // leaves the cursor at its start.
        VioSetCurPos(kMessageRow, 0, 0);
        vio::Print("old message");
        EXPECT_EQ(s.Go(n), 27u) << n;
        EXPECT_EQ(s.c.sector, 100) << n;
        EXPECT_EQ(s.Line(), "") << n;
        EXPECT_EQ(Cursor(), std::make_pair(kMessageRow, uint16_t(0)));
    }
    // A refused number must not touch the buffer either, so the sector on show stays usable
    // without a new read.
    EXPECT_EQ(s.block, before);
    EXPECT_EQ(s.v.blockFirst, 96);
}

TEST(EditorNavigation, AMoveShowsTheFirstHalf) {
    EditorVolume volume;
    Session s(volume);
    s.Go(100);
    s.v.half = kHalfSecond;
    // 100 and 101 lie in the same block, so the return to the first half does not depend on a
    // read.
    s.Go(101);
    EXPECT_EQ(s.v.half, kHalfFirst);
    // The whole sector stays whole.
    s.v.half = kHalfWhole;
    s.Go(300);
    EXPECT_EQ(s.v.half, kHalfWhole);
}

TEST(EditorNavigation, AnUnreadableSectorOfTheBlock) {
    EditorVolume volume;
    volume.Fill(96, 16, 0x55);
    platform::FaultRule fault;
    // One failing sector, 105, in the block 96 to 111. The block cannot be read in one piece, yet
    // the other 15 sectors must still arrive.
    fault.first = fault.last = 105;
    fault.read = true;
    fault.error = 23;
    Session s(volume, {fault});
    // The neighbour is shown from its single read; the failing sector is
    // zeros and its status is the result, the move made all the same.
    ASSERT_EQ(s.Go(100), 0u);
    EXPECT_EQ(s.Data()[0], 0x55);
    // Sector 105 is number 9 of the block: 105 - 96.
    EXPECT_EQ(s.block[9 * 512], 0);
    // Without this the move to 105 would stay inside the loaded block, nothing would be read and
    // the status 23 would not come back.
    s.v.blockLoaded = 0;
    EXPECT_EQ(s.Go(105), 23u);
    EXPECT_EQ(s.c.sector, 105);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(s.Data()[i], 0);
    // The first and last sectors of the block, 96 and 111, are intact around the failing one.
    EXPECT_EQ(s.block[0], 0x55);
    EXPECT_EQ(s.block[15 * 512], 0x55);
}

// A run record of a file as the program keeps it.
struct Runs {
    // Raw storage for the record: the run pairs are reached through RunAt, so the size comes from
    // RunListBytes for the capacity of 64. The storage starts as zeros.
    std::vector<uint8_t> bytes;
    // The size in sectors is passed separately from the runs, so a test can make the two disagree.
    // `pairs` must hold no more than 64 runs, as nothing here checks it against the capacity.
    explicit Runs(std::vector<RunPair> pairs, uint32_t fileSectors, uint32_t fnode) : bytes(RunListBytes(64), 0) {
        RunList* r = list();
        r->capacity = 64;
        r->runCount = uint32_t(pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i) *RunAt(r, uint32_t(i)) = pairs[i];
        r->fileSectors = fileSectors;
        r->ownerFnode = fnode;
        std::strcpy(r->name, "\\DIR\\FILE.DAT");
        std::strcpy(r->secondName, "\\OTHER.DAT");
    }
    // Points into `bytes`; a SectorClass that was given this pointer needs the Runs object to
    // outlive its use.
    RunList* list() { return reinterpret_cast<RunList*>(bytes.data()); }
};

TEST(EditorNavigation, FileViewIndexesAreSectorsOfTheFile) {
    EditorVolume volume;
    Session s(volume);
    // Runs are inclusive at both ends: 1000 to 1003 holds file sectors 0 to 3 and 2000 to 2009
    // holds 4 to 13, 14 in total. File sector 5 is therefore 2000 + (5 - 4) = 2001.
    Runs runs({{1000, 1003}, {2000, 2009}}, 14, EditorVolume::kRootFnode);
    // This move still takes a disk sector, since the file view is switched on after it.
    s.Go(1001);
    s.c.fileRuns = runs.list();
    s.c.fileView = 1;
    ASSERT_EQ(s.Go(5), 0u);
    EXPECT_EQ(s.c.sector, 2001);
    EXPECT_EQ(runs.list()->currentIndex, 5u);
    ASSERT_EQ(s.Go(3), 0u);
    EXPECT_EQ(s.c.sector, 1003);
    // Outside the file: the current sector stays.
    for (int32_t n : {14, 100, -2}) {
        // Unlike a number off the volume, which gives 27, an index outside the file gives 0 and
        // simply leaves the position alone.
        ASSERT_EQ(s.Go(n), 0u);
        EXPECT_EQ(s.c.sector, 1003) << n;
        EXPECT_EQ(runs.list()->currentIndex, 3u) << n;
        EXPECT_EQ(s.c.fileView, 1) << n;
    }
    // Runs that end before the file does: the current sector stays.
    runs.list()->fileSectors = 20;
    // Index 15 passes the check against the size of 20, but the runs cover 14 sectors, so the walk
    // finds no sector for it.
    ASSERT_EQ(s.Go(15), 0u);
    EXPECT_EQ(s.c.sector, 1003);
    // A damaged run (last before first) ends the walk.
    *RunAt(runs.list(), 0) = {1000, 900};
    // The first run now ends before it begins. File sector 5 lay in the second run, which must not
    // be reached across a run without a usable length.
    ASSERT_EQ(s.Go(5), 0u);
    EXPECT_EQ(s.c.sector, 1003);
    *RunAt(runs.list(), 0) = {1000, 1003};
    // -1 goes to the fnode and leaves the file view.
    ASSERT_EQ(s.Go(-1), 0u);
    EXPECT_EQ(s.c.sector, int32_t(EditorVolume::kRootFnode));
    EXPECT_EQ(s.c.fileView, 0);
    // In the disk view numbers are sectors again.
    ASSERT_EQ(s.Go(5), 0u);
    EXPECT_EQ(s.c.sector, 5);
}

// ChooseSector reads its line from standard input.
class StdinFrom {
public:
    // Writes the text to a file named after the test and reopens stdin on it. Nothing puts stdin
    // back afterwards: it stays on that file until the next StdinFrom.
    explicit StdinFrom(const std::string& text) {
        path_ = testsupport::PerTestName("stdin");
        // Binary mode for writing and reading keeps "\n" a single byte.
        FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        EXPECT_NE(std::freopen(path_.c_str(), "rb", stdin), nullptr);
    }

private:
    std::string path_;
};

// The inputs cover base prefixes (0x10 is 16, 017 is 15), leading blanks, signs, trailing text and
// overflow. Text without a number gives 0 and so moves to sector 0, whereas an empty line or the
// end of input keeps the current sector. Values too large for a sector number end in the same
// status 27 as any other number off the volume.
TEST(EditorNavigation, ChooseSectorTakesNumbersAsStrtolDoes) {
    testsupport::EnterTestDirectory();
    EditorVolume volume;
    Session s(volume);
    struct Case {
        const char* input;
        int32_t start;
        uint32_t result;
        int32_t sector;
    } cases[] = {
        {"\n", 100, 0, 100},          {"0x10\n", 100, 0, 16},     {"  -5\n", 100, 0, -5},
        {"+20\n", 100, 0, 20},        {"017\n", 100, 0, 15},      {"abc\n", 100, 0, 0},
        {"12abc\n", 100, 0, 12},      {"99999999999\n", 100, 27, 100}, {"-99999999999\n", 100, 27, 100},
        {"", 100, 0, 100},  // end of input: the current sector
    };
    for (const Case& k : cases) {
        // Each case sets its own start, so the result of one does not carry over into the next.
        s.Go(k.start);
        StdinFrom in(k.input);
        EXPECT_EQ(ChooseSector(s.d, s.block.data(), &s.v, &s.c), k.result) << k.input;
        EXPECT_EQ(s.c.sector, k.sector) << k.input;
    }
    // The prompt stands on the message line while the line is read.
    s.Go(100);
    StdinFrom in("junk\n");
    // "junk" reads as 0, so this is a real move to sector 0, and the move is what clears the line.
    ChooseSector(s.d, s.block.data(), &s.v, &s.c);
    // (cleared again by the move)
    EXPECT_EQ(s.Line(), "");
}

TEST(EditorNavigation, ChooseSectorInAFileView) {
    testsupport::EnterTestDirectory();
    EditorVolume volume;
    Session s(volume);
    Runs runs({{1000, 1003}, {2000, 2009}}, 14, EditorVolume::kRootFnode);
    s.Go(1000);
    s.c.fileRuns = runs.list();
    s.c.fileView = 1;
    {
        // The number typed is an index here: file sector 6 is 2000 + (6 - 4) = 2002.
        StdinFrom in("6\n");
        ChooseSector(s.d, s.block.data(), &s.v, &s.c);
        EXPECT_EQ(s.c.sector, 2002);
    }
    {
        // An empty line keeps the file's current sector.
        StdinFrom in("\n");
        ChooseSector(s.d, s.block.data(), &s.v, &s.c);
        EXPECT_EQ(s.c.sector, 2002);
        // The index has to survive as well as the sector, because the next move and the
        // description line both work from it.
        EXPECT_EQ(runs.list()->currentIndex, 6u);
    }
    {
        // The same way out of the file view as with a direct move to -1.
        StdinFrom in("-1\n");
        ChooseSector(s.d, s.block.data(), &s.v, &s.c);
        EXPECT_EQ(s.c.sector, int32_t(EditorVolume::kRootFnode));
        EXPECT_EQ(s.c.fileView, 0);
    }
}

// ---- Description and key bar -----------------------------------------

// F7..F12 as expected: label, attribute letter, code.
using Bar = std::vector<Key>;
// Labels are exactly 8 characters, blanks included. The two blank keys both carry code 0 and
// differ in attribute alone: one is drawn as enabled, the other as disabled.
const Key kRtFn{"F9 RtFn ", 'k', 9}, kDirs{"F10 Dirs", 'k', 13}, kBlankOn{"        ", 'k', 0},
    kBlankOff{"        ", 'o', 0};

// Checks the last four keys, indexes 8 to 11, which change with the sector and the view. KeyAt
// reports '?' when the 8 cells of a key are not all in one attribute, so a half-drawn key fails
// the attribute check.
void ExpectBar(const ViewState& v, const Bar& f9to12, const std::string& name) {
    for (unsigned i = 0; i < 4; ++i) {
        Key got = KeyAt(v, 8 + i);
        EXPECT_EQ(got.label, f9to12[i].label) << name << " F" << 9 + i;
        EXPECT_EQ(got.attr, f9to12[i].attr) << name << " F" << 9 + i;
        EXPECT_EQ(got.code, f9to12[i].code) << name << " F" << 9 + i;
    }
}

// Each case moves to a sector, sets the view and compares the message line, the keys F9 to F12 and
// the cursor. The description depends on where the sector lies and what it holds, the keys also on
// the view: the same dnode has its F9 bound to 9 in the hex view and to 18 in the directory
// window.
TEST(EditorDescription, EveryKindOfSectorAndItsKeys) {
    EditorVolume volume;
    Session s(volume);
    const uint32_t root = EditorVolume::kRootFnode;
    struct Case {
        const char* name;
        int32_t sector;
        uint32_t view;
        const char* what;
        Bar keys;
    } cases[] = {
        {"boot record", 0, kViewHex, "OS/2 Boot Record", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"bootblock", 1, kViewHex, "Bootblock", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"bad sector", int32_t(EditorVolume::kBad), kViewHex, "Bad sector", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"superblock", 16, kViewHex, "Superblock", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"spareblock", 17, kViewHex, "Spareblock", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"bitmap list", 20, kViewHex, "Free Space Bitmap List", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"bitmap", 24, kViewHex, "Free Space Bitmap", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"bad sector map", 28, kViewHex, "Bad Sector Map", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"hot-fix map", 32, kViewHex, "Hot-Fix Map", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"hot-fix area", 36, kViewHex, "Hot-Fix Area", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"hot-fixed", int32_t(EditorVolume::kHotFixed), kViewHex, "remapped to sector 36",
         {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"used band block, no dnode signature: no keys", int32_t(EditorVolume::kManyDnode) + 1, kViewHex,
         "HPFS Directory", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"dnode in a used band block", int32_t(EditorVolume::kManyDnode), kViewHex, "HPFS Directory   initial segment",
         {kRtFn, kDirs, kBlankOff, {"F12 Prnt", 'k', 17}}},
        {"the same in the directory window", int32_t(EditorVolume::kManyDnode), kViewDirectory,
         "HPFS Directory   initial segment", {{"F9 File ", 'k', 18}, kBlankOff, kBlankOff, {"F12 Prnt", 'k', 17}}},
        {"root dnode outside the band: no keys", int32_t(EditorVolume::kRootDnode), kViewHex,
         "Root Directory   initial segment", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"directory band bitmap", int32_t(EditorVolume::kDirBitmap), kViewHex, "Directory Area Bitmap",
         {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"root fnode", int32_t(root), kViewHex, "Root Directory Fnode",
         {{"F9 Dir  ", 'k', 15}, {"F10     ", 'o', 0}, kBlankOn, {"F12 Prnt", 'k', 16}}},
        {"file fnode", int32_t(EditorVolume::kFirstFree), kViewHex, "File Fnode",
         {{"F9 File ", 'k', 14}, {"F10     ", 'o', 0}, kBlankOn, {"F12 Prnt", 'k', 16}}},
        {"deleted file fnode", int32_t(EditorVolume::kDeleted), kViewHex, "File Fnode   not in use",
         {kRtFn, kDirs, {"F11 Uner", 'k', 19}, kBlankOn}},
        {"data in use", int32_t(EditorVolume::kFirstFree) + 1, kViewHex, "Data Sector", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"free", 15000, kViewHex, "Free Sector", {kRtFn, kDirs, kBlankOn, kBlankOn}},
        {"user ID table", int32_t(EditorVolume::kUserIdTable), kViewHex, "System Area", {kRtFn, kDirs, kBlankOn, kBlankOn}},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(s.Go(k.sector), 0u) << k.name;
        // DisplayInfo reads the view to choose the keys. For the directory case the field alone is
        // set, without drawing the window.
        s.v.view = k.view;
        // Must come before DisplayInfo: it places the cursor on the first byte, where DisplayInfo
        // has to leave it. Without panes on show the cursor ends at the start of the message line,
        // as checked below.
        if (k.view == kViewHex) DisplayHexText(s.d, s.Data(), &s.v);
        DisplayInfo(s.d, s.Data(), &s.v, &s.c);
        EXPECT_EQ(s.Line(), Described(k.sector, k.what)) << k.name;
        EXPECT_EQ(Attrs(kMessageRow, 0, 80), std::string(80, 'm')) << k.name;
        ExpectBar(s.v, k.keys, k.name);
        // Describing a sector must not move away from it in the disk view, not even for the
        // hot-fixed one.
        EXPECT_EQ(s.c.sector, k.sector) << k.name;
        if (k.view == kViewHex) EXPECT_EQ(Cursor(), std::make_pair(uint16_t(6), uint16_t(8))) << k.name;
        else EXPECT_EQ(Cursor(), std::make_pair(kMessageRow, uint16_t(0))) << k.name;
    }
}

TEST(EditorDescription, TheSuperblockLineByteForByte) {
    EditorVolume volume;
    Session s(volume);
    s.Go(16);
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    // Counts the blanks, which Described() would hide if it shared an error with the program: 20
    // columns up to the number, 14 for the number, 2 blanks and 10 letters make 46.
    EXPECT_EQ(vio::RowText(kMessageRow).substr(0, 46), "   Drive R:  Sector 16              Superblock");
}

TEST(EditorDescription, TheFixedKeysAndARemovableMedium) {
    EditorVolume volume;
    Session s(volume);
    s.Go(16);
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    // These eight do not depend on the kind of sector. A disabled key keeps its label and has code
    // 0, as F1 does here.
    const Key first[8] = {{"F1 Help ", 'o', 0}, {"F2 Save ", 'k', 2}, {"F3 Exit ", 'k', 3}, {"F4 View ", 'k', 4},
                          {"F5 Disk ", 'k', 5}, {"F6 GoTo ", 'k', 6}, {"F7 PTbl ", 'k', 7}, {"F8 OBR  ", 'k', 8}};
    for (unsigned i = 0; i < 8; ++i) {
        Key got = KeyAt(s.v, i);
        EXPECT_EQ(got.label, first[i].label) << i;
        EXPECT_EQ(got.attr, first[i].attr) << i;
        EXPECT_EQ(got.code, first[i].code) << i;
    }
    // The bar's rows hold the twelve cells and nothing else.
    EXPECT_EQ(vio::RowText(23), "   F1 Help        F2 Save      F3 Exit      F4 View      F5 Disk      F6 GoTo   ");
    // Six keys of 8 cells start at columns 3, 18, 31, 44, 57 and 70. The gap after the first is 7
    // cells and the others are 5; gaps are in the message attribute, not the keys' one.
    EXPECT_EQ(Attrs(23, 0, 80), "mmmoooooooommmmmmmkkkkkkkkmmmmmkkkkkkkkmmmmmkkkkkkkkmmmmmkkkkkkkkmmmmmkkkkkkkkmm");
    EXPECT_EQ(vio::RowText(24), "   F7 PTbl        F8 OBR       F9 RtFn      F10 Dirs                            ");
    // F11 and F12 have blank labels here and still show as enabled cells at columns 57 and 70.
    EXPECT_EQ(Attrs(24, 0, 80), "mmmkkkkkkkkmmmmmmmkkkkkkkkmmmmmkkkkkkkkmmmmmkkkkkkkkmmmmmkkkkkkkkmmmmmkkkkkkkkmm");
    // The flag is set in the drive record directly, which is enough for the next DisplayInfo to
    // disable F7.
    s.d->removable = 1;
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    Key f7 = KeyAt(s.v, 6);
    EXPECT_EQ(f7.label, "F7 PTbl ");
    EXPECT_EQ(f7.attr, 'o');
    EXPECT_EQ(f7.code, 0);
}

TEST(EditorDescription, NeitherHpfsNorFat) {
    EditorVolume volume;
    Session s(volume);
    s.Go(16);
    // The same sector 16 that got F9 and F10 above now gets four blank keys, so the keys follow
    // the drive record and not the sector's contents alone.
    s.d->isHPFS = 0;
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    ExpectBar(s.v, {kBlankOn, kBlankOn, kBlankOn, kBlankOn}, "unknown");
}

TEST(EditorDescription, FileViews) {
    EditorVolume volume;
    Session s(volume);
    // One run of five sectors with the hot-fixed one in the middle: file sector 2 is kHotFixed
    // itself, with ordinary sectors around it.
    Runs runs({{int32_t(EditorVolume::kHotFixed) - 2, int32_t(EditorVolume::kHotFixed) + 2}}, 5, EditorVolume::kRootFnode);
    volume.Fill(36, 1, 0xAB);  // (already opened: the spare's contents on disk are the volume's)
    s.Go(int32_t(EditorVolume::kHotFixed) - 2);
    s.c.fileRuns = runs.list();
    s.c.fileView = 1;
    s.Go(1);
    DisplayHexText(s.d, s.Data(), &s.v);
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    // In a file view the line shows the file's name and the index in the file, not the disk
    // sector, which is kHotFixed - 1 here.
    EXPECT_EQ(s.Line(), "   \\DIR\\FILE.DAT  Sector 1");
    Key f12 = KeyAt(s.v, 11);
    EXPECT_EQ(f12.label, "F12 Fnod");
    EXPECT_EQ(f12.code, 29);
    EXPECT_EQ(s.c.sector, int32_t(EditorVolume::kHotFixed) - 1);
    // The hot-fixed sector of the file: its replacement is read and shown.
    s.Go(2);
    // DisplayInfo writes the replacement sector into the buffer it is given, so a copy is passed
    // and the block buffer stays as it was read.
    uint8_t shown[512];
    std::memcpy(shown, s.Data(), 512);
    DisplayInfo(s.d, shown, &s.v, &s.c);
    // In the file view the current sector becomes the replacement, so what follows works on the
    // sector that really holds the file's data.
    EXPECT_EQ(s.c.sector, 36);
    EXPECT_EQ(shown[0], 0xF6);  // the hot-fix area's contents in the hand volume
    // In the disk view the hot-fixed sector stays current.
    s.c.fileView = 0;
    s.Go(int32_t(EditorVolume::kHotFixed));
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    // The same sector as before, but now the replacement is only named in the line; the current
    // sector does not become 36.
    EXPECT_EQ(s.c.sector, int32_t(EditorVolume::kHotFixed));
    EXPECT_EQ(s.Line(), Described(int32_t(EditorVolume::kHotFixed), "remapped to sector 36"));
    // File view 2: both names, each cut to 30 characters.
    std::strcpy(runs.list()->name, "\\A-NAME-OF-FORTY-CHARACTERS-LONG-ENOUGH!");
    s.c.fileView = 2;
    // The index is set without a move, as the line takes it from the run record.
    runs.list()->currentIndex = 3;
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.Line(), "   \\A-NAME-OF-FORTY-CHARACTERS-LO - \\OTHER.DAT   Sector 3");
    f12 = KeyAt(s.v, 11);
    // F12 has code 30 with two names on the line, against 29 with one.
    EXPECT_EQ(f12.code, 30);
    // A name with control characters cannot move the cursor off the line.
    std::strcpy(runs.list()->name, "a\nb\rc\x07");
    s.c.fileView = 1;
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    // Each of the three control characters becomes one dot, so the name keeps its length of 6.
    EXPECT_EQ(s.Line(), "   a.b.c.  Sector 3");
    // A line feed sent to the screen as it is would have carried the rest of the name down; the
    // data window's first row must be empty.
    EXPECT_EQ(Trimmed(3), "");
}

// ---- Structure windows -----------------------------------------------

// A value whose last character stands in column `last`.
Piece Right(uint16_t last, const std::string& text) { return {uint16_t(last + 1 - text.size()), text}; }

TEST(EditorWindows, Superblock) {
    EditorVolume volume;
    Session s(volume);
    s.Go(16);
    // The window function also writes the message line and the key bar, so no DisplayInfo call is
    // needed before they are checked.
    DisplaySuperWind(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.v.view, kViewSuperblock);
    EXPECT_EQ(s.Line(), Described(16, "Superblock"));
    EXPECT_TRUE(RowIs(3, {}, 'd', 'd'));
    EXPECT_TRUE(RowIs(4, {}, 'd', 'd'));
    EXPECT_TRUE(RowIs(5, {{12, "Superblock"}}, 'd', 'd'));
    EXPECT_TRUE(RowIs(6, {}, 'd', 'd'));
    // In the order of the window's rows, from row 7 down. Expected numbers come from the constants
    // the volume was laid out with.
    const std::vector<std::pair<const char*, uint32_t>> fields = {
        {"Root Directory Fnode", EditorVolume::kRootFnode},  {"Sectors on Volume", EditorVolume::kSize},
        {"Number of Bad Sectors", 1},                        {"Free Space Bitmap List", EditorVolume::kBitmapList},
        {"Bad Sector List", EditorVolume::kBadList},         {"Start of Directory Area", EditorVolume::kDirBandStart},
        {"Length of Directory Area", EditorVolume::kDirBandSectors}, {"FS Bitmap for Directories", EditorVolume::kDirBitmap},
    };
    // Numbers are right-aligned to column 39: the 5 digits of 20000, for example, fill columns 35
    // to 39.
    for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_TRUE(RowIs(uint16_t(7 + i), {{2, fields[i].first}, Right(39, std::to_string(fields[i].second))}, 'd', 'd'));
    for (uint16_t r = 15; r < 23; ++r) EXPECT_TRUE(RowIs(r, {}, 'd', 'd'));
    ExpectBar(s.v, {kBlankOn, kBlankOff, kBlankOff, kBlankOn}, "superblock window");
    EXPECT_EQ(Cursor(), std::make_pair(kMessageRow, uint16_t(0)));
}

TEST(EditorWindows, Spareblock) {
    EditorVolume volume;
    Session s(volume);
    s.Go(17);
    DisplaySpareWind(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.v.view, kViewSpareblock);
    EXPECT_TRUE(RowIs(5, {{12, "Spareblock"}}, 'd', 'd'));
    // This row is a plain statement without a number; the three below pair a label with a value
    // ending in column 39.
    EXPECT_TRUE(RowIs(7, {{2, "Dirty bit is set"}}, 'd', 'd'));
    EXPECT_TRUE(RowIs(8, {{2, "Hot-Fix list"}, Right(39, "32")}, 'd', 'd'));
    EXPECT_TRUE(RowIs(9, {{2, "Maximum entries in Hot-Fix"}, Right(39, "50")}, 'd', 'd'));
    EXPECT_TRUE(RowIs(10, {{2, "Hot-Fix Sectors in use"}, Right(39, "1")}, 'd', 'd'));
    EXPECT_TRUE(RowIs(11, {}, 'd', 'd'));
    ExpectBar(s.v, {kBlankOn, kBlankOff, kBlankOff, kBlankOn}, "spareblock window");
}

TEST(EditorWindows, BootRecordOnFixedAndRemovableMedia) {
    EditorVolume volume;
    Session s(volume);
    s.Go(0);
    DisplayOBRWind(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.v.view, kViewBootRecord);
    EXPECT_EQ(s.Line(), Described(0, "OS/2 Boot Record"));
    // The two columns: left labels at 2 and values from 24, right labels at
    // 37 and values ending in 75.
    EXPECT_EQ(Text(5, 2, 16), "Operating System");
    EXPECT_EQ(Text(5, 24, 8), "OS2 20.0");
    EXPECT_TRUE(RowIs(5, {{2, "Operating System"}, {24, "OS2 20.0"}, {37, "total sectors on volume"}, Right(75, "20000")},
                      'd', 'd'));
    // The serial number is a 32-bit value shown as two groups of four hex digits.
    EXPECT_TRUE(RowIs(6, {{2, "volume serial number"}, {24, "2A2A:2A2A"}, {37, "bytes per sector"}, Right(75, "512")},
                      'd', 'd'));
    // 63 is the same distance from the image's start to the volume that the moves to -63 rely on.
    // The left column has no entry on this row, which the whole-row check confirms.
    EXPECT_TRUE(RowIs(9, {{37, "hidden sectors"}, Right(75, "63")}, 'd', 'd'));
    EXPECT_EQ(Attrs(5, 0, 80), std::string(80, 'd'));
    for (uint16_t r = 17; r < 23; ++r) EXPECT_TRUE(RowIs(r, {}, 'd', 'd'));
    ExpectBar(s.v, {{"F9 Fix  ", 'k', 21}, {"F10 Mod ", 'o', 0}, {"F11 Form", 'o', 0}, {"F12 UpDt", 'k', 24}}, "boot record");
    // The window is drawn again with the flag changed: F12 keeps its label but loses code 24 and
    // is shown as disabled, while F9 to F11 stay the same.
    s.d->removable = 1;
    DisplayOBRWind(s.d, s.Data(), &s.v, &s.c);
    ExpectBar(s.v, {{"F9 Fix  ", 'k', 21}, {"F10 Mod ", 'o', 0}, {"F11 Form", 'o', 0}, {"F12 UpDt", 'o', 0}},
              "boot record, removable");
}

TEST(EditorWindows, FileFnodesOfOneAndEightRuns) {
    EditorVolume volume;
    Session s(volume);
    s.Go(int32_t(volume.one));
    DisplayFfnodeWind(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.v.view, kViewFileFnode);
    EXPECT_EQ(s.Line(), Described(int32_t(volume.one), "File Fnode"));
    // Taken from the volume's own fnode, so the expected rows follow the layout of the hand-laid
    // volume instead of repeating its numbers.
    const uint32_t oneRun = volume.FnodeAt(volume.one).Runs.Leaves[0].PhysicalSector;
    std::vector<std::vector<Piece>> rows = {
        {{2, "Filename"}, Right(34, "one.txt")},
        {{2, "Filesize"}, Right(34, "600")},
        {{2, "Number of Sectors"}, Right(34, "2")},
        {{2, "Parent directory"}, Right(34, std::to_string(EditorVolume::kRootFnode))},
        {{2, "Size of EAs"}, Right(34, "0")},
        {{2, "Start sector"}, Right(34, std::to_string(oneRun))},
        {{2, "Number of runs"}, Right(34, "1")},
        {{2, "Sector runs"}, Right(32, std::to_string(oneRun)), {34, "-"}, {36, std::to_string(oneRun + 1)}},
        {},
    };
    // The empty last entry checks row 13, so a second run drawn by mistake would be noticed. 600
    // bytes need 2 sectors, hence a run from oneRun to oneRun + 1.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(RowIs(uint16_t(5 + i), rows[i], 'd', 'd'));
    ExpectBar(s.v, {{"F9 File ", 'k', 14}, {"F10     ", 'o', 0}, {"F11 Uner", 'o', 0}, {"F12 Prnt", 'k', 16}}, "file fnode");
    EXPECT_EQ(Cursor(), std::make_pair(kMessageRow, uint16_t(0)));

    s.Go(int32_t(volume.eight));
    DisplayFfnodeWind(s.d, s.Data(), &s.v, &s.c);
    const auto& f = volume.FnodeAt(volume.eight);
    EXPECT_TRUE(RowIs(5, {{2, "Filename"}, Right(34, "eight.bin")}, 'd', 'd'));
    EXPECT_TRUE(RowIs(6, {{2, "Filesize"}, Right(34, "8192")}, 'd', 'd'));
    EXPECT_TRUE(RowIs(11, {{2, "Number of runs"}, Right(34, "8")}, 'd', 'd'));
    // Eight runs of two sectors each, 8 * 2 * 512 = 8192 bytes, go on rows 12 to 19, one a row.
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t first = f.Runs.Leaves[i].PhysicalSector;
        std::vector<Piece> row = {Right(32, std::to_string(first)), {34, "-"}, {36, std::to_string(first + 1)}};
        // The label stands beside the first run only.
        if (i == 0) row.insert(row.begin(), Piece{2, "Sector runs"});
        EXPECT_TRUE(RowIs(uint16_t(12 + i), row, 'd', 'd')) << "run " << i;
    }
    EXPECT_TRUE(RowIs(20, {}, 'd', 'd'));
}

TEST(EditorWindows, DeletedFileFnode) {
    EditorVolume volume;
    Session s(volume);
    s.Go(int32_t(EditorVolume::kDeleted));
    DisplayFfnodeWind(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.Line(), Described(int32_t(EditorVolume::kDeleted), "File Fnode   not in use"));
    // The name is still shown for an fnode no longer in use.
    EXPECT_TRUE(RowIs(5, {{2, "Filename"}, Right(34, "gone.txt")}, 'd', 'd'));
    // The window's F11 is disabled, though the description bound it.
    ExpectBar(s.v, {{"F9 File ", 'k', 14}, {"F10     ", 'o', 0}, {"F11 Uner", 'o', 0}, {"F12 Prnt", 'k', 16}}, "deleted");
}

TEST(EditorWindows, DirectoryFnode) {
    EditorVolume volume;
    Session s(volume);
    s.Go(int32_t(volume.many));
    DisplayDfnodeWind(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.v.view, kViewDirFnode);
    EXPECT_EQ(s.Line(), Described(int32_t(volume.many), "Directory Fnode"));
    EXPECT_TRUE(RowIs(5, {{2, "Directory name"}, Right(34, "many")}, 'd', 'd'));
    EXPECT_TRUE(RowIs(6, {{2, "Parent fnode"}, Right(34, std::to_string(EditorVolume::kRootFnode))}, 'd', 'd'));
    EXPECT_TRUE(RowIs(7, {{2, "Size of EAs"}, Right(34, "0")}, 'd', 'd'));
    // The sector of the directory's dnode, the one that the next test opens.
    EXPECT_TRUE(RowIs(8, {{2, "Directory sector"}, Right(34, std::to_string(EditorVolume::kManyDnode))}, 'd', 'd'));
    EXPECT_TRUE(RowIs(9, {}, 'd', 'd'));
    ExpectBar(s.v, {{"F9 Dir  ", 'k', 15}, {"F10     ", 'o', 0}, kBlankOff, {"F12 Prnt", 'k', 16}}, "directory fnode");
}

TEST(EditorWindows, DirectoryWithManyEntries) {
    EditorVolume volume;
    Session s(volume);
    s.Go(int32_t(EditorVolume::kManyDnode));
    // The dnode's four sectors as the program reads them for the window.
    const uint8_t* dnode = s.Data();
    // The last argument says whether there is a current entry: with 1 the key F9 is bound to 18,
    // with 0, at the end of this test, it is blank and disabled.
    DisplayDirWind(s.d, s.Data(), &s.v, &s.c, 1);
    EXPECT_EQ(s.v.view, kViewDirectory);
    EXPECT_EQ(s.Line(), Described(int32_t(EditorVolume::kManyDnode), "HPFS Directory   initial segment"));
    ExpectBar(s.v, {{"F9 File ", 'k', 18}, kBlankOff, kBlankOff, {"F12 Prnt", 'k', 17}}, "directory window");
    // Walk the entries of the first sector, each drawn under the header.
    uint32_t at = 20 + 36;  // behind the special first entry
    int shown = 0;
    while (at + 31 <= 512) {
        const uint8_t* e = dnode + at;
        // An entry begins with its own length, 16 bits with the low byte first; adding it leads to
        // the next entry.
        uint16_t length = uint16_t(e[0] | e[1] << 8);
        // A length of 0 would keep the loop on the same entry for ever, and an entry running past
        // byte 512 is not whole in this sector.
        if (length == 0 || at + length > 512) break;
        ClearDataWindow(&s.v);
        // ClearDataWindow has just set kViewNone, so the view is set again before the entry is
        // drawn.
        s.v.view = kViewDirectory;
        // The second argument is the number of bytes left from the entry to the end of the buffer,
        // which bounds what may be read; the last is the first row drawn.
        DisplayDirEntryWithin(e, 512 - at, "\\many", 6);
        char name[16];
        std::snprintf(name, sizeof name, "entry%02d.txt", shown);
        EXPECT_TRUE(RowIs(6, {{9, "Directory"}, {25, "\\many"}}, 'd', 'd'));
        EXPECT_TRUE(RowIs(7, {}, 'd', 'd'));
        EXPECT_TRUE(RowIs(8, {{3, "File name"}, {28, name}}, 'd', 'd')) << name;
        EXPECT_TRUE(RowIs(9, {{3, "Attributes"}, {28, shown == 1 ? "Read Only  Archive " : "Archive "}}, 'd', 'd'));
        // `shown` counts from 0 and gives the expected values: the third entry is entry02.txt with
        // fnode 10902 and size 102.
        EXPECT_TRUE(RowIs(10, {{3, "File fnode"}, {28, std::to_string(10900 + shown)}}, 'd', 'd'));
        EXPECT_TRUE(RowIs(11, {{3, "File size"}, {28, std::to_string(100 + shown)}}, 'd', 'd'));
        EXPECT_TRUE(RowIs(14, {{3, "Last modification"}, {28, "Mon Jan 06 02:05:09 PM 1997"}}, 'd', 'd'));
        EXPECT_EQ(Cursor(), std::make_pair(kMessageRow, uint16_t(0)));
        // The plain form draws the same, the entry being whole in the buffer.
        if (at + 31 + 55 <= 512) {
            ClearDataWindow(&s.v);
            DisplayDirEntry(e, "\\many", 6);
            EXPECT_TRUE(RowIs(6, {{9, "Directory"}, {25, "\\many"}}, 'd', 'd'));
            EXPECT_TRUE(RowIs(8, {{3, "File name"}, {28, name}}, 'd', 'd')) << name;
            EXPECT_EQ(s.v.view, kViewNone);  // neither clears nor sets the view
        }
        at += length;
        ++shown;
    }
    // Makes sure that the walk really took place; a loop left at once would pass the checks inside
    // it unseen.
    EXPECT_GE(shown, 10);
    // A directory path longer than the row is cut at the right edge.
    ClearDataWindow(&s.v);
    const std::string longPath(100, 'p');
    // The path starts at column 25, so 80 - 25 = 55 of its 100 letters fit. The row below must
    // stay blank, as the rest may not wrap.
    DisplayDirEntryWithin(dnode + 20 + 36, 512 - 56, longPath.c_str(), 6);
    EXPECT_TRUE(RowIs(6, {{9, "Directory"}, {25, std::string(55, 'p')}}, 'd', 'd'));
    EXPECT_TRUE(RowIs(7, {}, 'd', 'd'));
    DisplayDirWind(s.d, s.Data(), &s.v, &s.c, 0);
    ExpectBar(s.v, {kBlankOff, kBlankOff, kBlankOff, {"F12 Prnt", 'k', 17}}, "directory window, no entry");
}

TEST(EditorWindows, HexViewAfterAWindowDrawsTheFrame) {
    EditorVolume volume;
    Session s(volume);
    s.Go(16);
    DisplaySuperWind(s.d, s.Data(), &s.v, &s.c);
    // The view is kViewSuperblock at this point, which makes DisplayHexText draw the frame and
    // clear what the window left.
    DisplayHexText(s.d, s.Data(), &s.v);
    DisplayInfo(s.d, s.Data(), &s.v, &s.c);
    EXPECT_EQ(s.v.view, kViewHex);
    EXPECT_EQ(Text(4, 8, 5), "00 01");
    EXPECT_EQ(Text(5, 12, 10), "          ");  // the window's title is gone
    EXPECT_EQ(Text(6, 4, 2), "00");
    // The first four bytes of the superblock: 4 * 2 digits and 3 blanks, 11 characters, ending
    // before the first dash.
    EXPECT_EQ(Text(6, 8, 11), "49 E8 95 F9");
    ExpectBar(s.v, {kRtFn, kDirs, kBlankOn, kBlankOn}, "hex view of the superblock");
    // DisplayInfo wrote on the message line and the key bar after the panes were drawn, and has to
    // bring the cursor back to the first byte.
    EXPECT_EQ(Cursor(), std::make_pair(uint16_t(6), uint16_t(8)));
}

}  // namespace
