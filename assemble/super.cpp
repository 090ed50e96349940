// MakeSuper and MakeSpare: the superblock and spareblock copies.
#include "assemble/bitmap_place.h"
#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "ondisk/layout.h"

using namespace hpfs;

extern "C" int MakeSuper(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "   MakeSuper\n");
    Superblock& sb = drive->superblock;
    // The HPFS form of the boot record keeps the count in the 32-bit field;
    // a record still in its small form has it in the 16-bit one.
    uint32_t bootSectors = VolumeSectors(drive->obr);

    sb.Signature1 = kSuperSig1;
    sb.Signature2 = kSuperSig2;
    sb.Version = kSuperVersion;
    sb.FuncVersion = bootSectors > kLargeVolumeSectors ? kSuperFuncVersionLarge : kSuperFuncVersion;
    sb.TotalSectors = bootSectors & ~3u;
    sb.BitmapList = kBitmapListSector;
    drive->bitmapListSectors = BitmapListSectorsFor(bootSectors);

    // The bad sector list goes right behind band 0's bitmap, wherever the
    // recorded bad sectors will move that bitmap: a list at the bitmap's
    // unmoved place would be overwritten when the bitmap moves onto it.
    corvane::BandLayout layout{sb.TotalSectors, kBitmapListSector + drive->bitmapListSectors,
                               BandCount(sb.TotalSectors)};
    uint32_t band0 = corvane::HomeBitmapSector(layout, 0);
    corvane::BadBlocks bad(drive);
    uint32_t placed = 0;
    if (corvane::PlaceBitmap(layout, bad, 0, &placed) == 0) band0 = placed;
    // When band 0's bitmap has no place, MakeFSBitmaps reports it.
    sb.BadList = band0 + kBlockSectors;
    return 0;
}

extern "C" int MakeSpare(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "   MakeSpare\n");
    Spareblock& sp = drive->spareblock;
    sp.Signature1 = kSpareSig1;
    sp.Signature2 = kSpareSig2;
    sp.Status = kSpareStatusFormatted;
    sp.FreeSpareDnodes = kSpareDnodeCount;
    sp.MaxSpareDnodes = kSpareDnodeCount;
    return 0;
}
