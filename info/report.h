// What hpfs-info prints, apart from its command line: the report of a
// volume and the description of one sector, both through the text screen
// (plain lines when standard output is no terminal), so that a test can
// call them on a memory volume and read the lines back.
//
// Everything shown comes from the drive record's copies as OpenDrive and
// CheckHPFS leave them; every count taken from disk is bounded by what the
// record holds before it is used.
#pragma once

#include <cstdint>
#include <string>

#include "drive/drive.h"
#include "hpfs/sectorclass.h"

namespace info {

// The report: boot record, superblock and spareblock tables, the check
// report of `checkResult` (CheckHPFS), the volume's partition entry, and
// the bad sector and hot-fix lists.
void PrintReport(const DriveRecord& drive, uint32_t checkResult);

// The one-line description of a classified sector, in the order of
// priority the sector editor uses ("Superblock", "File Fnode   not in
// use", ...), without the drive and sector in front of it.
std::string DescribeSector(const DriveRecord& drive, const SectorClass& sectorClass);

// The names of every flag WhatIsIt set, separated by ", "; "none".
std::string ClassFlagNames(const SectorClass& sectorClass);

// The description of sector `sector->sector` (already classified) and its
// 512 bytes as a hexadecimal and text dump with offsets.
void PrintSector(const DriveRecord& drive, const SectorClass& sectorClass, const uint8_t* data);

}  // namespace info
