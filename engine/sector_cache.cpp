/*
 * Keeps 512-byte sectors in numbered slots over a medium, found through a map from sector to slot,
 * with a reverse table from slot to sector for eviction. Read and Write take the mutex for their
 * whole length, the medium's call included, and the private helpers rely on it being held. Both
 * fill slots through Put, which asks FreeSlot for room; Drop hands slots back. The sector map, the
 * reverse table and the per-region counts describe the same set of sectors and must change
 * together.
 */
#include "engine/sector_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace engine {

namespace {

using ruddock::IoStatus;
using ruddock::Medium;

constexpr uint64_t kSector = 512;
// Kept sectors are counted per region, so a long write only looks for the
// copies of the regions that have any.
constexpr uint64_t kRegionSectors = 64;
constexpr size_t kLeastSectors = 64;
// Sectors' room is taken in pieces of this many, never moved once taken.
constexpr size_t kPieceSlots = 1024;
// Limits the table space taken at the start, not the number of sectors kept. The default 16 MiB
// gives 32768 slots, below this, so the map then has room for all of them at once.
constexpr size_t kReserveEntries = 1 << 16;

class SectorCache : public Medium {
public:
    SectorCache(std::unique_ptr<Medium> below, size_t bytes)
        : below_(std::move(below)), capacity_(std::max<size_t>(kLeastSectors, bytes / kSector)) {
        where_.reserve(std::min<size_t>(capacity_, kReserveEntries));
    }

    // These go straight to the medium without the mutex, as they touch nothing that is kept.
    uint64_t Size() override { return below_->Size(); }
    bool Writable() const override { return below_->Writable(); }
    IoStatus Flush() override { return below_->Flush(); }
    IoStatus Extend(uint64_t bytes) override { return below_->Extend(bytes); }
    int LockFd() const override { return below_->LockFd(); }
    bool IsBlockDevice() const override { return below_->IsBlockDevice(); }

    IoStatus Read(uint64_t offset, void* buffer, size_t length) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // A long read can bypass the copies because the medium already holds every accepted write.
        if (!Keepable(offset, length)) return below_->Read(offset, buffer, length);
        auto* out = static_cast<uint8_t*>(buffer);
        const uint64_t first = offset / kSector, count = length / kSector;
        bool all = true;
        // All sectors are looked up before any is copied; a single missing one sends the whole
        // read below.
        for (uint64_t k = 0; k < count && all; ++k) all = where_.count(first + k) != 0;
        if (all) {
            for (uint64_t k = 0; k < count; ++k) {
                uint32_t slot = where_.find(first + k)->second;
                std::memcpy(out + k * kSector, Bytes(slot), kSector);
                used_[slot] = 1;
            }
            return IoStatus::Ok;
        }
        IoStatus rc = below_->Read(offset, buffer, length);
        if (rc == IoStatus::Ok)
            for (uint64_t k = 0; k < count; ++k) Put(first + k, out + k * kSector);
        return rc;
    }

    IoStatus Write(uint64_t offset, const void* buffer, size_t length) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // Done under the mutex, so copies change in the same order as the medium and no Read can
        // see one without the other.
        IoStatus rc = below_->Write(offset, buffer, length);
        const auto* in = static_cast<const uint8_t*>(buffer);
        if (rc == IoStatus::Ok && Keepable(offset, length)) {
            for (uint64_t k = 0; k < length / kSector; ++k) Put(offset / kSector + k, in + k * kSector);
        } else if (rc == IoStatus::Ok && offset % kSector == 0 && length % kSector == 0) {
            // Only copies that already exist are refreshed. No slot is taken and the clock's bit
            // is not set, so a long write does not make a sector look recently used.
            ForKept(offset / kSector, length / kSector,
                    [&](uint64_t sector, uint32_t slot) {
                        std::memcpy(Bytes(slot), in + (sector - offset / kSector) * kSector, kSector);
                    });
        } else if (length) {
            // Refused, or not in whole sectors: the medium's bytes there
            // are not known here any more.
            const uint64_t from = offset / kSector, to = (offset + length + kSector - 1) / kSector;
            // Gathered first, so that the maps do not change while ForKept walks them.
            std::vector<uint64_t> drop;
            ForKept(from, to - from, [&](uint64_t sector, uint32_t) { drop.push_back(sector); });
            for (uint64_t sector : drop) Drop(sector);
        }
        return rc;
    }

private:
    static bool Keepable(uint64_t offset, size_t length) {
        return length != 0 && length <= kCachedTransferMax && offset % kSector == 0 && length % kSector == 0;
    }

    // Calls each(sector, slot) for every kept sector of [first, first + count).
    template <typename F>
    void ForKept(uint64_t first, uint64_t count, F each) {
        // For first 60 and count 70 the end is 130: region 0 gives sectors 60 to 63, region 1
        // gives 64 to 127, region 2 gives 128 and 129. A region without copies costs one lookup.
        const uint64_t end = first + count;
        for (uint64_t region = first / kRegionSectors; region * kRegionSectors < end; ++region) {
            if (!regions_.count(region)) continue;
            const uint64_t lo = std::max(first, region * kRegionSectors);
            const uint64_t hi = std::min(end, (region + 1) * kRegionSectors);
            for (uint64_t sector = lo; sector < hi; ++sector)
                if (auto it = where_.find(sector); it != where_.end()) each(sector, it->second);
        }
    }

    void Put(uint64_t sector, const uint8_t* bytes) {
        uint32_t slot;
        // A sector already kept reuses its slot, so it never has two copies and its region is
        // counted once.
        if (auto it = where_.find(sector); it != where_.end()) {
            slot = it->second;
        } else {
            slot = FreeSlot();
            key_[slot] = sector;
            where_.emplace(sector, slot);
            ++regions_[sector / kRegionSectors];
        }
        std::memcpy(Bytes(slot), bytes, kSector);
        used_[slot] = 1;
    }

    void Drop(uint64_t sector) {
        auto it = where_.find(sector);
        if (it == where_.end()) return;
        const uint32_t slot = it->second;
        where_.erase(it);
        Forget(sector);
        key_[slot] = kNone;
        used_[slot] = 0;
        spare_.push_back(slot);
    }

    // The region's count goes at zero, because ForKept takes the mere presence of a region to mean
    // it has copies.
    void Forget(uint64_t sector) {
        auto r = regions_.find(sector / kRegionSectors);
        if (r != regions_.end() && --r->second == 0) regions_.erase(r);
    }

    // A slot for a new sector: a dropped one, a new one while the bound
    // allows, else the first one the clock finds not used since it last
    // passed.
    uint32_t FreeSlot() {
        if (!spare_.empty()) {
            uint32_t slot = spare_.back();
            spare_.pop_back();
            return slot;
        }
        if (slots_ < capacity_) {
            // Slots 0, 1024, 2048 and so on each begin a new piece, so memory grows with use up to
            // the bound.
            if (slots_ % kPieceSlots == 0)
                pieces_.push_back(std::make_unique<uint8_t[]>(kPieceSlots * kSector));
            key_.push_back(kNone);
            used_.push_back(0);
            return uint32_t(slots_++);
        }
        // This ends: each slot passed loses its bit, so after one full turn at the latest the hand
        // meets a clear one.
        for (;;) {
            uint32_t slot = hand_;
            hand_ = uint32_t((hand_ + 1) % slots_);
            if (used_[slot]) {
                used_[slot] = 0;
                continue;
            }
            if (key_[slot] != kNone) {
                // Nothing is written back, since the medium has these bytes already.
                where_.erase(key_[slot]);
                Forget(key_[slot]);
                key_[slot] = kNone;
            }
            return slot;
        }
    }

    // Slot 1030 is the seventh of piece 1, at byte 6 * 512 = 3072.
    uint8_t* Bytes(uint32_t slot) { return pieces_[slot / kPieceSlots].get() + (slot % kPieceSlots) * kSector; }

    // No real sector has this number, as sectors are byte offsets divided by 512.
    static constexpr uint64_t kNone = UINT64_MAX;

    std::mutex mutex_;
    std::unique_ptr<Medium> below_;
    const size_t capacity_;  // sectors
    std::vector<std::unique_ptr<uint8_t[]>> pieces_;
    size_t slots_ = 0;            // taken so far
    std::vector<uint64_t> key_;   // the sector a slot holds, kNone
    std::vector<uint8_t> used_;   // the clock's bit
    std::vector<uint32_t> spare_;
    uint32_t hand_ = 0;
    std::unordered_map<uint64_t, uint32_t> where_;
    std::unordered_map<uint64_t, uint32_t> regions_;  // kept sectors per region
};

}  // namespace

std::unique_ptr<ruddock::Medium> MakeSectorCache(std::unique_ptr<ruddock::Medium> below, size_t bytes) {
    if (!below) return nullptr;
    return std::make_unique<SectorCache>(std::move(below), bytes);
}

}  // namespace engine
