// The undelete key: the deleted file whose fnode is on view brought back
// with Unerase, over a run list and a copy of the volume's free-space
// bitmap made here.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "editor/pellam.h"
#include "hpfs/classify.h"
#include "hpfs/sectorio.h"
#include "hpfs/undelete.h"
#include "ondisk/layout.h"

namespace {

// Room for the runs of a badly fragmented file; the list is a few
// kilobytes per thousand runs.
constexpr uint32_t kRunCapacity = 8192;
constexpr uint32_t kBandBitmapSectors = 4;
constexpr size_t kBandBitmapBytes = kBandBitmapSectors * 512;

// The whole volume's bitmap, band after band. A band whose bitmap cannot
// be read, or that the list does not name, stays all in use: Unerase then
// refuses a file with a sector there instead of taking it for free.
bool CopyBitmap(DriveRecord* drive, std::vector<uint8_t>* bitmap) {
    const uint32_t bands = hpfs::BandCount(drive->superblock.TotalSectors);
    try {
        bitmap->assign(size_t(bands) * kBandBitmapBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint64_t listed = uint64_t(drive->bitmapListSectors) * (512 / 4);
    for (uint32_t b = 0; b < bands && b < listed && drive->bitmapList; ++b) {
        uint8_t* at = bitmap->data() + size_t(b) * kBandBitmapBytes;
        if (ReadMulti(drive, drive->bitmapList[b], kBandBitmapSectors, at) != 0) std::memset(at, 0, kBandBitmapBytes);
    }
    return true;
}

}  // namespace

extern "C" uint32_t UndeleteFnode(DriveRecord* drive, void* sector, ViewState* view, SectorClass* sectorClass,
                                  char* path, char* name) {
    if (path) path[0] = 0;
    if (name) name[0] = 0;
    if (!drive || !sector || !view || !sectorClass || !path || !name || !drive->isHPFS) return kUndeleteNotDeletedFnode;
    // Only what the description offers the key for: a file fnode whose
    // sector is free.
    WhatIsIt(drive, sectorClass, sector);
    if (!sectorClass->fileFnode || sectorClass->inUse || sectorClass->sector < 0) return kUndeleteNotDeletedFnode;
    std::vector<uint8_t> runBytes, bitmap;
    try {
        runBytes.assign(RunListBytes(kRunCapacity), 0);
    } catch (const std::bad_alloc&) {
        return kUndeleteNoMemory;
    }
    if (!CopyBitmap(drive, &bitmap)) return kUndeleteNoMemory;
    RunList* runs = reinterpret_cast<RunList*>(runBytes.data());
    runs->capacity = kRunCapacity;
    const uint32_t result =
        Unerase(drive, sector, runs, uint32_t(sectorClass->sector), bitmap.data(), path, name);
    // Whatever the outcome, sectors of the volume may have changed behind
    // the buffer (repaired allocation sectors, parents brought back).
    view->blockLoaded = 0;
    return result;
}
