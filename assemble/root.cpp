// MakeZeros, MakeRootFnode and MakeRootDir: the user ID table and the root
// directory.
#include <cstring>

#include "assemble/corvane.h"
#include "assemble/internal.h"
#include "ondisk/layout.h"
#include "platform/doscalls.h"

using namespace hpfs;

extern "C" int MakeZeros(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "   MakeZeros\n");
    uint8_t zeros[kUserIdTableSectors * kSectorSize] = {};
    return int(ruddock::WriteSectors(drive, drive->superblock.UserIdTable, zeros, kUserIdTableSectors));
}

// Only fills the caller's buffer, which must hold a whole Fnode; writing it to disk is left to the
// caller. RootFnode and rootDnode must be set beforehand.
extern "C" int MakeRootFnode(DriveRecord* drive, void* buffer) {
    TraceLine(drive, kDebugEntry, "   MakeRootFnode\n");
    if (!buffer) return ERROR_INVALID_PARAMETER;
    std::memset(buffer, 0, sizeof(Fnode));
    Fnode& f = *static_cast<Fnode*>(buffer);
    f.Signature = kFnodeSig;
    // The root has no directory above it, so it names itself as parent.
    f.Parent = drive->superblock.RootFnode;
    f.DirFlag = 1;
    // Free and used entries must add up to kFnodeLeaves; FirstFree is the offset just behind the
    // one leaf in use.
    f.Alloc.FreeEntries = kFnodeLeaves - 1;
    f.Alloc.UsedEntries = 1;
    f.Alloc.FirstFree = sizeof(AllocHeader) + sizeof(AllocLeaf);
    f.Runs.Leaves[0].LogicalSector = 0;
    // The leaf serves only to point at the root dnode, so its run length stays 0.
    f.Runs.Leaves[0].RunLength = 0;
    f.Runs.Leaves[0].PhysicalSector = drive->rootDnode;
    f.Runs.Leaves[1].LogicalSector = 0xFFFFFFFF;  // the word at offset 76
    f.EaOffset = kFnodeEaOffset;
    return 0;
}

extern "C" int MakeRootDir(DriveRecord* drive, uint32_t timeStamp) {
    TraceLine(drive, kDebugEntry, "   MakeRootDir\n");
    Dnode d;
    // The whole dnode goes to disk, so the space behind the two entries must not carry stack
    // leftovers.
    std::memset(&d, 0, sizeof d);
    const uint32_t rootFnode = drive->superblock.RootFnode;
    const uint32_t first = DirEntryLength(2, false);
    const uint32_t end = DirEntryLength(1, false);
    d.Signature = kDnodeSig;
    // Offset of the first unused byte: header plus both entries. It has to change with any entry
    // added here.
    d.FirstFree = kDnodeHeader + first + end;
    d.Flags = kDnodeTop;
    d.Parent = rootFnode;
    d.Self = drive->rootDnode;

    auto* dotdot = reinterpret_cast<DirEntry*>(d.Entries);
    dotdot->Length = uint16_t(first);
    dotdot->Flags = kEntryFirst;
    dotdot->Attributes = kAttrDirectory;
    dotdot->Fnode = rootFnode;
    dotdot->WriteTime = timeStamp;
    dotdot->AccessTime = timeStamp;
    dotdot->CreateTime = timeStamp;
    dotdot->NameLength = 2;
    dotdot->Name[0] = 0x01;
    // The name is two 0x01 bytes; the second is addressed from the entry's start, at the fixed
    // part's length plus one.
    reinterpret_cast<uint8_t*>(dotdot)[kDirEntryFixed + 1] = 0x01;

    // Entries are chained by Length, so this one must begin exactly where the first ends.
    auto* last = reinterpret_cast<DirEntry*>(d.Entries + first);
    last->Length = uint16_t(end);
    last->Flags = kEntryEnd;
    last->NameLength = 1;
    last->Name[0] = char(0xFF);

    return int(ruddock::WriteSectors(drive, drive->rootDnode, &d, kBlockSectors));
}
