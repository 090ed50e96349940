// Moving to another sector: the file view's translation, the block
// buffer, and the prompt for a sector number.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drive/ruddock.h"
#include "editor/pellam.h"
#include "editor/screen_parts.h"
#include "hpfs/sectorio.h"
#include "platform/doscalls.h"
#include "platform/keys.h"
#include "platform/vio.h"

namespace {

// The disk sector of file sector `index`, or false when the runs end
// first. Runs are walked in file order; a run whose last sector lies
// before its first ends the walk, as the runs behind it can no longer be
// placed in the file.
bool FileSectorOnDisk(const RunList* runs, int64_t index, int32_t* disk) {
    const uint32_t count = runs->runCount < runs->capacity ? runs->runCount : runs->capacity;
    for (uint32_t i = 0; i < count; ++i) {
        const RunPair* run = RunAt(runs, i);
        const int64_t length = int64_t(run->last) - int64_t(run->first) + 1;
        if (length <= 0) return false;
        if (index < length) {
            *disk = int32_t(int64_t(run->first) + index);
            return true;
        }
        index -= length;
    }
    return false;
}

// Reads the aligned block holding `sector` into `block`; the status of the
// read of `sector` itself.
uint32_t ReadBlock(DriveRecord* drive, uint8_t* block, int32_t first, int32_t sector) {
    if (ReadMulti(drive, uint32_t(first), kBlockSectors, block) == 0) return 0;
    std::memset(block, 0, kBlockBytes);
    uint32_t result = 0;
    for (uint32_t i = 0; i < kBlockSectors; ++i) {
        int32_t s = first + int32_t(i);
        const int32_t wanted = s;
        uint32_t rc = SectorIO(drive, &s, block + i * 512, 1, kSectorRead);
        if (rc != 0) std::memset(block + i * 512, 0, 512);
        if (wanted == sector) result = rc;
    }
    return result;
}

}  // namespace

extern "C" {

void* SectorInBlock(void* block, const SectorClass* sectorClass) {
    return static_cast<uint8_t*>(block) + (uint32_t(sectorClass->sector) & (kBlockSectors - 1)) * 512;
}

uint32_t ChangeSector(DriveRecord* drive, void* block, ViewState* view, SectorClass* sectorClass,
                      int32_t requested) {
    int32_t target = requested;
    bool leaveFileView = false;
    bool fileMove = false;
    if (sectorClass->fileView != 0) {
        const RunList* runs = sectorClass->fileRuns;
        target = sectorClass->sector;
        if (requested == -1) {
            if (runs) target = int32_t(runs->ownerFnode);
            leaveFileView = true;
        } else if (runs && requested >= 0 && uint32_t(requested) < runs->fileSectors) {
            int32_t disk = 0;
            if (FileSectorOnDisk(runs, requested, &disk)) {
                target = disk;
                fileMove = true;
            }
        }
    }
    if (CheckSectorRange(drive, target) != 0) {
        pellam::ClearMessageLine();
        return ERROR_SECTOR_NOT_FOUND;
    }
    uint32_t result = 0;
    const int32_t first = target & ~int32_t(kBlockSectors - 1);
    if (!view->blockLoaded || first != view->blockFirst) {
        result = ReadBlock(drive, static_cast<uint8_t*>(block), first, target);
        view->blockFirst = first;
        view->blockLoaded = 1;
    }
    pellam::ClearMessageLine();
    sectorClass->sector = target;
    if (fileMove) sectorClass->fileRuns->currentIndex = uint32_t(requested);
    if (leaveFileView) sectorClass->fileView = 0;
    if (view->half != kHalfWhole) view->half = kHalfFirst;
    return result;
}

uint32_t ChooseSector(DriveRecord* drive, void* block, ViewState* view, SectorClass* sectorClass) {
    pellam::ClearMessageLine();
    vio::Print("   Enter sector number  ");
    char line[260] = {};
    if (!keys::ReadLine(line, sizeof line)) line[0] = 0;
    int32_t requested = sectorClass->sector;
    if (line[0] != 0) {
        // A number the 32-bit sector field cannot hold saturates, as the
        // conversion of a 32-bit long would: it is then no sector of the
        // volume rather than some other sector it wrapped around to.
        long value = std::strtol(line, nullptr, 0);
        if (value > INT32_MAX) value = INT32_MAX;
        if (value < INT32_MIN) value = INT32_MIN;
        requested = int32_t(value);
        // In a file view the empty line asks for the file's current index.
    } else if (sectorClass->fileView != 0 && sectorClass->fileRuns) {
        requested = int32_t(sectorClass->fileRuns->currentIndex);
    }
    return ChangeSector(drive, block, view, sectorClass, requested);
}

}  // extern "C"
