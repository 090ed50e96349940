// AllocBitmapList: the in-memory bitmap list of a volume.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "drive/bitmap_list_owner.h"
#include "drive/ruddock.h"
#include "drive/state.h"
#include "drive/trace.h"

namespace ruddock {
namespace {

std::mutex ownedMutex;
std::set<void*>& Owned() {
    static auto* owned = new std::set<void*>;  // outlives the exit handlers
    return *owned;
}

// The longest list a volume of 2^32 sectors needs.
constexpr uint32_t kMaxListSectors = hpfs::BitmapListSectorsFor(0xFFFFFFFFu);

}  // namespace

void ReleaseBitmapList(DriveRecord* drive) {
    if (!drive || !drive->bitmapList) return;
    std::lock_guard<std::mutex> lock(ownedMutex);
    auto it = Owned().find(drive->bitmapList);
    if (it == Owned().end()) return;  // not ours: the caller's memory
    std::free(*it);
    Owned().erase(it);
    drive->bitmapList = nullptr;
}

}  // namespace ruddock

// A zero-filled list of bitmapListSectors sectors; when that is 0 the
// length follows from the volume's size. A list of another length made
// here before is released. Returns nonzero on success.
extern "C" uint32_t AllocBitmapList(DriveRecord* drive) {
    if (!drive) return 0;
    TraceLine(drive, kDebugEntry, "allocbitmaplist\n");
    uint32_t sectors = drive->bitmapListSectors;
    if (sectors == 0) {
        RuddockState* st = ruddock::StateOf(drive);
        uint64_t total = st ? st->volumeSectors : 0;
        if (drive->superblock.Signature1 == hpfs::kSuperSig1) total = drive->superblock.TotalSectors;
        sectors = hpfs::BitmapListSectorsFor(uint32_t(total > 0xFFFFFFFFu ? 0xFFFFFFFFu : total));
    }
    if (sectors > ruddock::kMaxListSectors) {
        TraceLine(drive, kDebugFailures, "AllocBitmapList: %u sectors is more than any volume needs\n", sectors);
        return 0;
    }
    void* list = std::calloc(sectors, hpfs::kSectorSize);
    if (!list) return 0;
    ruddock::ReleaseBitmapList(drive);
    {
        std::lock_guard<std::mutex> lock(ruddock::ownedMutex);
        ruddock::Owned().insert(list);
    }
    drive->bitmapList = static_cast<uint32_t*>(list);
    drive->bitmapListSectors = sectors;
    return 1;
}
