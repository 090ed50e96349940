// The volume's case map for name comparisons.
#include "hpfs/names.h"

#include "hpfs/readblock.h"
#include "ondisk/layout.h"

namespace tavrel {
namespace {

// Reads the map of the code page the directory lists first.
bool LoadMap(DriveRecord* drive, CaseMap* m) {
    hpfs::CodePageDir dir;
    uint32_t dirSector = drive->spareblock.CodePageDir;
    if (!dirSector || ReadSectors(drive, dirSector, 1, &dir)) return false;
    uint32_t dataSector = hpfs::CaseTableSector(dir);
    hpfs::CodePageData data;
    if (!dataSector || ReadSectors(drive, dataSector, 1, &data)) return false;
    return hpfs::TakeCaseTable(dir, data, m);
}

// The map with the key it was loaded under. The extra fields catch a drive record that has been
// reused for another volume.
struct Cached {
    const DriveRecord* drive = nullptr;
    uint32_t serial = 0, dirSector = 0, rootFnode = 0, handle = 0;
    CaseMap map;
};

Cached cached;

}  // namespace

// Dropping the pointer is enough: VolumeCaseMap returns before the comparison for a null drive, so
// null never matches.
void ForgetVolumeCaseMap() { cached.drive = nullptr; }

// The reference may point into the one shared cache, so a call for another volume overwrites the
// map an earlier caller still holds.
const CaseMap& VolumeCaseMap(DriveRecord* drive) {
    static const CaseMap ascii = hpfs::AsciiCaseMap();
    if (!drive || !drive->isHPFS) return ascii;
    if (cached.drive == drive && cached.serial == drive->obr.SerialNumber &&
        cached.dirSector == drive->spareblock.CodePageDir && cached.rootFnode == drive->rootFnode &&
        cached.handle == drive->handle)
        return cached.map;
    cached.map = ascii;
    // A failed load is cached as ASCII too and isn't tried again until the key changes or
    // ForgetVolumeCaseMap is called.
    if (!LoadMap(drive, &cached.map)) cached.map = ascii;
    cached.drive = drive;
    cached.serial = drive->obr.SerialNumber;
    cached.dirSector = drive->spareblock.CodePageDir;
    cached.rootFnode = drive->rootFnode;
    cached.handle = drive->handle;
    return cached.map;
}

}  // namespace tavrel
