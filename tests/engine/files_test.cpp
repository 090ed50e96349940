// Files and directories through the engine, each step audited with the
// reading functions: the check, the B-trees, the runs, and free space
// that adds up.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "hpfs/sectorio.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"
#include "tests/engine/ea_tree.h"
#include "tests/engine/engine_volume.h"
#include "tests/support/random_bytes.h"

namespace engine_test {
namespace {

using engine::Handle;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) { return testsupport::RandomBytes(n, seed); }

class Files : public EngineVolume {
protected:
    uint32_t Put(const std::string& path, const std::vector<uint8_t>& data) {
        Handle h;
        if (uint32_t rc = v_->Create(path, hpfs::kAttrArchive, 0, &h)) return rc;
        uint32_t actual = 0;
        uint32_t rc = data.empty() ? 0 : v_->Write(h, 0, data.data(), uint32_t(data.size()), &actual);
        uint32_t closed = v_->Close(h);
        return rc ? rc : closed;
    }
    std::vector<uint8_t> Get(const std::string& path) {
        Handle h;
        std::vector<uint8_t> out;
        EXPECT_EQ(v_->Open(path, false, &h), 0u) << path;
        engine::Stat st;
        EXPECT_EQ(v_->StatOpen(h, &st), 0u);
        out.resize(st.size + 100);
        uint32_t actual = 0;
        EXPECT_EQ(v_->Read(h, 0, out.data(), uint32_t(out.size()), &actual), 0u);
        out.resize(actual);
        v_->Close(h);
        return out;
    }
    std::vector<std::string> List(const std::string& path) {
        std::vector<std::string> names;
        EXPECT_EQ(v_->ReadDir(path, [&](const engine::DirEntryInfo& e) {
            names.push_back(e.name);
            return true;
        }),
                  0u);
        return names;
    }
    uint32_t Free() {
        engine::StatFs fs;
        EXPECT_EQ(v_->StatVolume(&fs), 0u);
        return fs.freeSectors;
    }
};

TEST_F(Files, WrittenFilesReadBackAndAreFoundWhateverTheCase) {
    MountIt();
    const uint32_t free0 = Free();
    struct Case {
        const char* path;
        size_t size;
    } cases[] = {{"\\empty", 0}, {"/one.txt", 1}, {"\\Sector.bin", 512}, {"\\odd", 1537}, {"\\big.dat", 300000}};
    for (const Case& c : cases) ASSERT_EQ(Put(c.path, Pattern(c.size, uint32_t(c.size))), 0u) << c.path;
    for (const Case& c : cases) EXPECT_EQ(Get(c.path), Pattern(c.size, uint32_t(c.size))) << c.path;
    engine::Stat st;
    ASSERT_EQ(v_->Lookup("/SECTOR.BIN", &st), 0u);
    EXPECT_EQ(st.size, 512u);
    EXPECT_FALSE(st.directory);
    EXPECT_EQ(v_->Lookup("/nothing", &st), uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(v_->Lookup("/nothing/deeper", &st), uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(v_->Lookup("/one.txt/deeper", &st), uint32_t(ERROR_PATH_NOT_FOUND));
    Handle h;
    EXPECT_EQ(v_->Create("/ONE.TXT", 0, 0, &h), engine::kEngineExists);
    EXPECT_EQ(List("/"), (std::vector<std::string>{"big.dat", "empty", "odd", "one.txt", "Sector.bin"}));
    Checkpoint("after writing");
    for (const Case& c : cases) EXPECT_EQ(Get(c.path), Pattern(c.size, uint32_t(c.size))) << c.path;
    for (const Case& c : cases) ASSERT_EQ(v_->Unlink(c.path), 0u) << c.path;
    EXPECT_EQ(Free(), free0);
    Checkpoint("after deleting");
}

TEST_F(Files, AFileMadeWholeInOneStep) {
    MountIt();
    const uint32_t free0 = Free();
    const size_t sizes[] = {0, 1, 512, 1537, 300000};
    for (size_t n : sizes) {
        const std::string path = "/whole" + std::to_string(n);
        std::vector<uint8_t> data = Pattern(n, uint32_t(n) + 5);
        ASSERT_EQ(v_->CreateFilled(path, hpfs::kAttrHidden, data.data(), uint32_t(n), 1000, 2000), 0u) << n;
        EXPECT_EQ(Get(path), data) << n;
        engine::Stat st;
        ASSERT_EQ(v_->Lookup(path, &st), 0u);
        EXPECT_EQ(st.size, n);
        EXPECT_EQ(st.access, 1000);
        EXPECT_EQ(st.write, 2000);
        EXPECT_EQ(st.attributes, hpfs::kAttrHidden | (n ? hpfs::kAttrArchive : 0)) << n;
    }
    const uint32_t free1 = Free();
    uint8_t byte = 1;
    EXPECT_EQ(v_->CreateFilled("/WHOLE1", 0, &byte, 1, -1, -1), engine::kEngineExists);
    std::vector<uint8_t> huge(size_t(free1 + 1) * 512);
    EXPECT_EQ(v_->CreateFilled("/huge", 0, huge.data(), uint32_t(huge.size()), -1, -1), uint32_t(ERROR_DISK_FULL));
    EXPECT_EQ(Free(), free1);
    engine::Stat st;
    EXPECT_EQ(v_->Lookup("/huge", &st), uint32_t(ERROR_FILE_NOT_FOUND));
    Checkpoint("after whole files");

    // Only holes of one sector left: the file's data in many runs, away
    // from its fnode, and read back whole.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(Put("/s" + std::to_string(i), Pattern(512, uint32_t(i))), 0u);
    for (int i = 0; i < 60; i += 2) ASSERT_EQ(v_->Unlink("/s" + std::to_string(i)), 0u);
    ASSERT_EQ(Put("/fill", Pattern(size_t(Free() - 40) * 512, 3)), 0u);
    std::vector<uint8_t> scattered = Pattern(20 * 512 + 3, 4);
    ASSERT_EQ(v_->CreateFilled("/scattered", 0, scattered.data(), uint32_t(scattered.size()), -1, -1), 0u);
    Checkpoint("a whole file in holes");
    EXPECT_EQ(Get("/scattered"), scattered);
    for (size_t n : sizes) ASSERT_EQ(v_->Unlink("/whole" + std::to_string(n)), 0u);
    ASSERT_EQ(v_->Unlink("/scattered"), 0u);
    ASSERT_EQ(v_->Unlink("/fill"), 0u);
    for (int i = 1; i < 60; i += 2) ASSERT_EQ(v_->Unlink("/s" + std::to_string(i)), 0u);
    EXPECT_EQ(Free(), free0);
    Checkpoint("emptied");
}

TEST_F(Files, WritesInsideAcrossAndPastTheEnd) {
    MountIt();
    std::vector<uint8_t> model = Pattern(5000, 1);
    ASSERT_EQ(Put("/f", model), 0u);
    Handle h;
    ASSERT_EQ(v_->Open("/f", true, &h), 0u);
    struct Step {
        uint64_t offset;
        size_t length;
    } steps[] = {{100, 50}, {4990, 100}, {9000, 10}, {511, 2}, {20000, 70000}};
    uint32_t seed = 10;
    for (const Step& s : steps) {
        std::vector<uint8_t> d = Pattern(s.length, seed++);
        uint32_t actual;
        ASSERT_EQ(v_->Write(h, s.offset, d.data(), uint32_t(d.size()), &actual), 0u);
        EXPECT_EQ(actual, d.size());
        if (model.size() < s.offset + s.length) model.resize(s.offset + s.length, 0);
        std::copy(d.begin(), d.end(), model.begin() + long(s.offset));
    }
    ASSERT_EQ(v_->Truncate(h, 7000), 0u);
    model.resize(7000);
    ASSERT_EQ(v_->Truncate(h, 12000), 0u);
    model.resize(12000, 0);
    ASSERT_EQ(v_->Close(h), 0u);
    EXPECT_EQ(Get("/f"), model);
    Checkpoint("after writes and truncations");
    EXPECT_EQ(Get("/f"), model);
}

TEST_F(Files, AFileOfManyRunsGetsAnAllocationTree) {
    MountIt();
    // Free space in holes of one sector: every other small file deleted.
    for (int i = 0; i < 400; ++i) ASSERT_EQ(Put("/s" + std::to_string(i), Pattern(512, uint32_t(i))), 0u);
    for (int i = 0; i < 400; i += 2) ASSERT_EQ(v_->Unlink("/s" + std::to_string(i)), 0u);
    Checkpoint("holes made");
    // Enough data to need the holes: fill all but a little of the volume.
    const uint32_t free = Free();
    std::vector<uint8_t> big = Pattern(size_t(free - 50) * 512, 99);
    ASSERT_EQ(Put("/big", big), 0u);
    Checkpoint("the big file written");
    EXPECT_EQ(Get("/big"), big);
    // Shrinking it through the tree and growing again.
    Handle h;
    ASSERT_EQ(v_->Open("/big", true, &h), 0u);
    ASSERT_EQ(v_->Truncate(h, 100 * 512 + 7), 0u);
    ASSERT_EQ(v_->Close(h), 0u);
    big.resize(100 * 512 + 7);
    Checkpoint("the big file cut");
    EXPECT_EQ(Get("/big"), big);
    ASSERT_EQ(v_->Unlink("/big"), 0u);
    for (int i = 1; i < 400; i += 2) ASSERT_EQ(v_->Unlink("/s" + std::to_string(i)), 0u);
    Checkpoint("emptied");
}

TEST_F(Files, AVolumeFilledToItsLastSectorThenEmptied) {
    MountIt();
    const uint32_t free0 = Free();
    std::vector<uint8_t> chunk = Pattern(64 * 1024, 5);
    Handle h;
    ASSERT_EQ(v_->Create("/fill", 0, 0, &h), 0u);
    uint64_t at = 0;
    uint32_t rc = 0;
    while (rc == 0) {
        uint32_t actual = 0;
        rc = v_->Write(h, at, chunk.data(), uint32_t(chunk.size()), &actual);
        at += actual;
        if (rc == 0) {
            ASSERT_EQ(actual, chunk.size());
        }
    }
    EXPECT_EQ(rc, uint32_t(ERROR_DISK_FULL));
    ASSERT_EQ(v_->Close(h), 0u);
    EXPECT_LT(Free(), 8u);
    // Small files take the last sectors.
    int small = 0;
    while (Put("/x" + std::to_string(small), Pattern(100, 1)) == 0) ++small;
    EXPECT_EQ(Free(), 0u);
    Checkpoint("full");
    engine::Stat st;
    ASSERT_EQ(v_->Lookup("/fill", &st), 0u);
    EXPECT_EQ(st.size, at);
    ASSERT_EQ(v_->Unlink("/fill"), 0u);
    for (int i = 0; i < small; ++i) ASSERT_EQ(v_->Unlink("/x" + std::to_string(i)), 0u);
    // The file whose data found no room was made, empty.
    ASSERT_EQ(v_->Lookup("/x" + std::to_string(small), &st), 0u);
    EXPECT_EQ(st.size, 0u);
    ASSERT_EQ(v_->Unlink("/x" + std::to_string(small)), 0u);
    EXPECT_EQ(Free(), free0);
    Checkpoint("emptied");
}

// A directory of long names grows a tree several dnodes deep; deleting
// most of it in random order merges it back.
class LargeDirectory : public Files {
protected:
    LargeDirectory() { sectors_ = 4 * 16384; }
};

TEST_F(LargeDirectory, SplitsAndMerges) {
    MountIt();
    ASSERT_EQ(v_->Mkdir("/big"), 0u);
    std::vector<std::string> names;
    for (int i = 0; i < 1500; ++i) {
        std::string n = std::to_string((i * 7919) % 1500);
        n = std::string(size_t(40 + (i * 37) % 200), char('a' + i % 26)) + n;
        names.push_back(n);
        ASSERT_EQ(Put("/big/" + n, {}), 0u) << i;
    }
    Checkpoint("1500 names");
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(List("/big"), sorted);
    std::mt19937 r(7);
    std::shuffle(names.begin(), names.end(), r);
    for (size_t i = 0; i < 1400; ++i) ASSERT_EQ(v_->Unlink("/big/" + names[i]), 0u) << i;
    Checkpoint("100 left");
    std::vector<std::string> left(names.begin() + 1400, names.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(List("/big"), left);
    for (const std::string& n : left) ASSERT_EQ(v_->Unlink("/big/" + n), 0u);
    ASSERT_EQ(v_->Rmdir("/big"), 0u);
    Checkpoint("removed");
}

TEST_F(Files, DirectoriesNestAndRenamesMoveAcrossThem) {
    MountIt();
    std::string path;
    for (int i = 0; i < 20; ++i) {
        path += "/d" + std::to_string(i);
        ASSERT_EQ(v_->Mkdir(path), 0u) << path;
    }
    ASSERT_EQ(Put(path + "/deep.txt", Pattern(3000, 3)), 0u);
    ASSERT_EQ(Put("/top.txt", Pattern(10, 4)), 0u);
    Checkpoint("20 deep");
    EXPECT_EQ(v_->Rmdir("/d0"), engine::kEngineDirNotEmpty);
    EXPECT_EQ(v_->Unlink("/d0"), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(v_->Rename("/d0", "/d0/d1/inside"), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(v_->Rename("/top.txt", "/d0"), engine::kEngineExists);
    ASSERT_EQ(v_->Rename(path + "/deep.txt", "/d0/moved.txt"), 0u);
    ASSERT_EQ(v_->Rename("/top.txt", "/d0/d1/TOP.txt"), 0u);
    ASSERT_EQ(v_->Rename("/d0/d1/d2", "/d2moved"), 0u);
    ASSERT_EQ(v_->Rename("/d0/moved.txt", "/d0/MOVED.TXT"), 0u);
    Checkpoint("renamed");
    EXPECT_EQ(Get("/d0/moved.txt"), Pattern(3000, 3));
    EXPECT_EQ(Get("/d0/d1/top.txt"), Pattern(10, 4));
    EXPECT_EQ(List("/d0"), (std::vector<std::string>{"d1", "MOVED.TXT"}));
    engine::Stat st;
    EXPECT_EQ(v_->Lookup("/d2moved/d3/d4", &st), 0u);
    EXPECT_TRUE(st.directory);
    // Everything down again, deepest first.
    ASSERT_EQ(v_->Unlink("/d0/MOVED.TXT"), 0u);
    ASSERT_EQ(v_->Unlink("/d0/d1/TOP.txt"), 0u);
    ASSERT_EQ(v_->Rmdir("/d0/d1"), 0u);
    ASSERT_EQ(v_->Rmdir("/d0"), 0u);
    std::string moved = "/d2moved";
    std::vector<std::string> chain{moved};
    for (int i = 3; i < 20; ++i) chain.push_back(chain.back() + "/d" + std::to_string(i));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) ASSERT_EQ(v_->Rmdir(*it), 0u) << *it;
    EXPECT_TRUE(List("/").empty());
    Checkpoint("emptied");
}

TEST_F(Files, AttributesAndTimesAreKept) {
    MountIt();
    ASSERT_EQ(Put("/a", Pattern(10, 1)), 0u);
    ASSERT_EQ(v_->SetAttributes("/a", hpfs::kAttrReadOnly | hpfs::kAttrHidden), 0u);
    ASSERT_EQ(v_->SetTimes("/a", 1000, engine::kKeepTime, 3000), 0u);
    Checkpoint("set");
    engine::Stat st;
    ASSERT_EQ(v_->Lookup("/a", &st), 0u);
    EXPECT_EQ(st.attributes, hpfs::kAttrReadOnly | hpfs::kAttrHidden);
    EXPECT_EQ(st.creation, 1000u);
    EXPECT_EQ(st.write, 3000u);
    EXPECT_NE(st.access, 0u);
    Handle h;
    EXPECT_EQ(v_->Open("/a", true, &h), uint32_t(ERROR_ACCESS_DENIED));
}

TEST_F(Files, NamesThatCannotBeStoredAreRefused) {
    MountIt();
    Handle h;
    // "\xFF" is the name of the entry that ends a dnode.
    for (std::string bad : {std::string(255, 'n'), std::string("a:b"), std::string("trail."), std::string("q?"),
                            std::string("\xFF")}) {
        EXPECT_EQ(v_->Create("/" + bad, 0, 0, &h), uint32_t(ERROR_FILENAME_EXCED_RANGE)) << bad;
        EXPECT_EQ(v_->CreateFilled("/" + bad, 0, "x", 1, engine::kKeepTime, engine::kKeepTime),
                  uint32_t(ERROR_FILENAME_EXCED_RANGE)) << bad;
        EXPECT_EQ(v_->Mkdir("/" + bad), uint32_t(ERROR_FILENAME_EXCED_RANGE)) << bad;
    }
    std::string longest(254, 'L');
    ASSERT_EQ(Put("/" + longest, Pattern(1, 1)), 0u);
    std::string accented = "\x82t\x82";  // code page 437: e acute, t, e acute
    ASSERT_EQ(Put("/" + accented, Pattern(2, 2)), 0u);
    engine::Stat st;
    // Compared through the volume's case map, which takes e acute to E
    // and u umlaut to U umlaut.
    EXPECT_EQ(v_->Lookup("/ETE", &st), 0u);
    EXPECT_EQ(v_->Create("/ete", 0, 0, &h), engine::kEngineExists);
    ASSERT_EQ(Put("/\x81" "ber", Pattern(3, 3)), 0u);
    EXPECT_EQ(v_->Lookup("/\x9a" "BER", &st), 0u);
    Checkpoint("long and accented names");
}

TEST_F(Files, AReadOnlyMountChangesNothing) {
    MountIt();
    ASSERT_EQ(Put("/a", Pattern(10, 1)), 0u);
    UnmountIt();
    MountIt(true);
    Handle h;
    EXPECT_EQ(v_->Create("/b", 0, 0, &h), uint32_t(ERROR_WRITE_PROTECT));
    EXPECT_EQ(v_->Unlink("/a"), uint32_t(ERROR_WRITE_PROTECT));
    EXPECT_EQ(v_->Mkdir("/c"), uint32_t(ERROR_WRITE_PROTECT));
    EXPECT_EQ(v_->Open("/a", true, &h), uint32_t(ERROR_WRITE_PROTECT));
    EXPECT_EQ(Get("/a"), Pattern(10, 1));
    UnmountIt();
    EXPECT_EQ(Audit(path_, &base_), "");
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

TEST_F(Files, ExtendedAttributesInsideTheFnodeAndInSectorsOfTheirOwn) {
    MountIt();
    const uint32_t free0 = Free();
    ASSERT_EQ(Put("/f", Pattern(1000, 1)), 0u);
    ASSERT_EQ(v_->Mkdir("/d"), 0u);
    std::vector<uint8_t> small = {0xFD, 0xFF, 4, 0, 't', 'e', 'x', 't'};  // an ASCII value: type, length, text
    ASSERT_EQ(v_->SetEa("/f", ".TYPE", small), 0u);
    ASSERT_EQ(v_->SetEa("/d", ".LONGNAME", small), 0u);
    EXPECT_EQ(v_->SetEa("/f", ".TYPE", small, engine::kEaCreate), engine::kEngineExists);
    EXPECT_EQ(v_->SetEa("/f", "MISSING", small, engine::kEaReplace), engine::kEngineEaNotFound);
    Checkpoint("inline");
    std::vector<uint8_t> got;
    ASSERT_EQ(v_->GetEa("/f", ".TYPE", &got), 0u);
    EXPECT_EQ(got, small);
    // Past what the fnode holds: the list moves to sectors of its own.
    std::vector<uint8_t> big = Pattern(3000, 7);
    ASSERT_EQ(v_->SetEa("/f", "BIG", big), 0u);
    Checkpoint("outside");
    std::vector<std::string> names;
    ASSERT_EQ(v_->ListEa("/f", &names), 0u);
    EXPECT_EQ(names, (std::vector<std::string>{".TYPE", "BIG"}));
    ASSERT_EQ(v_->GetEa("/f", "BIG", &got), 0u);
    EXPECT_EQ(got, big);
    EXPECT_EQ(Get("/f"), Pattern(1000, 1));
    engine::Stat st;
    ASSERT_EQ(v_->Lookup("/f", &st), 0u);
    EXPECT_GT(st.eaSize, 3000u);
    // Back inside, then gone.
    ASSERT_EQ(v_->RemoveEa("/f", "BIG"), 0u);
    Checkpoint("back inside");
    EXPECT_EQ(v_->GetEa("/f", "BIG", &got), engine::kEngineEaNotFound);
    ASSERT_EQ(v_->SetEa("/f", "BIG", big), 0u);
    ASSERT_EQ(v_->Unlink("/f"), 0u);
    ASSERT_EQ(v_->Rmdir("/d"), 0u);
    EXPECT_EQ(Free(), free0);
    Checkpoint("deleted");
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// The entry's size is written at the close; until then every view shows
// the size written so far, and an unmount with the file still open writes
// it too.
TEST_F(Files, TheSizeOfAnOpenFileIsSeenAtOnceAndKeptAtUnmount) {
    MountIt();
    Handle h;
    ASSERT_EQ(v_->Create("/open", 0, 0, &h), 0u);
    std::vector<uint8_t> data = Pattern(7000, 1);
    uint32_t actual;
    ASSERT_EQ(v_->Write(h, 0, data.data(), uint32_t(data.size()), &actual), 0u);
    engine::Stat st;
    ASSERT_EQ(v_->Lookup("/open", &st), 0u);
    EXPECT_EQ(st.size, 7000u);
    std::vector<uint32_t> sizes;
    ASSERT_EQ(v_->ReadDir("/", [&](const engine::DirEntryInfo& e) {
        sizes.push_back(e.stat.size);
        return true;
    }),
              0u);
    EXPECT_EQ(sizes, std::vector<uint32_t>{7000u});
    // Times set while it is open (cp -p) outlast the close.
    Handle second;
    ASSERT_EQ(v_->Create("/stamped", 0, 0, &second), 0u);
    ASSERT_EQ(v_->Write(second, 0, data.data(), 10, &actual), 0u);
    ASSERT_EQ(v_->SetTimes("/stamped", 100, 200, 300), 0u);
    ASSERT_EQ(v_->Close(second), 0u);
    ASSERT_EQ(v_->Lookup("/stamped", &st), 0u);
    EXPECT_EQ(st.write, 300u);
    EXPECT_EQ(st.size, 10u);
    UnmountIt();
    EXPECT_EQ(Audit(path_, &base_), "");
    MountIt();
    EXPECT_EQ(Get("/open"), data);
    ASSERT_EQ(v_->Lookup("/stamped", &st), 0u);
    EXPECT_EQ(st.write, 300u);
    EXPECT_EQ(st.size, 10u);  // written with the times, not at the close
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// Making, removing or renaming an entry stamps its directory (both
// directories of a move) with the time of the change; its access and
// creation times stay, and other directories keep theirs.
TEST_F(Files, ADirectorysModificationTimeFollowsItsContents) {
    MountIt();
    for (const char* d : {"/d", "/e", "/d/sub"}) ASSERT_EQ(v_->Mkdir(d), 0u) << d;
    for (const char* f : {"/d/x", "/d/y", "/e/w"}) ASSERT_EQ(Put(f, Pattern(10, 1)), 0u) << f;
    Handle h;
    struct Step {
        const char* what;
        std::function<uint32_t()> op;
        std::vector<std::string> stamped;  // of /d and /e
    } steps[] = {
        {"create", [&] { uint32_t rc = v_->Create("/d/new", 0, 0, &h); return rc ? rc : v_->Close(h); }, {"/d"}},
        {"unlink", [&] { return v_->Unlink("/d/x"); }, {"/d"}},
        {"rename within", [&] { return v_->Rename("/d/y", "/d/z"); }, {"/d"}},
        {"rename across", [&] { return v_->Rename("/d/z", "/e/z"); }, {"/d", "/e"}},
        {"case only", [&] { return v_->Rename("/e/z", "/E/Z"); }, {"/e"}},
        {"replacing", [&] { return v_->Rename("/e/Z", "/d/new", true); }, {"/d", "/e"}},
        {"mkdir", [&] { return v_->Mkdir("/d/n"); }, {"/d"}},
        {"rmdir", [&] { return v_->Rmdir("/d/sub"); }, {"/d"}},
        {"a directory moved", [&] { return v_->Rename("/d/n", "/e/n"); }, {"/d", "/e"}},
        {"a file written, its size changed", [&] {
             uint32_t rc = v_->Open("/e/w", true, &h), actual;
             if (!rc) rc = v_->Write(h, 100, "data", 4, &actual);
             if (!rc) rc = v_->Truncate(h, 50);
             uint32_t closed = v_->Close(h);
             return rc ? rc : closed;
         }, {}},
        {"its times and attributes set", [&] {
             uint32_t rc = v_->SetTimes("/e/w", 5, 6, 7);
             return rc ? rc : v_->SetAttributes("/e/w", hpfs::kAttrHidden);
         }, {}},
    };
    for (const Step& step : steps) {
        for (const char* d : {"/d", "/e"}) ASSERT_EQ(v_->SetTimes(d, 1000, 2000, 3000), 0u);
        const uint32_t before = uint32_t(time(nullptr));
        ASSERT_EQ(step.op(), 0u) << step.what;
        for (const char* d : {"/d", "/e"}) {
            engine::Stat st;
            ASSERT_EQ(v_->Lookup(d, &st), 0u);
            bool stamped = std::count(step.stamped.begin(), step.stamped.end(), d) > 0;
            if (stamped) {
                EXPECT_GE(st.write, before) << step.what << ": " << d;
            } else {
                EXPECT_EQ(st.write, 3000u) << step.what << ": " << d;
            }
            EXPECT_EQ(st.access, 2000u) << step.what << ": " << d;
            EXPECT_EQ(st.creation, 1000u) << step.what << ": " << d;
        }
    }
    // The root keeps its times in its special entry: a second after the
    // format, a new name stamps it.
    engine::Stat root;
    ASSERT_EQ(v_->Lookup("/", &root), 0u);
    while (uint32_t(time(nullptr)) <= root.write) usleep(50000);
    const uint32_t before = uint32_t(time(nullptr));
    ASSERT_EQ(v_->Mkdir("/top"), 0u);
    ASSERT_EQ(v_->Lookup("/", &root), 0u);
    EXPECT_GE(root.write, before);
    engine::Stat d;
    ASSERT_EQ(v_->Lookup("/d", &d), 0u);
    Checkpoint("stamped");
    engine::Stat again;
    ASSERT_EQ(v_->Lookup("/", &again), 0u);
    EXPECT_EQ(again.write, root.write);
    ASSERT_EQ(v_->Lookup("/d", &again), 0u);
    EXPECT_EQ(again.write, d.write);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

hpfs::Fnode FnodeOf(engine::Volume& v, Handle h) {
    engine::Stat st;
    EXPECT_EQ(v.StatOpen(h, &st), 0u);
    hpfs::Fnode f;
    EXPECT_EQ(ReadMulti(v.drive(), st.fnode, 1, &f), 0u);
    return f;
}

// Reserve sets free sectors aside for a file to grow into: written in
// turns with another file, it still lands in one run; the room is its own
// when the volume fills; what it does not use comes back at its close,
// and the disk never shows a file holding more than its size needs.
TEST_F(Files, ReservedRoomIsTheFilesToGrowInto) {
    MountIt();
    const uint32_t free0 = Free();
    Handle a, b, c, r;
    ASSERT_EQ(v_->Create("/a", 0, 0, &a), 0u);
    ASSERT_EQ(v_->Create("/b", 0, 0, &b), 0u);
    ASSERT_EQ(v_->Create("/c", 0, 0, &c), 0u);
    EXPECT_EQ(v_->Reserve(a, 400 * 512), 0u);
    EXPECT_EQ(Free(), free0 - 3 - 400);  // three fnodes and the room
    EXPECT_EQ(v_->Reserve(a, 100 * 512), 0u) << "less than is set aside: nothing more";
    EXPECT_EQ(Free(), free0 - 3 - 400);
    std::vector<uint8_t> chunk = Pattern(20 * 512, 3);
    uint32_t actual;
    for (uint32_t i = 0; i < 20; ++i) {
        ASSERT_EQ(v_->Write(a, uint64_t(i) * chunk.size(), chunk.data(), uint32_t(chunk.size()), &actual), 0u);
        ASSERT_EQ(v_->Write(b, uint64_t(i) * chunk.size(), chunk.data(), uint32_t(chunk.size()), &actual), 0u);
        ASSERT_EQ(v_->Write(c, uint64_t(i) * chunk.size(), chunk.data(), uint32_t(chunk.size()), &actual), 0u);
    }
    hpfs::Fnode fa = FnodeOf(*v_, a), fb = FnodeOf(*v_, b);
    ASSERT_FALSE(fa.Alloc.Flags & hpfs::kAllocInternal);
    ASSERT_EQ(fa.Alloc.UsedEntries, 1u);
    EXPECT_EQ(uint32_t(fa.Runs.Leaves[0].RunLength), 400u);
    EXPECT_TRUE((fb.Alloc.Flags & hpfs::kAllocInternal) || fb.Alloc.UsedEntries > 1)
        << "without room set aside, files written in turns share the free space";
    ASSERT_EQ(v_->Close(a), 0u);
    ASSERT_EQ(v_->Close(b), 0u);
    ASSERT_EQ(v_->Close(c), 0u);

    // Too much: nothing is set aside. A read-only handle sets nothing aside.
    ASSERT_EQ(v_->Create("/r", 0, 0, &r), 0u);
    EXPECT_EQ(v_->Reserve(r, uint64_t(Free() + 1) * 512), uint32_t(ERROR_DISK_FULL));
    const uint32_t room = Free() - 20;
    Handle ro;
    ASSERT_EQ(v_->Open("/a", false, &ro), 0u);
    EXPECT_EQ(v_->Reserve(ro, 1000), uint32_t(ERROR_ACCESS_DENIED));
    ASSERT_EQ(v_->Close(ro), 0u);
    EXPECT_EQ(v_->Reserve(12345, 1000), uint32_t(ERROR_INVALID_HANDLE));
    // The volume fills with other files; the room stays the reserving file's.
    ASSERT_EQ(v_->Reserve(r, uint64_t(room) * 512), 0u);
    int others = 0;
    while (Put("/o" + std::to_string(others), Pattern(512, 1)) == 0) ++others;
    EXPECT_LT(others, 20);
    std::vector<uint8_t> big = Pattern(size_t(room) * 512, 9);
    ASSERT_EQ(v_->Write(r, 0, big.data(), uint32_t(big.size()), &actual), 0u);
    EXPECT_EQ(actual, big.size());
    ASSERT_EQ(v_->Close(r), 0u);
    EXPECT_EQ(Get("/r"), big);
    Checkpoint("filled through the room set aside");

    // Set aside and not used: free again at the close, at a cut, and at an
    // unmount with the file still open; the disk never held it.
    ASSERT_EQ(v_->Unlink("/r"), 0u);
    const uint32_t free1 = Free();
    ASSERT_EQ(v_->Open("/a", true, &a), 0u);
    ASSERT_EQ(v_->Reserve(a, 2000 * 512), 0u);
    EXPECT_EQ(Free(), free1 - 1600);
    ASSERT_EQ(v_->Truncate(a, 100), 0u);
    EXPECT_EQ(Free(), free1 + 399);
    ASSERT_EQ(v_->Reserve(a, 2000 * 512), 0u);
    ASSERT_EQ(v_->Close(a), 0u);
    EXPECT_EQ(Free(), free1 + 399);
    ASSERT_EQ(v_->Open("/a", true, &a), 0u);
    ASSERT_EQ(v_->Reserve(a, 2000 * 512), 0u);
    Checkpoint("unmounted with room set aside");
    EXPECT_EQ(Free(), free1 + 399);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// A list of extended attributes other systems keep behind an allocation
// sector (made here with the volume library's calls): read in any shape,
// rewritten as one run or inside the fnode at a change, and every sector
// of the tree given back once the fnode no longer points at it.
TEST_F(Files, ExtendedAttributesKeptInAnAllocationTree) {
    MountIt();
    const uint32_t free0 = Free();
    const std::vector<uint8_t> a = Pattern(3000, 11), b = Pattern(2500, 12), small = {1, 2, 3};
    struct Case {
        uint32_t pieces, levels;
        const char* then;   // "set", "remove" (back inside) or "unlink"
    } cases[] = {{1, 1, "set"}, {3, 1, "remove"}, {4, 2, "set"}, {2, 2, "unlink"}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.pieces) + " runs, " + std::to_string(c.levels) + " levels, " + c.then;
        ASSERT_EQ(Put("/f", Pattern(700, 1)), 0u) << what;
        ASSERT_EQ(v_->SetEa("/f", "A", a), 0u);
        ASSERT_EQ(v_->SetEa("/f", "B", b), 0u);
        engine::Stat st;
        ASSERT_EQ(v_->Lookup("/f", &st), 0u);
        UnmountIt();
        ASSERT_EQ(KeepEaListInTree(kLetter, path_, st.fnode, c.pieces, c.levels), "") << what;
        ASSERT_EQ(Audit(path_, &base_), "") << what << ": as the other system left it";
        MountIt();
        std::vector<uint8_t> got;
        ASSERT_EQ(v_->GetEa("/f", "A", &got), 0u) << what;
        EXPECT_EQ(got, a) << what;
        ASSERT_EQ(v_->GetEa("/f", "B", &got), 0u) << what;
        EXPECT_EQ(got, b) << what;
        std::vector<std::string> names;
        ASSERT_EQ(v_->ListEa("/f", &names), 0u);
        EXPECT_EQ(names, (std::vector<std::string>{"A", "B"})) << what;
        EXPECT_EQ(Get("/f"), Pattern(700, 1)) << what;
        if (std::string(c.then) == "set") {
            ASSERT_EQ(v_->SetEa("/f", "C", small), 0u) << what;
            Checkpoint(what.c_str());
            ASSERT_EQ(v_->GetEa("/f", "A", &got), 0u);
            EXPECT_EQ(got, a) << what;
            ASSERT_EQ(v_->GetEa("/f", "C", &got), 0u);
            EXPECT_EQ(got, small) << what;
        } else if (std::string(c.then) == "remove") {
            ASSERT_EQ(v_->RemoveEa("/f", "A"), 0u) << what;
            ASSERT_EQ(v_->RemoveEa("/f", "B"), 0u) << what;
            Checkpoint(what.c_str());
            ASSERT_EQ(v_->ListEa("/f", &names), 0u);
            EXPECT_TRUE(names.empty()) << what;
        }
        ASSERT_EQ(v_->Unlink("/f"), 0u) << what;
        EXPECT_EQ(Free(), free0) << what << ": every sector back";
        Checkpoint(what.c_str());
    }
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// A list of attributes on a volume whose free space lies in single
// sectors: written as those sectors behind an allocation sector, read
// back, checked clean, and given back whole.
TEST_F(Files, AListThatNoFreeRunTakesWholeLiesBehindAnAllocationSector) {
    MountIt();
    for (int i = 0; i < 400; ++i) ASSERT_EQ(Put("/s" + std::to_string(i), Pattern(512, uint32_t(i))), 0u);
    for (int i = 0; i < 400; i += 2) ASSERT_EQ(v_->Unlink("/s" + std::to_string(i)), 0u);
    Handle h;
    ASSERT_EQ(v_->Create("/big", 0, 0, &h), 0u);
    // The long runs go first: what is left free is the holes of one sector.
    std::vector<uint8_t> big = Pattern(size_t(Free() - 150) * 512, 2);
    uint32_t actual;
    ASSERT_EQ(v_->Write(h, 0, big.data(), uint32_t(big.size()), &actual), 0u);
    ASSERT_EQ(v_->Close(h), 0u);
    const uint32_t free0 = Free();
    const std::vector<uint8_t> value = Pattern(3000, 4);
    ASSERT_EQ(v_->SetEa("/s1", "BIG", value), 0u);
    EXPECT_EQ(Free(), free0 - 6 - 1) << "six sectors of the list and the allocation sector";
    engine::Stat st;
    ASSERT_EQ(v_->Lookup("/s1", &st), 0u);
    hpfs::Fnode f;
    ASSERT_EQ(ReadMulti(v_->drive(), st.fnode, 1, &f), 0u);
    EXPECT_TRUE(f.Reserved54 & 0x02) << "kept behind an allocation sector";
    Checkpoint("a list in single sectors");
    std::vector<uint8_t> got;
    ASSERT_EQ(v_->GetEa("/s1", "BIG", &got), 0u);
    EXPECT_EQ(got, value);
    EXPECT_EQ(Get("/s1"), Pattern(512, 1));
    ASSERT_EQ(v_->RemoveEa("/s1", "BIG"), 0u);
    EXPECT_EQ(Free(), free0);
    Checkpoint("given back");
}

}  // namespace
}  // namespace engine_test
