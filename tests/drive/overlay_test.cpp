// The overlay medium of a dry run: writes are read back over the medium's
// bytes, the medium below is only read, and a drive bound with
// writesInMemory opens even a medium that takes no writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "drive/drive_facts.h"
#include "drive/medium.h"
#include "drive/ruddock.h"
#include "platform/drivetable.h"

namespace {

std::shared_ptr<ruddock::MemoryMedium> Patterned(uint64_t bytes, bool writable) {
    auto m = std::make_shared<ruddock::MemoryMedium>(0, writable);
    m->Bytes().resize(bytes);
    for (uint64_t i = 0; i < bytes; ++i) m->Bytes()[i] = uint8_t(i * 7 + 1);
    return m;
}

// Forwards to a shared memory medium, so the test keeps its handle.
class Handle : public ruddock::Medium {
public:
    explicit Handle(std::shared_ptr<ruddock::MemoryMedium> m) : m_(std::move(m)) {}
    uint64_t Size() override { return m_->Size(); }
    ruddock::IoStatus Read(uint64_t o, void* b, size_t l) override { return m_->Read(o, b, l); }
    ruddock::IoStatus Write(uint64_t o, const void* b, size_t l) override { return m_->Write(o, b, l); }
    bool Writable() const override { return m_->Writable(); }
    ruddock::IoStatus Extend(uint64_t bytes) override { return m_->Extend(bytes); }

private:
    std::shared_ptr<ruddock::MemoryMedium> m_;
};

struct WriteCase {
    const char* name;
    uint64_t offset;
    size_t length;
};

TEST(OverlayMedium, WritesAreReadBackAndNeverReachTheMediumBelow) {
    const WriteCase cases[] = {
        {"one whole sector", 512, 512},
        {"part of a sector", 700, 100},
        {"across a sector boundary", 1000, 600},
        {"several sectors, unaligned", 1500, 2100},
        {"the last bytes", 8192 - 10, 10},
    };
    for (const WriteCase& c : cases) {
        auto below = Patterned(8192, false);
        const std::vector<uint8_t> original = below->Bytes();
        auto overlay = ruddock::MakeOverlayMedium(std::make_unique<Handle>(below));
        ASSERT_TRUE(overlay) << c.name;
        EXPECT_TRUE(overlay->Writable()) << c.name;
        std::vector<uint8_t> data(c.length, 0xEE);
        ASSERT_EQ(overlay->Write(c.offset, data.data(), data.size()), ruddock::IoStatus::Ok) << c.name;
        EXPECT_EQ(overlay->Flush(), ruddock::IoStatus::Ok) << c.name;

        std::vector<uint8_t> want = original;
        std::memcpy(want.data() + c.offset, data.data(), data.size());
        std::vector<uint8_t> got(8192);
        ASSERT_EQ(overlay->Read(0, got.data(), got.size()), ruddock::IoStatus::Ok) << c.name;
        EXPECT_EQ(got, want) << c.name;
        // A read that starts inside a written run.
        uint8_t one = 0;
        ASSERT_EQ(overlay->Read(c.offset + c.length - 1, &one, 1), ruddock::IoStatus::Ok) << c.name;
        EXPECT_EQ(one, 0xEE) << c.name;
        EXPECT_EQ(below->Bytes(), original) << c.name;
        EXPECT_EQ(below->WriteCount(), 0u) << c.name;
    }
}

TEST(OverlayMedium, KeepsTheMediumsBounds) {
    auto overlay = ruddock::MakeOverlayMedium(std::make_unique<Handle>(Patterned(4096, false)));
    uint8_t b[16] = {};
    EXPECT_EQ(overlay->Write(4090, b, 16), ruddock::IoStatus::PastEnd);
    EXPECT_EQ(overlay->Read(4090, b, 16), ruddock::IoStatus::PastEnd);
    EXPECT_EQ(overlay->Extend(8192), ruddock::IoStatus::ReadOnly);
    EXPECT_EQ(overlay->Size(), 4096u);
    EXPECT_EQ(ruddock::MakeOverlayMedium(nullptr), nullptr);
}

// An image file the user cannot write: a drive bound to keep writes in
// memory opens it for writing all the same, takes the writes, and leaves
// the file as it was.
TEST(OverlayMedium, ADriveBoundToKeepWritesInMemoryLeavesTheImageAlone) {
    const std::string path = "overlay-readonly.img";
    std::remove(path.c_str());
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        std::vector<char> zeros(512 * 64, 'z');
        f.write(zeros.data(), std::streamsize(zeros.size()));
    }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    platform::DriveBinding b;
    b.letter = 'Q';
    b.path = path;
    b.writesInMemory = true;
    platform::BindDrive(b);
    DriveRecord d{};
    d.letter = 'Q';
    d.openMode = kOpenModeExclusive;
    ASSERT_EQ(OpenDrive(&d), 0u) << ruddock::LastOpenFailure();
    ASSERT_EQ(LockDrive(&d), 0u);
    uint8_t sector[512];
    std::memset(sector, 0xAB, sizeof sector);
    int32_t at = 5;
    ASSERT_EQ(SectorIO(&d, &at, sector, 1, kSectorWrite), 0u);
    uint8_t back[512] = {};
    at = 5;
    ASSERT_EQ(SectorIO(&d, &at, back, 1, kSectorRead), 0u);
    EXPECT_EQ(std::memcmp(back, sector, 512), 0);
    EXPECT_EQ(UnlockDrive(&d), 0u);
    EXPECT_EQ(CloseDrive(&d), 0u);
    platform::ClearDrives();

    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::vector<char>(512 * 64, 'z'));
}

}  // namespace
