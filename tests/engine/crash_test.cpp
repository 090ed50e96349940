// A crash at every write of a scripted series: each image left behind is
// sound for the check and the reading functions, at worst with sectors
// lost, and every file that was complete before the series reads back
// unchanged.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "ondisk/layout.h"
#include "tests/engine/crash_io.h"
#include "tests/engine/engine_volume.h"
#include "tests/support/random_bytes.h"
#include "tests/support/test_names.h"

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

TEST(Crash, AtEveryWriteOfASeriesTheVolumeStaysSound) {
    const std::string base = testsupport::PerTestName("base.img");
    const std::string work = testsupport::PerTestName("work.img");
    ASSERT_EQ(MakeVolume(base, 8192), "");
    Baseline baseline;
    ASSERT_EQ(ReadBaseline(base, &baseline), "");
    engine::MountOptions o;
    o.letter = kLetter;
    o.image = base;
    {
        std::unique_ptr<engine::Volume> v;
        ASSERT_EQ(engine::Volume::Mount(o, &v), 0u);
        ASSERT_EQ(v->Mkdir("/keep"), 0u);
        ASSERT_EQ(v->Mkdir("/many"), 0u);
        for (int i = 0; i < 40; ++i)
            if (i % 3 != 0) Put(*v, "/many/" + LongName(i), Pattern(size_t(i * 10), uint32_t(i)));
        for (const Kept& k : KeptFiles()) Put(*v, k.path, k.data);
        ASSERT_EQ(v->Unmount(), 0u);
    }
    ASSERT_EQ(Audit(base, &baseline), "");
    // The whole series once, to count its writes.
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    o.image = work;
    uint64_t total;
    {
        std::unique_ptr<engine::Volume> v;
        ASSERT_EQ(engine::Volume::Mount(o, &v), 0u);
        crash_io::AllowWrites(-1);
        Series(*v);
        total = crash_io::WritesDone();
        ASSERT_EQ(v->Unmount(), 0u);
    }
    ASSERT_EQ(Audit(work, &baseline), "");
    ASSERT_GT(total, 100u);
    for (uint64_t k = 0; k < total; ++k) {
        std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
        {
            std::unique_ptr<engine::Volume> v;
            ASSERT_EQ(engine::Volume::Mount(o, &v), 0u);
            crash_io::AllowWrites(int64_t(k));
            Series(*v);
            v->Unmount();
            crash_io::AllowWrites(-1);
        }
        std::string finding = Audit(work, &baseline, nullptr, true);
        ASSERT_EQ(finding, "") << "crash after write " << k << " of " << total;
        std::unique_ptr<engine::Volume> v;
        o.readOnly = true;
        ASSERT_EQ(engine::Volume::Mount(o, &v), 0u);
        o.readOnly = false;
        for (const Kept& kept : KeptFiles()) {
            Handle h;
            ASSERT_EQ(v->Open(kept.path, false, &h), 0u) << kept.path << " after write " << k;
            std::vector<uint8_t> got(kept.data.size() + 1);
            uint32_t actual = 0;
            ASSERT_EQ(v->Read(h, 0, got.data(), uint32_t(got.size()), &actual), 0u);
            got.resize(actual);
            ASSERT_EQ(got, kept.data) << kept.path << " after write " << k;
            v->Close(h);
        }
    }
    std::printf("%llu crash points checked\n", static_cast<unsigned long long>(total));
    std::remove(base.c_str());
    std::remove(work.c_str());
}

}  // namespace
}  // namespace engine_test
