// Damaged structures: bytes of dnodes, fnodes and allocation sectors
// changed at random (a fixed seed) under the engine, which must answer
// with statuses, never crash, hang or reach outside the volume (the
// sanitizer build watches the memory, the image's size the volume).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "ondisk/layout.h"
#include "tests/engine/engine_volume.h"
#include "tests/support/test_names.h"

namespace engine_test {
namespace {

using namespace hpfs;

// Gives an empty vector when the file cannot be opened; the test then stops at its count of
// targets.
std::vector<uint8_t> ReadImage(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Truncates first, so the file ends up exactly as long as the data; the size check at the end of a
// round counts on that.
void WriteImage(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

TEST(Damage, ChangedStructuresGiveStatusesNotCrashes) {
    const std::string path = testsupport::PerTestName("img");
    ASSERT_EQ(MakeVolume(path, 8192), "");
    engine::MountOptions o;
    o.letter = kLetter;
    o.image = path;
    {
        std::unique_ptr<engine::Volume> v;
        ASSERT_EQ(engine::Volume::Mount(o, &v), 0u);
        ASSERT_EQ(v->Mkdir("/d"), 0u);
        for (int i = 0; i < 120; ++i) {
            engine::Handle h;
            ASSERT_EQ(v->Create("/d/" + std::string(60, char('a' + i % 26)) + std::to_string(i), 0, 0, &h), 0u);
            // Sizes step by 700 and wrap at 9000: file 12 gets 8400 bytes, file 13 gets 100, and
            // files 0 and 90 get none and are not written.
            std::vector<uint8_t> data(size_t(i) * 700 % 9000, uint8_t(i));
            uint32_t actual;
            if (!data.empty()) v->Write(h, 0, data.data(), uint32_t(data.size()), &actual);
            v->Close(h);
        }
        ASSERT_EQ(v->Unmount(), 0u);
    }
    const std::vector<uint8_t> clean = ReadImage(path);
    // The sectors worth damaging: every dnode, fnode and allocation sector.
    std::vector<uint32_t> targets;
    for (uint32_t s = 18; s * 512 + 512 <= clean.size(); ++s) {
        // A dnode shows its signature only in the first of its four sectors, so it is listed once;
        // the offsets drawn below reach the other three.
        uint32_t sig = GetLe32(&clean[size_t(s) * 512]);
        if (sig == kDnodeSig || sig == kFnodeSig || sig == kAllocSig) targets.push_back(s);
    }
    ASSERT_GT(targets.size(), 100u);
    std::mt19937 r(4242);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        // Each round starts from the clean copy, so neither damage nor the engine's own changes
        // carry over to the next.
        std::vector<uint8_t> img = clean;
        for (int k = 0; k < 4; ++k) {
            uint32_t s = targets[r() % targets.size()];
            // Lengths, counts and pointers live in the first bytes of each.
            size_t at = size_t(s) * 512 + (r() % 3 == 0 ? r() % 2048 : r() % 200);
            // About a third of the offsets span four sectors, so a change may land beyond the
            // sector chosen: sector 100 with offset 600 is byte 51800, in sector 101. Past the end
            // of the image it is dropped.
            if (at < img.size()) img[at] = uint8_t(r());
        }
        WriteImage(path, img);
        std::unique_ptr<engine::Volume> v;
        if (engine::Volume::Mount(o, &v) != 0) {
            ++refused;
            continue;
        }
        std::vector<std::string> names;
        // Statuses are ignored from here on, since damage may make any call fail. The cap of 1000
        // names ends a listing that damaged pointers have turned into a loop.
        v->ReadDir("/d", [&](const engine::DirEntryInfo& e) {
            names.push_back(e.name);
            return names.size() < 1000;
        });
        for (size_t i = 0; i < names.size() && i < 10; ++i) {
            engine::Handle h;
            if (v->Open("/d/" + names[i], false, &h) == 0) {
                std::vector<uint8_t> buf(10000);
                uint32_t actual;
                v->Read(h, 0, buf.data(), uint32_t(buf.size()), &actual);
                v->Close(h);
            }
        }
        engine::Handle h;
        if (v->Create("/d/new" + std::to_string(round), 0, 0, &h) == 0) {
            std::vector<uint8_t> data(5000, 1);
            uint32_t actual;
            v->Write(h, 0, data.data(), uint32_t(data.size()), &actual);
            v->Close(h);
        }
        if (!names.empty()) v->Unlink("/d/" + names[names.size() / 2]);
        v->Rmdir("/d");
        v->Unmount();
        struct stat st;
        // A write to a sector past the end would lengthen the file. The check follows the unmount
        // so that its writes count too.
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        ASSERT_EQ(size_t(st.st_size), clean.size()) << "round " << round;
    }
    std::printf("%d of 300 damaged volumes refused at the mount\n", refused);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace engine_test
