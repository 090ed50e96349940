// Damaged copies of the base volume, garbled by fixed seeds in the
// structures the checker follows: the check with every fix answered yes
// must never crash, hang or transfer a sector outside the volume, and a
// second run must find nothing left to fix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "drive/ruddock.h"
#include "fsck/check.h"
#include "platform/drivetable.h"
#include "tests/support/transfer_log.h"

namespace {

constexpr char kLetter = 'F';
constexpr uint32_t kVolumeSectors = 16384;
constexpr int kIterations = 300;

// HPFS_FSCK_FUZZ_ITERATIONS and HPFS_FSCK_FUZZ_SEED run more volumes, or
// others, by hand.
int Iterations() {
    const char* v = std::getenv("HPFS_FSCK_FUZZ_ITERATIONS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : kIterations;
}
// HPFS_FSCK_FUZZ_KEEP=N keeps the volume of iteration N, before the runs,
// as fsck_fuzz_N.img for a look by hand.
int Kept() {
    const char* v = std::getenv("HPFS_FSCK_FUZZ_KEEP");
    return v && *v ? std::atoi(v) : -1;
}
uint32_t Seed() {
    const char* v = std::getenv("HPFS_FSCK_FUZZ_SEED");
    return v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : 20261224u;
}

// Sectors of the base volume that hold structures: the boot record, the
// system area, the bitmaps and lists, code pages, a spare dnode, directory
// fnodes and dnodes, file fnodes and the allocation sector of the
// fragmented file.
const std::vector<uint32_t> kStructures = {
    0,    16,   17,   240,   20,   24,   28,   32,   76,   77,   78,   79,   320,  321,  412,  416,  417,  420,
    468,  469,  520,  975,  1113, 1124, 1125, 1126, 1127, 1128, 1559, 8192, 8193, 8196, 8208, 8209,
    8210, 8211, 8212, 8216, 8217, 8220, 16380,
};

std::vector<uint8_t> BaseImage() {
    std::vector<uint8_t> bytes;
    FILE* p = popen("xz -dc " FSCK_BASE_IMAGE, "r");
    if (!p) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    pclose(p);
    return bytes;
}

std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void Garble(std::mt19937& rng, uint8_t* sector) {
    switch (rng() % 4) {
        case 0:   // a byte anywhere
            sector[rng() % 512] = uint8_t(rng());
            break;
        case 1: {   // a 32-bit field of the header made large, small or random
            uint32_t at = (rng() % 48) * 4;
            static const uint32_t kValues[] = {0, 1, 17, 18, 16383, 16384, 0x7FFFFFFF, 0xFFFFFFFF};
            uint32_t v = rng() % 2 ? kValues[rng() % 8] : uint32_t(rng());
            std::memcpy(sector + at, &v, 4);
            break;
        }
        case 2:   // a run of bytes zeroed
            std::memset(sector + rng() % 448, 0, 1 + rng() % 64);
            break;
        default:   // one bit
            sector[rng() % 512] ^= uint8_t(1u << (rng() % 8));
            break;
    }
}

struct Outcome {
    fsck::CheckResult result;
    uint32_t found, fixed;
    std::string text;
};

Outcome Check(const std::string& path, fsck::Mode mode) {
    platform::ClearDrives();
    platform::DriveBinding b;
    b.letter = kLetter;
    b.path = path;
    platform::BindDrive(b);
    DriveRecord d;
    ClearDriveRecord(&d);
    d.letter = kLetter;
    d.openMode = mode == fsck::Mode::No ? kOpenModeReadOnly : kOpenModeExclusive;
    Outcome run{fsck::CheckResult::NotHPFS, 0, 0, ""};
    if (OpenDrive(&d)) return run;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    {
        fsck::Reporter reporter(mode, out, nullptr, "image");
        fsck::Figures figures;
        run.result = fsck::CheckVolume(&d, reporter, nullptr, &figures);
        run.found = reporter.found();
        run.fixed = reporter.fixed();
    }
    std::fclose(out);
    run.text.assign(text, size);
    std::free(text);
    CloseDrive(&d);
    return run;
}

TEST(FsckFuzz, NeverCrashesLeavesTheVolumeOrFixesTwice) {
    const std::vector<uint8_t> base = BaseImage();
    ASSERT_EQ(base.size(), size_t(kVolumeSectors) * 512) << "the base image could not be read";
    const std::string path = "fsck_fuzz.img";
    std::mt19937 rng(Seed());
    int checked = 0, failures = 0;
    const int iterations = Iterations();
    for (int it = 0; it < iterations; ++it) {
        std::vector<uint8_t> image = base;
        const uint32_t damage = 1 + rng() % 6;
        for (uint32_t k = 0; k < damage; ++k) {
            uint32_t sector = kStructures[rng() % kStructures.size()];
            Garble(rng, image.data() + size_t(sector) * 512);
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                    std::streamsize(image.size()));
        if (it == Kept())
            std::ofstream("fsck_fuzz_" + std::to_string(it) + ".img", std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        transfer_log::Start();
        Outcome first = Check(path, fsck::Mode::Yes);
        const std::vector<uint8_t> afterFirst = Read(path);
        Outcome second = Check(path, fsck::Mode::Yes);
        const bool changed = Read(path) != afterFirst;
        std::vector<transfer_log::Transfer> transfers = transfer_log::Stop();
        if (first.result == fsck::CheckResult::Checked) ++checked;
        for (const transfer_log::Transfer& t : transfers) {
            ASSERT_GE(t.first, 0) << "iteration " << it;
            ASSERT_LE(t.first + t.count, int64_t(kVolumeSectors)) << "iteration " << it << " at " << t.first;
        }
        // A fix that could not be made is asked again; one that was made is
        // never needed a second time.
        EXPECT_FALSE(changed) << "iteration " << it << ": the second run changed the volume\n--- first\n"
                              << first.text << "--- second\n" << second.text;
        if (changed && ++failures == 5) break;
    }
    EXPECT_GT(checked, iterations / 2);
    std::remove(path.c_str());
    platform::ClearDrives();
}

}  // namespace
