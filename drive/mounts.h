// Whether a stretch of a medium is in use by the system: a mounted file
// system or an active swap area on it, reached directly, through a loop
// device backed by the image, or through a partition that overlaps it.
//
// Raw writes under a mounted file system destroy it (the kernel keeps its
// own picture of the volume and writes it back), and a format of the file
// behind a mounted loop device destroys the mounted volume. The drive
// layer asks before it lets a drive be written or locked.
//
// The mount table comes from libmount (/proc/self/mountinfo, /proc/swaps),
// loop devices and partitions from sysfs; everything is compared by device
// number and by the backing file's device and inode, never by name.
#pragma once

#include <cstdint>
#include <string>

namespace ruddock {

// What uses bytes [offset, offset + length) of the open image file or block
// device `fd`, as one readable phrase ("/dev/loop0p1 is mounted on
// /mnt/disk (a partition of /dev/loop0, backed by disk.img)"), or "" when
// nothing does. Partitions and loop devices that do not overlap the
// stretch are not counted: a whole disk with one mounted partition may
// still have its other partitions written.
std::string MountedUse(int fd, uint64_t offset, uint64_t length);

// The device node of the partition of block device `fd` that starts at
// `startSector` (512-byte units), "" when the kernel shows none there.
std::string PartitionNode(int fd, uint64_t startSector);

// The image file behind a loop device (or behind the loop device a
// partition node belongs to), "" for anything else. A loop device and its
// file are one volume: the drive locks are taken on the file.
std::string LoopBackingFile(int fd);

}  // namespace ruddock
