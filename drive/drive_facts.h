// What the disk-access layer found about a bound drive, for tools that
// report on it (drivefacts) and for tests. Not part of the ordinal table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/drive.h"

namespace ruddock {

struct DriveFacts {
    std::string path;
    bool blockDevice = false;
    bool writable = false;
    bool readOnlyFallback = false;  // opened read-only after write access was refused
    bool mediumPresent = false;
    uint64_t mediumSectors = 0;
    uint64_t volumeStart = 0;       // medium sector of volume sector 0
    uint64_t volumeSectors = 0;
    int partition = 0;              // Linux number, 0 on an unpartitioned medium
    uint8_t partitionType = 0;
    uint32_t hiddenSectors = 0;
    uint64_t entrySectors = 0;
    bool truncated = false;         // entry runs past the medium; volume clamped
    bool disketteDrive = false;
    uint32_t disketteKB = 0;
    bool locked = false;
    std::string diskPath;           // a partition node's whole disk, when reached
    std::string mountedUse;         // what the system had mounted on the volume at open, "" if nothing
    std::vector<std::string> tableProblems;  // everything wrong with the disk's tables
    bool tableOnMedium = false;     // the bound image or device itself holds the partition table
    bool gpt = false;               // a partition of a GPT disk (partTableSector 0)
    std::string partitionTypeName;  // its GPT type GUID
    std::vector<std::string> faults;  // what is wrong with the bound partition (overlaps, past the end)
    bool overlaps = false;          // it shares sectors with another partition or a partition sector
};

// False when the drive is not open.
bool GetDriveFacts(DriveRecord* drive, DriveFacts* facts);

// Whether the image or device at `path` itself begins with a partition
// table (MBR or GPT), by the binding's rule; a partition device node
// (/dev/sdb1) never does, whatever its first sector holds. False when it
// cannot be read.
bool HoldsPartitionTable(const std::string& path);

// Why the last OpenDrive of this thread failed ("" after a success): the
// reason, the path, and what to do about it, as one line for a program's
// standard error.
const char* LastOpenFailure();

// Why the last LockDrive of this thread failed, in the same form ("" after
// a success): the other process, or what the system has mounted there.
const char* LastLockFailure();

// Lets read-only opens of the same volume by this process in while `drive`
// holds its lock (LockDrive): such an open (access read-only, with the
// binding not kept in memory) succeeds without a lock of its own instead
// of failing with 32, and reads what the holder has written. Other
// processes stay out as before. It ends with the lock (UnlockDrive,
// CloseDrive). 0, or 158 when `drive` is not locked, 6 when not open.
uint32_t ShareWithReadersInProcess(DriveRecord* drive);

}  // namespace ruddock
