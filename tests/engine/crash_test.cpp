// A crash at every write of a scripted series: each image left behind is
// sound for the check and the reading functions, at worst with sectors
// lost, and every file that was complete before the series reads back
// unchanged.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "hpfs/directory.h"
#include "hpfs/lookup.h"
#include "hpfs/tavrel.h"
#include "ondisk/layout.h"
#include "tests/engine/crash_io.h"
#include "tests/engine/engine_volume.h"
#include "tests/support/random_bytes.h"
#include "tests/support/test_names.h"
#include "tests/support/volume_fixture.h"

namespace engine_test {
namespace {

using engine::Handle;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) { return testsupport::RandomBytes(n, seed); }

std::string LongName(int i) { return std::string(90, char('a' + i % 26)) + std::to_string(i); }

void Put(engine::Volume& v, const std::string& path, const std::vector<uint8_t>& data) {
    Handle h;
    if (v.Create(path, 0, 0, &h)) return;
    uint32_t actual;
    if (!data.empty()) v.Write(h, 0, data.data(), uint32_t(data.size()), &actual);
    v.Close(h);
}

struct Kept {
    std::string path;
    std::vector<uint8_t> data;
};

std::vector<Kept> KeptFiles() {
    std::vector<Kept> k{{"/keep/a.txt", Pattern(3000, 1)}, {"/keep/b.bin", Pattern(70000, 2)}, {"/root.txt", Pattern(10, 3)}};
    for (int i = 0; i < 40; i += 3) k.push_back({"/many/" + LongName(i), Pattern(size_t(i * 10), uint32_t(i))});
    return k;
}

// The series: files made, grown, moved, cut and deleted; a directory
// filled past a split and emptied again past merges.
void Series(engine::Volume& v) {
    Put(v, "/new1", Pattern(20000, 9));
    v.Mkdir("/d");
    Put(v, "/d/x", Pattern(600, 10));
    std::vector<uint8_t> whole = Pattern(5000, 12);
    v.CreateFilled("/d/whole", 0, whole.data(), uint32_t(whole.size()), 100, 200);
    for (int i = 100; i < 130; ++i) Put(v, "/many/" + LongName(i), Pattern(5, uint32_t(i)));
    v.Rename("/new1", "/d/new1");
    Handle h;
    if (v.Open("/d/new1", true, &h) == 0) {
        v.Truncate(h, 100);
        uint32_t actual;
        std::vector<uint8_t> more = Pattern(9000, 11);
        v.Write(h, 50000, more.data(), uint32_t(more.size()), &actual);
        v.Close(h);
    }
    for (int i = 100; i < 130; ++i) v.Unlink("/many/" + LongName(i));
    for (int i = 1; i < 40; i += 3) v.Unlink("/many/" + LongName(i));
    v.Unlink("/d/x");
    v.Rename("/d", "/e");
}

// Whether the image holds a sound volume after a crash (the audit) and
// every file of `kept` whole; "" or the finding.
// What a series asks of every crash point besides: "" or the finding.
using CrashCheck = std::function<std::string(engine::Volume&)>;

std::string SoundAfterCrash(const std::string& image, const Baseline& baseline, const std::vector<Kept>& kept,
                            const CrashCheck& also) {
    if (std::string finding = Audit(image, &baseline, nullptr, true); !finding.empty()) return finding;
    engine::MountOptions o;
    o.letter = kLetter;
    o.image = image;
    o.readOnly = true;
    std::unique_ptr<engine::Volume> v;
    if (engine::Volume::Mount(o, &v)) return "no read-only mount";
    for (const Kept& file : kept) {
        Handle h;
        if (v->Open(file.path, false, &h)) return file.path + " cannot be opened";
        std::vector<uint8_t> got(file.data.size() + 1);
        uint32_t actual = 0;
        uint32_t rc = v->Read(h, 0, got.data(), uint32_t(got.size()), &actual);
        v->Close(h);
        got.resize(actual);
        if (rc || got != file.data) return file.path + " reads back changed";
    }
    return also ? also(*v) : "";
}

// Every crash point of `series`, run on a copy of the volume `prepare`
// made. The series runs once with its writes recorded; the image a crash
// after write k leaves is the volume as prepared plus the first k writes,
// so each is made by adding one write to the last. Each is audited and
// each of `kept` must read back whole. Every `replayEvery`th point is also
// reached the hard way, the series run again with that write and all
// after it failing, as a power cut shows itself to the engine. The number
// of crash points, 0 after a failure.
uint64_t CrashAtEveryWrite(uint32_t sectors, const std::function<void(engine::Volume&)>& prepare,
                           const std::function<void(engine::Volume&)>& series, const std::vector<Kept>& kept,
                           uint64_t replayEvery, const CrashCheck& also = nullptr) {
    const std::string base = testsupport::PerTestName("base.img");
    const std::string work = testsupport::PerTestName("work.img");
    EXPECT_EQ(MakeVolume(base, sectors), "");
    Baseline baseline;
    EXPECT_EQ(ReadBaseline(base, &baseline), "");
    engine::MountOptions o;
    o.letter = kLetter;
    o.image = base;
    {
        std::unique_ptr<engine::Volume> v;
        EXPECT_EQ(engine::Volume::Mount(o, &v), 0u);
        if (!v) return 0;
        prepare(*v);
        for (const Kept& k : kept) Put(*v, k.path, k.data);
        EXPECT_EQ(v->Unmount(), 0u);
    }
    EXPECT_EQ(Audit(base, &baseline), "");
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    o.image = work;
    std::vector<crash_io::Write> log;
    {
        std::unique_ptr<engine::Volume> v;
        EXPECT_EQ(engine::Volume::Mount(o, &v), 0u);
        if (!v) return 0;
        crash_io::AllowWrites(-1);
        crash_io::Record(&log);
        series(*v);
        const size_t seriesWrites = log.size();
        EXPECT_EQ(v->Unmount(), 0u);
        crash_io::Record(nullptr);
        log.resize(seriesWrites);  // the clean unmount's own writes are not the series'
    }
    EXPECT_EQ(Audit(work, &baseline), "");
    if (::testing::Test::HasFailure()) return 0;
    const uint64_t total = log.size();
    // The volumes here fill their images from sector 0.
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    for (uint64_t k = 0; k < total; ++k) {
        if (k > 0) {
            const crash_io::Write& w = log[k - 1];
            std::FILE* f = std::fopen(work.c_str(), "r+b");
            EXPECT_TRUE(f);
            if (!f) return 0;
            bool ok = std::fseek(f, long(w.sector) * 512, SEEK_SET) == 0 &&
                      std::fwrite(w.bytes.data(), 1, w.bytes.size(), f) == w.bytes.size();
            ok = std::fclose(f) == 0 && ok;
            EXPECT_TRUE(ok);
            if (!ok) return 0;
        }
        std::string finding = SoundAfterCrash(work, baseline, kept, also);
        EXPECT_EQ(finding, "") << "crash after write " << k << " of " << total;
        if (!finding.empty()) return 0;
    }
    const std::string replay = testsupport::PerTestName("replay.img");
    o.image = replay;
    for (uint64_t k = 0; k < total; k += replayEvery) {
        std::filesystem::copy_file(base, replay, std::filesystem::copy_options::overwrite_existing);
        {
            std::unique_ptr<engine::Volume> v;
            EXPECT_EQ(engine::Volume::Mount(o, &v), 0u);
            if (!v) return 0;
            crash_io::AllowWrites(int64_t(k));
            series(*v);
            v->Unmount();
            crash_io::AllowWrites(-1);
        }
        std::string finding = SoundAfterCrash(replay, baseline, kept, also);
        EXPECT_EQ(finding, "") << "crash after write " << k << " of " << total << ", the series run again";
        if (!finding.empty()) return 0;
    }
    std::remove(base.c_str());
    std::remove(work.c_str());
    std::remove(replay.c_str());
    return total;
}

TEST(Crash, AtEveryWriteOfASeriesTheVolumeStaysSound) {
    auto prepare = [](engine::Volume& v) {
        ASSERT_EQ(v.Mkdir("/keep"), 0u);
        ASSERT_EQ(v.Mkdir("/many"), 0u);
        for (int i = 0; i < 40; ++i)
            if (i % 3 != 0) Put(v, "/many/" + LongName(i), Pattern(size_t(i * 10), uint32_t(i)));
    };
    uint64_t total = CrashAtEveryWrite(8192, prepare, Series, KeptFiles(), 7);
    EXPECT_GT(total, 100u);
    std::printf("%llu crash points checked\n", static_cast<unsigned long long>(total));
}

// Names this long fit seven or eight to a dnode, so a few hundred of them
// make a directory three and four levels deep.
std::string DeepName(int i) {
    std::string n = std::to_string(i);
    return std::string(3, char('a' + i % 26)) + std::string(size_t(220) - n.size(), 'x') + n;
}

// Levels of the B-tree of directory `path` in the image, by its leftmost
// path: 0 when it cannot be read.
int TreeDepth(const std::string& image, const std::string& path) {
    DriveRecord d;
    if (volume_fixture::OpenImage(kLetter, image, &d)) return 0;
    int depth = 0;
    uint32_t top, band;
    if (CheckHPFS(&d) == 0 && GetStartDir(&d, path.c_str(), &top, &band) == 0) {
        for (uint32_t at = top; depth < 40; ++depth) {
            hpfs::Dnode dn;
            if (ReadMulti(&d, at, 4, &dn) || dn.Signature != hpfs::kDnodeSig) return 0;
            const auto& first = *reinterpret_cast<const hpfs::DirEntry*>(dn.Entries);
            if (!(first.Flags & hpfs::kEntryDown)) {
                ++depth;
                break;
            }
            at = hpfs::DirEntryDown(first);
        }
    }
    CloseDrive(&d);
    return depth;
}

// A directory of three levels grown to four (splits of dnodes above the
// leaves, a split of the top) and shrunk to two (merges and rebalancing
// one and two levels up, successors taken from two and three levels down,
// the top collapsed twice), with files kept in it all along.
TEST(Crash, AtEveryWriteOfADeepDirectoryItsTreeStaysSound) {
    constexpr int kNames = 480;
    std::vector<Kept> kept;
    for (int i = 0; i < kNames; i += 48) kept.push_back({"/deep/" + DeepName(i), Pattern(size_t(i + 1), uint32_t(i))});
    auto prepare = [](engine::Volume& v) {
        ASSERT_EQ(v.Mkdir("/deep"), 0u);
        for (int i = 2; i < kNames; i += 2)
            if (i % 48 != 0) Put(v, "/deep/" + DeepName(i), {});
    };
    auto grow = [](engine::Volume& v) {
        for (int i = 1; i < kNames; i += 2) Put(v, "/deep/" + DeepName(i), {});
    };
    auto shrink = [](engine::Volume& v) {
        for (int i = 0; i < kNames; ++i)
            if (i % 48 != 0) v.Unlink("/deep/" + DeepName(i));
    };
    {
        // The depths the series goes through.
        const std::string image = testsupport::PerTestName("depth.img");
        ASSERT_EQ(MakeVolume(image, 8192), "");
        engine::MountOptions o;
        o.letter = kLetter;
        o.image = image;
        std::vector<int> depths;
        for (const auto& step : std::vector<std::function<void(engine::Volume&)>>{
                 [&](engine::Volume& v) {
                     prepare(v);
                     for (const Kept& k : kept) Put(v, k.path, k.data);
                 },
                 grow, shrink}) {
            std::unique_ptr<engine::Volume> v;
            ASSERT_EQ(engine::Volume::Mount(o, &v), 0u);
            step(*v);
            EXPECT_EQ(v->Unmount(), 0u);
            depths.push_back(TreeDepth(image, "\\deep"));
        }
        EXPECT_EQ(depths, (std::vector<int>{3, 4, 2}));
        std::remove(image.c_str());
    }
    auto series = [&](engine::Volume& v) {
        grow(v);
        shrink(v);
    };
    uint64_t total = CrashAtEveryWrite(8192, prepare, series, kept, 97);
    EXPECT_GT(total, 100u);
    std::printf("%llu crash points checked\n", static_cast<unsigned long long>(total));
}

// A file replaced by a rename, within its directory and from another one:
// at every crash point the name holds the old file or the one moved onto
// it, whole, never nothing.
TEST(Crash, AtEveryWriteOfARenameThatReplacesTheTargetKeepsAFileUnderItsName) {
    const std::vector<uint8_t> old = Pattern(30000, 21), near = Pattern(7000, 22), far = Pattern(12000, 23);
    auto prepare = [&](engine::Volume& v) {
        ASSERT_EQ(v.Mkdir("/t"), 0u);
        ASSERT_EQ(v.Mkdir("/s"), 0u);
        for (int i = 0; i < 30; ++i) Put(v, "/t/" + LongName(i), Pattern(5, uint32_t(i)));
        Put(v, "/t/target", old);
        Put(v, "/t/near", near);
        Put(v, "/s/far", far);
    };
    auto series = [](engine::Volume& v) {
        v.Rename("/t/near", "/t/TARGET", true);
        v.Rename("/s/far", "/t/target", true);
    };
    auto holdsAFile = [&](engine::Volume& v) -> std::string {
        Handle h;
        if (v.Open("/t/target", false, &h)) return "/t/target is gone";
        std::vector<uint8_t> got(40000);
        uint32_t actual = 0;
        uint32_t rc = v.Read(h, 0, got.data(), uint32_t(got.size()), &actual);
        v.Close(h);
        got.resize(actual);
        if (rc || (got != old && got != near && got != far)) return "/t/target holds none of the files";
        return "";
    };
    uint64_t total = CrashAtEveryWrite(8192, prepare, series, {}, 3, holdsAFile);
    EXPECT_GT(total, 4u);
    std::printf("%llu crash points checked\n", static_cast<unsigned long long>(total));
}

}  // namespace
}  // namespace engine_test
