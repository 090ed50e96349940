// Partition tables of a whole-disk medium: telling a partition sector from
// a volume boot record, listing the partitions as Linux numbers them, and
// finding what is wrong with a table.
//
// Rule for a partitioned medium. Sector 0 is taken as a partition sector
// (master boot record) only when all of these hold:
//   1. the medium is not of a diskette size (360, 720, 1200, 1440, 2880 KB);
//   2. it ends in the signature 55 AA;
//   3. every entry's boot indicator is 00 or 80;
//   4. at least one entry is in use (nonzero size);
//   5. it does not carry a plausible BIOS parameter block (a jump, EB xx 90
//      or E9, 512 to 4096 bytes per sector, a power-of-two cluster size, a
//      nonzero sector count and a media byte of F0 or above).
// A FAT or HPFS boot record also ends in 55 AA; rule 5 keeps it from being
// read as a table, and rules 3 and 4 reject the boot code that lies where
// the entries would be. Where an entry points (even past the end of the
// medium) does not matter: one damaged entry must not make a disk whose
// other partitions the kernel still sees count as unpartitioned. A sector 0
// with an entry of type EE is the protective record of a GPT disk.
//
// Numbering: the system's reader is the authority (ListPartitions). The
// reader below walks the same tables the kernel's way and supplies what
// the system's does not: the partition sector that holds each entry, and
// why an extended chain stopped. Entries 1 to 4 of the master boot record
// are partitions 1 to 4 (by slot, whether or not in use); an extended entry
// (types 05, 0F, 85) is a container, listed so it keeps its number but
// never a volume. Logical drives are numbered from 5 on along the chain of
// extended boot records of each container, in slot order: in every
// extended boot record each entry in use that is not an extended one is
// the next logical drive (entries 3 and 4 only when they lie inside the
// link that led there and inside the container), and the first extended
// entry links to the next record, relative to the start of the container.
// The chain stops at a record that is not on the medium, lies outside its
// container, lacks 55 AA, repeats (a loop) or is the 129th; the reason is
// kept in `problems`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ruddock {

enum class TableScheme { None, Mbr, Gpt };

struct PartitionInfo {
    int number = 0;             // as Linux numbers it
    uint8_t type = 0;           // MBR system indicator; 0 on a GPT disk
    std::string typeName;       // GPT partition type GUID; empty on an MBR disk
    bool container = false;     // an extended partition: holds logical drives, never a volume
    bool logical = false;       // a logical drive, inside a container
    bool hasEntry = false;      // an MBR-style entry in a partition sector describes it
    uint64_t tableSector = 0;   // medium sector of the partition sector holding the entry
    int slot = 0;               // entry 0..3 within it
    uint32_t relativeStart = 0; // the entry's first sector, relative to tableSector
    uint64_t start = 0;         // medium sector of the partition's first sector
    uint64_t sectors = 0;       // the entry's sector count
    bool unlisted = false;      // the two readers disagree about it: not bound
    bool nested = false;        // from a table inside another partition (BSD label ...): not bound
    std::vector<std::string> faults;  // overlaps and the like, one sentence each
    bool overlaps = false;      // shares sectors with another partition or a partition sector
};

struct PartitionTable {
    TableScheme scheme = TableScheme::None;
    std::vector<PartitionInfo> partitions;  // ascending numbers
    std::vector<uint64_t> tableSectors;     // every partition sector read (0 and the chain's)
    std::vector<std::string> problems;      // why a chain stopped early, disagreements, overlaps
};

bool IsDisketteSize(uint64_t bytes);
bool IsExtendedType(uint8_t type);
bool LooksLikeBootRecord(const uint8_t* sector);
// Rules 1 to 5 above.
bool LooksLikePartitionSector(const uint8_t* sector, uint64_t mediumSectors, uint64_t mediumBytes);
// Rules 1 to 4 only.
bool HasPartitionEntries(const uint8_t* sector, uint64_t mediumBytes);
bool IsProtectiveRecord(const uint8_t* sector);

// Reads one medium sector into a 512-byte buffer; false when it cannot.
using SectorReader = std::function<bool(uint64_t sector, uint8_t* buffer)>;

// The hand-written walk of an MBR disk whose sector 0 is `mbr`.
PartitionTable ReadPartitionTable(const uint8_t* mbr, uint64_t mediumSectors, const SectorReader& read);

// What the system's partition reader (libblkid) finds on the medium open
// as `fd` (`bytes` long).
struct SystemPartition {
    int number = 0;
    uint64_t start = 0, sectors = 0;  // 512-byte sectors
    int type = 0;                     // MBR system indicator
    std::string typeName;             // GPT type GUID
    bool extended = false, logical = false;
    bool nested = false;              // from a table inside another partition (BSD label ...)
};
struct SystemTable {
    bool probed = false;              // the reader ran
    std::string type;                 // "dos", "gpt", or empty: none found
    std::vector<SystemPartition> partitions;
};
SystemTable ProbeSystemPartitions(int fd, uint64_t bytes);

// The partitions of a medium: whether sector 0 is a partition sector (the
// rule above), the system reader's list when `fd` is a host descriptor
// (else the hand-written walk's, and no GPT), each partition's entry from
// the walk, and the faults: partitions that overlap one another or a
// partition sector, start outside the medium or run past its end.
PartitionTable ListPartitions(const uint8_t* sector0, uint64_t mediumSectors, uint64_t mediumBytes, int fd,
                              const SectorReader& read);

}  // namespace ruddock
