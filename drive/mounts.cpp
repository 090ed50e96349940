// Mounted and claimed media: the mount table and swap areas through
// libmount, loop devices and partitions through sysfs (/sys/dev/block/
// MAJ:MIN names a device; a partition's directory lies in its disk's and
// holds `partition`, `start` and `size`; a bound loop device has
// loop/backing_file and loop/offset).
#include "drive/mounts.h"

#include <dirent.h>
#include <libmount/libmount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace ruddock {
namespace {

constexpr char kSysfs[] = "/sys";

bool ReadLine(const std::string& path, std::string* out) {
    std::ifstream f(path);
    return bool(std::getline(f, *out));
}

// On failure *out keeps what it had, so callers preset the value they want in that case. Digits
// are read up to the first other character.
bool ReadNumber(const std::string& path, uint64_t* out) {
    std::string w;
    if (!ReadLine(path, &w) || w.empty()) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(w.c_str(), &end, 10);
    if (end == w.c_str()) return false;
    *out = v;
    return true;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// "MAJ:MIN" as written in a sysfs `dev` file.
bool ReadDevice(const std::string& path, dev_t* out) {
    std::string w;
    unsigned ma = 0, mi = 0;
    if (!ReadLine(path, &w) || std::sscanf(w.c_str(), "%u:%u", &ma, &mi) != 2) return false;
    *out = makedev(ma, mi);
    return true;
}

// Resolving the link matters: callers strip the last path part to get from a partition to its
// disk, which works on the real directory but not on the link under /sys/dev/block. Empty when the
// link cannot be resolved.
std::string DeviceDir(dev_t d) {
    std::string link = std::string(kSysfs) + "/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d));
    char resolved[PATH_MAX];
    return ::realpath(link.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string DeviceName(const std::string& dir, dev_t d) {
    std::ifstream uevent(dir + "/uevent");
    std::string line;
    // "DEVNAME=loop0p1" becomes "/dev/loop0p1"; without such a line the numbers name the device.
    while (std::getline(uevent, line))
        if (line.rfind("DEVNAME=", 0) == 0) return "/dev/" + line.substr(8);
    return "device " + std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

// A directory that cannot be opened gives an empty list, the same as one without entries.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// The loop device's file as sysfs shows it, without the mark of a file
// that has been deleted meanwhile (it then has no name to open).
bool BackingFile(const std::string& dir, std::string* path) {
    if (!ReadLine(dir + "/loop/backing_file", path) || path->empty()) return false;
    const std::string deleted = " (deleted)";
    if (path->size() > deleted.size() && path->compare(path->size() - deleted.size(), deleted.size(), deleted) == 0)
        return false;
    return true;
}

bool Overlaps(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
    // An empty stretch stands for the whole medium: nothing on it may be
    // told apart.
    if (aLength == 0 || bLength == 0) return true;
    // Ends are exclusive, so stretches that only touch do not overlap: for [0, 1024) and [1024,
    // 2048) the second test is 1024 < 1024.
    return a < b + bLength && b < a + aLength;
}

struct MountPoint {
    dev_t device;
    std::string target;
};

struct SwapArea {
    bool block;
    dev_t device;   // block: the device; file: the file system it lies on
    ino_t inode;
    std::string path;
};

// Reads the mount and swap tables once when built and answers from that snapshot, while sysfs is
// read anew for each question. Device and File call each other to follow a stretch through
// partitions and loop devices, and the two flags of Device bound that walk.
class Check {
public:
    Check() {
        if (libmnt_table* tb = mnt_new_table()) {
            if (mnt_table_parse_file(tb, "/proc/self/mountinfo") == 0) {
                libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
                libmnt_fs* fs = nullptr;
                while (it && mnt_table_next_fs(tb, it, &fs) == 0) {
                    dev_t d = mnt_fs_get_devno(fs);
                    const char* target = mnt_fs_get_target(fs);
                    if (d) mounts_.push_back({d, target ? target : "?"});
                }
                mnt_free_iter(it);
            }
            mnt_unref_table(tb);
        }
        if (libmnt_table* tb = mnt_new_table()) {
            if (mnt_table_parse_swaps(tb, nullptr) == 0) {
                libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
                libmnt_fs* fs = nullptr;
                while (it && mnt_table_next_fs(tb, it, &fs) == 0) {
                    const char* src = mnt_fs_get_source(fs);
                    struct stat st {};
                    if (!src || ::stat(src, &st) != 0) continue;
                    // A swap device is known by its own number, a swap file by its file system's
                    // number and its inode, the pair File compares.
                    if (S_ISBLK(st.st_mode)) swaps_.push_back({true, st.st_rdev, 0, src});
                    else swaps_.push_back({false, st.st_dev, st.st_ino, src});
                }
                mnt_free_iter(it);
            }
            mnt_unref_table(tb);
        }
    }

    // A device itself: mounted, swap, or held by another device (a device
    // mapper table, a RAID set).
    std::string Itself(dev_t d, const std::string& dir, const std::string& name) {
        for (const MountPoint& m : mounts_)
            if (m.device == d) return name + " is mounted on " + m.target;
        for (const SwapArea& s : swaps_)
            if (s.block && s.device == d) return name + " is in use as swap";
        for (const std::string& holder : Entries(dir + "/holders")) return name + " is in use by /dev/" + holder;
        return "";
    }

    // Bytes [offset, offset + length) of block device `d`.
    std::string Device(dev_t d, uint64_t offset, uint64_t length, bool toDisk, bool toFile) {
        // The search goes from the device itself to its partitions, then up to its disk, then into
        // the file behind a loop device; the first use found is returned.
        std::string dir = DeviceDir(d);
        if (dir.empty()) return "";
        std::string name = DeviceName(dir, d);
        if (std::string r = Itself(d, dir, name); !r.empty()) return r;
        for (const std::string& e : Entries(dir)) {
            std::string sub = dir + "/" + e;
            uint64_t start = 0, size = 0;
            dev_t pd = 0;
            // Entries that are not partitions, such as queue or holders, lack the partition file
            // and are skipped.
            if (!Exists(sub + "/partition") || !ReadNumber(sub + "/start", &start) || !ReadNumber(sub + "/size", &size) ||
                !ReadDevice(sub + "/dev", &pd))
                continue;
            // sysfs counts start and size in 512-byte units whatever the device's sector size:
            // start 2048 is byte 1048576.
            if (!Overlaps(start * 512, size * 512, offset, length)) continue;
            if (std::string r = Itself(pd, sub, DeviceName(sub, pd)); !r.empty()) return r + " (a partition of " + name + ")";
        }
        uint64_t start = 0;
        dev_t disk = 0;
        std::string parent = dir.substr(0, dir.rfind('/'));
        // From a partition the stretch is moved to the disk's byte numbers, which also finds other
        // partitions over the same bytes. toDisk is false in that call, so the walk upwards is one
        // step.
        if (toDisk && Exists(dir + "/partition") && ReadNumber(dir + "/start", &start) && ReadDevice(parent + "/dev", &disk)) {
            if (std::string r = Device(disk, start * 512 + offset, length, false, toFile); !r.empty()) return r;
        }
        std::string file;
        uint64_t loopOffset = 0;
        struct stat st {};
        if (toFile && BackingFile(dir, &file) && ::stat(file.c_str(), &st) == 0) {
            ReadNumber(dir + "/loop/offset", &loopOffset);
            // Byte 0 of the loop device is byte loopOffset of the file. Passing d as skip keeps
            // File from coming back to this same loop device.
            if (std::string r = File(st.st_dev, st.st_ino, file, loopOffset + offset, length, d); !r.empty()) return r;
        }
        return "";
    }

    // Bytes [offset, offset + length) of the image file with this device
    // and inode: swap on it, or any loop device over those bytes (other
    // than `skip`, the one the caller came through).
    std::string File(dev_t dev, ino_t ino, const std::string& path, uint64_t offset, uint64_t length, dev_t skip) {
        for (const SwapArea& s : swaps_)
            if (!s.block && s.device == dev && s.inode == ino) return path + " is in use as a swap file";
        std::string blocks = std::string(kSysfs) + "/block";
        for (const std::string& e : Entries(blocks)) {
            if (e.rfind("loop", 0) != 0) continue;
            std::string dir = blocks + "/" + e, file;
            struct stat st {};
            dev_t d = 0;
            // Files are matched by device and inode, so a loop device set up through a symlink or
            // another hard link to the image is still found.
            if (!BackingFile(dir, &file) || ::stat(file.c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino ||
                !ReadDevice(dir + "/dev", &d) || d == skip)
                continue;
            uint64_t loopOffset = 0, sectors = 0;
            ReadNumber(dir + "/loop/offset", &loopOffset);
            ReadNumber(dir + "/size", &sectors);
            uint64_t loopLength = sectors * 512;
            if (!Overlaps(loopOffset, loopLength, offset, length)) continue;
            // The part of the stretch that the loop device shows, in its
            // own byte numbers.
            uint64_t first = offset > loopOffset ? offset - loopOffset : 0;
            // With a loop device over file bytes 1048576 to 3145727 and a stretch of 2097152 bytes
            // from 0, first is 0 and count is 2097152 - 1048576 = 1048576. A length of 0 stays 0,
            // which Overlaps takes as the whole device.
            uint64_t count = length == 0 || loopLength == 0 ? 0 : std::min(offset + length, loopOffset + loopLength) - loopOffset - first;
            std::string name = DeviceName(DeviceDir(d), d);
            // Both flags are false: only the loop device and its partitions are looked at, without
            // going back to the file, which ends the recursion.
            if (std::string r = Device(d, first, count, false, false); !r.empty())
                return r + ", and " + name + " is backed by " + path;
        }
        return "";
    }

private:
    std::vector<MountPoint> mounts_;
    std::vector<SwapArea> swaps_;
};

}  // namespace

std::string MountedUse(int fd, uint64_t offset, uint64_t length) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return "";
    // The tables are read for this call alone, so the answer holds for the moment of the call and
    // a later mount needs a new one.
    Check check;
    if (S_ISBLK(st.st_mode)) return check.Device(st.st_rdev, offset, length, true, true);
    if (!S_ISREG(st.st_mode)) return "";
    char path[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    // The path only serves the message; File matches by numbers. readlink adds no terminator, so n
    // sets the length.
    std::string name = n > 0 ? std::string(path, size_t(n)) : "the image";
    // No loop device has number 0, so none is skipped.
    return check.File(st.st_dev, st.st_ino, name, offset, length, 0);
}

std::string PartitionNode(int fd, uint64_t startSector) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    std::string dir = DeviceDir(st.st_rdev);
    if (dir.empty()) return "";
    for (const std::string& e : Entries(dir)) {
        std::string sub = dir + "/" + e;
        uint64_t start = 0;
        dev_t d = 0;
        // The start must match exactly; a sector inside a partition finds nothing.
        if (Exists(sub + "/partition") && ReadNumber(sub + "/start", &start) && start == startSector &&
            ReadDevice(sub + "/dev", &d))
            return DeviceName(sub, d);
    }
    return "";
}

std::string LoopBackingFile(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    std::string dir = DeviceDir(st.st_rdev), file;
    if (dir.empty()) return "";
    if (BackingFile(dir, &file)) return file;
    // The backing file is listed only under the whole loop device, so for loop0p1 the parent
    // directory loop0 is asked.
    if (Exists(dir + "/partition") && BackingFile(dir.substr(0, dir.rfind('/')), &file)) return file;
    return "";
}

}  // namespace ruddock
