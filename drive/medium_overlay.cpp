// The overlay medium: writes kept in memory over a medium opened read-only.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "drive/medium.h"

namespace ruddock {

namespace {

constexpr uint64_t kBlock = 512;

// Reads go to the medium below and are then patched from blocks_; writes change only blocks_. The
// mutex lets one transfer run at a time.
class OverlayMedium : public Medium {
public:
    explicit OverlayMedium(std::unique_ptr<Medium> below) : below_(std::move(below)) {}

    uint64_t Size() override { return below_->Size(); }

    IoStatus Read(uint64_t offset, void* buffer, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t size = below_->Size();
        if (offset > size || length > size - offset) return IoStatus::PastEnd;
        if (IoStatus rc = below_->Read(offset, buffer, length); rc != IoStatus::Ok) return rc;
        // Whatever was written since lies over what the medium holds.
        auto* out = static_cast<uint8_t*>(buffer);
        const uint64_t end = offset + length;
        // Only blocks in the map are visited. Reading 600 bytes at 700 starts at block 1, whose
        // bytes 700 to 1023 go to out + 0; block 2 then gives bytes 1024 to 1299 to out + 324.
        for (auto it = blocks_.lower_bound(offset / kBlock); it != blocks_.end() && it->first * kBlock < end; ++it) {
            uint64_t from = std::max(offset, it->first * kBlock);
            uint64_t to = std::min(end, (it->first + 1) * kBlock);
            std::memcpy(out + (from - offset), it->second.data() + (from - it->first * kBlock), to - from);
        }
        return IoStatus::Ok;
    }

    IoStatus Write(uint64_t offset, const void* buffer, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t size = below_->Size();
        // The limit is the size below, so a write cannot lengthen the medium.
        if (offset > size || length > size - offset) return IoStatus::PastEnd;
        const auto* in = static_cast<const uint8_t*>(buffer);
        const uint64_t end = offset + length;
        for (uint64_t block = offset / kBlock; block * kBlock < end; ++block) {
            auto it = blocks_.find(block);
            if (it == blocks_.end()) {
                // A block written in part keeps the rest of what it held.
                std::array<uint8_t, kBlock> fresh{};
                // The last block may be short: of a medium of 1300 bytes, block 2 has 1300 - 1024
                // = 276 to read, and the rest of fresh stays zero.
                uint64_t have = std::min(kBlock, size - block * kBlock);
                // Returning before emplace keeps a block that could not be read out of the map;
                // blocks already done in this write stay changed.
                if (IoStatus rc = below_->Read(block * kBlock, fresh.data(), have); rc != IoStatus::Ok) return rc;
                it = blocks_.emplace(block, fresh).first;
            }
            uint64_t from = std::max(offset, block * kBlock);
            uint64_t to = std::min(end, (block + 1) * kBlock);
            std::memcpy(it->second.data() + (from - block * kBlock), in + (from - offset), to - from);
        }
        return IoStatus::Ok;
    }

    bool Writable() const override { return true; }
    // Nothing is ever made durable: the writes end with the medium.
    IoStatus Flush() override { return IoStatus::Ok; }
    IoStatus Extend(uint64_t bytes) override { return bytes <= below_->Size() ? IoStatus::Ok : IoStatus::ReadOnly; }
    int LockFd() const override { return below_->LockFd(); }
    bool IsBlockDevice() const override { return below_->IsBlockDevice(); }

private:
    std::mutex mutex_;
    std::unique_ptr<Medium> below_;
    // Keyed by byte offset / kBlock. An entry is a full copy of its block, so Read can lay it over
    // the result without asking which bytes were written.
    std::map<uint64_t, std::array<uint8_t, kBlock>> blocks_;
};

}  // namespace

std::unique_ptr<Medium> MakeOverlayMedium(std::unique_ptr<Medium> below) {
    if (!below) return nullptr;
    return std::make_unique<OverlayMedium>(std::move(below));
}

}  // namespace ruddock
