// BeginFormat, FormatCylinder and RedetermineMedia: what the system is
// told around a format.
#include <cstdio>
#include <cstring>
#include <vector>

#include "drive/ruddock.h"
#include "drive/state.h"
#include "drive/trace.h"
#include "platform/doscalls.h"

using namespace ruddock;

// Accepts the announcement of a file system for the volume ("HPFS    ",
// "FAT     " or a zero-terminated name of up to 8 characters). Refused
// (19) on a drive that cannot be written, 87 for an empty or odd name.
// Nothing is flushed here: the format's data becomes durable when the
// drive is closed, in one flush instead of one per announcement.
extern "C" uint32_t BeginFormat(DriveRecord* drive, const char* fileSystemName) {
    if (!drive || !fileSystemName) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "beginformat %.8s\n", fileSystemName);
    RuddockState* st = StateOf(drive);
    if (!st) return ERROR_INVALID_HANDLE;
    std::string name(fileSystemName, strnlen(fileSystemName, 8));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) return ERROR_INVALID_PARAMETER;
    for (char c : name)
        if (c < 0x21 || c > 0x7E) return ERROR_INVALID_PARAMETER;
    if (!st->medium) return ERROR_NOT_READY;
    if (!st->writable) return ERROR_WRITE_PROTECT;
    st->fileSystem = name;
    return 0;
}

// Lays down every track of the cylinder that starts at `firstSector`
// (sectors per track times heads of deviceBPB): the sectors are filled
// with F6, as a fresh low-level format leaves them. A fault of the fault
// file or a write error fails the cylinder with its status; a cylinder
// that does not fit the volume gives 27.
extern "C" uint32_t FormatCylinder(DriveRecord* drive, uint32_t firstSector) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "formatcylinder %u\n", firstSector);
    RuddockState* st = StateOf(drive);
    if (!st) return ERROR_INVALID_HANDLE;
    if (drive->partitioned) return ERROR_INVALID_PARAMETER;
    uint32_t spt = drive->deviceBPB.Bpb.SectorsPerTrack, heads = drive->deviceBPB.Bpb.Heads;
    if (spt == 0 || spt > 255 || heads == 0 || heads > 256) return ERROR_INVALID_PARAMETER;
    uint32_t count = spt * heads;
    if (firstSector > 0x7FFFFFFFu) return ERROR_SECTOR_NOT_FOUND;
    std::vector<uint8_t> fill(size_t(count) * hpfs::kSectorSize, hpfs::kFreedDnodeFill);
    int32_t sector = int32_t(firstSector);
    return SectorIO(drive, &sector, fill.data(), count, kSectorWrite);
}

// Flushes what was written, so the host and anyone reading the image see
// it, and lets the medium's own parameters count again. The drive record
// keeps its copies.
extern "C" uint32_t RedetermineMedia(DriveRecord* drive) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "redeterminemedia\n");
    RuddockState* st = StateOf(drive);
    if (!st) return ERROR_INVALID_HANDLE;
    st->paramsOverride = false;
    if (!st->medium) return ERROR_NOT_READY;
    return FlushWritten(st) ? 31 : 0;
}
