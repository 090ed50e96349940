// Ruddock's private part of the drive record: what the binding resolved to
// and what the open drive holds. Only the drive/ sources include this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "drive/medium.h"
#include "platform/drivetable.h"

namespace ruddock {
class UndoLog;  // drive/undo.cpp
}

struct RuddockState {
    platform::DriveBinding binding;
    std::unique_ptr<ruddock::Medium> medium;  // null: no medium in the drive
    bool writable = false;
    bool readOnlyFallback = false;  // write access was refused; opened read-only

    // Where the volume lies on the medium, in medium sectors.
    uint64_t mediumSectors = 0;     // at open
    uint64_t volumeStart = 0;
    uint64_t volumeSectors = 0;     // transfers stop here
    int64_t lowestSector = 0;       // partTableSector on a partitioned medium, else 0

    // The partition, on a partitioned medium.
    int partition = 0;
    uint8_t partitionType = 0;
    uint32_t relativeStart = 0;     // hidden sectors
    uint64_t entrySectors = 0;      // the entry's own count, before any clamping
    bool truncated = false;         // the entry runs past the end of the medium
    std::string partitionTypeName;  // GPT type GUID
    bool gpt = false;               // on a GPT disk: no MBR-style entry, partTableSector 0
    bool tableOnMedium = false;     // the bound medium itself holds the partition table
    std::vector<std::string> faults;  // the partition's overlaps and the like
    bool overlaps = false;          // shares sectors with another partition or a partition sector
    std::vector<std::string> tableProblems;

    // A partition bound by its own device node: the whole disk, for the
    // sectors before the volume (its partition sector and hidden sectors).
    std::unique_ptr<ruddock::Medium> disk;
    uint64_t diskStart = 0;         // disk sector of volume sector 0
    std::string diskPath;

    // Diskette drive: the capacity in KB of the drive's medium.
    bool disketteDrive = false;
    uint32_t disketteKB = 0;

    // Sharing and locking.
    bool locked = false;
    int exclusiveFd = -1;           // O_EXCL open of a block device while locked
    // A loop device and its image are one volume: the locks of a loop
    // device (or of a partition of one) are taken on its backing file,
    // opened here; -1 when the medium itself carries them.
    int identityFd = -1;
    // This locked drive lets this process's read-only opens of the volume
    // in (ShareWithReadersInProcess); its key in the process's registry.
    std::string sharedKey;
    // A read-only open let in by such a holder: it holds no lock itself.
    bool guestOfHolder = false;
    std::string mountedUse;         // what the system has mounted on the volume at open

    // SetDeviceParams mode 2 in force.
    bool paramsOverride = false;
    hpfs::DeviceParams overrideParams{};

    std::string fileSystem;         // last BeginFormat announcement

    // A flush fault rule's error, owed since a write reached its range;
    // the next flush reports it, once.
    uint32_t flushFault = 0;

    // The run being recorded into an undo file (StartUndo), or null.
    std::shared_ptr<ruddock::UndoLog> undo;
};

namespace ruddock {

// Open drives' states. A record that was copied and closed through the
// copy, or never cleared, holds a pointer that is not registered; it is
// treated as not open instead of being followed.
void RegisterState(RuddockState* state);
void UnregisterState(RuddockState* state);
bool IsLiveState(const RuddockState* state);

// The state of an open drive, or null.
inline RuddockState* StateOf(DriveRecord* drive) {
    return drive && drive->ruddock && IsLiveState(drive->ruddock) ? drive->ruddock : nullptr;
}

// The medium's own parameter block from the boot record, when it has a
// usable one; false otherwise (p then holds the recommended block).
bool MediumParams(DriveRecord* drive, hpfs::DeviceParams* p);
void RecommendedParams(DriveRecord* drive, hpfs::DeviceParams* p);

// Drops or takes the sharing lock of the open drive (locking.cpp).
// AcquireShareLock first settles what the lock is taken on (the backing
// file of a loop device); ReleaseLocks lets go of it again.
uint32_t AcquireShareLock(DriveRecord* drive);
void ReleaseLocks(DriveRecord* drive);

// What the system has mounted (or uses as swap) on the volume's sectors
// now, "" when nothing (mounts.h).
std::string VolumeMountedUse(const RuddockState* state);

// Why the last OpenDrive or LockDrive failed, kept for the programs'
// messages: the reason, the path and what to do (drive_facts.h).
void SetLastLockFailure(const std::string& why);

// Makes what was written durable (the medium, and the disk of a partition
// node): 0, a flush fault rule's error, or 29 when the host's flush failed.
uint32_t FlushWritten(RuddockState* st);

}  // namespace ruddock
