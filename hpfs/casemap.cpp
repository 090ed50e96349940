// The volume's case map for name comparisons.
#include "hpfs/names.h"

#include <cstring>

#include "hpfs/readblock.h"
#include "ondisk/layout.h"

namespace tavrel {
namespace {

CaseMap AsciiMap() {
    CaseMap m;
    for (uint32_t c = 0; c < 256; ++c) m.upper[c] = (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : uint8_t(c);
    return m;
}

// Reads the map of the code page the directory lists first: its data
// sector, and in it the table whose index is the code page's.
bool LoadMap(DriveRecord* drive, CaseMap* m) {
    hpfs::CodePageDir dir;
    uint32_t dirSector = drive->spareblock.CodePageDir;
    if (!dirSector || ReadSectors(drive, dirSector, 1, &dir) || dir.Signature != hpfs::kCodePageDirSig) return false;
    if (dir.CodePages == 0u) return false;
    const hpfs::CodePageDirEntry& e = dir.Entries[0];
    hpfs::CodePageData data;
    if (ReadSectors(drive, e.DataSector, 1, &data) || data.Signature != hpfs::kCodePageDataSig) return false;
    uint32_t count = data.CodePages;
    if (count > hpfs::kCodePageDataPerSector) count = hpfs::kCodePageDataPerSector;
    uint32_t first = data.FirstIndex;
    uint32_t index = e.Index;
    if (index < first || index - first >= count) return false;
    uint32_t offset = data.Offsets[index - first];
    if (offset < offsetof(hpfs::CodePageData, Body) || offset + sizeof(hpfs::CodePageDataEntry) > hpfs::kSectorSize)
        return false;
    const auto* table = reinterpret_cast<const uint8_t*>(&data) + offset + offsetof(hpfs::CodePageDataEntry, CaseMap);
    for (uint32_t c = 0; c < 128; ++c) m->upper[0x80 + c] = table[c];
    return true;
}

struct Cached {
    const DriveRecord* drive = nullptr;
    uint32_t serial = 0, dirSector = 0, rootFnode = 0, handle = 0;
    CaseMap map;
};

}  // namespace

const CaseMap& VolumeCaseMap(DriveRecord* drive) {
    static const CaseMap ascii = AsciiMap();
    static Cached cached;
    if (!drive || !drive->isHPFS) return ascii;
    if (cached.drive == drive && cached.serial == drive->obr.SerialNumber &&
        cached.dirSector == drive->spareblock.CodePageDir && cached.rootFnode == drive->rootFnode &&
        cached.handle == drive->handle)
        return cached.map;
    cached.map = ascii;
    if (!LoadMap(drive, &cached.map)) cached.map = ascii;
    cached.drive = drive;
    cached.serial = drive->obr.SerialNumber;
    cached.dirSector = drive->spareblock.CodePageDir;
    cached.rootFnode = drive->rootFnode;
    cached.handle = drive->handle;
    return cached.map;
}

}  // namespace tavrel
