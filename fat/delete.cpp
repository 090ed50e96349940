// Freeing a cluster chain from its end.
//
// Freeing only the last cluster would leave the entry before it pointing at
// a free cluster: a corrupt FAT once the table is written back, and a chain
// the next call could no longer follow. So the one before becomes the end
// mark, and a file's chain is released by calling again until its first
// cluster is free.
#include "fat/mallow.h"

extern "C" int32_t FATDelete(FatTable* fat, uint16_t cluster) {
    if (!fat || cluster < 2 || cluster >= fat->fatEntries) return kDeleteOutOfRange;
    if (fat->fatBits != 12 && fat->fatBits != 16) return kDeleteOutOfRange;
    const uint16_t endMark = fat->fatBits == 12 ? kFatEnd12 : kFatEnd16;
    const uint16_t firstMark = fat->fatBits == 12 ? kFatBad12 : kFatBad16;  // bad, then reserved end values

    uint32_t previous = 0;  // 0: the chain's first cluster has no predecessor
    uint32_t current = cluster;
    // A sound chain visits each cluster once, so it ends within fatEntries
    // steps; one that does not loops.
    for (uint32_t step = 0; step < fat->fatEntries; ++step) {
        int32_t entry = GetFATEntry(fat, uint16_t(current));
        if (entry == kFatError) return kDeleteBadLink;
        if (entry == endMark) {
            if (previous) SetFATEntry(fat, uint16_t(previous), endMark);
            SetFATEntry(fat, uint16_t(current), kFatFree);
            return kDeleteFreed;
        }
        if (entry >= firstMark) return kDeleteBadLink;
        if (entry == kFatFree) return kDeleteFreeLink;
        // Cluster 1 and numbers past the last cluster name no cluster.
        if (entry < 2 || uint32_t(entry) >= fat->fatEntries) return kDeleteBadLink;
        previous = current;
        current = uint32_t(entry);
    }
    return kDeleteLoops;
}
