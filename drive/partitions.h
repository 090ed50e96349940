// Partition tables of a whole-disk medium: telling a partition sector from
// a volume boot record, and listing the partitions as Linux numbers them.
//
// Rule for a partitioned medium. Sector 0 is taken as a partition sector
// (master boot record) only when all of these hold:
//   1. the medium is not of a diskette size (360, 720, 1200, 1440, 2880 KB);
//   2. it ends in the signature 55 AA;
//   3. every entry's boot indicator is 00 or 80;
//   4. at least one entry is in use (nonzero size) and every entry in use
//      starts at sector 1 or later and before the end of the medium;
//   5. it does not carry a plausible BIOS parameter block: a jump (EB xx 90
//      or E9), 512 to 4096 bytes per sector (a power of two), a power-of-two
//      cluster size, a nonzero sector count and a media byte of F0 or above.
// A FAT or HPFS boot record also ends in 55 AA; rule 5 keeps it from being
// read as a table, and rules 3 and 4 reject the boot code that lies where
// the entries would be.
//
// Numbering: entries 1 to 4 of the master boot record are partitions 1 to
// 4 (by slot, whether or not in use). Logical drives are numbered from 5
// on along the chain of extended boot records of each extended partition
// (types 05, 0F, 85) in slot order: in every extended boot record each
// entry in use that is not an extended one is the next logical drive, and
// the first extended entry links to the next record, relative to the start
// of the extended partition. The chain stops at a record that is not on
// the medium, lies outside its extended partition, lacks 55 AA, repeats
// (a loop) or is the 128th; the reason is kept in `problems`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ruddock {

struct PartitionInfo {
    int number = 0;             // as Linux numbers it
    uint8_t type = 0;           // system indicator
    uint64_t tableSector = 0;   // medium sector of the partition sector holding the entry
    int slot = 0;               // entry 0..3 within it
    uint32_t relativeStart = 0; // the entry's first sector, relative to tableSector
    uint64_t start = 0;         // medium sector of the partition's first sector
    uint64_t sectors = 0;       // the entry's sector count
};

struct PartitionTable {
    std::vector<PartitionInfo> partitions;  // in use, ascending numbers
    std::vector<std::string> problems;      // why a chain stopped early
};

bool IsDisketteSize(uint64_t bytes);
bool IsExtendedType(uint8_t type);
bool LooksLikeBootRecord(const uint8_t* sector);
bool LooksLikePartitionSector(const uint8_t* sector, uint64_t mediumSectors, uint64_t mediumBytes);

// Reads one medium sector into a 512-byte buffer; false when it cannot.
using SectorReader = std::function<bool(uint64_t sector, uint8_t* buffer)>;

// Lists the partitions of a medium whose sector 0 is `mbr`.
PartitionTable ReadPartitionTable(const uint8_t* mbr, uint64_t mediumSectors, const SectorReader& read);

}  // namespace ruddock
