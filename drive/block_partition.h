// Partition device nodes (/dev/sdb1, /dev/nvme0n1p2, /dev/loop0p1): which
// disk they belong to and where they start, from sysfs, so a volume bound
// by its partition node still has its partition sector and hidden sectors.
#pragma once

#include <cstdint>
#include <string>

namespace ruddock {

struct BlockPartition {
    int number = 0;           // the kernel's partition number
    uint64_t start = 0;       // first sector on the disk, 512-byte units
    std::string diskPath;     // device node of the whole disk
};

// True when the open block device `fd` is a partition of a disk that has
// a device node.
bool FindBlockPartition(int fd, BlockPartition* out);

// Where sysfs is ("/sys"); tests point it at a tree of their own.
void SetSysfsRoot(const std::string& root);

}  // namespace ruddock
