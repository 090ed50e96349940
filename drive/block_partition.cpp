// Partition nodes through sysfs: /sys/dev/block/MAJ:MIN names the device;
// a partition has `partition` and `start` files, and its directory lies in
// the directory of its disk, whose `uevent` names the disk's node.
#include "drive/block_partition.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ruddock {
namespace {

std::string& SysfsRoot() {
    static auto* root = new std::string("/sys");  // outlives the exit handlers
    return *root;
}

bool ReadWord(const std::string& path, std::string* out) {
    std::ifstream f(path);
    return bool(f >> *out);
}

bool ReadNumber(const std::string& path, uint64_t* out) {
    std::string w;
    if (!ReadWord(path, &w)) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(w.c_str(), &end, 10);
    if (end == w.c_str() || *end) return false;
    *out = v;
    return true;
}

}  // namespace

void SetSysfsRoot(const std::string& root) { SysfsRoot() = root; }

bool FindBlockPartition(int fd, BlockPartition* out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    std::string link = SysfsRoot() + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                       std::to_string(minor(st.st_rdev));
    char resolved[PATH_MAX];
    if (!::realpath(link.c_str(), resolved)) return false;
    std::string dir = resolved;
    uint64_t number = 0, start = 0;
    if (!ReadNumber(dir + "/partition", &number) || !ReadNumber(dir + "/start", &start) || number == 0) return false;
    std::string disk = dir.substr(0, dir.rfind('/'));
    std::ifstream uevent(disk + "/uevent");
    std::string line, name;
    while (std::getline(uevent, line))
        if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
    if (name.empty()) return false;
    out->number = int(number);
    out->start = start;
    out->diskPath = name[0] == '/' ? name : "/dev/" + name;
    return true;
}

}  // namespace ruddock
