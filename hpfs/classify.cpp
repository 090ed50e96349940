// WhatIsIt: the flags of one sector.
#include "hpfs/classify.h"

#include <cstdio>

#include "drive/ruddock.h"
#include "drive/structure_checks.h"
#include "drive/trace.h"
#include "hpfs/bitmaps.h"
#include "hpfs/readblock.h"
#include "ondisk/layout.h"

namespace {

constexpr uint32_t kHotFixWords = 512;        // hotFixCache
constexpr uint32_t kSpareDnodesTested = 20;
constexpr uint32_t kListPerSector = hpfs::kSectorSize / 4;

constexpr uint32_t kLiveFile = 0x0FF;
constexpr uint32_t kLiveDir = 0x1FF;
constexpr uint32_t kLiveDirCleared = 0x1F7;
constexpr uint32_t kDeletedMask = 0x17F;
constexpr uint32_t kDeletedFile = 0x07E;
constexpr uint32_t kDeletedDir = 0x17E;

// The masks choose which CheckFnode bits matter. A live fnode is judged on the low nine bits, and
// a directory also passes with 0x008 clear. For a deleted one 0x001 must be clear and 0x080 is
// ignored, so results 0x07E and 0x0FE both count as a deleted file.
void ClassifyFnode(DriveRecord* drive, SectorClass* c, const void* data, bool live) {
    uint32_t r = CheckFnode(drive, data);
    if (live) {
        uint32_t low = r & 0x1FF;
        if (low == kLiveFile) c->fileFnode = 1;
        if (low == kLiveDir || low == kLiveDirCleared) c->directoryFnode = 1;
    } else {
        uint32_t m = r & kDeletedMask;
        if (m == kDeletedFile) c->fileFnode = 1;
        if (m == kDeletedDir) c->directoryFnode = 1;
    }
}

void ClassifyHpfs(DriveRecord* drive, SectorClass* c, const uint8_t* data) {
    const int32_t s = c->sector;
    const uint32_t u = uint32_t(s);
    c->remapSector = 0;
    if (s >= 1 && s <= 15) c->bootblock = 1;
    if (s == 18 || s == 19) c->reservedArea = 1;

    uint32_t replacement = 0;
    uint32_t good = IsItGood(drive, s, &replacement);
    if (good & kGoodBadSector) {
        c->badSector = 1;
        return;
    }
    if (good & kGoodHotFixed) {
        c->hotFixed = 1;
        c->remapSector = replacement;
        return;
    }

    uint32_t used = IsItUsed(drive, s);
    if (!(used & kUsedReadFailed)) {
        if (used & kUsedSector) c->inUse = 1;
        if (used & kUsedInDirBand) c->inDirBand = 1;
        if ((used & kUsedInDirBand) && (used & kUsedDirBlock)) c->dirBandBlockUsed = 1;
    }

    const hpfs::Superblock& sb = drive->superblock;
    const hpfs::Spareblock& sp = drive->spareblock;
    if (s >= 0) {
        uint64_t badStart = sb.BadList;
        // Four sectors, plus four more per full 512 entries: a count of 511 gives 4 sectors, 512
        // gives 8. The 64-bit sums keep a large BadList from wrapping round.
        uint64_t badEnd = badStart + (uint64_t(sb.BadSectors) / 512) * 4 + 4;
        if (u >= badStart && u < badEnd) c->badSectorMap = 1;
        uint64_t uid = sb.UserIdTable;
        if (uid != 0 && u >= uid && u < uid + hpfs::kUserIdTableSectors) c->userIdTable = 1;
    }

    const uint32_t block = hpfs::BlockStart(u);
    if (s >= 0) {
        uint64_t list = sb.BitmapList;
        // Chained, so a block gets at most one of the three flags, with the directory band bitmap
        // tested first.
        if (block == sb.DirBitMap) c->dirBandBitmap = 1;
        else if (block >= list && block < list + drive->bitmapListSectors) c->bitmapListSector = 1;
        else if (block == sp.HotFixList) c->hotFixMap = 1;
    }

    if (!(drive->checkResult & kCheckHotFixReadFailed)) {
        uint32_t n = sp.MaxHotFixes;
        // The loop compares words n to 2n-1 of the cache. The cap of 256 keeps the highest index
        // at 511, the last word held; MaxHotFixes of 100 tests words 100 to 199.
        if (n > kHotFixWords / 2) n = kHotFixWords / 2;
        for (uint32_t k = 0; k < n; ++k)
            if (drive->hotFixCache[n + k] == u && s > 0) c->hotFixArea = 1;
    }

    for (uint32_t k = 0; k < kSpareDnodesTested && s >= 0; ++k)
        if (sp.SpareDnodes[k] != 0u && sp.SpareDnodes[k] == block) c->spareDnode = 1;

    if (drive->bitmapList && s >= 0) {
        uint32_t entries = drive->bitmapListSectors * kListPerSector;
        for (uint32_t k = 0; k < entries; ++k) {
            uint32_t b = drive->bitmapList[k];
            // The list ends at its first 0 entry, so later words aren't compared.
            if (b == 0) break;
            if (b == block) {
                c->freeSpaceBitmap = 1;
                break;
            }
        }
    }

    // Goes by the first two bytes alone, so file data that happens to start with the same value
    // gets the flag as well.
    uint16_t type = GetLe16(data);
    if (type == hpfs::kEaTypeBinary) c->classInfoEA = 1;
    if (type == hpfs::kEaTypeIcon) c->iconEA = 1;
}

// Counts on one reserved sector and two FAT copies, with 16 root entries to a sector. With 9
// sectors per FAT and 224 root entries, the copies are 1 to 9 and 10 to 18 and the root directory
// is 19 to 32.
void ClassifyFat(DriveRecord* drive, SectorClass* c) {
    const uint32_t u = uint32_t(c->sector);
    const uint32_t f = drive->deviceBPB.Bpb.SectorsPerFAT;
    const uint32_t r = drive->deviceBPB.Bpb.RootEntries;
    if (u != 0 && u <= f) c->fatCopy = 1;
    else if (u > f && u <= 2 * f) c->fatCopy = 2;
    else if (u > 2 * f && u <= 2 * f + r / 16) c->fatRootDir = 1;
}

}  // namespace

extern "C" uint32_t WhatIsIt(DriveRecord* drive, SectorClass* c, const void* dataIn) {
    if (!drive || !c || !dataIn) return 0;
    const auto* data = static_cast<const uint8_t*>(dataIn);
    TraceLine(drive, kDebugEntry, "whatisit %d\n", c->sector);
    // The tests below set flags and don't clear them, so old ones have to go first.
    ClearClassFlags(c);
    const int32_t s = c->sector;

    if (drive->partitioned && drive->partTableSector != 0 && drive->partTableSector == s) c->partTable = 1;
    if (s == 0) c->bootRecord = 1;
    if (s < 0) c->hiddenSector = 1;

    if (drive->isHPFS) {
        ClassifyHpfs(drive, c, data);
        // Without this, the contents of a bad or hot-fixed sector would still be matched against
        // the signatures below.
        if (c->badSector || c->hotFixed) return 0;
    }
    if (drive->isFAT) ClassifyFat(drive, c);

    switch (GetLe32(data)) {
        case hpfs::kAllocSig:
            c->allocSector = 1;
            break;
        case hpfs::kDnodeSig: {
            c->dnodeSector = 1;
            const auto* first = reinterpret_cast<const hpfs::DirEntry*>(data + hpfs::kDnodeHeader);
            if (first->Flags == hpfs::kEntryFirst ||
                (first->NameLength == 2 && uint8_t(first->Name[0]) == 1 && uint8_t(first->Name[1]) == 1))
                c->dnodeFirstIsDotDot = 1;
            uint8_t parent[hpfs::kSectorSize];
            // Offset 12 holds the parent: an fnode for the top dnode of a directory, another dnode
            // lower down. If the read fails, dnodeTop stays 0.
            uint32_t p = GetLe32(data + 12);
            if (tavrel::ReadSectors(drive, p, 1, parent) == 0 && GetLe32(parent) == hpfs::kFnodeSig) c->dnodeTop = 1;
            break;
        }
        case hpfs::kFnodeSig:
            ClassifyFnode(drive, c, data, true);
            break;
        case hpfs::kSuperSig1:
            // The signature counts only at the superblock's fixed sector; a copy elsewhere gets no
            // flag.
            if (s == int32_t(hpfs::kSuperblockSector)) c->superblockSector = 1;
            break;
        case hpfs::kSpareSig1:
            if (s == int32_t(hpfs::kSpareblockSector)) c->spareblockSector = 1;
            break;
        case hpfs::kCodePageDirSig:
            c->codePageInfo = 1;
            break;
        case hpfs::kCodePageDataSig:
            c->codePageData = 1;
            break;
        default:
            // A deleted fnode is looked for only outside sectors known to be in use. inUse also
            // stays 0 when the bitmap couldn't be read, so the test runs then too.
            if (!c->inUse) ClassifyFnode(drive, c, data, false);
            break;
    }
    return 0;
}
