// The engine's sector cache never serves what the medium does not hold:
// on its own over a medium that counts and refuses, and under a mounted
// volume written through another library, failing, and mounted again.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "drive/medium.h"
#include "engine/engine.h"
#include "engine/sector_cache.h"
#include "hpfs/sectorio.h"
#include "ondisk/layout.h"
#include "platform/drivetable.h"
#include "tests/engine/engine_volume.h"
#include "tests/support/random_bytes.h"

namespace engine_test {
namespace {

using ruddock::IoStatus;

// Bytes in memory that count the reads reaching them, and can be told to
// take only the first `acceptBytes` of the next write and then fail it, as
// a device that fails in the middle of a transfer.
struct Backing {
    std::vector<uint8_t> bytes;
    int reads = 0;
    long acceptBytes = -1;  // -1: every write succeeds
};

class Counted : public ruddock::Medium {
public:
    explicit Counted(std::shared_ptr<Backing> b) : b_(std::move(b)) {}
    uint64_t Size() override { return b_->bytes.size(); }
    IoStatus Read(uint64_t offset, void* buffer, size_t length) override {
        ++b_->reads;
        if (offset + length > b_->bytes.size()) return IoStatus::PastEnd;
        std::memcpy(buffer, b_->bytes.data() + offset, length);
        return IoStatus::Ok;
    }
    IoStatus Write(uint64_t offset, const void* buffer, size_t length) override {
        if (offset + length > b_->bytes.size()) return IoStatus::PastEnd;
        size_t taken = b_->acceptBytes < 0 ? length : std::min(length, size_t(b_->acceptBytes));
        std::memcpy(b_->bytes.data() + offset, buffer, taken);
        b_->acceptBytes = -1;
        return taken == length ? IoStatus::Ok : IoStatus::IoError;
    }
    bool Writable() const override { return true; }
    IoStatus Extend(uint64_t) override { return IoStatus::Ok; }

private:
    std::shared_ptr<Backing> b_;
};

std::vector<uint8_t> Fill(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

std::vector<uint8_t> ReadAt(ruddock::Medium& m, uint64_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_EQ(m.Read(offset, out.data(), n), IoStatus::Ok);
    return out;
}

std::vector<uint8_t> Below(const Backing& b, uint64_t offset, size_t n) {
    return std::vector<uint8_t>(b.bytes.begin() + long(offset), b.bytes.begin() + long(offset + n));
}

TEST(SectorCache, ReadsComeFromMemoryOnlyWhileTheMediumHoldsTheSame) {
    auto b = std::make_shared<Backing>();
    b->bytes = testsupport::RandomBytes(1 << 20, 7);
    auto cache = engine::MakeSectorCache(std::make_unique<Counted>(b), 64 * 1024);

    // A structure read twice reaches the medium once; a write of it is read
    // back from memory and is on the medium too.
    EXPECT_EQ(ReadAt(*cache, 4096, 2048), Below(*b, 4096, 2048));
    EXPECT_EQ(ReadAt(*cache, 4096, 2048), Below(*b, 4096, 2048));
    EXPECT_EQ(b->reads, 1);
    ASSERT_EQ(cache->Write(4096, Fill(2048, 0xA1).data(), 2048), IoStatus::Ok);
    EXPECT_EQ(Below(*b, 4096, 2048), Fill(2048, 0xA1));
    EXPECT_EQ(ReadAt(*cache, 4608, 512), Fill(512, 0xA1));
    EXPECT_EQ(b->reads, 1);

    // Every other way the kept sectors change: each is followed by a read
    // that must show what the medium holds.
    const struct {
        const char* name;
        uint64_t offset;
        size_t length;
        long accept;  // bytes the medium takes, -1 all
        IoStatus status;
    } cases[] = {
        {"a long write over kept sectors", 0, 256 * 1024, -1, IoStatus::Ok},
        {"a write the medium fails half way", 4096, 2048, 1024, IoStatus::IoError},
        {"a write the medium fails at once", 4096, 2048, 0, IoStatus::IoError},
        {"a long write the medium fails", 0, 256 * 1024, 5000, IoStatus::IoError},
        {"a write not in whole sectors", 4100, 700, -1, IoStatus::Ok},
        {"a write past the end", (1 << 20) - 512, 1024, -1, IoStatus::PastEnd},
    };
    uint8_t value = 0x10;
    for (const auto& c : cases) {
        ASSERT_EQ(cache->Write(4096, Fill(2048, 0x5A).data(), 2048), IoStatus::Ok) << c.name;
        (void)ReadAt(*cache, (1 << 20) - 512, 512);
        b->acceptBytes = c.accept;
        std::vector<uint8_t> data = Fill(c.length, ++value);
        EXPECT_EQ(cache->Write(c.offset, data.data(), c.length), c.status) << c.name;
        EXPECT_EQ(ReadAt(*cache, 4096, 2048), Below(*b, 4096, 2048)) << c.name;
        EXPECT_EQ(ReadAt(*cache, (1 << 20) - 512, 512), Below(*b, (1 << 20) - 512, 512)) << c.name;
    }
}

TEST(SectorCache, StaysWithinItsBoundAndStillRight) {
    auto b = std::make_shared<Backing>();
    b->bytes = testsupport::RandomBytes(4 << 20, 8);
    auto cache = engine::MakeSectorCache(std::make_unique<Counted>(b), 64 * 1024);  // 128 sectors
    // Written and read far more sectors than it keeps, in turns: the
    // sectors pushed out come back from the medium, unchanged.
    for (int round = 0; round < 3; ++round)
        for (uint64_t k = 0; k < 1000; ++k) {
            if (round == 1 && k % 3 == 0) {
                ASSERT_EQ(cache->Write(k * 2048, Fill(2048, uint8_t(k)).data(), 2048), IoStatus::Ok);
            }
            ASSERT_EQ(ReadAt(*cache, k * 2048, 2048), Below(*b, k * 2048, 2048)) << round << " " << k;
        }
    const int before = b->reads;
    for (uint64_t k = 0; k < 1000; ++k) (void)ReadAt(*cache, k * 2048, 2048);
    EXPECT_GT(b->reads - before, 900);  // 1000 blocks do not fit in 32
}

// The cache under a mounted volume: the file's data sector changed by a
// transfer of another library on the same drive, by a write the drive
// refuses, and on the image between two mounts.
class CachedVolume : public EngineVolume {
protected:
    uint32_t DataSector(const std::string& path) {
        engine::Stat st;
        EXPECT_EQ(v_->Lookup(path, &st), 0u);
        hpfs::Fnode f;
        EXPECT_EQ(ReadMulti(v_->drive(), st.fnode, 1, &f), 0u);
        return f.Runs.Leaves[0].PhysicalSector;
    }
    std::vector<uint8_t> Get(const std::string& path, size_t n) {
        engine::Handle h;
        std::vector<uint8_t> out(n);
        uint32_t actual = 0;
        EXPECT_EQ(v_->Open(path, false, &h), 0u);
        EXPECT_EQ(v_->Read(h, 0, out.data(), uint32_t(n), &actual), 0u);
        EXPECT_EQ(v_->Close(h), 0u);
        out.resize(actual);
        return out;
    }
    uint32_t Put(const std::string& path, const std::vector<uint8_t>& data, bool create) {
        engine::Handle h;
        uint32_t rc = create ? v_->Create(path, 0, 0, &h) : v_->Open(path, true, &h);
        if (rc) return rc;
        uint32_t actual = 0;
        rc = v_->Write(h, 0, data.data(), uint32_t(data.size()), &actual);
        uint32_t closed = v_->Close(h);
        return rc ? rc : closed;
    }
};

TEST_F(CachedVolume, ReadsShowWhatTheImageHolds) {
    const std::vector<uint8_t> first = Fill(512, 'a'), second = Fill(512, 'b'), third = Fill(512, 'c');
    MountIt();
    ASSERT_EQ(Put("/file", first, true), 0u);
    const uint32_t data = DataSector("/file");
    ASSERT_EQ(Get("/file", 512), first);

    // Through the drive, by the sector functions of another library.
    ASSERT_EQ(WriteMulti(v_->drive(), data, 1, second.data()), 0u);
    EXPECT_EQ(Get("/file", 512), second);
    UnmountIt();

    // A write the drive refuses changes nothing that is read.
    platform::DriveBinding binding;
    binding.letter = kLetter;
    binding.path = path_;
    platform::FaultRule rule;
    rule.first = rule.last = data;
    rule.write = true;
    rule.error = 29;
    binding.faults.push_back(rule);
    platform::BindDrive(binding);
    engine::MountOptions o;
    o.letter = kLetter;
    ASSERT_EQ(engine::Volume::Mount(o, &v_), 0u);
    EXPECT_NE(Put("/file", third, false), 0u);
    EXPECT_EQ(Get("/file", 512), second);
    v_->Unmount();
    v_.reset();

    // Between two mounts, on the image itself.
    int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, third.data(), 512, off_t(data) * 512), 512);
    ::close(fd);
    // The refused write left the volume marked dirty, as it should.
    o.image = path_;
    o.allowDirty = true;
    ASSERT_EQ(engine::Volume::Mount(o, &v_), 0u);
    EXPECT_EQ(Get("/file", 512), third);
}

}  // namespace
}  // namespace engine_test
