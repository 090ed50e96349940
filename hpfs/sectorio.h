// Sector I/O: raw transfers of an open volume for the sector editor and
// front ends.
//
// Every transfer goes through Ruddock's SectorIO; a sector's standing comes
// from CheckSectorRange and IsItGood. Nothing is redirected to a hot-fix
// replacement: ReadSector reports the replacement and the caller decides.
// Buffers hold 512 bytes per sector and are the caller's.
#pragma once

#include <cstdint>

#include "drive/drive.h"
#include "hpfs/sectorclass.h"

// ReadMulti / WriteMulti refusals; nothing has been transferred.
constexpr uint32_t kMultiInvalid = 99;    // a sector of the run is not on the volume
constexpr uint32_t kMultiBad = 98;        // a sector of the run is in the bad sector list
constexpr uint32_t kMultiHotFixed = 97;   // a sector of the run is hot-fixed

extern "C" {

// Reads the one sector `sector->sector` names (never its replacement).
// An invalid sector number is not an error: 0 with sectorValid = 0, buffer
// untouched. Otherwise sectorValid = 1, all 40 classification flags are
// cleared and then badSector / hotFixed (with remapSector) set as IsItGood
// says, bufferChanged = 0, and the result is SectorIO's status.
uint32_t ReadSector(DriveRecord* drive, SectorClass* sector, void* buffer);

// As ReadSector for a write, except that only sectorValid, badSector,
// hotFixed and remapSector are reset (the other flags and bufferChanged
// stay as they are). Bad and hot-fixed sectors are written all the same.
uint32_t WriteSector(DriveRecord* drive, SectorClass* sector, const void* buffer);

// Move `count` sectors from `first` with one SectorIO call, after checking
// every sector of the run in ascending order: 99 invalid, 98 listed as bad
// (also when hot-fixed too), 97 hot-fixed. Else SectorIO's status. A count
// of 0 checks nothing and passes a transfer of 0 sectors on.
uint32_t ReadMulti(DriveRecord* drive, uint32_t first, uint32_t count, void* buffer);
uint32_t WriteMulti(DriveRecord* drive, uint32_t first, uint32_t count, const void* buffer);

}  // extern "C"
