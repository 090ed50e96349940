// The optimizer's parts that need no mounted volume: the map's cells and
// their arithmetic, a bitmap that cannot be read, run counting, the run
// table shared between processes and its takeover of dead runs, QuitProg,
// and CloseHandles putting back a file whose only copy is the temporary
// file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "drive_fixture.h"
#include "optimize/context.h"
#include "optimize/run_table.h"
#include "optimize/steps.h"
#include "optimize/volume_map.h"
#include "platform/doscalls.h"
#include "volume_fixture.h"

namespace {

using namespace sorbek;

// What the callback was told, by code.
struct Calls {
    int32_t cells = 0;
    std::map<uint32_t, int32_t> states;  // cell -> state
    std::vector<uint32_t> codes;
    std::vector<std::string> firsts, seconds;
};
Calls* g_calls = nullptr;

int32_t Record(uint32_t, uint32_t code, intptr_t first, intptr_t second) {
    g_calls->codes.push_back(code);
    if (code == kDefragCells) return g_calls->cells;
    if (code == kDefragCellState) {
        EXPECT_EQ(g_calls->states.count(uint32_t(first)), 0u) << "cell " << first << " reported twice";
        g_calls->states[uint32_t(first)] = int32_t(second);
        return 0;
    }
    if (code >= 100 && code <= 110) {
        g_calls->firsts.push_back(first ? reinterpret_cast<const char*>(first) : "");
        g_calls->seconds.push_back(second ? reinterpret_cast<const char*>(second) : "");
    }
    return 0;
}

// A context for the map of a volume of `total` sectors, with its bands'
// bitmaps all free and placed where the formatter puts them.
struct MapVolume {
    OptimizerContext c;
    std::vector<uint32_t> list;
    Calls calls;
    explicit MapVolume(uint32_t total) {
        c.drive.superblock.TotalSectors = total;
        c.drive.superblock.DirBandStart = 0;
        c.drive.superblock.DirBandEnd = 0;
        uint32_t bands = hpfs::BandCount(total);
        for (uint32_t b = 0; b < bands; ++b) list.push_back(b * hpfs::kBandSectors + (b % 2 ? 0 : 16380));
        list.push_back(0);
        c.drive.bitmapList = list.data();
        c.drive.bitmapListSectors = uint32_t((list.size() + 127) / 128);
        c.callback = Record;
        g_calls = &calls;
        EXPECT_EQ(AllocBitmaps(&c), 0u);
        std::memset(c.bitmapCache, 0xFF, size_t(c.bitmapBands) * hpfs::kBlockBytes);
    }
    ~MapVolume() { FreeBitmaps(&c); }
};

TEST(VolumeMap, HundredCellsOnAMillionSectors) {
    MapGeometry g = GeometryFor(1000000, 100);
    EXPECT_EQ(g.bytesPerCell, 1251u);
    EXPECT_EQ(g.sectorsPerCell, 10008u);
    EXPECT_EQ(g.usedCells, 100u);

    MapVolume v(1000000);
    v.calls.cells = 100;
    DrawMap(&v.c);
    EXPECT_EQ(v.calls.states.size(), 99u);  // cells 0 to 98
    EXPECT_EQ(v.calls.states.count(99), 0u) << "the cell holding the end of the volume is not reported";
    for (auto [cell, state] : v.calls.states) EXPECT_NE(state, kCellBeyondEnd) << cell;
    EXPECT_FALSE(v.c.abortRequested);
}

TEST(VolumeMap, CellsBeyondTheEnd) {
    MapVolume v(1000000);
    v.calls.cells = 150;  // 834 bytes a cell: 6672 sectors, 150 used cells... and a few more
    MapGeometry g = GeometryFor(1000000, 150);
    DrawMap(&v.c);
    for (uint32_t i = g.usedCells; i < 150; ++i) EXPECT_EQ(v.calls.states.at(i), kCellBeyondEnd);
    EXPECT_EQ(v.calls.states.count(g.usedCells - 1), 0u);
}

// The state of one cell of a map of 1 KiB cells (8192 sectors) over a
// cache whose cell 3 holds `bytes`.
int32_t StateOf(const std::vector<uint8_t>& bytes, uint32_t dirStart = 0, uint32_t dirEnd = 0,
                std::vector<uint32_t> bitmaps = {}, uint32_t cell = 3) {
    std::vector<uint8_t> cache(1024 * 8, 0xFF);
    std::copy(bytes.begin(), bytes.end(), cache.begin() + cell * 1024);
    MapSource s{1024 * 8 * 8, dirStart, dirEnd, cache.data(), cache.size(), bitmaps};
    MapGeometry g{1024, 8192, 8};
    return CellState(s, g, cell);
}

TEST(VolumeMap, CellStates) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t state;
    } cases[] = {
        {"all free", std::vector<uint8_t>(1024, 0xFF), kCellFree},
        {"all used", std::vector<uint8_t>(1024, 0x00), kCellNoRoom},
        {"one used byte among free ones", [] { std::vector<uint8_t> b(1024, 0xFF); b[5] = 0; return b; }(), kCellPartlyUsed},
        {"three free sectors in each byte, never four", std::vector<uint8_t>(1024, 0x77), kCellNoRoom},
        {"four free bits across two bytes", [] { std::vector<uint8_t> b(1024, 0); b[0] = 0xC0; b[1] = 0x03; return b; }(), kCellPartlyUsed},
        {"a used byte between free bits does not reset the run", [] { std::vector<uint8_t> b(1024, 0); b[0] = 0xC0; b[2] = 0x03; return b; }(), kCellPartlyUsed},
        {"runs of two, broken", std::vector<uint8_t>(1024, 0x33), kCellNoRoom},
    };
    for (const Case& k : cases) EXPECT_EQ(StateOf(k.bytes), k.state) << k.what;
}

TEST(VolumeMap, BandStartsSystemAreaDirectoryBandAndBitmaps) {
    std::vector<uint8_t> free(1024, 0xFF);
    // Cell 2 begins at sector 16384: a band starts there.
    EXPECT_EQ(uint32_t(StateOf(free, 0, 0, {}, 2)), kCellBandStart | uint32_t(kCellFree));
    // Inside the directory band.
    EXPECT_EQ(StateOf(free, 8192 * 3, 8192 * 4), kCellDirBand);
    // A bitmap inside the directory band: the bitmap wins.
    EXPECT_EQ(StateOf(free, 8192 * 3, 8192 * 4, {8192 * 3 + 100}), kCellBitmap);
    // A bitmap that begins in the cell before reaches into this one.
    EXPECT_EQ(StateOf(free, 0, 0, {8192 * 3 - 2}), kCellBitmap);
    EXPECT_EQ(StateOf(free, 0, 0, {8192 * 3 - 4}), kCellFree);
    // The first 132 sectors: cells of 16 sectors.
    std::vector<uint8_t> cache(64, 0xFF);
    MapSource s{512, 0, 0, cache.data(), cache.size(), {}};
    MapGeometry g{2, 16, 32};
    EXPECT_EQ(CellState(s, g, 7), kCellSystem);   // sectors 112 to 127
    EXPECT_NE(CellState(s, g, 8), kCellSystem);   // sectors 128 to 143
}

// A formatted volume whose first bitmap cannot be read: callback 112, and
// the run is asked to stop.
TEST(VolumeMap, FailingBitmapReadStopsTheRun) {
    testsupport::EnterTestDirectory();
    ASSERT_EQ(volume_fixture::CreateImage({"map.img", 40000}), "");
    ASSERT_TRUE(volume_fixture::AssembleImage('M', "map.img", {}).ok());
    OptimizerContext c;
    ASSERT_EQ(volume_fixture::OpenImage('M', "map.img", &c.drive), 0u);
    ASSERT_EQ(CheckHPFS(&c.drive), 0u);
    const uint32_t bitmap = c.drive.bitmapList[1];
    CloseDrive(&c.drive);
    platform::FaultRule rule;
    rule.first = bitmap + 1;
    rule.last = bitmap + 1;
    rule.read = true;
    rule.error = 23;
    ASSERT_EQ(volume_fixture::OpenImage('M', "map.img", &c.drive, {rule}), 0u);
    ASSERT_EQ(CheckHPFS(&c.drive), 0u);
    Calls calls;
    g_calls = &calls;
    c.callback = Record;
    ASSERT_EQ(AllocBitmaps(&c), 0u);
    ReadBitmaps(&c);
    EXPECT_EQ(calls.codes, std::vector<uint32_t>{kDefragBitmapFailed});
    EXPECT_TRUE(c.abortRequested);
    FreeBitmaps(&c);
    CloseDrive(&c.drive);
}

hpfs::AllocLeaf Leaf(uint32_t logical, uint32_t length, uint32_t physical) {
    hpfs::AllocLeaf l{};
    l.LogicalSector = logical;
    l.RunLength = length;
    l.PhysicalSector = physical;
    return l;
}

TEST(RunCounting, RunsCloseBehindTheOneBeforeCountAsOne) {
    // Runs of 10 sectors; the gaps behind the run before.
    struct Case {
        std::vector<uint32_t> gaps;
        uint32_t runs;
    } cases[] = {
        {{10, 64}, 1}, {{1}, 1}, {{65}, 2}, {{10, 65}, 2}, {{0}, 2}, {{}, 1},
    };
    for (const Case& k : cases) {
        std::vector<hpfs::AllocLeaf> leaves{Leaf(0, 10, 1000)};
        for (uint32_t gap : k.gaps) {
            const hpfs::AllocLeaf& b = leaves.back();
            leaves.push_back(Leaf(b.LogicalSector + 10, 10, b.PhysicalSector + 10 + gap));
        }
        EXPECT_EQ(EffectiveRuns(leaves.data(), uint32_t(leaves.size())), k.runs) << k.gaps.size() << " gaps";
    }
}

FileRecord File(std::vector<hpfs::AllocLeaf> runs, uint32_t size, uint32_t gap) {
    FileRecord r;
    r.name.assign(1, 'F');
    r.size = size;
    r.gap = gap;
    r.runs = uint32_t(runs.size());
    r.fnode.Alloc.UsedEntries = uint8_t(runs.size());
    for (size_t i = 0; i < runs.size() && i < 8; ++i) r.fnode.Runs.Leaves[i] = runs[i];
    return r;
}

TEST(RunCounting, WhatIsWorthMoving) {
    const FileRecord oneRun = File({Leaf(0, 40, 5000)}, 20000, 0);
    const FileRecord scattered = File({Leaf(0, 20, 5000), Leaf(20, 20, 9000)}, 20000, 0);
    const FileRecord close = File({Leaf(0, 20, 5000), Leaf(20, 20, 5030)}, 20000, 0);
    const FileRecord moved = File({Leaf(0, 40, 7000)}, 20000, 1999);
    const FileRecord empty = File({}, 0, 0);
    const FileRecord copyOne = File({Leaf(0, 400, 20000)}, 204800, 0);
    const FileRecord copyTwo = File({Leaf(0, 20, 20000), Leaf(20, 380, 30000)}, 204800, 0);
    const FileRecord copyShort = File({Leaf(0, 20, 20000)}, 10240, 0);
    uint32_t s = 0, t = 0;
    EXPECT_FALSE(IsWorthMoving(oneRun, copyOne, 20000, &s, &t));
    EXPECT_FALSE(IsWorthMoving(empty, copyOne, 0, &s, &t));
    EXPECT_TRUE(IsWorthMoving(scattered, copyOne, 20000, &s, &t));
    EXPECT_EQ(s, 2u);
    EXPECT_EQ(t, 1u);
    EXPECT_FALSE(IsWorthMoving(scattered, copyTwo, 20000, &s, &t)) << "two runs for two runs";
    EXPECT_FALSE(IsWorthMoving(close, copyOne, 20000, &s, &t)) << "a run 10 sectors behind counts as one";
    EXPECT_TRUE(IsWorthMoving(moved, copyOne, 20000, &s, &t)) << "data away from its fnode";
    FileRecord copyAway = copyOne;
    copyAway.gap = 7;
    EXPECT_FALSE(IsWorthMoving(moved, copyAway, 20000, &s, &t)) << "a copy whose data does not follow its fnode either";
    EXPECT_FALSE(IsWorthMoving(scattered, copyShort, 20000, &s, &t)) << "the copy does not cover the file";
    FileRecord tree = scattered;
    tree.runs = 9;
    tree.fnode.Alloc.Flags = hpfs::kAllocInternal;
    EXPECT_TRUE(IsWorthMoving(tree, copyOne, 20000, &s, &t));
    EXPECT_EQ(s, 9u);
}

TEST(Runs, QuitProgWithoutSuchRun) { EXPECT_EQ(QuitProg(0x12345), 26); }

// A file whose directory entry and fnode disagree on its size is passed
// over at once: no callback, nothing opened, and the walk goes on.
TEST(Runs, SizeMismatchPassedOverWithoutACallback) {
    Calls calls;
    g_calls = &calls;
    OptimizerContext c;
    c.callback = Record;
    c.current = File({Leaf(0, 20, 5000), Leaf(20, 20, 9000)}, 20000, 0);
    c.current.skip = true;
    c.current.directoryPath = "Z:\\";
    EXPECT_EQ(OptimizeFile(&c), kLeftAlone);
    EXPECT_TRUE(calls.codes.empty());
}

// A volume on `letter` in this process (the table keeps slots by volume).
void BindVolume(char letter, const char* file) {
    testsupport::EnterTestDirectory();
    std::ofstream(file) << "a volume";
    platform::DriveBinding b;
    b.letter = letter;
    b.path = file;
    platform::BindDrive(b);
}

// A child process that holds the slot of `letter`'s volume with a pending
// move back of `temp` to `file`, until it is killed; -1 when it could not
// take the slot (it has ended then).
pid_t HoldSlotInChild(char letter, const char* temp, const char* file) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        OptimizerContext c;
        PendingStep left;
        if (ClaimSlot(letter, &c, &left) != 0) _exit(1);
        PendingStep step;
        step.state = kPendingMoveBack;
        step.tempPath = temp;
        step.filePath = file;
        SetPending(letter, step);
        if (write(ready[1], "x", 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char x;
    // A child that failed ends, closing its end: read gives 0, not a hang.
    const bool held = child > 0 && read(ready[0], &x, 1) == 1;
    close(ready[0]);
    if (child > 0 && !held) waitpid(child, nullptr, 0);
    return held ? child : -1;
}

void KillChild(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A child process holds a slot; the parent is refused it, then takes it
// over once the child is killed, with the step the child left pending.
TEST(Runs, ASecondRunIsRefusedAndADeadRunsSlotTakenOver) {
    BindVolume('Q', "runs-q.img");
    pid_t child = HoldSlotInChild('Q', "\\DIR\\100003", "\\DIR\\FILE.TXT");
    ASSERT_GT(child, 0);
    DefragRequest req{};
    req.drive = 'q';
    EXPECT_EQ(DefragDisk(1, &req), 5u) << "the drive is taken by another process";
    KillChild(child);
    OptimizerContext c;
    PendingStep left;
    EXPECT_EQ(ClaimSlot('Q', &c, &left), 0u) << "a dead run's slot is taken over";
    EXPECT_EQ(left.state, kPendingMoveBack);
    EXPECT_EQ(left.tempPath, "\\DIR\\100003");
    EXPECT_EQ(left.filePath, "\\DIR\\FILE.TXT");
    // The same process cannot run twice on one drive either.
    EXPECT_EQ(DefragDisk(1, &req), 5u);
    ReleaseSlot('Q');
    // The step that needs the move back stays for the next run.
    EXPECT_EQ(ClaimSlot('Q', &c, &left), 0u);
    EXPECT_EQ(left.state, kPendingMoveBack);
    SetPending('Q', PendingStep{});
    ReleaseSlot('Q');
    EXPECT_EQ(ClaimSlot('Q', &c, &left), 0u);
    EXPECT_EQ(left.state, kPendingNone);
    ReleaseSlot('Q');
}

// Drive letters are one process's bindings: another volume on the same
// letter is no second run, and a dead run's step stays with its own volume.
TEST(Runs, SlotsAreTheVolumesNotTheLetters) {
    BindVolume('Q', "runs-a.img");
    pid_t child = HoldSlotInChild('Q', "\\A\\100000", "\\A\\FILE");
    ASSERT_GT(child, 0);
    BindVolume('Q', "runs-b.img");
    OptimizerContext c;
    PendingStep left;
    EXPECT_EQ(ClaimSlot('Q', &c, &left), 0u) << "another volume on the same letter";
    EXPECT_EQ(left.state, kPendingNone);
    ReleaseSlot('Q');
    KillChild(child);
    EXPECT_EQ(ClaimSlot('Q', &c, &left), 0u);
    EXPECT_EQ(left.state, kPendingNone) << "the dead run's step is not this volume's";
    ReleaseSlot('Q');
    BindVolume('Q', "runs-a.img");
    EXPECT_EQ(ClaimSlot('Q', &c, &left), 0u);
    EXPECT_EQ(left.state, kPendingMoveBack) << "it is found on its own volume";
    SetPending('Q', PendingStep{});
    ReleaseSlot('Q');
}

// After the file was deleted, the rename of its copy failed: CloseHandles
// tries it once more instead of deleting the copy.
TEST(Runs, CloseHandlesPutsTheOnlyCopyBack) {
    testsupport::EnterTestDirectory();
    ASSERT_EQ(system("rm -rf vol"), 0);
    mkdir("vol", 0755);
    mkdir("vol/Dir", 0755);
    std::ofstream("vol/Dir/100000") << "the only copy";
    platform::DriveBinding b;
    b.letter = 'N';
    b.path = "unused.img";
    b.mountDir = "vol";
    platform::BindDrive(b);
    ASSERT_EQ(DosSetDefaultDisk(14), 0u);
    Calls calls;
    g_calls = &calls;
    auto* c = new OptimizerContext;
    c->callback = Record;
    c->drive.letter = 'N';
    c->current.name = "FILE.TXT";
    c->current.relativePath = "\\DIR\\FILE.TXT";
    c->current.directoryPath = "N:\\DIR\\";
    c->current.size = 0;  // deleted
    c->temp.name = "100000";
    c->temp.relativePath = "\\DIR\\100000";
    c->temp.directoryPath = "N:\\DIR\\";
    EXPECT_EQ(CloseHandles(c), c);
    std::ifstream in("vol/Dir/FILE.TXT");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the only copy") << "found in any case, renamed back";
    EXPECT_TRUE(calls.codes.empty());

    // When the name is taken meanwhile, the copy stays and 105 says so.
    std::ofstream("vol/Dir/100000") << "copy";
    c->temp.name = "100000";
    c->temp.relativePath = "\\DIR\\100000";
    EXPECT_EQ(CloseHandles(c), c);
    EXPECT_EQ(calls.codes, std::vector<uint32_t>{kDefragMoveFailed});
    struct stat st;
    EXPECT_EQ(stat("vol/Dir/100000", &st), 0) << "the copy is kept";
    delete c;
    platform::ClearDrives();
}

}  // namespace
