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
#include <cerrno>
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
#include "drive/trace.h"
#include "drive/undo_recorder.h"
#include "platform/doscalls.h"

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
                return "name a partition that exists with --partition N, or part=N in a --drive binding (drivefacts and sfdisk -l list them)";
            return "bind the letter with --drive LETTER=IMAGE";
        case 19: return "the medium is read-only; bind a writable copy";
        case 21: return "check the path given to --drive";
        case 23: return "the medium cannot be read there; work on a copy of what can be read";
        case 27: return "check the partition table (drivefacts, sfdisk -d) or name another partition with --partition N, or part=N in a --drive binding";
        case 32: return "let the process that has it finish, or unmount it, first";
        case 87: return "bind an image file or a block device";
        default: return "check the image or device given to --drive";
    }
}

uint32_t Fail(DriveRecord* drive, uint32_t code, const std::string& reason) {
    std::string why = reason.find("; ") == std::string::npos ? reason + "; " + Advice(code, reason) : reason;
    std::snprintf(lastFailure, sizeof lastFailure, "%s", why.c_str());
    TraceLine(drive, kDebugFailures, "OpenDrive %c: failed (%u): %s\n", drive->letter ? drive->letter : '?', code, why.c_str());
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

SectorReader ReaderOf(Medium& m) {
    return [&m](uint64_t n, uint8_t* buf) { return ReadMediumSector(m, n, buf); };
}

// Each fault of the bound partition once per process on standard error: a
// program that opens its drive twice says it once.
void WarnFaults(const std::string& path, const PartitionInfo& p) {
    static std::mutex mutex;
    static auto* said = new std::set<std::string>;  // outlives the exit handlers
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& fault : p.faults) {
        std::string line = path + ": partition " + std::to_string(p.number) + " " + fault;
        if (!said->insert(line).second) continue;
        std::fprintf(stderr, "%s: warning: %s\n", program_invocation_short_name, line.c_str());
    }
}

// The partition a binding names on a partitioned medium: part=N, or
// without it the first HPFS (type 7) partition of an MBR disk. Containers
// and partitions the two readers disagree about are never volumes.
const PartitionInfo* ChoosePartition(const PartitionTable& pt, int wanted, const std::string& path, std::string* why) {
    const PartitionInfo* chosen = nullptr;
    if (!wanted && pt.scheme == TableScheme::Gpt) {
        *why = path + " is a GPT disk; name the partition with --partition N, or part=N in a --drive binding";
        return nullptr;
    }
    for (const auto& p : pt.partitions) {
        if (wanted ? p.number == wanted : (p.type == hpfs::kPartTypeHPFS && !p.container)) {
            chosen = &p;
            break;
        }
    }
    std::string name = "partition " + std::to_string(wanted);
    if (!chosen) {
        *why = wanted ? name + " does not exist on " + path : "no partition of type 7 on " + path + "; name one with --partition N, or part=N in a --drive binding";
        if (!pt.problems.empty()) *why += " (" + pt.problems.front() + ")";
        return nullptr;
    }
    name = "partition " + std::to_string(chosen->number);
    if (chosen->container) {
        char type[8];
        std::snprintf(type, sizeof type, "%02X", chosen->type);
        *why = name + " of " + path + " is an extended partition (type " + type +
               "), the container of the logical drives 5 and up, not a volume";
        return nullptr;
    }
    if (chosen->unlisted) {
        *why = name + " of " + path + " is read differently by the partition sectors and the system's reader" +
               (chosen->faults.empty() ? std::string() : " (" + chosen->faults.front() + ")") + "; it is not used";
        return nullptr;
    }
    return chosen;
}

// What the binding records of the chosen partition of a disk: the entry's
// partition sector as a negative sector number (0 when none can be named),
// and the hidden sectors. On a GPT disk there is no MBR-style entry: the
// partition sector is 0, so no repair rewrites the protective record or
// the table, and the hidden sectors are the partition's start on the disk.
void RecordPartition(RuddockState* s, const PartitionInfo& p) {
    s->partition = p.number;
    s->partitionType = p.type;
    s->partitionTypeName = p.typeName;
    s->entrySectors = p.sectors;
    s->gpt = !p.hasEntry;
    s->relativeStart = p.hasEntry ? p.relativeStart : (p.start <= 0xFFFFFFFFu ? uint32_t(p.start) : 0);
    s->faults = p.faults;
    s->overlaps = p.overlaps;
}

// A partition bound by its device node: find its entry on the whole disk
// so the record gets the partition sector, the hidden sectors and the
// type as for a partition of a bound disk. When the disk cannot be opened
// or its table does not list the partition, the volume is used as an
// unpartitioned medium and the reason is kept; a node that is an extended
// partition is refused (the reason in *why, the status returned).
uint32_t OpenPartitionNode(DriveRecord* drive, const BlockPartition& bp, MediumOpenOptions options,
                           hpfs::PartitionSector* table, int32_t* partTable, std::string* why) {
    RuddockState* s = drive->ruddock;
    std::string what = "partition " + std::to_string(bp.number) + " of " + bp.diskPath;
    options.createIfMissing = false;
    const bool inMemory = s->binding.writesInMemory && s->writable;
    options.write = s->writable && !inMemory;
    options.readOnlyFallback = true;
    uint32_t error = 0;
    std::string reason;
    auto disk = OpenMedium(bp.diskPath, options, &error, &reason);
    if (!disk) {
        s->tableProblems.push_back(what + ": the partition sector is out of reach (" + reason + ")");
        return 0;
    }
    if (inMemory) disk = MakeOverlayMedium(std::move(disk));
    uint64_t bytes = disk->Size();
    uint64_t sectors = bytes / hpfs::kSectorSize;
    uint8_t sector0[hpfs::kSectorSize];
    PartitionTable pt;
    if (ReadMediumSector(*disk, 0, sector0)) pt = ListPartitions(sector0, sectors, bytes, disk->LockFd(), ReaderOf(*disk));
    if (pt.scheme == TableScheme::None) {
        s->tableProblems.push_back(what + ": the disk shows no partition table");
        return 0;
    }
    s->tableProblems = pt.problems;
    const PartitionInfo* p = nullptr;
    for (const auto& e : pt.partitions)
        if (e.number == bp.number && e.start == bp.start) p = &e;
    if (p && p->container) {
        *why = what + " is an extended partition, the container of logical drives, not a volume";
        return ERROR_INVALID_DRIVE;
    }
    uint64_t distance = p && p->hasEntry ? p->start - p->tableSector : 0;
    if (!p || p->unlisted || (p->hasEntry && (distance == 0 || distance > 0x7FFFFFFF)) ||
        (p->hasEntry && !ReadMediumSector(*disk, p->tableSector, reinterpret_cast<uint8_t*>(table)))) {
        std::memset(table, 0, sizeof *table);
        s->tableProblems.insert(s->tableProblems.begin(), what + ": its entry is not in the disk's partition table");
        return 0;
    }
    RecordPartition(s, *p);
    s->diskPath = bp.diskPath;
    WarnFaults(bp.diskPath, *p);
    drive->partitioned = 1;
    if (!p->hasEntry) return 0;  // GPT: nothing before the volume is reached
    s->disk = std::move(disk);
    s->diskStart = bp.start;
    *partTable = -int32_t(distance);
    s->lowestSector = *partTable;
    return 0;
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

const char* LastOpenFailure() { return lastFailure; }

bool HoldsPartitionTable(const std::string& path) {
    MediumOpenOptions options;
    uint32_t error = 0;
    std::string reason;
    auto m = OpenMedium(path, options, &error, &reason);
    if (!m) return false;
    BlockPartition bp;
    if (m->IsBlockDevice() && FindBlockPartition(m->LockFd(), &bp)) return false;
    uint64_t bytes = m->Size();
    uint8_t sector0[hpfs::kSectorSize];
    if (bytes < hpfs::kSectorSize || !ReadMediumSector(*m, 0, sector0)) return false;
    return LooksLikePartitionSector(sector0, bytes / hpfs::kSectorSize, bytes);
}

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
    f->tableOnMedium = st->tableOnMedium;
    f->gpt = st->gpt;
    f->partitionTypeName = st->partitionTypeName;
    f->faults = st->faults;
    f->overlaps = st->overlaps;
    return true;
}

}  // namespace ruddock

using namespace ruddock;

extern "C" uint32_t OpenDrive(DriveRecord* drive) {
    if (!drive) return ERROR_INVALID_PARAMETER;
    CloseDrive(drive);  // an open record is reopened, not leaked
    lastFailure[0] = '\0';
    TraceLine(drive, kDebugEntry, "opendrive %c:\n", drive->letter);

    const bool alt = drive->debugFlags & kDebugAltOpen;
    const platform::DriveBinding* b = platform::FindDrive(drive->letter);
    if (!b) return Fail(drive, ERROR_INVALID_DRIVE, std::string("drive ") + drive->letter + ": is not bound");

    auto st = std::make_unique<RuddockState>();
    st->binding = *b;
    const uint32_t access = drive->openMode & 0x7;
    const bool wantWrite = access == 1 || access == 2;

    MediumOpenOptions options;
    // A binding that keeps writes in memory opens the medium read-only
    // and lays the overlay over it: nothing reaches the image or device.
    const bool inMemory = wantWrite && b->writesInMemory;
    options.write = wantWrite && !inMemory;
    // A removable drive without its image is a drive with a blank diskette
    // slot: opened for writing, the image file is created empty and
    // SetMediaSize gives it a size.
    options.createIfMissing = b->removable && !inMemory;
    options.readOnlyFallback = alt;
    // The open mode's write-through bit (0x4000) is honoured by the flush
    // when the drive is closed or unlocked rather than by a synchronous
    // write per transfer, which would make a format cost thousands of
    // device round trips.
    uint32_t error = 0;
    std::string reason;
    st->medium = OpenMedium(b->path, options, &error, &reason);
    if (!st->medium) {
        if (!(b->removable && error == ERROR_NOT_READY)) return Fail(drive, error, reason);
        // Read-only look at an empty removable drive: no medium.
    } else {
        if (inMemory) st->medium = MakeOverlayMedium(std::move(st->medium));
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
        return Abandon(drive, ERROR_CRC, "cannot read sector 0 of " + b->path);
    }

    hpfs::PartitionSector table{};
    int32_t partTable = 0;
    // A partition node is the volume whatever its first sector holds: the
    // disk's table is read from the disk, never from inside the partition.
    BlockPartition bp;
    const bool node = s->medium && s->medium->IsBlockDevice() && !b->partition &&
                      FindBlockPartition(s->medium->LockFd(), &bp);
    PartitionTable pt;
    if (s->mediumSectors && !node)
        pt = ListPartitions(sector0, s->mediumSectors, bytes, s->medium->LockFd(), ReaderOf(*s->medium));
    if (pt.scheme != TableScheme::None) {
        s->tableProblems = pt.problems;
        s->tableOnMedium = true;
        std::string why;
        const PartitionInfo* chosen = ChoosePartition(pt, b->partition, b->path, &why);
        if (!chosen) return Abandon(drive, ERROR_INVALID_DRIVE, why);
        std::string name = "partition " + std::to_string(chosen->number);
        WarnFaults(b->path, *chosen);
        if (chosen->hasEntry && chosen->relativeStart == 0)
            return Abandon(drive, ERROR_SECTOR_NOT_FOUND,
                           name + " starts at its own partition sector " + std::to_string(chosen->tableSector));
        if (chosen->start >= s->mediumSectors) {
            return Abandon(drive, ERROR_SECTOR_NOT_FOUND,
                           name + " starts at sector " + std::to_string(chosen->start) + ", outside the medium of " +
                               std::to_string(s->mediumSectors) + " sectors");
        }
        uint64_t avail = s->mediumSectors - chosen->start;
        uint64_t count = chosen->sectors;
        if (count > avail) {
            if (!alt) {
                return Abandon(drive, ERROR_SECTOR_NOT_FOUND,
                               name + " runs past the end of the medium: its entry gives " + std::to_string(count) +
                                   " sectors, " + std::to_string(avail) + " exist");
            }
            s->truncated = true;
            count = avail;
        }
        if (count > kMaxVolumeSectors) count = kMaxVolumeSectors;
        if (!chosen->hasEntry) {
            // GPT: the volume has no partition sector of its own.
        } else if (chosen->tableSector == 0) {
            std::memcpy(&table, sector0, sizeof table);
        } else if (!ReadMediumSector(*s->medium, chosen->tableSector, reinterpret_cast<uint8_t*>(&table))) {
            return Abandon(drive, ERROR_CRC, "cannot read the partition sector of " + name);
        }
        RecordPartition(s, *chosen);
        s->volumeStart = chosen->start;
        s->volumeSectors = count;
        // Sector numbers are signed 32-bit: a partition sector further
        // before the volume cannot be named, so the volume opens without
        // one (as if no entry had been found).
        uint64_t distance = chosen->start - chosen->tableSector;
        if (!chosen->hasEntry) {
            partTable = 0;
        } else if (distance <= 0x7FFFFFFF) {
            partTable = -int32_t(distance);
        } else {
            std::memset(&table, 0, sizeof table);
            s->tableProblems.push_back("the partition sector lies too far before the volume to be addressed");
        }
        s->lowestSector = partTable;
        drive->partitioned = 1;
    } else if (node) {
        std::string why;
        if (uint32_t rc = OpenPartitionNode(drive, bp, options, &table, &partTable, &why)) return Abandon(drive, rc, why);
        s->volumeStart = 0;
        s->volumeSectors = s->mediumSectors > kMaxVolumeSectors ? kMaxVolumeSectors : s->mediumSectors;
    } else {
        if (b->partition) {
            return Abandon(drive, ERROR_INVALID_DRIVE,
                           "part=" + std::to_string(b->partition) + " given, but " + b->path + " has no partition table");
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
    // A first sector that holds a partition table is no boot record to
    // repair and no volume to format: a partition node whose disk could
    // not be read is opened for writing only when it holds none.
    if (!drive->partitioned && wantWrite && s->mediumSectors && LooksLikePartitionSector(sector0, s->mediumSectors, bytes))
        return Abandon(drive, ERROR_ACCESS_DENIED,
                       b->path + " begins with a partition table; it is not opened for writing as one volume");

    // Raw writes under a mounted file system destroy it. An open that
    // keeps the drive to itself (deny write) is refused; one that shares
    // it (the bootblock save) may read but never write.
    s->mountedUse = VolumeMountedUse(s);
    if (!s->mountedUse.empty() && wantWrite && s->writable) {
        const uint32_t share = (drive->openMode >> 4) & 0x7;
        if (share == 1 || share == 2) {
            return Abandon(drive, ERROR_SHARING_VIOLATION,
                           b->path + ": " + s->mountedUse +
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
            return Abandon(drive, ERROR_CRC, "cannot read the boot record of " + b->path);
        }
    }
    hpfs::DeviceParams p;
    MediumParams(drive, &p);  // the recommended block when the medium gives none
    drive->deviceBPB = p;
    return 0;
}

extern "C" uint32_t CloseDrive(DriveRecord* drive) {
    if (!drive) return ERROR_INVALID_PARAMETER;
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
    if (flushed) TraceLine(drive, kDebugFailures, "CloseDrive %c: written data could not be flushed\n", drive->letter);
    // The run's end goes into its undo file after the data it covers is durable.
    if (EndRecording(st)) TraceLine(drive, kDebugFailures, "CloseDrive %c: the undo file's end was not written\n", drive->letter);
    ReleaseLocks(drive);
    UnregisterState(st);
    delete st;
    drive->ruddock = nullptr;
    drive->handle = 0;
    return flushed;
}
