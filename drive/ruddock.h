// Ruddock: opens, locks and checks volumes and moves raw sectors.
//
// Every operation takes the drive record first and returns 0 for success
// unless stated otherwise. Statuses are the system's error numbers:
//   87 invalid parameter, 27 sector not found, 23 data error (CRC),
//   19 write protected, 21 drive not ready, 32 sharing violation / in use,
//   15 invalid drive, 2 file not found, 5 access denied,
//   6 the record is not open, 108 locked (in use) elsewhere,
//   29 write fault, and whatever error a fault file names.
//
// OpenDrive fails with 15 for an unbound letter or a partition that does
// not exist, 21 for a missing image, 27 for a partition outside the
// medium, 32 while another process holds the drive locked. Its
// alternative way (debugFlags 0x1000000) opens read-only when write access
// is refused and opens a partition whose entry runs past the end of the
// medium up to that end. ruddock::LastOpenFailure (drive/drive_facts.h)
// says why the last open failed.
//
// SectorIO moves the sectors of a run in order and stops at the first one
// it cannot move (outside the volume, a fault, an I/O error): the sectors
// before it have been transferred, the status names the cause and *sector
// names that sector. Verify (101) reads without handing data over; its
// buffer may be null. Debug bit 0x800000 needs no special permission.
//
// Transfers are not synchronous, whatever the open mode: FlushDrive,
// CloseDrive, UnlockDrive (of a locked drive) and RedetermineMedia flush
// what was written to stable storage. FlushDrive, CloseDrive and
// UnlockDrive give 29 when that fails (or the error of a fault file's
// flush rule) and close or unlock the drive all the same; a failure is
// reported by the one flush that met it. A program says a write succeeded
// only after a flush did. BeginFormat only records the announcement.
//
// Sector numbers are volume-relative and signed: the boot record is 0 and
// the partition sector of a partitioned medium is negative. No transfer
// ever reaches a byte outside the bound medium, and none reaches a byte
// outside the volume other than the partition sector at `partTableSector`
// and the hidden sectors between it and the volume.
//
// The ordinals are those the suite's callers use (RuddockOrdinal).
#pragma once

#include <cstdint>

#include "drive/drive.h"

struct EntryRecord;  // decoded directory entry, see drive/entry_record.h

// SectorIO function codes.
constexpr uint32_t kSectorRead = 100;
constexpr uint32_t kSectorWrite = 68;
constexpr uint32_t kSectorVerify = 101;

// GetDeviceParams / SetDeviceParams modes.
constexpr uint32_t kParamsRecommended = 0;
constexpr uint32_t kParamsMedium = 1;
constexpr uint32_t kParamsSetMedium = 2;

extern "C" {

// 1
uint32_t BeginFormat(DriveRecord* drive, const char* fileSystemName);
// 2  flag word, see CheckAlloc's contract in the implementation header
uint32_t CheckAlloc(DriveRecord* drive, const void* buffer, uint32_t sector, uint32_t owner);
// 3
uint32_t CheckFnode(DriveRecord* drive, const void* buffer);
// 4  FAT check result: the rows of kFatCheckFindings (drive/check_findings.h)
uint32_t CheckFAT(DriveRecord* drive);
// 5  HPFS check result: the rows of kHpfsCheckFindings (drive/check_findings.h)
uint32_t CheckHPFS(DriveRecord* drive);
// 6  0: obr is sound
uint32_t CheckBootRecord(DriveRecord* drive);
// 7  nonzero: the partition entry needs repair
uint32_t CheckPartTable(DriveRecord* drive);
// 8
uint32_t CloseDrive(DriveRecord* drive);
// 12
uint32_t FormatCylinder(DriveRecord* drive, uint32_t firstSector);
// 13 mode 1 = the medium's parameters (nonzero: none usable), 0 = recommended
uint32_t GetDeviceParams(DriveRecord* drive, hpfs::DeviceParams* params, uint32_t mode);
// 14
uint32_t DecodeDirEntry(DriveRecord* drive, EntryRecord* record, const void* entry);
// 15 nonzero: in use elsewhere
uint32_t LockDrive(DriveRecord* drive);
// 16
uint32_t OpenDrive(DriveRecord* drive);
// 17
uint32_t UnlockDrive(DriveRecord* drive);
// 18 sector: in = first sector; on failure out = the failing sector
uint32_t SectorIO(DriveRecord* drive, int32_t* sector, void* buffer, uint32_t count, uint32_t function);
// 19 mode 2: the block becomes the medium's (deviceBPB copies it); 0: back to the medium's own
uint32_t SetDeviceParams(DriveRecord* drive, const hpfs::DeviceParams* params, uint32_t mode);
// 20
uint32_t RedetermineMedia(DriveRecord* drive);
// 21, 22 nonzero = allowed
uint32_t IsValidNameChar(uint32_t character);
uint32_t IsValidName(const char* name);
// 23 nonzero: not a sector of the volume
uint32_t CheckSectorRange(DriveRecord* drive, int32_t sector);
// 24 KB 360/720/1200/1440/2880; fills deviceBPB; 0 = impossible
uint32_t SetMediaSize(DriveRecord* drive, uint32_t kilobytes);
// 25 0: diskette drive
uint32_t CheckDisketteDrive(DriveRecord* drive, const hpfs::DeviceParams* params);
// 26 zero-filled bitmapList of bitmapListSectors sectors; 0 = no memory
uint32_t AllocBitmapList(DriveRecord* drive);
// 27 makes what was written durable; the drive stays open and locked
uint32_t FlushDrive(DriveRecord* drive);

// The exported function of an ordinal, or null.
void* RuddockOrdinal(uint32_t ordinal);

}  // extern "C"
