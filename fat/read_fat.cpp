// Reading the first FAT of a volume into memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/ruddock.h"
#include "drive/check_findings.h"
#include "drive/trace.h"
#include "ondisk/fat_geometry.h"
#include "fat/mallow.h"

extern "C" void ReleaseFAT(FatTable* fat) {
    if (!fat) return;
    std::free(fat->table);
    *fat = FatTable{};
}

extern "C" uint32_t ReadFAT(DriveRecord* drive, FatTable* fat) {
    if (!drive || !fat) return kFatInvalid;
    TraceLine(drive, kDebugFat, "ExamineFAT\n");
    if (drive->handle == 0) return kFatInvalid;

    std::free(fat->table);
    fat->table = nullptr;

    uint32_t check = CheckFAT(drive);
    if (!(check & kFatCheckTypes)) return kFatInvalid;
    const int bits = (check & kFatCheck12Bit) ? 12 : 16;

    // CheckFAT typed the volume from this same description, so it is usable;
    // the test stays because the copy is read again here.
    const fatgeo::Geometry g = fatgeo::Describe(drive->obr);
    if (!g.usable || g.bytesPerSector != hpfs::kSectorSize) return kFatInvalid;

    const uint32_t bytes = g.bytesPerSector * g.fatSectors;
    auto* copy = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!copy) return kFatNoMemory;

    // Clusters without an entry in the FAT do not exist. fatEntries must also
    // fit its 16 bits; a 16-bit FAT never holds more than 65526 entries.
    uint32_t entries = g.clusters + 2;
    uint32_t held = fatgeo::EntriesHeld(bytes, bits);
    if (entries > held) entries = held;
    if (entries > 0xFFFF) entries = 0xFFFF;

    fat->table = copy;
    fat->fatBits = bits;
    fat->tableBytes = bytes;
    fat->rootStart = g.rootStart;
    fat->dataStart = g.dataStart;
    fat->volumeSectors = g.volumeSectors;
    fat->fatEntries = uint16_t(entries);
    fat->fatSectors = uint16_t(g.fatSectors);
    fat->clusterSectors = uint16_t(g.clusterSectors);
    fat->rootSectors = uint16_t(g.rootSectors);

    int32_t sector = int32_t(g.reservedSectors);
    uint32_t rc = SectorIO(drive, &sector, copy, g.fatSectors, kSectorRead);
    if (rc != 0) {
        TraceLine(drive, kDebugFailures, "readfat: sector %d rc %u\n", sector, rc);
        std::memset(copy, 0, bytes);  // a partial transfer is no FAT
        return kFatInvalid;
    }
    return 0;
}
