// OpenDrive and CloseDrive: from a bound letter to an open volume.
//
// OpenDrive resolves the binding: it opens the image or device with the
// access and sharing of `openMode`, recognises a partition table (rule in
// partitions.h), selects the partition and fills the record's medium
// facts and copies. Its alternative way (debugFlags bit 0x1000000), used
// by the repair programs and the formatter's retry, is lenient where a
// repair needs access: write access that the host refuses falls back to
// read-only (writes then fail with 19, write protected), and a partition
// whose entry runs past the end of the medium is opened clamped to the
// medium's end instead of being refused.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "drive/bitmap_list_owner.h"
#include "drive/block_partition.h"
#include "drive/drive_facts.h"
#include "drive/geometry.h"
#include "drive/partitions.h"
#include "drive/ruddock.h"
#include "drive/state.h"

namespace ruddock {
namespace {

// A plain buffer, so it is still there when exit handlers run.
thread_local char lastFailure[512];

std::mutex liveMutex;
std::set<const RuddockState*>& Live() {
    // Never destroyed: the programs' exit handlers close the drive after
    // static destructors have run.
    static auto* live = new std::set<const RuddockState*>;
    return *live;
}

std::atomic<uint32_t> nextHandle{1};

uint32_t NewHandle() {
    uint32_t h = nextHandle.fetch_add(1);
    return h ? h : nextHandle.fetch_add(1);
}

// Volume-relative sector numbers are signed 32-bit.
constexpr uint64_t kMaxVolumeSectors = 0x7FFFFFFF;

// What a user can do about a failed open, by its error number, for a
// reason that does not say it already.
const char* Advice(uint32_t code, const std::string& reason) {
    switch (code) {
        case 5: return "check its permissions, or run as a user who may open it";
        case 15:
            if (reason.find("partition") != std::string::npos)
                return "name a partition that exists with part=N (drivefacts and sfdisk -l list them), or bind the disk without part=";
            return "bind the letter with --drive LETTER=IMAGE";
        case 19: return "the medium is read-only; bind a writable copy";
        case 21: return "check the path given to --drive";
        case 23: return "the medium cannot be read there; work on a copy of what can be read";
        case 27: return "check the partition table (drivefacts, sfdisk -d) or name another partition with part=N";
        case 32: return "let the process that has it finish, or unmount it, first";
        case 87: return "bind an image file or a block device";
        default: return "check the image or device given to --drive";
    }
}

uint32_t Fail(DriveRecord* drive, uint32_t code, const std::string& reason) {
    std::string why = reason.find("; ") == std::string::npos ? reason + "; " + Advice(code, reason) : reason;
    std::snprintf(lastFailure, sizeof lastFailure, "%s", why.c_str());
    TraceFailure(drive, "OpenDrive %c: failed (%u): %s\n", drive->letter ? drive->letter : '?', code, why.c_str());
    return code;
}

// Closes what OpenDrive has set up and fails; the reason is built by the
// caller before anything is released.
uint32_t Abandon(DriveRecord* drive, uint32_t code, const std::string& why) {
    CloseDrive(drive);
    return Fail(drive, code, why);
}

bool ReadMediumSector(Medium& m, uint64_t sector, uint8_t* buffer) {
    return m.Read(sector * hpfs::kSectorSize, buffer, hpfs::kSectorSize) == IoStatus::Ok;
}

// A partition bound by its device node: find its entry on the whole disk
// so the record gets the partition sector, the hidden sectors and the
// type as for a partition of a bound disk. When the disk cannot be opened
// or its table does not list the partition, the volume is used as an
// unpartitioned medium and the reason is kept.
void OpenPartitionNode(DriveRecord* drive, const BlockPartition& bp, MediumOpenOptions options,
                       hpfs::PartitionSector* table, int32_t* partTable) {
    RuddockState* s = drive->ruddock;
    std::string what = "partition " + std::to_string(bp.number) + " of " + bp.diskPath;
    options.createIfMissing = false;
    options.write = s->writable;
    options.readOnlyFallback = true;
    uint32_t error = 0;
    std::string reason;
    auto disk = OpenMedium(bp.diskPath, options, &error, &reason);
    if (!disk) {
        s->tableProblems.push_back(what + ": the partition sector is out of reach (" + reason + ")");
        return;
    }
    uint64_t bytes = disk->Size();
    uint64_t sectors = bytes / hpfs::kSectorSize;
    uint8_t sector0[hpfs::kSectorSize];
    if (!ReadMediumSector(*disk, 0, sector0) || !LooksLikePartitionSector(sector0, sectors, bytes)) {
        s->tableProblems.push_back(what + ": the disk shows no partition table");
        return;
    }
    Medium& m = *disk;
    PartitionTable pt = ReadPartitionTable(sector0, sectors, [&m](uint64_t n, uint8_t* buf) { return ReadMediumSector(m, n, buf); });
    const PartitionInfo* p = nullptr;
    for (const auto& e : pt.partitions)
        if (e.number == bp.number && e.start == bp.start) p = &e;
    uint64_t distance = p ? p->start - p->tableSector : 0;
    if (!p || distance == 0 || distance > 0x7FFFFFFF ||
        !ReadMediumSector(*disk, p->tableSector, reinterpret_cast<uint8_t*>(table))) {
        std::memset(table, 0, sizeof *table);
        s->tableProblems.push_back(what + ": its entry is not in the disk's partition table");
        return;
    }
    s->partition = p->number;
    s->partitionType = p->type;
    s->relativeStart = p->relativeStart;
    s->entrySectors = p->sectors;
    s->disk = std::move(disk);
    s->diskStart = bp.start;
    s->diskPath = bp.diskPath;
    *partTable = -int32_t(distance);
    s->lowestSector = *partTable;
    drive->partitioned = 1;
}

}  // namespace

void RegisterState(RuddockState* state) {
    std::lock_guard<std::mutex> lock(liveMutex);
    Live().insert(state);
}

void UnregisterState(RuddockState* state) {
    std::lock_guard<std::mutex> lock(liveMutex);
    Live().erase(state);
}

bool IsLiveState(const RuddockState* state) {
    std::lock_guard<std::mutex> lock(liveMutex);
    return Live().count(state) != 0;
}

void TraceFailure(const DriveRecord* drive, const char* format, ...) {
    if (!drive || !(drive->debugFlags & kDebugFailures)) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

const char* LastOpenFailure() { return lastFailure; }

bool GetDriveFacts(DriveRecord* drive, DriveFacts* f) {
    RuddockState* st = StateOf(drive);
    if (!st || !f) return false;
    *f = DriveFacts{};
    f->path = st->binding.path;
    f->mediumPresent = st->medium != nullptr;
    f->blockDevice = st->medium && st->medium->IsBlockDevice();
    f->writable = st->writable;
    f->readOnlyFallback = st->readOnlyFallback;
    f->mediumSectors = st->medium ? st->medium->Size() / hpfs::kSectorSize : 0;
    f->volumeStart = st->volumeStart;
    f->volumeSectors = st->volumeSectors;
    f->partition = st->partition;
    f->partitionType = st->partitionType;
    f->hiddenSectors = st->relativeStart;
    f->entrySectors = st->entrySectors;
    f->truncated = st->truncated;
    f->disketteDrive = st->disketteDrive;
    f->disketteKB = st->disketteKB;
    f->locked = st->locked;
    f->diskPath = st->diskPath;
    f->mountedUse = st->mountedUse;
    f->tableProblems = st->tableProblems;
    return true;
}

}  // namespace ruddock

using namespace ruddock;

extern "C" uint32_t OpenDrive(DriveRecord* drive) {
    if (!drive) return 87;
    CloseDrive(drive);  // an open record is reopened, not leaked
    lastFailure[0] = '\0';
    if (drive->debugFlags & kDebugEntry) std::fprintf(stderr, "opendrive %c:\n", drive->letter);

    const bool alt = drive->debugFlags & kDebugAltOpen;
    const platform::DriveBinding* b = platform::FindDrive(drive->letter);
    if (!b) return Fail(drive, 15, std::string("drive ") + drive->letter + ": is not bound");

    auto st = std::make_unique<RuddockState>();
    st->binding = *b;
    const uint32_t access = drive->openMode & 0x7;
    const bool wantWrite = access == 1 || access == 2;

    MediumOpenOptions options;
    options.write = wantWrite;
    // A removable drive without its image is a drive with a blank diskette
    // slot: opened for writing, the image file is created empty and
    // SetMediaSize gives it a size.
    options.createIfMissing = b->removable;
    options.readOnlyFallback = alt;
    // The open mode's write-through bit (0x4000) is honoured by the flush
    // when the drive is closed or unlocked rather than by a synchronous
    // write per transfer, which would make a format cost thousands of
    // device round trips.
    uint32_t error = 0;
    std::string reason;
    st->medium = OpenMedium(b->path, options, &error, &reason);
    if (!st->medium) {
        if (!(b->removable && error == 21)) return Fail(drive, error, reason);
        // Read-only look at an empty removable drive: no medium.
    } else {
        st->writable = st->medium->Writable();
        st->readOnlyFallback = wantWrite && !st->writable;
    }

    // Install now so the lock helpers and CloseDrive can work on it.
    drive->ruddock = st.release();
    RuddockState* s = drive->ruddock;
    RegisterState(s);
    if (uint32_t rc = AcquireShareLock(drive)) {
        std::string why = "drive " + std::string(1, drive->letter) + ": " + b->path +
                          " is locked by another process (directly or through a loop device)";
        return Abandon(drive, rc, why);
    }

    uint8_t sector0[hpfs::kSectorSize] = {};
    uint64_t bytes = s->medium ? s->medium->Size() : 0;
    s->mediumSectors = bytes / hpfs::kSectorSize;
    if (s->mediumSectors && !ReadMediumSector(*s->medium, 0, sector0)) {
        return Abandon(drive, 23, "cannot read sector 0 of " + b->path);
    }

    hpfs::PartitionSector table{};
    int32_t partTable = 0;
    if (s->mediumSectors && LooksLikePartitionSector(sector0, s->mediumSectors, bytes)) {
        Medium& m = *s->medium;
        PartitionTable pt = ReadPartitionTable(sector0, s->mediumSectors,
                                               [&m](uint64_t n, uint8_t* buf) { return ReadMediumSector(m, n, buf); });
        s->tableProblems = pt.problems;
        const PartitionInfo* chosen = nullptr;
        for (const auto& p : pt.partitions) {
            if (b->partition ? p.number == b->partition : p.type == hpfs::kPartTypeHPFS) {
                chosen = &p;
                break;
            }
        }
        if (!chosen) {
            std::string why = b->partition ? "partition " + std::to_string(b->partition) + " does not exist on " + b->path
                                           : "no partition of type 7 on " + b->path + "; name one with part=N";
            if (!pt.problems.empty()) why += " (" + pt.problems.front() + ")";
            return Abandon(drive, 15, why);
        }
        std::string name = "partition " + std::to_string(chosen->number);
        if (chosen->relativeStart == 0)
            return Abandon(drive, 27, name + " starts at its own partition sector " + std::to_string(chosen->tableSector));
        if (chosen->start >= s->mediumSectors) {
            return Abandon(drive, 27, name + " starts at sector " + std::to_string(chosen->start) +
                                       ", outside the medium of " + std::to_string(s->mediumSectors) + " sectors");
        }
        uint64_t avail = s->mediumSectors - chosen->start;
        uint64_t count = chosen->sectors;
        if (count > avail) {
            if (!alt) {
                return Abandon(drive, 27, name + " runs past the end of the medium: its entry gives " +
                                           std::to_string(count) + " sectors, " + std::to_string(avail) + " exist");
            }
            s->truncated = true;
            count = avail;
        }
        if (count > kMaxVolumeSectors) count = kMaxVolumeSectors;
        if (chosen->tableSector == 0) {
            std::memcpy(&table, sector0, sizeof table);
        } else if (!ReadMediumSector(*s->medium, chosen->tableSector, reinterpret_cast<uint8_t*>(&table))) {
            return Abandon(drive, 23, "cannot read the partition sector of " + name);
        }
        s->partition = chosen->number;
        s->partitionType = chosen->type;
        s->relativeStart = chosen->relativeStart;
        s->entrySectors = chosen->sectors;
        s->volumeStart = chosen->start;
        s->volumeSectors = count;
        // Sector numbers are signed 32-bit: a partition sector further
        // before the volume cannot be named, so the volume opens without
        // one (as if no entry had been found).
        uint64_t distance = chosen->start - chosen->tableSector;
        if (distance <= 0x7FFFFFFF) {
            partTable = -int32_t(distance);
        } else {
            std::memset(&table, 0, sizeof table);
            s->tableProblems.push_back("the partition sector lies too far before the volume to be addressed");
        }
        s->lowestSector = partTable;
        drive->partitioned = 1;
    } else if (BlockPartition bp; s->medium && s->medium->IsBlockDevice() && !b->partition &&
                                  FindBlockPartition(s->medium->LockFd(), &bp)) {
        OpenPartitionNode(drive, bp, options, &table, &partTable);
        s->volumeStart = 0;
        s->volumeSectors = s->mediumSectors > kMaxVolumeSectors ? kMaxVolumeSectors : s->mediumSectors;
    } else {
        if (b->partition) {
            return Abandon(drive, 15, "part=" + std::to_string(b->partition) + " given, but " + b->path +
                                       " has no partition table");
        }
        s->volumeStart = 0;
        s->volumeSectors = s->mediumSectors > kMaxVolumeSectors ? kMaxVolumeSectors : s->mediumSectors;
        const DisketteFormat* drv = DisketteDriveFor(bytes);
        if (IsDisketteSize(bytes) || (b->removable && drv)) {
            s->disketteDrive = true;
            s->disketteKB = drv->kilobytes;
        }
        drive->partitioned = 0;
    }

    // Raw writes under a mounted file system destroy it. An open that
    // keeps the drive to itself (deny write) is refused; one that shares
    // it (the bootblock save) may read but never write.
    s->mountedUse = VolumeMountedUse(s);
    if (!s->mountedUse.empty() && wantWrite && s->writable) {
        const uint32_t share = (drive->openMode >> 4) & 0x7;
        if (share == 1 || share == 2) {
            return Abandon(drive, 32, b->path + ": " + s->mountedUse +
                                          "; unmount it (and detach its loop device) before writing to it");
        }
        s->writable = false;
        s->readOnlyFallback = true;
    }

    drive->handle = NewHandle();
    drive->removable = (b->removable || IsDisketteSize(bytes)) ? 1 : 0;
    drive->partTableSector = partTable;
    drive->mbr = table;
    std::memset(&drive->obr, 0, sizeof drive->obr);
    if (s->volumeSectors) {
        if (!ReadMediumSector(*s->medium, s->volumeStart, reinterpret_cast<uint8_t*>(&drive->obr))) {
            return Abandon(drive, 23, "cannot read the boot record of " + b->path);
        }
    }
    hpfs::DeviceParams p;
    MediumParams(drive, &p);  // the recommended block when the medium gives none
    drive->deviceBPB = p;
    return 0;
}

extern "C" uint32_t CloseDrive(DriveRecord* drive) {
    if (!drive) return 87;
    ReleaseBitmapList(drive);
    RuddockState* st = StateOf(drive);
    if (!st) {
        drive->ruddock = nullptr;
        drive->handle = 0;
        return 0;
    }
    // Everything is released even when the data could not be made
    // durable; the caller still learns that it was not (29, write fault).
    uint32_t flushed = FlushWritten(st);
    if (flushed) TraceFailure(drive, "CloseDrive %c: written data could not be flushed\n", drive->letter);
    ReleaseLocks(drive);
    UnregisterState(st);
    delete st;
    drive->ruddock = nullptr;
    drive->handle = 0;
    return flushed;
}
